// Terminal escape sequences and carriage-return progress overwrites removed,
// the cleaned text handed on to the path plugin. Its detection stays at the
// dispatcher's floor, so the dispatcher never picks it; it is registered all
// the same and its compression can be driven directly.
#pragma once

#include <span>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::ansi_cleaner {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::text_slicer::Slice;

// Literals without one of which `detect` cannot match.
inline constexpr std::string_view kTriggerLiterals[] = {"\x1b"};

class AnsiCleanerPlugin : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "ansi_cleaner"; }
  std::uint8_t priority() const override { return 255; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  PluginResult compress(const CompressContext& ctx) const override;
  std::vector<std::string_view> next_plugins() const override { return {"smart_path"}; }
  std::string normalize(std::string_view text) const override;
  // A line with an escape or a carriage-return overwrite, or a blank one.
  bool owns_line(std::string_view line) const override;
  // The note on a text of escapes only.
  bool writes_line(std::string_view line) const override { return line.starts_with("[stripped: "); }
};

// The text without escapes, each carriage-return line cut to its last state;
// a note when only escapes were there; never longer than the text, ending
// with a line break where it does, each "\r\n" kept.
std::string clean_terminal_text(std::string_view text);

}  // namespace plovarine::plugins::ansi_cleaner
