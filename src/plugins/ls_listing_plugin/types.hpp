// Dated file listings (date, time, size, path per entry): the first line
// stays, a count of the entries follows it, and each entry is rewritten with
// single spaces in its place; every other line stays as written. Lossy; the
// listing writes no identifier, so decompress leaves every byte alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::ls_listing {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::text_slicer::Slice;

class LsListingPlugin : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "ls_listing"; }
  std::uint8_t priority() const override { return 165; }
  DetectResult detect(const Slice& slice) const override;
  PluginResult compress(const CompressContext& ctx) const override;
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
};

// The head line, "[LS] n entries", then the later lines in their places with
// each entry rewritten; a copy of the text when it holds 4 entries or fewer.
std::string compact_listing(std::string_view text);

}  // namespace plovarine::plugins::ls_listing
