// Dated file listings (date, time, size, path per entry): the first line
// stays, a count of the entries follows, each entry is rewritten with single
// spaces, and the lines that are no entries move behind them. Lossy; the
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
};

// The head line, "[LS] n entries", the entries, then the other lines, joined
// by "\n"; a copy of the text when it holds 4 entries or fewer.
std::string compact_listing(std::string_view text);

}  // namespace plovarine::plugins::ls_listing
