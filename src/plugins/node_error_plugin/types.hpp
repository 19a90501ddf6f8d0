// Node.js error output as restorable marker lines: "$ND|EX|class|message"
// for an error line and "$ND|FL|indent|function|file[|line|col]" per frame,
// the frame's file as a path token.
#pragma once

#include <span>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::node_error_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::Dictionary;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

// Literals without one of which `detect` cannot match (an error-class line holds ": ", a frame line "at ").
inline constexpr std::string_view kTriggerLiterals[] = {": ", "at "};

class NodeErrorPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "node_error"; }
  std::uint8_t priority() const override { return 85; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  PluginResult compress(const CompressContext& ctx) const override;
  std::optional<std::string> decompress(std::string_view text, const Dictionary& dict) const override;
  std::span<const core::plugin_dispatcher::DecoderLinePrefix> decoder_line_prefixes() const override;
  bool decodes_lines_alone() const override { return true; }
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
  std::vector<std::string_view> next_plugins() const override { return {"smart_path"}; }
};

}  // namespace plovarine::plugins::node_error_plugin
