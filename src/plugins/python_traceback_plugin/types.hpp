// Python tracebacks as restorable marker lines: "$PY|TB" for the header,
// "$PY|FL|line|function|file" per frame and "$PY|EX|type|message" for the
// exception line, after one folding pass (duplicates, deep stacks or
// chains) has shortened the slice. The folding notes are lossy.
#pragma once

#include <span>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::python_traceback_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::Dictionary;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

// Literals without one of which `detect` cannot match.
inline constexpr std::string_view kTriggerLiterals[] = {"Traceback (most recent call last):", ".py\", line "};

class PythonTracebackPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "python_traceback"; }
  std::uint8_t priority() const override { return 80; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  PluginResult compress(const CompressContext& ctx) const override;
  std::optional<std::string> decompress(std::string_view text, const Dictionary& dict) const override;
  std::span<const core::plugin_dispatcher::DecoderLinePrefix> decoder_line_prefixes() const override;
  bool decodes_lines_alone() const override { return true; }
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
};

// Whether a line is one a traceback is made of (header, frame, chain line,
// marks under a source line, exception line): the lines a fold may leave out.
bool is_traceback_line(std::string_view line);

// One of Python's built-in exception names, or a name ending in "Error",
// "Exception" or "Warning".
bool is_known_exception_name(std::string_view name);

// The type before the first ":" of a line (trimmed) when it is a known name.
std::optional<std::string> extract_exception_type(std::string_view line);

// The folding passes; each writes every line with "\n".
std::string compress_chained_exceptions(std::string_view text);
std::string truncate_deep_stack(std::string_view text);
std::string dedupe_similar_exceptions(std::string_view text);

}  // namespace plovarine::plugins::python_traceback_plugin
