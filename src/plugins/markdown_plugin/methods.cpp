#include <algorithm>

#include "core/utils/line_ends.hpp"
#include "core/utils/regex.hpp"
#include "plugins/markdown_plugin/types.hpp"

namespace plovarine::plugins::markdown {

namespace {

using core::compression::Token;
using core::utils::regex::Regex;

const Regex& comment_re() {
  static const Regex re{R"(<!--.*?-->)"};
  return re;
}
const Regex& img_re() {
  static const Regex re{R"(!\[(?P<alt>.*?)\]\((?P<url>https?://[^\s\)]+)\))"};
  return re;
}
const Regex& link_re() {
  static const Regex re{R"(\[(?P<text>.*?)\]\((?P<url>https?://[^\s\)]+)\))"};
  return re;
}
const Regex& link_query_re() {
  static const Regex re{R"((\[[^\]\n]*\]\([^)\s]*)\?[^)\n]*\))"};
  return re;
}

bool contains(std::string_view t, std::string_view part) { return t.find(part) != std::string_view::npos; }

}  // namespace

DetectResult MarkdownPlugin::detect(const Slice& slice) const {
  const std::string_view t = slice.content;
  float score = 0.0f;
  if (t.starts_with("# ") || contains(t, "\n# ")) score += 0.4f;
  // Every link and image holds "](http"; the patterns run only then.
  if (contains(t, "](http")) {
    if (link_re().is_match(t)) score += 0.3f;
    if (contains(t, "![") && img_re().is_match(t)) score += 0.3f;
  }
  if (contains(t, "\n- ") || contains(t, "\n* ") || contains(t, "\n1. ")) score += 0.2f;
  if (!(score > 0.3f)) return {};
  return {true, std::min(score, 1.0f)};
}

std::string MarkdownPlugin::strip(std::string_view t) const {
  if (!strip_html_comments || !contains(t, "<!--")) return std::string(t);
  return comment_re().replace_all(t, "");
}

PluginResult MarkdownPlugin::compress(const CompressContext& ctx) const {
  core::plugin_dispatcher::CompressResult result;
  // A comment that ended the slice leaves the break before it, not one more.
  std::string out = strip(ctx.slice.content);
  core::utils::text::end_like(ctx.slice.content, out);
  result.tokens.push_back(Token::text(std::move(out)));
  result.plugin_name = name_;
  return result;
}

std::string MarkdownPlugin::normalize(std::string_view t) const { return link_query_re().replace_all(t, "$1?...)"); }

}  // namespace plovarine::plugins::markdown
