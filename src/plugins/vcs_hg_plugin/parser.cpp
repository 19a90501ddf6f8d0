// Parsers of Mercurial's subcommand output and the helpers they share: the
// changeset reader for log-like listings, value shorteners (dates, authors,
// branch and update lines) and line classifiers (paths, status rows, diff
// bodies, the one-line log form).
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "core/utils/ascii_case.hpp"
#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_hg_plugin/types.hpp"

namespace plovarine::plugins::vcs_hg_plugin {

namespace {

namespace unicode = core::utils::unicode;
namespace ascii_case = core::utils::ascii_case;
using core::utils::log::Span;
using core::utils::text::for_each_line;
using core::utils::text::split_words;

// The order matters: hg_month_number derives the number from the position, so "Mar" at index 2 is
// month 3.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Needed for input with "\r\n" line ends, where the return would otherwise stay in lines copied as
// written.
std::string_view strip_trailing_cr(std::string_view s) {
  while (s.ends_with('\r')) s.remove_suffix(1);
  return s;
}

// Each line with its trailing carriage returns removed (`raw`) and trimmed
// (`t`), skipping lines that trim to nothing.
template <class F>
void for_each_kept_line(std::string_view text, F&& fn) {
  for_each_line(text, [&](std::string_view line) {
    const std::string_view raw = strip_trailing_cr(line);
    const std::string_view t = unicode::trim(raw);
    if (!t.empty()) fn(raw, t);
  });
}

// The size test comes first so that the slice has the length of the prefix and equality can hold.
bool starts_with_ci(std::string_view text, std::string_view lower_prefix) {
  return text.size() >= lower_prefix.size() && ascii_case::equals_ci(text.substr(0, lower_prefix.size()), lower_prefix);
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A count written as one optional "+" and decimal digits that fits in T.
template <class T>
std::optional<T> parse_count(std::string_view word) {
  // from_chars accepts no leading "+", so one is removed by hand; a second one makes the word
  // fail.
  if (word.starts_with('+')) word.remove_prefix(1);
  T value{};
  const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The end pointer must reach the end of the word, which refuses "12a", and a number too large
  // for T fails through the error code. An empty word is refused too.
  if (word.empty() || ec != std::errc{} || ptr != word.data() + word.size()) return std::nullopt;
  return value;
}

// The rest after `prefix`, trimmed.
std::string value_after(std::string_view line, std::string_view prefix) {
  // Drops as many characters as the prefix has without comparing them, so callers test starts_with
  // first. A line shorter than the prefix would make substr throw.
  return std::string(unicode::trim(line.substr(prefix.size())));
}

// The value after `prefix` with every final full stop removed.
std::string value_without_stops(std::string_view line, std::string_view prefix) {
  // Trims before it removes the stops, so "ab12. " gives "ab12". A value made of stops alone
  // becomes empty, which callers check for.
  std::string_view v = unicode::trim(line.substr(prefix.size()));
  while (v.ends_with('.')) v.remove_suffix(1);
  return std::string(v);
}

VcsRecord text_of(std::string_view t) { return VcsRecord::text_line(std::string(t)); }

// Where a diff walk stands: from a hunk header to the end of its body. With
// the header's line counts the body is exactly the lines they cover; without
// them it runs while lines begin with a blank, "+" or "-". Body lines are
// content, whatever they look like ("--- text", "+++", a lone blank).
class HunkWalk {
 public:
  // Opens a hunk at a header "@@ -a[,b] +c[,d] @@".
  void header(std::string_view t) {
    // Opens in the uncounted mode and switches to counts once the whole header has parsed. A
    // header that breaks off at one of the returns below therefore still opens a hunk, walked by
    // line signs.
    open_ = true;
    counted_ = false;
    // Index 3 is the "-" in "@@ -", the character that number() steps over before it reads digits.
    std::size_t pos = 3;
    if (!t.starts_with("@@ -")) return;
    const auto number = [&](std::size_t& out) {
      // Steps over one separator ("-", "+" or ",") and then reads digits; no digit at all is a
      // failure.
      const std::size_t from = ++pos;
      while (pos < t.size() && is_digit(t[pos])) ++pos;
      if (pos == from) return false;
      out = 0;
      std::from_chars(t.data() + from, t.data() + pos, out);
      return true;
    };
    const auto range = [&](std::size_t& count) {
      std::size_t start = 0;
      if (!number(start)) return false;
      // A range without a count covers one line: "@@ -3 +3,2 @@" gives one old line and two new
      // ones.
      count = 1;
      if (pos < t.size() && t[pos] == ',' && !number(count)) return false;
      return true;
    };
    if (!range(old_) || t.substr(pos, 2) != " +") return;
    // Moves from the blank to the "+", so that number() again starts on the sign it skips.
    ++pos;
    if (!range(new_) || t.substr(pos, 3) != " @@") return;
    // Set last, when both ranges and the closing " @@" are known to be there, so the counts are
    // not trusted half read.
    counted_ = true;
  }
  // A body line of the open hunk goes to `records` as written; whether
  // `raw` was one.
  bool take(std::string_view raw, std::vector<VcsRecord>& records) {
    // A refused line is not recorded, and the caller goes on to classify it as ordinary text.
    if (!body(raw)) return false;
    records.push_back(VcsRecord::hunk_line(std::string(raw)));
    return true;
  }
  // Whether `raw` (without its line break) is a body line of the open hunk;
  // a line that is not closes it.
  bool body(std::string_view raw) {
    if (!open_) return false;
    // Uses up no count, since the marker is not a line of either file. It is accepted after the
    // counts have reached zero as well, because the hunk closes on the next refused line, not on
    // the last body line.
    if (raw.starts_with('\\')) return true;  // "\ No newline at end of file"
    // An empty line stands for a blank context line whose single leading blank is missing. This
    // matters in counted mode; the uncounted branch refuses empty lines.
    const char sign = raw.empty() ? ' ' : raw[0];
    if (counted_) {
      // A context line belongs to both sides and uses one of each count. With one old and two new
      // lines, " a" leaves 0 and 1, "+b" leaves 0 and 0, and a following "--- x" is refused here
      // and can be read as a file header.
      if (sign == ' ' && old_ > 0 && new_ > 0) {
        --old_;
        --new_;
        return true;
      }
      if (sign == '-' && old_ > 0) {
        --old_;
        return true;
      }
      if (sign == '+' && new_ > 0) {
        --new_;
        return true;
      }
    } else if (!raw.empty() && (sign == ' ' || sign == '+' || sign == '-')) {
      // Without counts nothing tells a removed line "-- x" from a file header, so any line with
      // one of the three signs stays in the body.
      return true;
    }
    // Closing is final until the next header() call, so signs in later text are not mistaken for
    // hunk content.
    open_ = false;
    return false;
  }

 private:
  bool open_ = false;
  bool counted_ = false;
  std::size_t old_ = 0;
  std::size_t new_ = 0;
};

}  // namespace

// ---------------------------------------------------------------- changeset reader

std::optional<std::string_view> strip_hg_field_prefix(std::string_view line, std::string_view prefix) {
  // The optional tells "no such field" from "field with an empty value": "tag:" gives an empty
  // view, not nullopt. White space after the value is left in place.
  if (!line.starts_with(prefix)) return std::nullopt;
  return unicode::trim_start(line.substr(prefix.size()));
}

namespace {

// Where `changeset:` at `at` is followed, after white space, by one word of
// digits, ":" and hex digits and nothing else.
bool revision_word_follows(std::string_view text, std::size_t at) {
  // 10 is the length of "changeset:", which the caller has already found at `at`.
  std::string_view rest = unicode::trim_start(text.substr(at + 10));
  std::size_t i = 0;
  while (i < rest.size() && is_digit(rest[i])) ++i;
  // At least one digit is required, and the colon must follow directly.
  if (i == 0 || i >= rest.size() || rest[i] != ':') return false;
  const std::size_t hex_from = ++i;
  while (i < rest.size() && is_hex(rest[i])) ++i;
  if (i == hex_from) return false;
  if (i == rest.size()) return true;
  std::size_t pos = i;
  // The word must end at white space: "12:abcd" followed by a blank passes, "12:abxy" fails at
  // "x". Decoding a whole code point lets white space outside ASCII end the word too.
  return unicode::is_white_space(unicode::decode_at(rest, pos));
}

// A line "changeset:" with a revision word: the start of a changeset.
bool starts_changeset(std::string_view t) { return t.starts_with("changeset:") && revision_word_follows(t, 0); }

// The boundaries to insert: nothing when the text needs none (the usual
// case), so the reader walks the input itself.
std::optional<std::string> with_changeset_boundaries(std::string_view text) {
  // Stays unset until the first insertion, which is how callers learn that the input can be used
  // without a copy.
  std::optional<std::string> out;
  std::size_t copied = 0;
  // Looks for markers glued to the end of other text: "ab changeset: 1:ff" becomes "ab " and
  // "changeset: 1:ff" on two lines. Searching on from `at` + 1 moves past each hit whether or not
  // it was used.
  for (std::size_t at = text.find("changeset:"); at != std::string_view::npos; at = text.find("changeset:", at + 1)) {
    if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r') continue;
    // The word "changeset:" in ordinary prose has no revision word behind it and is left within
    // its line.
    if (!revision_word_follows(text, at)) continue;
    if (!out) out.emplace().reserve(text.size() + 16);
    out->append(text.substr(copied, at - copied));
    out->push_back('\n');
    // Everything before `at` has been written; the marker itself goes out with the next piece or
    // with the remainder after the loop.
    copied = at;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

struct FieldRow {
  std::string_view prefix;
  std::string_view label;
};

// The label is written directly in front of the value, so it carries its own colon: "branch:
// default" becomes "BR:default". The "user:" and "date:" rows have their values shortened by the
// reader as well.
constexpr std::array<FieldRow, 7> kFields = {{
    {"branch:", "BR:"},
    {"user:", "OW:"},
    {"tag:", "tag:"},
    {"date:", "DT:"},
    {"summary:", "CM:"},
    {"parent:", "parent:"},
    {"bookmark:", "bookmark:"},
}};

}  // namespace

std::string enforce_hg_changeset_boundaries(std::string_view text) {
  const Span span("enforce_hg_changeset_boundaries");
  auto out = with_changeset_boundaries(text);
  return out ? std::move(*out) : std::string(text);
}

// Reads log-like output in one walk with three states: inside a hunk, inside a description, or
// between them. The fields of a changeset are gathered into one text record, so "changeset:
// 12:ab34", "branch: default" and "summary: fix" become "CH:12:ab34 BR:default CM:fix". Other
// lines become records of their own, in input order. An input without usable lines gives an empty
// list.
std::vector<VcsRecord> parse_hg_changeset_like_records(std::string_view input,
                                                       std::span<const std::string_view> skip_prefixes) {
  const Span span("parse_hg_changeset_like_records");
  // Kept in a named local because `text` may be a view into it for the whole walk.
  const std::optional<std::string> split = with_changeset_boundaries(input);
  const std::string_view text = split ? std::string_view(*split) : input;
  std::vector<VcsRecord> records;
  std::string pending;  // the changeset's texts joined by blanks
  bool in_changeset = false;
  const auto flush = [&] {
    if (pending.empty()) return;
    records.push_back(VcsRecord::text_line(std::move(pending)));
    // A moved-from string has an unspecified value, so it is cleared before the next changeset is
    // gathered in it.
    pending.clear();
  };
  const auto add_pending = [&](std::string_view label, std::string_view value) {
    if (!pending.empty()) pending.push_back(' ');
    pending += label;
    pending += value;
  };
  HunkWalk hunk;
  bool in_description = false;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view raw = strip_trailing_cr(line);
    // Diff content and description lines are copied as written: a removed
    // line "--- text" is no file header, a context line keeps its blank, a
    // message line keeps its indentation whatever words it begins with.
    if (hunk.take(raw, records)) return;
    const std::string_view t = unicode::trim(raw);
    // Also drops blank lines inside a description, since it comes before the description test;
    // blank lines of a hunk were taken above.
    if (t.empty()) return;
    if (in_description) {
      // A description has no end mark, so it runs until a changeset with a revision word or a diff
      // header. A message line that merely begins with "changeset:" and has no revision behind it
      // stays text.
      if (!starts_changeset(t) && !t.starts_with("diff -r ") && !t.starts_with("diff --git ")) {
        records.push_back(text_of(raw));
        return;
      }
      in_description = false;
    }
    // Only the echoed command ahead of the first record is dropped.
    if (records.empty() && pending.empty()) {
      // A prefix test, so the echo is dropped with its arguments too: "hg log" covers "hg log -r
      // 5". Once something has been gathered, such a line is content and stays.
      for (const std::string_view prefix : skip_prefixes) {
        if (starts_with_ci(t, prefix)) return;
      }
    }
    if (const auto v = strip_hg_field_prefix(t, "changeset:")) {
      // Writes out the previous changeset before the new one starts; otherwise both would run
      // together in one record.
      flush();
      add_pending("CH:", *v);
      in_changeset = true;
      return;
    }
    if (in_changeset) {
      // Fields are recognised while a changeset is open. After any other kind of line has closed
      // it, a line "user: x" is kept as plain text.
      for (const FieldRow& row : kFields) {
        const auto v = strip_hg_field_prefix(t, row.prefix);
        if (!v) continue;
        if (row.prefix == "user:") {
          add_pending(row.label, extract_hg_author(*v));
        } else if (row.prefix == "date:") {
          const auto d = compact_hg_date_value(*v);
          // A date in an unknown form is kept as it was written.
          add_pending(row.label, d ? std::string_view(*d) : *v);
        } else {
          add_pending(row.label, *v);
        }
        return;
      }
    }
    // Returns before the flush, so such a notice between two fields does not split the changeset.
    if (starts_with_ci(t, "comparing with ") || starts_with_ci(t, "searching for changes")) return;
    // Any other line ends the changeset, and its record has to go out first to keep the input
    // order.
    flush();
    in_changeset = false;
    if (t.starts_with("diff -r ")) {
      const std::vector<std::string_view> words = split_words(t);
      if (!words.empty() && looks_like_vcs_path(words.back())) {
        records.push_back(VcsRecord::text_line(fmt::format("DIFF://{}", words.back())));
        return;
      }
    }
    // Sets the state without returning, so the heading itself is still recorded further down. The
    // hunk header on the next line works the same way.
    if (t == "description:") in_description = true;
    if (t.starts_with("@@ ")) hunk.header(t);
    if (t.starts_with("--- ") || t.starts_with("+++ ")) {
      // What follows the tab is the file's time and is cut off. Without a tab the first two words
      // are kept, so a time separated by blanks goes as well.
      const std::size_t tab = t.find('\t');
      if (tab != std::string_view::npos) {
        records.push_back(text_of(t.substr(0, tab)));
        return;
      }
      const std::vector<std::string_view> words = split_words(t);
      records.push_back(words.size() >= 2 ? VcsRecord::text_line(fmt::format("{} {}", words[0], words[1])) : text_of(t));
      return;
    }
    // Path-like lines must be free of colons and at most 199 bytes long here, because the walk
    // also meets free text.
    if (t.size() <= 199 && !contains(t, ":") && looks_like_vcs_path(t)) {
      records.push_back(VcsRecord::file_status(std::string(t), std::nullopt));
      return;
    }
    records.push_back(text_of(t));
  });
  // No later line closes the last changeset, so it is written here.
  flush();
  return records;
}

// ---------------------------------------------------------------- value shorteners

std::string extract_hg_author(std::string_view value) {
  // Prefers the account inside angle brackets: the characters between "<" and "@", or up to ">"
  // when there is no "@", with "@" put in front. Without usable brackets the text before the first
  // "@" is taken, and failing that the trimmed value is returned without a mark.
  const std::size_t lt = value.find('<');
  const std::size_t gt = value.find('>');
  // The closing bracket must leave at least one character between the two, which also refuses ">"
  // standing before "<".
  if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt + 1) {
    std::string_view inner = value.substr(lt + 1, gt - lt - 1);
    inner = inner.substr(0, inner.find('@'));
    if (!inner.empty()) return "@" + std::string(inner);
  }
  const std::size_t at = value.find('@');
  if (at != std::string_view::npos) {
    const std::string_view local = unicode::trim(value.substr(0, at));
    if (!local.empty()) return "@" + std::string(local);
  }
  return std::string(unicode::trim(value));
}

// Exact and case-sensitive: "Mar" gives 3, while "mar" and "March" give nothing.
std::optional<unsigned> hg_month_number(std::string_view word) {
  const auto it = std::find(kMonths.begin(), kMonths.end(), word);
  if (it == kMonths.end()) return std::nullopt;
  return static_cast<unsigned>(it - kMonths.begin()) + 1;
}

bool looks_like_hg_weekday(std::string_view word) {
  return std::find(kWeekdays.begin(), kWeekdays.end(), word) != kWeekdays.end();
}

bool looks_like_hg_year(std::string_view word) {
  return word.size() == 4 && std::all_of(word.begin(), word.end(), is_digit);
}

bool looks_like_hg_time_token(std::string_view word) {
  // hh:mm:ss: three pieces of two digits, no range check.
  return word.size() == 8 && word[2] == ':' && word[5] == ':' && is_digit(word[0]) && is_digit(word[1]) &&
         is_digit(word[3]) && is_digit(word[4]) && is_digit(word[6]) && is_digit(word[7]);
}

std::optional<std::string> compact_hg_date_value(std::string_view value) {
  const std::vector<std::string_view> words = split_words(value);
  // Five words are the least that keeps index w + 3 in range when a weekday comes first. Without a
  // weekday five are still required, so the four parts need something after them, such as a zone.
  if (words.size() < 5) return std::nullopt;
  // 1 when a weekday leads, which shifts the four positions read below by one word.
  const std::size_t w = looks_like_hg_weekday(words[0]) ? 1 : 0;
  const auto month = hg_month_number(words[w]);
  const auto day = parse_count<std::uint32_t>(words[w + 1]);
  if (!month || !day || !looks_like_hg_time_token(words[w + 2]) || !looks_like_hg_year(words[w + 3])) {
    return std::nullopt;
  }
  // "Thu Jan 1 00:00:00 1970 +0000" becomes "1970-01-01 00:00:00": weekday and zone are dropped,
  // month and day padded to two digits. The day is checked to be a number, not to exist in its
  // month.
  return fmt::format("{}-{:02}-{:02} {}", words[w + 3], *month, *day, words[w + 2]);
}

std::string compact_hg_branch_line(std::string_view line) {
  constexpr std::string_view kInactive = " (inactive)";
  // "old 12:ab (inactive)" becomes "old 12:ab~". The suffix must match exactly, with a single
  // blank, so callers collapse white space first.
  if (line.ends_with(kInactive)) return std::string(line.substr(0, line.size() - kInactive.size())) + "~";
  return std::string(line);
}

// Shortens "3 files updated, 1 files merged, 0 files removed, 0 files unresolved" to "3 updated, 1
// merged, 0 removed, 0 unresolved". One piece that does not fit refuses the whole line, so the
// caller keeps it as written and no part is lost.
std::optional<std::string> compact_hg_update_summary_line(std::string_view line) {
  std::string out;
  bool any = false;
  std::size_t from = 0;
  while (from <= line.size()) {
    // With no further comma the end of the line serves instead, and `from` then passes the size
    // and ends the loop. A trailing comma gives one empty piece, which is skipped.
    const std::size_t comma = std::min(line.find(',', from), line.size());
    std::string_view piece = unicode::trim(line.substr(from, comma - from));
    from = comma + 1;
    while (piece.ends_with('.')) piece.remove_suffix(1);
    if (piece.empty()) continue;
    const std::vector<std::string_view> words = split_words(piece);
    if (words.size() != 3) return std::nullopt;
    const auto n = parse_count<std::uint64_t>(words[0]);
    if (!n || (words[1] != "file" && words[1] != "files")) return std::nullopt;
    if (words[2] != "updated" && words[2] != "merged" && words[2] != "removed" && words[2] != "unresolved") {
      return std::nullopt;
    }
    if (any) out += ", ";
    out += fmt::format("{} {}", *n, words[2]);
    any = true;
  }
  // A line of commas and full stops alone has no counts and is refused like any other foreign
  // line.
  if (!any) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------- line classifiers

bool looks_like_vcs_path(std::string_view text) {
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  // A guess from the spelling alone, with quotes at either end ignored; the disk is not consulted.
  // The tests run from firm refusals to firm acceptances, so their order matters.
  const std::string_view t = text;
  if (t.empty()) return false;
  // These characters point to code, headers or addresses; "@" alone already refuses a hunk header.
  if (t.find_first_of("@();=<>") != std::string_view::npos || t.starts_with("http://") || t.starts_with("https://")) {
    return false;
  }
  const bool has_sep = t.find_first_of("/\\") != std::string_view::npos;
  // A dot name without a separator must be a plain word: ".hgignore" passes and ".a-b" does not.
  if (t.starts_with('.') && !has_sep) {
    const bool word_chars = std::all_of(t.begin() + 1, t.end(), [](char c) {
      return is_ascii_letter(c) || is_digit(c) || c == '_';
    });
    if (!word_chars) return false;
  }
  for (const std::string_view tld : {".com", ".org", ".net", ".io", ".edu", ".gov", ".mil", ".int"}) {
    // Compares the whole text, so a bare ".com" is refused while a longer name with that ending
    // goes on.
    if (ascii_case::equals_ci(t, tld)) return false;
  }
  // A separator settles the matter, blanks or not: "my dir/a b" is a path.
  if (has_sep) return true;
  for (const std::string_view ext : {".rs", ".md", ".txt", ".lock"}) {
    // Comes before the blank test, so "release notes.txt" is accepted.
    if (t.ends_with(ext)) return true;
  }
  if (contains(t, " ") || !contains(t, ".")) return t.starts_with('.');
  // What is left has a dot and no blank; a letter tells "main.cpp" from a number such as "1.2".
  // "README" was refused one step earlier for want of a dot.
  if (std::any_of(t.begin(), t.end(), is_ascii_letter)) return true;
  return t.starts_with('.');
}

std::optional<std::pair<std::string, std::string>> parse_simple_status_path(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  // Four bytes make the reads at index 1 and 2 safe and leave room for a path.
  if (t.size() < 4) return std::nullopt;
  std::size_t first_end = 0;
  // Moves `first_end` past one code point, so a code outside ASCII is not cut in the middle.
  unicode::decode_at(t, first_end);
  const std::string code(t.substr(0, first_end));
  // Index 2 is tried first, for two-column codes, then index 1. "M src/a.rs" has "s" at index 2
  // and splits at index 1; "AM src/a.rs" splits at index 2 and yields the code "A".
  for (const std::size_t blank : {std::size_t{2}, std::size_t{1}}) {
    if (t[blank] != ' ') continue;
    const std::string_view path = unicode::trim(t.substr(blank + 1));
    // The path test keeps prose such as "a note" from being read as a status row; such lines give
    // nullopt and stay with the caller.
    if (looks_like_vcs_path(path)) return std::pair{code, std::string(path)};
  }
  return std::nullopt;
}

// Appends a record and returns true when the line is patch furniture, a change line or a diffstat
// row; otherwise it adds nothing and the caller tries its own tests. It sees lines the hunk walk
// did not take.
bool parse_generic_patch_or_stat_line(std::string_view raw, std::string_view t, std::vector<VcsRecord>& records) {
  for (const std::string_view p : {"index ", "new file mode ", "deleted file mode ", "old mode ", "new mode ",
                                   "similarity index ", "rename from ", "rename to ", "Binary files "}) {
    if (t.starts_with(p)) {
      records.push_back(text_of(t));
      return true;
    }
  }
  if (t.starts_with("--- ") || t.starts_with("+++ ") || t.starts_with("*** ")) {
    // Cuts the time after the tab; without a tab, npos keeps the line whole.
    records.push_back(text_of(t.substr(0, t.find('\t'))));
    return true;
  }
  if (t.starts_with("@@")) {
    records.push_back(VcsRecord::hunk_header(std::string(t)));
    return true;
  }
  // Reads the sign from `raw`, because trimming removes the blank that marks a context line. An
  // indented diffstat row is therefore taken here as well and keeps its indentation.
  if ((raw.starts_with(' ') || raw.starts_with('+') || raw.starts_with('-')) && !t.starts_with("+++") &&
      !t.starts_with("---")) {
    records.push_back(VcsRecord::hunk_line(std::string(raw)));
    return true;
  }
  // The sign requirement keeps ordinary lines that merely contain " | " out.
  if (contains(t, " | ") && t.find_first_of("+-") != std::string_view::npos) {
    records.push_back(VcsRecord::stat_line(std::string(t)));
    return true;
  }
  return false;
}

// Says yes when each non-blank line is either an "hg log" echo or begins with a digit and contains
// " (", with at least one of the latter, and when an echo names "--style". One foreign line
// settles it as no.
bool is_hg_log_compact_oneline(std::string_view text) {
  const Span span("is_hg_log_compact_oneline");
  bool styled = false;
  bool changeset = false;
  bool other = false;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim_start(line);
    if (t.empty()) return true;
    if (t.starts_with("hg log")) {
      styled = styled || core::utils::text::contains_ascii_ci(t, "--style");
      return true;
    }
    if (is_digit(t[0]) && contains(t, " (")) {
      changeset = true;
      return true;
    }
    other = true;
    // Ends the walk at once, since the answer can no longer be yes.
    return false;
  });
  return !other && changeset && styled;
}

std::string collapse_inline_whitespace(std::string_view text) {
  std::string out;
  // Leading and trailing white space goes too, as words alone are copied.
  for (const std::string_view word : split_words(text)) {
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  return out;
}

// Splits table rows at the first run of two or more white-space characters, so single blanks
// inside a name survive: "my mark   3:cd" gives "my mark" and "3:cd".
std::optional<std::pair<std::string, std::string>> split_on_repeated_whitespace(std::string_view text) {
  std::size_t pos = 0;
  std::size_t prev_start = 0;
  bool prev_ws = false;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const bool ws = unicode::is_white_space(unicode::decode_at(text, pos));
    if (ws && prev_ws) {
      // `prev_start` is where the first character of the run begins, so the left part ends before
      // it; the right part skips whatever is left of the run.
      const std::string_view left = unicode::trim_end(text.substr(0, prev_start));
      const std::string_view right = unicode::trim_start(text.substr(pos));
      // With the first run at either edge there is no second column, and later runs are not tried.
      if (left.empty() || right.empty()) return std::nullopt;
      return std::pair{std::string(left), std::string(right)};
    }
    prev_ws = ws;
    prev_start = start;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- log parsers

namespace {

// One line of the compact log. An empty string means that the part was not found.
struct OneLineEntry {
  std::string rev, subject, author, date;
};

// Splits every line into its parts first, then decides how to print them: when all authors agree
// and all dates agree, both move into one heading line and the entries shrink to revision and
// subject. Otherwise each line keeps its own.
std::optional<VcsDocument> parse_oneline_log(std::string_view text) {
  const Span span("parse_hg_log_compact_oneline");
  std::vector<OneLineEntry> entries;
  for_each_line(text, [&](std::string_view line) {
    line = strip_trailing_cr(line);
    if (unicode::is_blank(line) || line.starts_with("hg log")) return;
    const std::string_view t = unicode::trim(line);
    OneLineEntry e;
    // Searches from the end, so parentheses inside the subject stay there and the last pair is
    // read as author and date.
    const std::size_t open = t.rfind(" (");
    if (open == std::string_view::npos) {
      // Without that part the line is stored whole as the revision and so prints unchanged.
      e.rev = t;
      entries.push_back(std::move(e));
      return;
    }
    std::string_view head = t.substr(0, open);
    std::string_view tail = t.substr(open + 2);
    while (tail.ends_with(')')) tail.remove_suffix(1);
    if (const std::size_t comma = tail.find(", "); comma != std::string_view::npos) {
      e.author = unicode::trim(tail.substr(0, comma));
      e.date = unicode::trim(tail.substr(comma + 2));
    } else {
      // With no comma the content counts as the author and the date stays empty.
      e.author = tail;
    }
    // Declared outside the block because `head` becomes a view into it and is still read below.
    std::string rewritten;
    if (const std::size_t lb = head.find('['); lb != std::string_view::npos) {
      const std::size_t rb = head.find(']', lb + 1);
      // Opens the first bracket pair if no other "[" lies inside: "12:ab [fix] parser" ends as
      // revision "12:ab" and subject "fix parser". The extra blank this leaves is trimmed from the
      // subject.
      if (rb != std::string_view::npos && head.substr(lb + 1, rb - lb - 1).find('[') == std::string_view::npos) {
        rewritten = std::string(head.substr(0, lb)) + " " + std::string(head.substr(lb + 1, rb - lb - 1));
        const std::string_view after = unicode::trim_start(head.substr(rb + 1));
        if (!after.empty()) rewritten += " " + std::string(after);
        head = rewritten;
      }
    }
    if (const std::size_t blank = head.find(' '); blank != std::string_view::npos) {
      e.rev = head.substr(0, blank);
      e.subject = unicode::trim_start(head.substr(blank));
    } else {
      e.rev = head;
    }
    entries.push_back(std::move(e));
  });

  // Pointers into `entries`, which hold because the vector does not grow after this point.
  std::vector<const std::string*> authors, dates;
  for (const auto& e : entries) {
    if (!e.author.empty()) authors.push_back(&e.author);
    if (!e.date.empty()) dates.push_back(&e.date);
  }
  const auto one_distinct = [](const std::vector<const std::string*>& v) {
    // An empty list answers no, so a log without any author or date gets no heading. Missing
    // values do not enter the comparison.
    return !v.empty() && std::all_of(v.begin(), v.end(), [&](const std::string* s) { return *s == *v.front(); });
  };
  std::vector<VcsRecord> records;
  if (one_distinct(authors) && one_distinct(dates)) {
    records.push_back(VcsRecord::text_line(fmt::format("OW:{} DT:{}", extract_hg_author(*authors.front()), *dates.front())));
    for (const auto& e : entries) {
      if (e.rev.empty()) {
        records.push_back(VcsRecord::text_line(e.subject));
      } else if (e.subject.empty()) {
        records.push_back(VcsRecord::text_line(e.rev));
      } else {
        records.push_back(VcsRecord::text_line(e.rev + " " + e.subject));
      }
    }
  } else {
    for (const auto& e : entries) {
      std::string line;
      if (!e.rev.empty()) line = e.rev + " ";
      line += e.subject;
      // Rebuilds the parentheses from the parts that exist, so no empty pair or stray comma
      // appears.
      if (!e.author.empty() || !e.date.empty()) {
        line += " (";
        line += e.author;
        if (!e.author.empty() && !e.date.empty()) line += ", ";
        line += e.date;
        line += ")";
      }
      records.push_back(VcsRecord::text_line(std::move(line)));
    }
  }
  return to_doc_if_any(1, std::move(records));
}

// `echo` is the command text to drop at the top. The array may be local, since the reader is
// finished with its span when it returns.
std::optional<VcsDocument> changesets_with(std::string_view text, std::string_view echo) {
  const std::array<std::string_view, 1> prefixes = {echo};
  return to_doc_if_any(1, parse_hg_changeset_like_records(text, prefixes));
}

}  // namespace

std::optional<VcsDocument> HgLogParser::parse(std::string_view text) const {
  const Span span("HgLogParser::parse");
  // The compact form has to be recognised first: its lines carry no "changeset:" field for the
  // general reader to work with.
  if (is_hg_log_compact_oneline(text)) return parse_oneline_log(text);
  return changesets_with(text, "hg log");
}

std::optional<VcsDocument> HgHeadsParser::parse(std::string_view text) const {
  const Span span("HgHeadsParser::parse");
  return changesets_with(text, "hg heads");
}

std::optional<VcsDocument> HgOutgoingParser::parse(std::string_view text) const {
  const Span span("HgOutgoingParser::parse");
  return changesets_with(text, "hg outgoing");
}

std::optional<VcsDocument> HgIncomingParser::parse(std::string_view text) const {
  const Span span("HgIncomingParser::parse");
  // The "comparing with" and "searching for changes" lines are removed by the shared reader,
  // outside hunks and descriptions, so they need no handling here.
  return changesets_with(text, "hg incoming");
}

std::optional<VcsDocument> HgParentsParser::parse(std::string_view text) const {
  const Span span("HgParentsParser::parse");
  return changesets_with(text, "hg parents");
}

// ---------------------------------------------------------------- diff and status

std::optional<VcsDocument> HgDiffParser::parse(std::string_view text) const {
  const Span span("HgDiffParser::parse");
  std::vector<VcsRecord> records;
  HunkWalk hunk;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view raw = strip_trailing_cr(line);
    // Comes before every other test, since a body line may look like a header; removed text "-- x"
    // is printed as "--- x".
    if (hunk.take(raw, records)) return;
    const std::string_view t = unicode::trim(raw);
    if (t.empty()) return;
    // Opens the hunk for the lines that follow and does not return; the header itself is recorded
    // by the generic patch test below.
    if (t.starts_with("@@ ")) hunk.header(t);
    if (t.starts_with("diff -r ")) {
      // A header whose last word is no path gives nothing: the file's name
      // still stands in the "---" and "+++" lines that follow.
      const std::vector<std::string_view> words = split_words(t);
      const std::string_view path = words.back();
      if (!looks_like_vcs_path(path)) return;
      std::string revs;
      for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] != "-r") continue;
        if (!revs.empty()) revs.push_back(' ');
        revs += words[i + 1];
      }
      records.push_back(VcsRecord::text_line(fmt::format("DIFF://{} ({})", path, revs)));
      return;
    }
    if (t.starts_with("diff --git ")) {
      const std::vector<std::string_view> words = split_words(t.substr(11));
      if (!words.empty()) {
        std::string_view word = words.front();
        if (word.size() >= 2 && word.starts_with("a/")) word.remove_prefix(2);
        if (looks_like_vcs_path(word)) {
          records.push_back(VcsRecord::text_line(fmt::format("DIFF://{}", word)));
          return;
        }
      }
    }
    if (parse_generic_patch_or_stat_line(raw, t, records)) return;
    if (looks_like_vcs_path(t)) {
      records.push_back(VcsRecord::file_status(std::string(t), std::nullopt));
      return;
    }
    records.push_back(text_of(t));
  });
  return to_doc_if_any(2, std::move(records));
}

std::optional<VcsDocument> HgStatusParser::parse(std::string_view text) const {
  const Span span("HgStatusParser::parse");
  std::vector<VcsRecord> records;
  for_each_kept_line(text, [&](std::string_view, std::string_view t) {
    // The short form is tested with its blank and as a whole line, so another command that begins
    // with "hg st" is not taken for an echo.
    if (starts_with_ci(t, "hg status") || starts_with_ci(t, "hg st ") || ascii_case::equals_ci(t, "hg st")) return;
    if (auto row = parse_simple_status_path(t)) {
      // The row holds code and path in that order, while the record wants the path first.
      records.push_back(VcsRecord::file_status(std::move(row->second), std::move(row->first)));
      return;
    }
    if (looks_like_vcs_path(t)) {
      records.push_back(VcsRecord::file_status(std::string(t), std::nullopt));
      return;
    }
    records.push_back(text_of(t));
  });
  return to_doc_if_any(0, std::move(records));
}

// ---------------------------------------------------------------- history and exchange

namespace {

// The shared walk of the history, exchange and maintenance parsers: each
// kept line, trimmed, without the bare echoed command (in any letter case)
// and, where `echo_with_args` is set, without the command followed by a
// blank and arguments.
template <class F>
void for_each_output_line(std::string_view text, std::string_view echo, bool echo_with_args, F&& fn) {
  for_each_kept_line(text, [&](std::string_view, std::string_view t) {
    // An echo with arguments that is not dropped becomes an ordinary line for the parser. When it
    // is kept unchanged as the first record, process_parser sees that the body begins with it and
    // adds no second copy.
    if (ascii_case::equals_ci(t, echo)) return;
    // The strict size test makes the read at echo.size() valid, and the blank there keeps a longer
    // word that begins with the command from matching.
    if (echo_with_args && t.size() > echo.size() && starts_with_ci(t, echo) && t[echo.size()] == ' ') return;
    fn(t);
  });
}

// Without a code the path prints just like a text record, so the choice between this and text_of
// affects the record's kind and not the output.
VcsRecord path_record(std::string_view t) { return VcsRecord::file_status(std::string(t), std::nullopt); }

}  // namespace

std::optional<VcsDocument> HgBackoutParser::parse(std::string_view text) const {
  const Span span("HgBackoutParser::parse");
  std::vector<VcsRecord> records;
  bool in_changeset = false;
  for_each_output_line(text, "hg backout", false, [&](std::string_view t) {
    if (ascii_case::equals_ci(t, "changeset:") || t.starts_with("changeset: ")) {
      in_changeset = true;
      const std::string_view id = unicode::trim(t.substr(10));
      // A bare "changeset:" adds no record but still arms the summary test below.
      if (!id.empty()) records.push_back(VcsRecord::change(std::string(id)));
      return;
    }
    if (t.starts_with("backing out changeset ")) {
      records.push_back(VcsRecord::text_line("backout target: " + value_after(t, "backing out changeset ")));
      return;
    }
    // One summary is taken per changeset; a further "summary:" line before the next changeset
    // stays text.
    if (in_changeset && t.starts_with("summary: ")) {
      records.push_back(VcsRecord::message(value_after(t, "summary:")));
      in_changeset = false;
      return;
    }
    if (t.starts_with("backed out changeset ") || ascii_case::equals_ci(t, "changeset backed out")) {
      // The revision is left out of this line: "backed out changeset 5:ab" becomes "backed out".
      records.push_back(VcsRecord::text_line("backed out"));
      return;
    }
    records.push_back(text_of(t));
  });
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgBookmarksParser::parse(std::string_view text) const {
  const Span span("HgBookmarksParser::parse");
  std::vector<VcsRecord> records;
  for_each_output_line(text, "hg bookmarks", false, [&](std::string_view t) {
    if (t.starts_with("no bookmarks set")) {
      records.push_back(VcsRecord::text_line("no bookmarks"));
      return;
    }
    // The star is taken off before the split and put back without a blank, so "* main   12:ab"
    // becomes "*main 12:ab".
    const bool active = t.starts_with('*');
    const std::string_view rest = unicode::trim(active ? t.substr(1) : t);
    if (auto split = split_on_repeated_whitespace(rest)) {
      records.push_back(
          VcsRecord::text_line(fmt::format("{}{} {}", active ? "*" : "", split->first, split->second)));
      return;
    }
    // Works on `t`, not `rest`, so an active bookmark keeps its star in this form too.
    records.push_back(VcsRecord::text_line(collapse_inline_whitespace(t)));
  });
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgBranchesParser::parse(std::string_view text) const {
  const Span span("HgBranchesParser::parse");
  std::vector<VcsRecord> records;
  for_each_output_line(text, "hg branches", false, [&](std::string_view t) {
    if (auto split = split_on_repeated_whitespace(t)) {
      const std::string rest = collapse_inline_whitespace(split->second);
      if (!split->first.empty() && !rest.empty()) {
        // Joined with one blank before the shortening, which needs the suffix in exact form:
        // "default    12:ab (inactive)" becomes "default 12:ab~".
        records.push_back(VcsRecord::text_line(compact_hg_branch_line(split->first + " " + rest)));
        return;
      }
    }
    records.push_back(VcsRecord::text_line(compact_hg_branch_line(collapse_inline_whitespace(t))));
  });
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgCloneParser::parse(std::string_view text) const {
  const Span span("HgCloneParser::parse");
  std::vector<VcsRecord> records;
  for_each_output_line(text, "hg clone", true, [&](std::string_view t) {
    if (t.starts_with("destination directory:")) {
      const std::string v = value_after(t, "destination directory:");
      if (!v.empty()) records.push_back(VcsRecord::text_line("dest: " + v));
      return;
    }
    // Progress lines are dropped as whole-line matches, so a line that says more than these words
    // stays.
    for (const std::string_view noise : {"requesting all changes", "adding changesets", "adding manifests",
                                         "adding file changes", "searching for changes"}) {
      if (ascii_case::equals_ci(t, noise)) return;
    }
    if (starts_with_ci(t, "cloning from ")) return;
    if (t.starts_with("updating to branch ")) {
      records.push_back(VcsRecord::text_line("branch: " + value_after(t, "updating to branch ")));
      return;
    }
    if (auto s = compact_hg_update_summary_line(t)) {
      records.push_back(VcsRecord::text_line(std::move(*s)));
      return;
    }
    records.push_back(text_of(t));
  });
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgCommitParser::parse(std::string_view text) const {
  const Span span("HgCommitParser::parse");
  std::vector<VcsRecord> records;
  // True between "committing files:" and "committed changeset", where a path is accepted on its
  // looks alone.
  bool in_files = false;
  for_each_output_line(text, "hg commit", false, [&](std::string_view t) {
    if (ascii_case::equals_ci(t, "committing files:")) {
      in_files = true;
      return;
    }
    if (t.starts_with("committed changeset ")) {
      records.push_back(VcsRecord::change(value_after(t, "committed changeset ")));
      in_files = false;
      return;
    }
    if (in_files) {
      records.push_back(looks_like_vcs_path(t) ? path_record(t) : text_of(t));
      return;
    }
    // Outside the file list the stricter test applies, because these lines may be messages with
    // colons or long prose.
    const bool path = looks_like_vcs_path(t) && !contains(t, ":") && t.size() <= 199;
    records.push_back(path ? path_record(t) : text_of(t));
  });
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgMergeParser::parse(std::string_view text) const {
  const Span span("HgMergeParser::parse");
  std::vector<VcsRecord> records;
  for_each_output_line(text, "hg merge", false, [&](std::string_view t) {
    if (t.starts_with("merging with ")) {
      const std::string v = value_without_stops(t, "merging with ");
      // A line with nothing after the phrase is not rewritten; it goes on to the tests below and
      // is kept as text.
      if (!v.empty()) {
        records.push_back(VcsRecord::text_line("merge " + v));
        return;
      }
    }
    if (t.starts_with("Auto-merging ")) {
      records.push_back(VcsRecord::text_line("Auto-merging " + value_after(t, "Auto-merging ")));
      return;
    }
    // If this was the only line after the echo there are no records, and process_parser returns
    // the input as it was.
    if (ascii_case::equals_ci(t, "merge completed")) return;
    if (auto s = compact_hg_update_summary_line(t)) {
      records.push_back(VcsRecord::text_line(std::move(*s)));
      return;
    }
    records.push_back(looks_like_vcs_path(t) ? path_record(t) : text_of(t));
  });
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgPhaseParser::parse(std::string_view text) const {
  const Span span("HgPhaseParser::parse");
  std::vector<VcsRecord> records;
  for_each_output_line(text, "hg phase", false, [&](std::string_view t) {
    if (t.ends_with(')')) {
      const std::string_view before = t.substr(0, t.size() - 1);
      // Uses the last " (", so earlier parentheses stay with the left part: "12:ab (draft)"
      // becomes "12:ab draft".
      if (const std::size_t open = before.rfind(" ("); open != std::string_view::npos) {
        const std::string_view left = unicode::trim(before.substr(0, open));
        const std::string_view right = unicode::trim(before.substr(open + 2));
        if (!left.empty() && !right.empty()) {
          records.push_back(VcsRecord::text_line(fmt::format("{} {}", left, right)));
          return;
        }
      }
    }
    records.push_back(VcsRecord::text_line(collapse_inline_whitespace(t)));
  });
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgPullParser::parse(std::string_view text) const {
  const Span span("HgPullParser::parse");
  std::vector<VcsRecord> records;
  // "no changes found" is held back as a flag, because whether it is reported depends on lines
  // that may come later.
  bool no_changes = false;
  bool added = false;
  for_each_output_line(text, "hg pull", true, [&](std::string_view t) {
    if (t.starts_with("pulling from ")) {
      records.push_back(VcsRecord::text_line("pull: " + value_after(t, "pulling from ")));
      return;
    }
    if (ascii_case::equals_ci(t, "no changes found")) {
      no_changes = true;
      return;
    }
    if (ascii_case::equals_ci(t, "searching for changes")) return;
    // Notes the fact and does not return, so the "added" line itself is still recorded below.
    if (starts_with_ci(t, "added ") && ascii_case::contains_ci(t, "changeset")) added = true;
    if (t.starts_with("updated to ")) {
      records.push_back(VcsRecord::text_line("updated: " + value_after(t, "updated to ")));
      return;
    }
    records.push_back(text_of(t));
  });
  // The note goes last, and is left out when changesets were added after all.
  if (no_changes && !added) records.push_back(VcsRecord::text_line("no changes"));
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgPushParser::parse(std::string_view text) const {
  const Span span("HgPushParser::parse");
  std::vector<VcsRecord> records;
  std::optional<std::string> target;
  for_each_output_line(text, "hg push", true, [&](std::string_view t) {
    if (t.starts_with("pushing to ")) {
      // The first target wins; later "pushing to" lines are dropped without a record.
      if (!target) target = value_after(t, "pushing to ");
      return;
    }
    records.push_back(text_of(t));
  });
  // Placed in front after the walk, so the target heads the output even where other lines came
  // before it.
  if (target) records.insert(records.begin(), VcsRecord::text_line("push: " + *target));
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgRollbackParser::parse(std::string_view text) const {
  const Span span("HgRollbackParser::parse");
  std::vector<VcsRecord> records;
  // Set once a line with the target was written, so that "rollback completed" adds a bare
  // "rollback" only where no target came before it.
  bool rolled = false;
  for_each_output_line(text, "hg rollback", false, [&](std::string_view t) {
    if (t.starts_with("rolling back to ")) {
      const std::string v = value_without_stops(t, "rolling back to ");
      if (!v.empty()) {
        records.push_back(VcsRecord::text_line("rollback " + v));
        rolled = true;
        return;
      }
    }
    if (ascii_case::equals_ci(t, "rollback completed")) {
      if (!rolled) records.push_back(VcsRecord::text_line("rollback"));
      return;
    }
    records.push_back(text_of(t));
  });
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgShelveParser::parse(std::string_view text) const {
  const Span span("HgShelveParser::parse");
  std::vector<VcsRecord> records;
  for_each_output_line(text, "hg shelve", false, [&](std::string_view t) {
    if (t.starts_with("shelved as ")) {
      records.push_back(VcsRecord::text_line("shelved: " + value_after(t, "shelved as ")));
      return;
    }
    records.push_back(looks_like_vcs_path(t) ? path_record(t) : text_of(t));
  });
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgTagParser::parse(std::string_view text) const {
  const Span span("HgTagParser::parse");
  std::vector<VcsRecord> records;
  for_each_output_line(text, "hg tag", false, [&](std::string_view t) {
    if (t.starts_with("tag '")) {
      // Position 5 is just past the opening quote. "tag 'v1' added" becomes "tag: v1 added"; a
      // missing closing quote or a blank name leaves the line as it was.
      const std::size_t close = t.find('\'', 5);
      if (close != std::string_view::npos) {
        const std::string_view name = unicode::trim(t.substr(5, close - 5));
        if (!name.empty()) {
          const std::string_view rest = unicode::trim(t.substr(close + 1));
          records.push_back(VcsRecord::text_line(rest.empty() ? fmt::format("tag: {}", name)
                                                              : fmt::format("tag: {} {}", name, rest)));
          return;
        }
      }
    }
    records.push_back(text_of(t));
  });
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgUpdateParser::parse(std::string_view text) const {
  const Span span("HgUpdateParser::parse");
  std::vector<VcsRecord> records;
  for_each_output_line(text, "hg update", false, [&](std::string_view t) {
    if (t.starts_with("updating to changeset ")) {
      // "updating to changeset 5:ab." becomes "update 5:ab"; the final stop belongs to the
      // sentence, not to the revision.
      const std::string v = value_without_stops(t, "updating to changeset ");
      if (!v.empty()) {
        records.push_back(VcsRecord::text_line("update " + v));
        return;
      }
    }
    if (auto s = compact_hg_update_summary_line(t)) {
      records.push_back(VcsRecord::text_line(std::move(*s)));
      return;
    }
    if (t.starts_with("working directory now at ")) {
      const std::string v = value_without_stops(t, "working directory now at ");
      if (!v.empty()) {
        records.push_back(VcsRecord::text_line("wd " + v));
        return;
      }
    }
    records.push_back(text_of(t));
  });
  return to_doc_if_any(0, std::move(records));
}

// ---------------------------------------------------------------- maintenance

namespace {

// "{verb} {source} -> {target}" from "{prefix}{source} to {target}".
bool arrow_line(std::string_view t, std::string_view prefix, std::string_view verb, std::vector<VcsRecord>& records) {
  if (!t.starts_with(prefix)) return false;
  const std::string_view rest = t.substr(prefix.size());
  // Splits at the first " to ", so "copying a.rs to b.rs" becomes "copy a.rs -> b.rs". On false
  // nothing has been added, and the caller records the line itself.
  const std::size_t to = rest.find(" to ");
  if (to == std::string_view::npos) return false;
  records.push_back(VcsRecord::text_line(
      fmt::format("{} {} -> {}", verb, unicode::trim(rest.substr(0, to)), unicode::trim(rest.substr(to + 4)))));
  return true;
}

// "{name}={value}" split at the first "="; nothing for an empty name, or an
// empty value where `value_required`.
std::optional<std::string> pair_line(std::string_view t, char sep, bool value_required) {
  // Later separators stay in the value: "a = b=c" becomes "a=b=c".
  const std::size_t at = t.find(sep);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view name = unicode::trim(t.substr(0, at));
  const std::string_view value = unicode::trim(t.substr(at + 1));
  if (name.empty() || (value_required && value.empty())) return std::nullopt;
  return fmt::format("{}={}", name, value);
}

// Lines a successful verification prints; any other line is news to keep.
bool is_verify_progress(std::string_view t) {
  for (const std::string_view p : {"checking ", "checked ", "crosschecking ", "searching ", "verified "}) {
    if (t.starts_with(p)) return true;
  }
  // The bare echo is dropped earlier, but one with arguments reaches this test and must not count
  // as news.
  return starts_with_ci(t, "hg verify");
}

}  // namespace

std::optional<VcsDocument> HgCopyParser::parse(std::string_view text) const {
  const Span span("HgCopyParser::parse");
  std::vector<VcsRecord> records;
  for_each_output_line(text, "hg copy", false, [&](std::string_view t) {
    if (!arrow_line(t, "copying ", "copy", records)) records.push_back(text_of(t));
  });
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgMoveParser::parse(std::string_view text) const {
  const Span span("HgMoveParser::parse");
  std::vector<VcsRecord> records;
  for_each_output_line(text, "hg move", false, [&](std::string_view t) {
    if (!arrow_line(t, "moving ", "move", records)) records.push_back(text_of(t));
  });
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgPurgeParser::parse(std::string_view text) const {
  const Span span("HgPurgeParser::parse");
  std::vector<VcsRecord> records;
  for_each_output_line(text, "hg purge", false, [&](std::string_view t) {
    if (t.starts_with("removed:")) {
      const std::string_view path = unicode::trim(t.substr(8));
      if (!path.empty() && looks_like_vcs_path(path)) {
        // Status output's form is reused: "removed: src/a.rs" becomes "D src/a.rs". A name that
        // does not look like a path stays in its original line.
        records.push_back(VcsRecord::file_status(std::string(path), "D"));
        return;
      }
    }
    records.push_back(text_of(t));
  });
  return to_doc_if_any(0, std::move(records));
}

std::optional<VcsDocument> HgArchiveParser::parse(std::string_view text) const {
  const Span span("HgArchiveParser::parse");
  std::vector<VcsRecord> records;
  for_each_output_line(text, "hg archive", false, [&](std::string_view t) {
    if (t.starts_with("archive created:")) {
      records.push_back(VcsRecord::text_line("archive:" + value_after(t, "archive created:")));
    } else if (t.starts_with("files:")) {
      records.push_back(VcsRecord::text_line("files:" + value_after(t, "files:")));
    } else if (t.starts_with("size:")) {
      records.push_back(VcsRecord::text_line("size:" + collapse_inline_whitespace(t.substr(5))));
    } else {
      records.push_back(text_of(t));
    }
  });
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgVerifyParser::parse(std::string_view text) const {
  const Span span("HgVerifyParser::parse");
  // The lines are held back as views into `text`, because the choice between the short and the
  // full form can be made only at the end.
  std::vector<std::string_view> lines;
  std::optional<std::string> summary;
  bool only_progress = true;
  for_each_output_line(text, "hg verify", false, [&](std::string_view t) {
    lines.push_back(t);
    // A later "verified" line replaces an earlier one.
    if (t.starts_with("verified ")) summary = value_after(t, "verified ");
    only_progress = only_progress && is_verify_progress(t);
  });
  std::vector<VcsRecord> records;
  // The one-line form stands for a clean run only: a damaged or missing
  // revision is reported on lines of its own, which stay.
  if (summary && only_progress) {
    records.push_back(VcsRecord::text_line("verified " + *summary));
  } else {
    for (const std::string_view t : lines) records.push_back(text_of(t));
  }
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgIdentifyParser::parse(std::string_view text) const {
  const Span span("HgIdentifyParser::parse");
  std::vector<VcsRecord> records;
  // Nothing is rewritten here; the walk trims the lines and removes blank ones and the bare echo.
  for_each_output_line(text, "hg identify", false, [&](std::string_view t) { records.push_back(text_of(t)); });
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgPathsParser::parse(std::string_view text) const {
  const Span span("HgPathsParser::parse");
  std::vector<VcsRecord> records;
  for_each_output_line(text, "hg paths", false, [&](std::string_view t) {
    // A path needs a value, so "name =" is not treated as a pair and is kept with its white space
    // collapsed.
    auto pair = pair_line(t, '=', true);
    records.push_back(VcsRecord::text_line(pair ? std::move(*pair) : collapse_inline_whitespace(t)));
  });
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgConfigParser::parse(std::string_view text) const {
  const Span span("HgConfigParser::parse");
  std::vector<VcsRecord> records;
  for_each_output_line(text, "hg config", false, [&](std::string_view t) {
    // Section headings are taken out first, since a "=" inside the brackets would otherwise split
    // them.
    if (t.starts_with('[')) {
      records.push_back(text_of(t));
      return;
    }
    // Unlike for paths, an empty value is valid: "key =" becomes "key=".
    auto pair = pair_line(t, '=', false);
    records.push_back(VcsRecord::text_line(pair ? std::move(*pair) : collapse_inline_whitespace(t)));
  });
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgSummarizeParser::parse(std::string_view text) const {
  const Span span("HgSummarizeParser::parse");
  std::vector<VcsRecord> records;
  for_each_output_line(text, "hg summarize", false, [&](std::string_view t) {
    // "Branch:" and "Parent:" are handled before the general rule, which would turn them into
    // "Branch=" and "Parent=".
    if (t.starts_with("Branch:")) {
      records.push_back(VcsRecord::text_line("BR:" + value_after(t, "Branch:")));
      return;
    }
    if (t.starts_with("Parent:")) {
      records.push_back(VcsRecord::text_line("parent:" + collapse_inline_whitespace(t.substr(7))));
      return;
    }
    // The first colon ends the key, so "update: 3 new" becomes "update=3 new" and colons in the
    // value survive. A line that starts with a colon has no key and is only collapsed.
    const std::size_t colon = t.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view key = unicode::trim(t.substr(0, colon));
      if (!key.empty()) {
        records.push_back(VcsRecord::text_line(fmt::format("{}={}", key, collapse_inline_whitespace(t.substr(colon + 1)))));
        return;
      }
    }
    records.push_back(VcsRecord::text_line(collapse_inline_whitespace(t)));
  });
  return to_doc_if_any(1, std::move(records));
}

std::optional<VcsDocument> HgTransplantParser::parse(std::string_view text) const {
  const Span span("HgTransplantParser::parse");
  std::vector<VcsRecord> records;
  for_each_output_line(text, "hg transplant", false, [&](std::string_view t) {
    if (t.starts_with("transplanting ")) {
      const std::string_view rest = t.substr(14);
      const std::size_t colon = rest.find(':');
      if (colon != std::string_view::npos) {
        // Keeps what stands before the colon and drops the rest: "transplanting 12:ab" becomes
        // "transplant 12". Without a colon the line stays as it is.
        records.push_back(VcsRecord::text_line(fmt::format("transplant {}", unicode::trim(rest.substr(0, colon)))));
        return;
      }
    }
    if (t.starts_with("transplanted ")) {
      records.push_back(VcsRecord::text_line(collapse_inline_whitespace(t)));
      return;
    }
    records.push_back(text_of(t));
  });
  return to_doc_if_any(1, std::move(records));
}

}  // namespace plovarine::plugins::vcs_hg_plugin
