// XML and HTML mark-up: claimed when the head of a slice holds tags, a
// closing tag among them, and begins with a well-formed first construct;
// the white space between one tag's ">" and the next "<" is removed (lossy
// by design: it is not restored).
#pragma once

#include <span>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::xml_html {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::text_slicer::Slice;

// Literals without one of which `detect` cannot match.
inline constexpr std::string_view kTriggerLiterals[] = {"</"};

class XmlHtmlPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "xml_html"; }
  std::uint8_t priority() const override { return 140; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  PluginResult compress(const CompressContext& ctx) const override;
  std::vector<std::string_view> next_plugins() const override { return {"smart_path"}; }
  // A line of mark-up: it holds a tag, ends a comment or a start tag begun
  // above, or is white space alone: the lines whose white space between
  // tags the compact form takes away.
  bool owns_line(std::string_view line) const override;

  // `text` without the white space between one tag's ">" and the next
  // "<"; without `across_lines`, only where both stand on one line.
  static std::string squeeze(std::string_view text, bool across_lines = true);
};

// Whether the first construct of `head` reads as one event: text, or a
// declaration, comment, CDATA section, DOCTYPE or start tag closed within
// `head`. A closing tag first, another "<!" form or a "<" without a name
// is an error.
bool first_event_ok(std::string_view head);

}  // namespace plovarine::plugins::xml_html
