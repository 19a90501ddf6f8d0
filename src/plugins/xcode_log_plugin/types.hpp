// xcodebuild logs: build steps, tool invocations, directory changes and
// response-file notes become "$XC|" marker lines whose paths and long
// argument texts are dictionary identifiers; runs of compiler probe lines
// fold into one count line. Decompress restores the four marker kinds and
// leaves every other line, and its line ending, as it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::xcode_log_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

// The deepest indent a marker line records; a line indented deeper stays
// text, and a marker asking for more is left as written.
inline constexpr std::size_t kMaxIndent = 256;

class XcodeLogPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  static constexpr std::string_view kName = "xcode_log";

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return 195; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override;
  PluginResult compress(const CompressContext& ctx) const override;
  std::optional<std::string> decompress(std::string_view text,
                                        const core::plugin_dispatcher::Dictionary& dict) const override;
  std::span<const core::plugin_dispatcher::DecoderLinePrefix> decoder_line_prefixes() const override;
  std::vector<std::string_view> next_plugins() const override { return {"smart_path"}; }
  std::string normalize(std::string_view text) const override;
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
};

// The marker text of a slice (before the never-expand guard); `lossy`, when
// given, is set where a run of compiler probes was folded.
std::string compress_xcode(std::string_view text, const core::dictionary_engine::DictionaryEngine& dict,
                           bool* lossy = nullptr);

// The restored text: marker lines rewritten, every other byte kept.
std::string decompress_xcode(std::string_view text, const core::dictionary_engine::Dictionary& dict);

std::unique_ptr<core::plugin_dispatcher::Plugin> make_xcode_log_plugin();

}  // namespace plovarine::plugins::xcode_log_plugin
