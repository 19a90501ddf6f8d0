/*
 * Turns parsed records back into short text and holds the line tests that tell failures from
 * ordinary output. A parser's record list passes through to_doc_if_any, which makes an empty list
 * no document at all; process_parser then renders the records and falls back to the input when
 * nothing visible is left. put_anchor_in_front works on finished text and finds the line to
 * restore with the same anchor_of that heads the clean marker. No function here keeps state
 * between calls.
 */
#include "plugins/vcs_record_kit/types.hpp"

#include <fmt/format.h>

#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::plugins::vcs_record_kit {

namespace unicode = core::utils::unicode;
using Span = core::utils::log::Span;

namespace {

// Cuts labels that stand directly at the front, then trims: "Author: Ann" and "Author:Author: Ann"
// both give "Ann".
std::string author_cut(std::string_view author) {
  constexpr std::string_view kLabel = "Author:";
  while (author.starts_with(kLabel)) author.remove_prefix(kLabel.size());
  return std::string(unicode::trim(author));
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool has_any(std::string_view s, std::string_view bytes) { return s.find_first_of(bytes) != std::string_view::npos; }

}  // namespace

std::string VcsRecord::render(RecordStyle style) const {
  const bool keys = style == RecordStyle::ShortKeys;
  switch (kind) {
    case Kind::Section: return fmt::format("[{}]", a);
    case Kind::Branch: return keys ? fmt::format("BR:{}", a) : fmt::format("branch: {}", a);
    case Kind::FileStatus: return code ? fmt::format("{} {}", *code, a) : a;
    case Kind::Field: return keys ? fmt::format("ST:{} {}", a, b) : fmt::format("{}: {}", a, b);
    case Kind::DiffFiles: return fmt::format("--- {}\n+++ {}", a, b);
    case Kind::Author: return (keys ? "OW:@" : "au:") + author_cut(a);
    case Kind::Date: return fmt::format("Date: {}", a);
    case Kind::Change: return keys ? fmt::format("CH:{}", a) : fmt::format("commit {}", a);
    case Kind::Message:
    case Kind::StatLine:
    case Kind::HunkLine:
    case Kind::HunkHeader:
    case Kind::TextLine: return a;
  }
  // Reached only by a value outside the listed kinds. The switch has no default, so a compiler can
  // warn when a new kind lacks its case.
  return a;
}

std::optional<VcsDocument> to_doc_if_any(std::vector<VcsRecord> records, std::uint8_t kind) {
  const Span span("to_doc_if_any");
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), kind};
}

bool looks_like_vcs_path(std::string_view token) {
  const Span span("looks_like_vcs_path");
  std::string_view t = token;
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  if (t.find('@') != std::string_view::npos) return false;
  if (t.starts_with("http://") || t.starts_with("https://")) return false;
  if (has_any(t, "();=<>")) return false;
  const bool slash = has_any(t, "/\\");
  // A leading dot followed only by word bytes is refused when no slash is present, so ".5" and a
  // lone "." are not paths, while "./x" goes on to the slash test.
  if (!t.empty() && t.front() == '.' && !slash) {
    bool word = true;
    for (const char c : t.substr(1)) word = word && is_word_byte(c);
    if (word) return false;
  }
  if (slash) return true;
  // These suffixes are tested before the blank test below, so a name with blanks such as "my
  // notes.txt" still passes.
  for (const std::string_view suffix : {".rs", ".md", ".txt", ".lock"}) {
    if (t.ends_with(suffix)) return true;
  }
  // A dotted token without blanks needs an ASCII letter: "main.c" passes, the version "1.2.3" does
  // not.
  if (t.find(' ') == std::string_view::npos && t.find('.') != std::string_view::npos) {
    for (const char c : t) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    }
  }
  return !t.empty() && t.front() == '.';
}

std::string collapse_inline_whitespace(std::string_view line) {
  const Span span("collapse_inline_whitespace");
  std::string out;
  for (const std::string_view word : core::utils::text::split_words(line)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string_view anchor_of(std::string_view text) {
  std::string_view anchor;
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    anchor = unicode::trim(line);
    // True asks for the next line, so the walk goes on over blank lines and stops at the first one
    // with text.
    return anchor.empty();
  });
  return anchor;
}

std::string process_parser(const VcsParser& parser, std::string_view text, const KitTraits& traits) {
  const Span span("process_parser");
  const auto doc = parser.parse(text);
  if (!doc) return std::string(text);
  std::string rendered;
  for (const VcsRecord& r : doc->records) {
    rendered += r.render(traits.style);
    rendered += '\n';
  }
  const std::string_view trimmed = unicode::trim(rendered);
  // Records can exist and still render as white space only, so this case is tested apart from the
  // missing document above.
  if (!trimmed.empty()) return std::string(trimmed);
  if (traits.clean_marker_when_blank) return fmt::format("{}\nST:[CLEAN]", anchor_of(text));
  return std::string(text);
}

std::string put_anchor_in_front(std::string_view text, std::string out) {
  const std::string_view anchor = anchor_of(text);
  // A blank text has an empty anchor, which every string starts with, so `out` comes back
  // unchanged then too.
  if (out.starts_with(anchor) || out.empty() || out == text) return out;
  return fmt::format("{}\n{}", anchor, unicode::trim_start(out));
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.size() + 1;
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Tests the index and not whether `out` is empty, so an empty first line still gets its line
    // feed.
    if (i != 0) out += '\n';
    out += lines[i];
  }
  return out;
}

bool starts_with_ci(std::string_view s, std::string_view lower) {
  if (s.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    // Only `s` is folded; a capital letter in `lower` could never match.
    if (core::utils::text::ascii_lower(s[i]) != lower[i]) return false;
  }
  return true;
}

bool has_error_word(std::string_view line) {
  namespace text = core::utils::text;
  // The colon keeps a summary such as "0 errors" from counting here, whereas is_failure_line takes
  // a bare "error". Whatever this test finds, that one finds as well.
  return text::contains_ascii_ci(line, "conflict") || text::contains_ascii_ci(line, "error:") ||
         text::contains_ascii_ci(line, "failed") || text::contains_ascii_ci(line, "rejected");
}

bool is_failure_line(std::string_view line) {
  // These match anywhere in the line, inside longer words too: a file named "errors.txt" makes its
  // line a failure.
  for (const std::string_view word : {"error", "fatal", "abort", "failed", "refused", "rejected", "denied",
                                      "conflict", "cannot", "could not", "unknown"}) {
    if (core::utils::text::contains_ascii_ci(line, word)) return true;
  }
  return false;
}

std::string error_marked(std::string_view line) {
  if (line.starts_with('!')) return std::string(line);
  return fmt::format("!{}", line);
}

}  // namespace plovarine::plugins::vcs_record_kit
