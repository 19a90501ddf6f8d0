// Markdown text: claimed by first-level headings, web links and images, list
// items and line breaks (two blanks before a line's end); a line of one-line
// HTML comments alone, outside code blocks, is removed (lossy by design: it
// is not restored); every other line stays as written.
#pragma once

#include <span>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::markdown {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::text_slicer::Slice;

// Literals without one of which `detect` cannot match (a list alone never
// scores enough; a line break is two blanks before a line's end; a comment
// line above a paragraph).
inline constexpr std::string_view kTriggerLiterals[] = {"# ", "](http", "  \n", "<!--"};

class MarkdownPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return name_; }
  std::uint8_t priority() const override { return priority_; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  PluginResult compress(const CompressContext& ctx) const override;
  // The lines the plugin removes: one-line comments standing alone.
  bool owns_line(std::string_view line) const override;
  std::vector<std::string_view> next_plugins() const override { return {"smart_path"}; }
  // The query part of each link address cut to "?...".
  std::string normalize(std::string_view text) const override;

  std::string strip(std::string_view text) const;

  std::string_view name_ = "markdown";
  std::uint8_t priority_ = 110;
  bool strip_html_comments = true;
};

}  // namespace plovarine::plugins::markdown
