// The record kit the CVS, Bazaar, Darcs and Fossil modules share: records
// that render as one compact line each, the parser interface, the driver that
// runs a parser over a text, and the line helpers the parsers lean on. The
// four tools differ only in a few settings (`KitTraits`), given per module.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plovarine::plugins::vcs_record_kit {

// How records read: short keys ("ST:", "OW:@", "CH:") or labels
// ("modified: x", "au:", "commit ").
enum class RecordStyle : std::uint8_t { ShortKeys, Labels };

struct KitTraits {
  RecordStyle style = RecordStyle::ShortKeys;
  // What `process_parser` gives when every record renders blank: the anchor
  // and the clean marker, or the text as it came.
  bool clean_marker_when_blank = false;
};

inline constexpr KitTraits kCvsKit{RecordStyle::ShortKeys, false};
inline constexpr KitTraits kBzrKit{RecordStyle::ShortKeys, true};
inline constexpr KitTraits kDarcsKit{RecordStyle::Labels, false};
inline constexpr KitTraits kFossilKit{RecordStyle::ShortKeys, false};

// One compact output line. The kind's number is its index.
struct VcsRecord {
  enum class Kind : std::uint8_t {
    Section = 0,     // "[{}]"
    Branch = 1,      // "BR:{}" / "branch: {}"
    FileStatus = 2,  // "{code} {path}", the path alone without a code
    Field = 3,       // "ST:{} {}" / "{}: {}"
    DiffFiles = 4,   // "--- {old}\n+++ {new}"
    Message = 5,     // "{}"
    Author = 6,      // "OW:@{}" / "au:{}", leading "Author:" labels cut
    Date = 7,        // "Date: {}"
    Change = 8,      // "CH:{}" / "commit {}"
    StatLine = 9,    // "{}"
    HunkLine = 10,   // "{}"
    HunkHeader = 11, // "{}"
    TextLine = 12,   // "{}"
  };

  Kind kind = Kind::TextLine;
  std::string a;  // the text; the label of a Field, the old path of DiffFiles
  std::string b;  // the value of a Field, the new path of DiffFiles
  std::optional<char> code;  // FileStatus only

  static VcsRecord of(Kind kind, std::string text, std::string second = {}) {
    VcsRecord r;
    r.kind = kind;
    r.a = std::move(text);
    r.b = std::move(second);
    return r;
  }
  static VcsRecord text_line(std::string text) { return of(Kind::TextLine, std::move(text)); }
  static VcsRecord field(std::string label, std::string value) { return of(Kind::Field, std::move(label), std::move(value)); }
  static VcsRecord file_status(std::optional<char> code, std::string path) {
    VcsRecord r = of(Kind::FileStatus, std::move(path));
    r.code = code;
    return r;
  }

  // The compact line, without a line break of its own.
  std::string render(RecordStyle style) const;
};

struct VcsDocument {
  std::vector<VcsRecord> records;  // never empty
  std::uint8_t kind = 0;           // chosen by the parser; nothing reads it
};

class VcsParser {
 public:
  virtual ~VcsParser() = default;
  // Nothing when the text made no record.
  virtual std::optional<VcsDocument> parse(std::string_view text) const = 0;
};

// Nothing for an empty list, else the document.
std::optional<VcsDocument> to_doc_if_any(std::vector<VcsRecord> records, std::uint8_t kind);

// The token reads as a file or repository path (not an address, a web
// link, an expression or a phrase).
bool looks_like_vcs_path(std::string_view token);

// The words of `line` joined by single blanks.
std::string collapse_inline_whitespace(std::string_view line);

// The first line that is not blank, trimmed; empty when there is none.
std::string_view anchor_of(std::string_view text);

// The records rendered one per line and trimmed. Without a document, a copy
// of `text`; when everything renders blank, the tool's choice (`traits`).
std::string process_parser(const VcsParser& parser, std::string_view text, const KitTraits& traits);

// `out` with the anchor of `text` in front unless it is empty, equals the
// text or already begins with the anchor.
std::string put_anchor_in_front(std::string_view text, std::string out);

// `compactor(text)` with the echoed command line put back in front.
template <class Compactor>
std::string anchor_guard(std::string_view text, Compactor&& compactor) {
  return put_anchor_in_front(text, compactor(text));
}

// ---- line walking shared by the four tools' passes ----

// Calls fn(t) for each line of `text` trimmed of white space, skipping the
// lines that are then empty.
template <class F>
void for_each_trimmed(std::string_view text, F&& fn);

// The lines joined with one line feed between two, none at the end.
std::string join_lines(const std::vector<std::string>& lines);

// A line pass: `rule(t, out)` sees each trimmed, non-empty line and appends
// what goes out; the result is the output lines joined.
template <class Rule>
std::string line_pass(std::string_view text, Rule&& rule);

// A line pass whose rule also learns whether the line was indented:
// `rule(t, indented, out)`. An indented line is a record's content (a
// message, a patch name, a hunk line), never a tool's own progress line.
template <class Rule>
std::string indent_pass(std::string_view text, Rule&& rule);

// A line pass whose first line beginning with `echo` (the echoed command)
// goes out as it is; `rule(t, out)` decides every other line.
template <class Rule>
std::string echo_once_pass(std::string_view text, std::string_view echo, Rule&& rule);

// ASCII-case-insensitive prefix test; `lower` is given in lower case.
bool starts_with_ci(std::string_view s, std::string_view lower);

// Holds "conflict", "error:", "failed" or "rejected" in any ASCII case.
bool has_error_word(std::string_view line);

// Reports a failure: holds "error", "fatal", "abort", "failed", "refused",
// "rejected", "denied", "conflict", "cannot", "could not" or "unknown" in any
// ASCII case. Such a line is never dropped as noise.
bool is_failure_line(std::string_view line);

// "!" in front of the line unless it already begins with one.
std::string error_marked(std::string_view line);

}  // namespace plovarine::plugins::vcs_record_kit

#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::plugins::vcs_record_kit {

template <class F>
void for_each_trimmed(std::string_view text, F&& fn) {
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    const std::string_view t = core::utils::unicode::trim(line);
    if (!t.empty()) fn(t);
  });
}

template <class Rule>
std::string line_pass(std::string_view text, Rule&& rule) {
  std::vector<std::string> out;
  for_each_trimmed(text, [&](std::string_view t) { rule(t, out); });
  return join_lines(out);
}

template <class Rule>
std::string indent_pass(std::string_view text, Rule&& rule) {
  std::vector<std::string> out;
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    const std::string_view t = core::utils::unicode::trim(line);
    if (!t.empty()) rule(t, t.data() != line.data(), out);
  });
  return join_lines(out);
}

template <class Rule>
std::string echo_once_pass(std::string_view text, std::string_view echo, Rule&& rule) {
  bool echoed = false;
  return line_pass(text, [&](std::string_view t, std::vector<std::string>& out) {
    if (!echoed && t.starts_with(echo)) {
      echoed = true;
      out.emplace_back(t);
    } else {
      rule(t, out);
    }
  });
}

}  // namespace plovarine::plugins::vcs_record_kit

namespace plovarine::plugins::vcs_record_kit {

// ---- the generic log and status readers of Darcs and Fossil ----

// At least three characters, each "-" or "=".
bool is_rule_line(std::string_view t);

// A trimmed line that reads as a bare path: a path by `looks_like_vcs_path`,
// no ":" and at most 219 bytes.
bool is_bare_path(std::string_view t);

// Lines of log-like output as author, date, message, path and text records;
// rule lines (other than the lines of a darcs hunk) and lines beginning with
// one of `prefixes` (lower case, compared ASCII-case-insensitively) are passed
// over.
std::optional<VcsDocument> parse_generic_log_for_tool(std::string_view text,
                                                     std::initializer_list<std::string_view> prefixes);

// A tool's own reading of one trimmed status line, tried after the status
// code and status word readers.
using ExtraStatusStep = std::optional<VcsRecord> (*)(std::string_view t);

// Lines of status-like output as file-status and text records.
std::optional<VcsDocument> parse_generic_status_for_tool(std::string_view text,
                                                        std::initializer_list<std::string_view> prefixes,
                                                        ExtraStatusStep extra = nullptr);

// "?? x", "M x": a token of one or two status characters and a path.
std::optional<std::pair<char, std::string_view>> parse_simple_status_path(std::string_view t);
// "modified: x" and its kin in any ASCII case.
std::optional<std::pair<char, std::string_view>> parse_status_word_and_path(std::string_view t);

}  // namespace plovarine::plugins::vcs_record_kit

namespace plovarine::plugins::vcs_record_kit {

// Where a diff walk stands. A unified hunk runs from its "@@" header to the
// next "Index: " or "diff " line; there a line that begins with a blank, "+"
// or "-" is content. A darcs hunk ("hunk ./f 3", also indented as in a
// verbose log) is followed by its "+" and "-" lines, content too. Content is
// content even when it is made of dashes or equals signs only.
class HunkBody {
 public:
  // `unified`: whether "@@" headers open hunks (darcs hunks always do).
  explicit HunkBody(bool unified = true) : unified_(unified) {}
  // Called for every non-blank line before its rules; true for hunk content.
  bool content(std::string_view raw, std::string_view t) {
    if (mode_ == Mode::Unified) {
      if (t.starts_with("Index: ") || t.starts_with("diff ")) mode_ = Mode::None;
    }
    if (unified_ && t.starts_with("@@")) {
      mode_ = Mode::Unified;
      return false;
    }
    if (mode_ == Mode::Unified) return raw[0] == ' ' || raw[0] == '+' || raw[0] == '-';
    if (is_darcs_hunk_header(t)) {
      mode_ = Mode::Darcs;
      return false;
    }
    return mode_ == Mode::Darcs && (t[0] == '+' || t[0] == '-');
  }

 private:
  // "hunk", a blank, a path, a blank and a line number.
  static bool is_darcs_hunk_header(std::string_view t) {
    if (!t.starts_with("hunk ")) return false;
    const std::size_t blank = t.rfind(' ');
    if (blank <= 5 || blank + 1 == t.size()) return false;
    return t.find_first_not_of("0123456789", blank + 1) == std::string_view::npos;
  }
  enum class Mode : std::uint8_t { None, Unified, Darcs };
  bool unified_;
  Mode mode_ = Mode::None;
};

// The records of a unified diff, one per non-blank line. Rule lines are
// passed over, unless they are changed lines of a hunk; `head(t, records)` then reads the tool's own
// lines (its command line, its file headings) and gives true when it decided
// the line; heading, hunk header and hunk lines follow; `extra(t)` may read a
// line none of those took; bare paths and text lines close.
template <class Head, class Extra>
std::optional<VcsDocument> parse_unified_diff(std::string_view text, Head&& head, Extra&& extra) {
  std::vector<VcsRecord> records;
  HunkBody hunk_body;
  core::utils::text::for_each_line(text, [&](std::string_view raw) {
    while (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string_view t = core::utils::unicode::trim(raw);
    if (t.empty()) return;
    const bool content = hunk_body.content(raw, t);
    const bool signed_line = raw[0] == ' ' || raw[0] == '+' || raw[0] == '-';
    if (is_rule_line(t)) {
      if (content) records.push_back(VcsRecord::of(VcsRecord::Kind::HunkLine, std::string(raw)));
      return;
    }
    if (head(t, records)) {
      return;
    } else if (t.starts_with("index ") || t.starts_with("--- ") || t.starts_with("+++ ")) {
      records.push_back(VcsRecord::text_line(std::string(t)));
    } else if (t.starts_with("@@")) {
      records.push_back(VcsRecord::of(VcsRecord::Kind::HunkHeader, std::string(t)));
    } else if (signed_line && !t.starts_with("+++") && !t.starts_with("---")) {
      records.push_back(VcsRecord::of(VcsRecord::Kind::HunkLine, std::string(raw)));
    } else if (auto rec = extra(t)) {
      records.push_back(std::move(*rec));
    } else if (is_bare_path(t)) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(VcsRecord::text_line(std::string(t)));
    }
  });
  return to_doc_if_any(std::move(records), 2);
}

}  // namespace plovarine::plugins::vcs_record_kit
