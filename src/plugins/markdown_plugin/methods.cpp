#include <algorithm>
#include <optional>

#include "core/utils/line_ends.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/markdown_plugin/types.hpp"

namespace plovarine::plugins::markdown {

namespace {

using core::compression::Token;
using core::utils::regex::Regex;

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

constexpr float kCommentConfidence = 0.95f;

bool is_comment_line(std::string_view line);

// How many lines after an opening comment are read for the text under it.
constexpr std::size_t kCommentHeadLines = 32;

// Whether the first line of text from `pos` on (past blank and comment
// lines) is a tag: a comment above an XML or HTML file's tags, or above the
// mark-up a script writes, is the mark-up's own.
bool tag_follows(std::string_view t, std::size_t pos) {
  for (std::size_t n = 0; n < kCommentHeadLines; ++n) {
    const auto next = core::utils::text::next_line(t, pos);
    if (!next) break;
    const std::string_view text = core::utils::unicode::trim_start(*next);
    if (text.empty() || is_comment_line(text)) continue;
    return text.starts_with('<');
  }
  return false;
}

// The text's first line is a one-line HTML comment and nothing else, an
// empty line follows it, and a line of text that is no tag comes under it:
// a comment with only comments or blank lines under it (a slice of an XML
// file cut between its comments) shows no Markdown to belong to.
bool opens_with_comment_line(std::string_view t) {
  if (!t.starts_with("<!--")) return false;
  const std::size_t nl = t.find('\n');
  if (nl == std::string_view::npos || nl + 1 >= t.size() || t[nl + 1] != '\n') return false;
  const std::string_view line = core::utils::unicode::trim_end(t.substr(0, nl));
  if (line.size() < 7 || !line.ends_with("-->") || line.find("-->") != line.size() - 3) return false;
  for (std::size_t pos = nl + 1, n = 0; n < kCommentHeadLines; ++n) {
    const auto next = core::utils::text::next_line(t, pos);
    if (!next) break;
    const std::string_view text = core::utils::unicode::trim_start(*next);
    if (text.empty() || is_comment_line(text)) continue;
    return !text.starts_with('<');
  }
  return false;
}

// How much of a slice detect reads for a line break, and the comment
// stripping for mark-up.
constexpr std::size_t kDetectHead = 4096;

// Whether the head of a text reads as XML or HTML mark-up rather than
// Markdown: of its lines that are neither blank nor comments alone, none is
// text, or at least half open with a tag (a piece of a fontconfig file, a
// page's head). Its comments are the mark-up's, whatever else it holds.
bool reads_as_markup(std::string_view t) {
  const std::string_view head = t.substr(0, std::min(t.size(), kDetectHead));
  std::size_t tags = 0;
  std::size_t text = 0;
  core::utils::text::for_each_line(head, [&](std::string_view line) {
    const std::string_view body = core::utils::unicode::trim_start(line);
    if (body.empty() || is_comment_line(body)) return true;
    ++(body.starts_with('<') ? tags : text);
    return true;
  });
  return text == 0 || tags * 2 >= tags + text;
}

// A Markdown line break: a line of text that ends in exactly two blanks
// (a run of padding is no typed break), with a line of text after it.
bool holds_line_break(std::string_view t) {
  const std::string_view head = t.substr(0, std::min(t.size(), kDetectHead));
  // Line ends are rarer than blanks: each is found once and the two bytes
  // before it tested.
  for (std::size_t nl = head.find('\n', 2); nl != std::string_view::npos; nl = head.find('\n', nl + 1)) {
    if (head[nl - 1] != ' ' || head[nl - 2] != ' ') continue;
    const std::size_t at = nl - 2;
    const std::size_t next = at + 3;
    const bool text_before = at > 0 && head[at - 1] != ' ' && head[at - 1] != '\t' && head[at - 1] != '\n';
    const bool text_after = next < head.size() && head[next] != ' ' && head[next] != '\t' && head[next] != '\r' &&
                            head[next] != '\n';
    if (text_before && text_after) return true;
  }
  return false;
}

// An opening or closing code fence: up to three blanks, then three or more
// backticks or tildes.
struct Fence {
  char mark = 0;
  std::size_t length = 0;
};

std::optional<Fence> fence_of(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') ++i;
  if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return std::nullopt;
  const char mark = line[i];
  std::size_t run = 0;
  while (i + run < line.size() && line[i + run] == mark) ++run;
  if (run < 3) return std::nullopt;
  // A backtick fence's info text holds no backtick.
  if (mark == '`' && line.find('`', i + run) != std::string_view::npos) return std::nullopt;
  return Fence{mark, run};
}

bool closes(const Fence& open, std::string_view line) {
  const auto fence = fence_of(line);
  return fence && fence->mark == open.mark && fence->length >= open.length &&
         core::utils::unicode::is_blank(line.substr(line.find(open.mark) + fence->length));
}

bool is_indented(std::string_view line) { return line.starts_with("    ") || line.starts_with('\t'); }

// The line without its one-line HTML comments; code spans (a run of
// backticks up to the next run of as many) stay as written.
void strip_line(std::string_view line, std::string& out) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '`') {
      std::size_t run = 1;
      while (i + run < line.size() && line[i + run] == '`') ++run;
      // Up to the next run of exactly as many; without one the run is text.
      std::size_t to = i + run;
      for (std::size_t search = to, at; (at = line.find('`', search)) != std::string_view::npos;) {
        std::size_t close = 1;
        while (at + close < line.size() && line[at + close] == '`') ++close;
        if (close == run) {
          to = at + close;
          break;
        }
        search = at + close;
      }
      out.append(line.substr(i, to - i));
      i = to;
      continue;
    }
    if (line.compare(i, 4, "<!--") == 0) {
      if (const std::size_t close = line.find("-->", i + 4); close != std::string_view::npos) {
        i = close + 3;
        continue;
      }
    }
    out += line[i++];
  }
}

// A line of one-line HTML comments and white space, and nothing else.
bool is_comment_line(std::string_view line) {
  if (line.find("<!--") == std::string_view::npos) return false;
  std::string rest;
  strip_line(line, rest);
  return core::utils::unicode::is_blank(rest);
}

}  // namespace

DetectResult MarkdownPlugin::detect(const Slice& slice) const {
  const std::string_view t = slice.content;
  // A heading line and a list item, found in one walk over the line ends.
  bool heading = t.starts_with("# ");
  bool list_item = false;
  for (std::size_t nl = t.find('\n'); nl != std::string_view::npos && !(heading && list_item);
       nl = t.find('\n', nl + 1)) {
    // "# ", "- ", "* " or "1. " after the line end.
    const char a = nl + 1 < t.size() ? t[nl + 1] : '\n';
    const char b = nl + 2 < t.size() ? t[nl + 2] : '\n';
    heading = heading || (a == '#' && b == ' ');
    list_item = list_item || ((a == '-' || a == '*') && b == ' ') ||
                (a == '1' && b == '.' && nl + 3 < t.size() && t[nl + 3] == ' ');
  }
  float score = 0.0f;
  if (heading) score += 0.4f;
  // Every link and image holds "](http"; the patterns run only then.
  if (contains(t, "](http")) {
    if (link_re().is_match(t)) score += 0.3f;
    if (contains(t, "![") && img_re().is_match(t)) score += 0.3f;
  }
  if (list_item) score += 0.2f;
  // Text with a Markdown line break keeps its two blanks: only a Markdown
  // reading of it keeps them.
  if (!(score > 0.3f) && holds_line_break(t)) score += 0.4f;
  // A one-line comment on a line of its own above the text (the slicer
  // keeps it with the paragraph after it), or one that Markdown text
  // carries, is this plugin's to take away: it goes ahead of the path
  // plugin, which takes any text with a link and is handed this plugin's
  // text anyway.
  if (opens_with_comment_line(t)) return {true, kCommentConfidence};
  if (!(score > 0.3f)) return {};
  if (contains(t, "<!--") && strip(t).size() < t.size()) return {true, kCommentConfidence};
  return {true, std::min(score, 1.0f)};
}

std::string MarkdownPlugin::strip(std::string_view t) const {
  if (!strip_html_comments || !contains(t, "<!--") || reads_as_markup(t)) return std::string(t);
  // Code blocks, fenced or indented, and code spans come back as written.
  std::string out;
  out.reserve(t.size());
  std::optional<Fence> fence;
  bool after_blank = true;
  bool in_indented = false;
  for (std::size_t pos = 0; pos < t.size();) {
    const std::size_t nl = t.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? t.size() : nl;
    const std::string_view line = t.substr(pos, end - pos);
    const bool blank = core::utils::unicode::is_blank(line);
    bool code = true;
    if (fence) {
      if (closes(*fence, line)) fence.reset();
    } else if (const auto opened = fence_of(line)) {
      fence = opened;
      in_indented = false;
    } else if (!blank && is_indented(line) && (after_blank || in_indented)) {
      in_indented = true;
    } else {
      code = false;
      if (!blank) in_indented = false;
    }
    // A line that holds comments alone goes whole, its line break too. A
    // comment inside a line of text stays: the line is the text's, and
    // the blank lines around a comment are the text's paragraph breaks.
    if (code || !is_comment_line(line) || tag_follows(t, end + 1)) {
      out.append(line);
      if (nl != std::string_view::npos) out += '\n';
    }
    after_blank = blank;
    pos = end + 1;
  }
  return out;
}

PluginResult MarkdownPlugin::compress(const CompressContext& ctx) const {
  core::plugin_dispatcher::CompressResult result;
  // A comment that ended the slice leaves the break before it, not one more.
  std::string out = strip(ctx.slice.content);
  core::utils::text::end_like(ctx.slice.content, out);
  result.lossy = out != ctx.slice.content;
  result.tokens.push_back(Token::text(std::move(out)));
  result.plugin_name = name_;
  return result;
}

bool MarkdownPlugin::owns_line(std::string_view line) const { return is_comment_line(line); }

std::string MarkdownPlugin::normalize(std::string_view t) const { return link_query_re().replace_all(t, "$1?...)"); }

}  // namespace plovarine::plugins::markdown
