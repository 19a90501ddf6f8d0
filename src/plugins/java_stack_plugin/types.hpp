// Java and Kotlin stack traces as restorable marker lines: "$JEX|" for an
// uncaught exception line, "$JST|" per frame (a frame not indented with one
// tab carries its indentation as a first field) and "$JCB|" per cause, package
// names as dictionary identifiers, after folding repeated traces, long frame
// runs and suppressed exceptions (the folding notes are lossy).
#pragma once

#include <span>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::java_stack_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::Dictionary;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

// Literals without one of which `detect` cannot match ("at " alone is not enough).
inline constexpr std::string_view kTriggerLiterals[] = {".java:", ".kt:", "Exception in thread", "Caused by:"};

class JavaStackPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "java_stack"; }
  std::uint8_t priority() const override { return 86; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  PluginResult compress(const CompressContext& ctx) const override;
  PluginResult compress_with_context(const CompressContext& ctx) const override;
  std::optional<std::string> decompress(std::string_view text, const Dictionary& dict) const override;
  std::span<const core::plugin_dispatcher::DecoderLinePrefix> decoder_line_prefixes() const override;
  bool decodes_lines_alone() const override { return true; }
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
};

// The marker text of a slice, after the folding passes; `lossy`, when given,
// tells whether a fold left out or changed a line.
std::string compress_lines_to_text(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine,
                                   core::timestamp_converter::TimestampConverter* converter, bool* lossy = nullptr);
std::string encode_exception_class_name(std::string_view qualified,
                                        const core::dictionary_engine::DictionaryEngine& engine);

// The folding passes, run in this order; each writes every line with "\n".
std::string dedupe_same_stack(std::string_view text);
std::string truncate_deep_stack(std::string_view text);
std::string compress_suppressed_exceptions(std::string_view text);
std::string extract_exception_summary(std::string_view text);

}  // namespace plovarine::plugins::java_stack_plugin
