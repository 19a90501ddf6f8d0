// Source code, line by line: runs of spaces become "$S|{n}" markers and long
// identifiers become package identifiers of the call's dictionary; "$" of
// the input is written "$$". A folded slice starts with a "$CODE|{n}" line
// naming how many compact lines follow, and `decompress` restores only those
// lines, so it leaves every other plugin's text alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::smart_code {

using core::dictionary_engine::Dictionary;
using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::text_slicer::Slice;

class SmartCodePlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "smart_code"; }
  std::uint8_t priority() const override { return 200; }
  DetectResult detect(const Slice& slice) const override;
  PluginResult compress(const CompressContext& ctx) const override;
  std::optional<std::string> decompress(std::string_view text, const Dictionary& dict) const override;
  std::span<const core::plugin_dispatcher::DecoderLinePrefix> decoder_line_prefixes() const override;
  // A "$CODE|{n}" line and the n lines after it are a block that reads
  // nothing else.
  bool decodes_lines_alone() const override { return true; }
  std::size_t decoded_lines_after(std::string_view line) const override;

  // The slice text folded, or unchanged when folding would not shorten it.
  static std::string compact(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine);
  // Compact lines (one, or a run of them with their line breaks) back to
  // code, drawing on `budget` for what it adds.
  static void restore_line(std::string_view line, const Dictionary& dict, core::dictionary_engine::ExpansionBudget& budget,
                           std::string& out);
};

}  // namespace plovarine::plugins::smart_code
