#include <algorithm>

#include "core/utils/command_lines.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/ws_scan.hpp"
#include "plugins/xml_html_plugin/types.hpp"

namespace plovarine::plugins::xml_html {

namespace {

using core::compression::Token;

constexpr std::size_t kHeadBytes = 1000;
// How far the prolog before the head may reach: a licence comment heads
// most build files (a Maven pom's runs to some 800 bytes).
constexpr std::size_t kProlog = 8192;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

bool closed_by(std::string_view rest, std::string_view end) { return rest.find(end) != std::string_view::npos; }

// From just after the opening: a ">" outside quotes (and, for a DOCTYPE,
// outside its bracketed internal subset).
bool closed_tag(std::string_view s, bool allow_subset) {
  char quote = 0;
  bool subset = false;
  for (const char c : s) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (allow_subset && c == '[') {
      subset = true;
    } else if (allow_subset && c == ']') {
      subset = false;
    } else if (c == '>' && !subset) {
      return true;
    }
  }
  return false;
}

std::string_view head_of(std::string_view t) {
  if (t.size() <= kHeadBytes) return t;
  std::size_t cut = kHeadBytes;
  while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
  return t.substr(0, cut);
}

// Where the document's first element may start: past white space, the XML
// declaration, comments and a DOCTYPE, as far as `kProlog` reaches (the
// start of the text where a construct there does not close).
std::size_t prolog_end(std::string_view t) {
  std::size_t at = 0;
  for (;;) {
    while (at < t.size() && is_space(t[at])) ++at;
    const std::string_view rest = t.substr(at);
    std::string_view close;
    if (rest.starts_with("<?")) {
      close = "?>";
    } else if (rest.starts_with("<!--")) {
      close = "-->";
    } else if (rest.starts_with("<!DOCTYPE") || rest.starts_with("<!doctype")) {
      close = ">";
    } else {
      return at;
    }
    const std::size_t end = rest.substr(0, kProlog).find(close, 2);
    if (end == std::string_view::npos || at + end + close.size() > kProlog) return at;
    at += end + close.size();
  }
}

}  // namespace

bool first_event_ok(std::string_view head) {
  std::size_t i = 0;
  while (i < head.size() && is_space(head[i])) ++i;
  const std::string_view s = head.substr(i);
  if (s.empty() || s[0] != '<') return true;
  if (s.starts_with("<?")) return closed_by(s.substr(2), "?>");
  if (s.starts_with("<!--")) return closed_by(s.substr(4), "-->");
  if (s.starts_with("<![CDATA[")) return closed_by(s.substr(9), "]]>");
  if (s.starts_with("<!DOCTYPE")) return closed_tag(s.substr(9), true);
  if (s.size() > 1 && is_name_start(s[1])) return closed_tag(s.substr(1), false);
  return false;
}

DetectResult XmlHtmlPlugin::detect(const Slice& slice) const {
  std::string_view text = slice.content;
  // A document printed under its command ("$ cat pom.xml") is read as the
  // document alone.
  text.remove_prefix(core::utils::command_lines::command_line_before_document(text));
  // The head begins past the prolog: the licence comment above a build
  // file's first element is no part of its mark-up.
  const std::size_t prolog = prolog_end(text);
  const std::string_view head = head_of(text.substr(prolog));
  if (head.find("</") == std::string_view::npos) return {};
  const auto lt = std::count(head.begin(), head.end(), '<');
  const auto gt = std::count(head.begin(), head.end(), '>');
  if (lt < 2 || gt < 2) return {};
  if (!first_event_ok(head)) return {};
  // A whole text that opens with mark-up is a document of its own: it goes
  // ahead of the path plugin, which takes any text with a "/" in it (every
  // namespace and link) and is handed this plugin's text anyway. A piece of
  // a longer text may be a report another plugin reads whole.
  const std::string_view opening = text.substr(core::utils::ws_scan::skip_white_space(text, 0));
  return {true, !slice.partial && opening.starts_with('<') ? 0.95f : 0.8f};
}

std::string XmlHtmlPlugin::squeeze(std::string_view t, bool across_lines) {
  static const core::utils::regex::Regex re{R"(>\s+<)"};
  static const core::utils::regex::Regex within_line{R"(>[ \t]+<)"};
  if (t.find('>') == std::string_view::npos) return std::string(t);
  return (across_lines ? re : within_line).replace_all(t, "><");
}

PluginResult XmlHtmlPlugin::compress(const CompressContext& ctx) const {
  core::plugin_dispatcher::CompressResult result;
  // Only a document of mark-up (under its command line, if any) loses its
  // line breaks between tags: mark-up inside other text (a Lisp string, a
  // JSX block, a template) keeps the layout of the program around it.
  std::string_view text = ctx.slice.content;
  text.remove_prefix(core::utils::command_lines::command_line_before_document(text));
  const bool document = text.substr(core::utils::ws_scan::skip_white_space(text, 0)).starts_with('<');
  std::string squeezed = squeeze(ctx.slice.content, document);
  result.lossy = squeezed != ctx.slice.content;
  result.tokens.push_back(Token::text(std::move(squeezed)));
  result.plugin_name = name();
  return result;
}

bool XmlHtmlPlugin::owns_line(std::string_view line) const {
  std::size_t from = 0;
  while (from < line.size() && is_space(line[from])) ++from;
  std::size_t to = line.size();
  while (to > from && is_space(line[to - 1])) --to;
  // White space between two tags is what the compact form takes away.
  if (from == to) return true;
  const std::string_view t = line.substr(from, to - from);
  // The close of a comment, a CDATA section, a declaration or a DOCTYPE's
  // internal subset.
  if (t.ends_with("-->") || t.ends_with("]]>") || t.ends_with("?>") || t == "]>") return true;
  // The end of a start tag whose attributes run over several lines: ">",
  // "/>" or a quoted value and ">".
  if (t.back() == '>' && t.find('<') == std::string_view::npos) {
    std::string_view rest = t.substr(0, t.size() - 1);
    if (rest.ends_with('/')) rest.remove_suffix(1);
    while (!rest.empty() && is_space(rest.back())) rest.remove_suffix(1);
    return rest.empty() || rest.back() == '"' || rest.back() == '\'';
  }
  // A line that holds a tag (a start or end tag, a comment, a declaration
  // opening on it): the compact form may join it with the lines around.
  for (std::size_t open = t.find('<'); open != std::string_view::npos; open = t.find('<', open + 1)) {
    if (open + 1 < t.size() && (is_name_start(t[open + 1]) || t[open + 1] == '/' || t[open + 1] == '!' ||
                                t[open + 1] == '?')) {
      return true;
    }
  }
  return false;
}

}  // namespace plovarine::plugins::xml_html
