// The Subversion record kit's rendering, the line helpers its parsers share,
// and the parsers of svn's subcommand output.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

#include "core/utils/ascii_case.hpp"
#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/ws_scan.hpp"
#include "plugins/vcs_svn_plugin/types.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_svn_plugin {

namespace unicode = core::utils::unicode;
namespace ws = core::utils::ws_scan;
namespace ci = core::utils::ascii_case;
using Span = core::utils::log::Span;

namespace {

// Must stay in calendar order: hg_month_number takes the number from the position, while
// render_date uses the two-digit text beside the name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kMonths = {{{"Jan", "01"},
                                                                                    {"Feb", "02"},
                                                                                    {"Mar", "03"},
                                                                                    {"Apr", "04"},
                                                                                    {"May", "05"},
                                                                                    {"Jun", "06"},
                                                                                    {"Jul", "07"},
                                                                                    {"Aug", "08"},
                                                                                    {"Sep", "09"},
                                                                                    {"Oct", "10"},
                                                                                    {"Nov", "11"},
                                                                                    {"Dec", "12"}}};

constexpr std::array<std::string_view, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True for an empty string, so callers for whom a missing number matters must test for emptiness
// themselves.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return is_digit(c); });
}


// An upper bound of the records a line-per-record parser makes, so that
// its list never moves while it grows.
std::size_t line_count(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// Calls fn(line) for each line: cut at "\n", every carriage return at the
// line's end removed.
template <class F>
void each_raw_line(std::string_view text, F&& fn) {
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
  });
}

// Calls fn(trimmed) for each line that is not blank once trimmed.
template <class F>
void each_trimmed_line(std::string_view text, F&& fn) {
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (!t.empty()) fn(t);
  });
}

// The words of `s` between runs of Unicode white space.
std::vector<std::string_view> words_of(std::string_view s) {
  // The words are views into s, which must outlive them. verbose_list_row also relies on this to
  // find where a word stands in its line.
  std::vector<std::string_view> out;
  std::size_t pos = ws::skip_white_space(s, 0);
  while (pos < s.size()) {
    const std::size_t end = ws::skip_to_white_space(s, pos);
    out.push_back(s.substr(pos, end - pos));
    pos = ws::skip_white_space(s, end);
  }
  return out;
}

// An unsigned decimal number, optionally led by one "+".
std::optional<std::uint64_t> parse_u64_plus(std::string_view s) {
  // "+12" gives 12 and "++12" gives nothing. A number too large for 64 bits is refused too, not
  // cut off.
  if (s.starts_with("+")) s.remove_prefix(1);
  if (s.empty() || !all_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view strip_trailing(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::string_view strip_both(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  return strip_trailing(s, c);
}

// Compares without regard to ASCII case, and the length test keeps a shorter line from matching.
bool starts_with_ci(std::string_view s, std::string_view lower_prefix) {
  return s.size() >= lower_prefix.size() && ci::equals_ci(s.substr(0, lower_prefix.size()), lower_prefix);
}

// Leading "Author:" labels go first, repeated ones included. If an "<...>" part follows, the
// result is what stands inside it up to its "@"; otherwise it is the trimmed text.
std::string render_author(std::string_view a) {
  while (a.starts_with("Author:")) a.remove_prefix(7);
  a = unicode::trim(a);
  const std::size_t lt = a.find('<');
  const std::size_t gt = a.find('>');
  // A ">" before the "<" closes nothing: the text stays whole.
  if (lt == std::string_view::npos || gt == std::string_view::npos || gt < lt) return std::string(a);
  std::string_view inner = a.substr(lt + 1, gt - lt - 1);
  if (const std::size_t at = inner.find('@'); at != std::string_view::npos) inner = inner.substr(0, at);
  return std::string(inner);
}

std::string render_date(std::string_view d) {
  d = unicode::trim(d);
  const auto w = words_of(d);
  // The indexes below reach m + 3 with m at most 1, so five words are the least that can be read.
  // A shorter date is returned trimmed but otherwise unchanged.
  if (w.size() < 5) return std::string(d);
  std::size_t m = 1;
  const auto month_of = [](std::string_view word) -> std::optional<std::string_view> {
    for (const auto& [name, num] : kMonths) {
      if (word == name) return num;
    }
    return std::nullopt;
  };
  // "Fri Jan 5 10:20:30 2024" has a weekday first, so m stays 1 and the result is "2024-01-05
  // 10:20:30". Without the weekday the month is word 0 and every index moves down by one.
  if (w[0].size() == 3 && month_of(w[0])) m = 0;
  const std::string_view month = month_of(w[m]).value_or(w[m]);
  std::string day(strip_trailing(w[m + 1], ','));
  if (day.size() < 2) day.insert(0, 2 - day.size(), '0');
  return fmt::format("{}-{}-{} {}", w[m + 3], month, day, w[m + 2]);
}

}  // namespace

// ---------------------------------------------------------------- records

void VcsRecord::render_into(std::string& out) const {
  // No rendering ends with a line break; process_parser adds one after each record. A file pair is
  // the one kind that holds a break inside.
  switch (kind) {
    case Kind::Section:
      out += '[';
      out += text;
      out += ']';
      return;
    case Kind::Branch:
      out += "BR:";
      out += text;
      return;
    case Kind::FileStatus:
      // A record without a code is just its path, with no leading blank that could be read as an
      // empty status column.
      if (code_len_ != 0) {
        out += code();
        out += ' ';
      }
      out += text;
      return;
    case Kind::Field:
      out += '[';
      out += text;
      out += "] ";
      out += second;
      return;
    case Kind::DiffFiles:
      out += "--- ";
      out += text;
      out += "\n+++ ";
      out += second;
      return;
    case Kind::Author:
      out += "OW:@";
      out += render_author(text);
      return;
    case Kind::Date:
      out += "DT:";
      out += render_date(text);
      return;
    case Kind::Change:
      out += "CH:";
      out += text;
      return;
    case Kind::Message:
    case Kind::StatLine:
    case Kind::TextLine:
    case Kind::HunkLine:
    case Kind::HunkHeader:
      out += text;
      return;
  }
}

std::string VcsRecord::render() const {
  std::string out;
  render_into(out);
  return out;
}

// ---------------------------------------------------------------- line helpers

bool looks_like_vcs_path(std::string_view text) {
  // A guess from the shape of the text, without touching the file system. The refusals come first,
  // since an address or a piece of code would often pass the slash and dot rules below.
  const std::string_view t = strip_both(text, '"');
  if (t.find('@') != std::string_view::npos) return false;
  if (t.starts_with("http://") || t.starts_with("https://")) return false;
  if (t.find_first_of("();=<>") != std::string_view::npos) return false;
  for (const std::string_view s : {".com", ".org", ".net", ".io", ".edu", ".gov", ".mil", ".int"}) {
    // This matches when the whole text is such a suffix. It has to be refused here, because the
    // last rule accepts anything that begins with a dot.
    if (ci::equals_ci(t, s)) return false;
  }
  // A slash or backslash is enough, even in a text with blanks.
  if (t.find_first_of("/\\") != std::string_view::npos) return true;
  if (t.ends_with(".rs") || t.ends_with(".md") || t.ends_with(".lock")) return true;
  // A dotted word needs a letter: "a.c" passes and "12.5" does not. "Makefile" has no dot and is
  // not recognised, so callers must keep such a line in some other way.
  if (t.find_first_of(" \t") == std::string_view::npos && t.find('.') != std::string_view::npos &&
      std::any_of(t.begin(), t.end(), is_ascii_letter)) {
    return true;
  }
  return !t.empty() && t.front() == '.';
}

std::optional<StatusPath> parse_simple_status_path(std::string_view line) {
  // Expects a trimmed line: a leading blank gives a token of length zero and no result. For "M
  // a.c" the code is "M" and the path "a.c"; blanks within the path are kept.
  const std::size_t token_end = ws::skip_to_white_space(line, 0);
  if (token_end == 0) return std::nullopt;
  const std::string_view token = line.substr(0, token_end);
  const std::string_view path = line.substr(ws::skip_white_space(line, token_end));
  if (path.empty()) return std::nullopt;
  // "U" and "G" are not in this set, so update rows with these letters need the rules of the
  // update parser.
  constexpr std::string_view kCodes = "ACDIMR?!~";
  const auto in_set = [&](char c) { return kCodes.find(c) != std::string_view::npos; };
  bool ok = false;
  if (token.size() == 1) {
    ok = in_set(token[0]);
  } else if (token.size() == 2 && !is_digit(token[0]) && !is_digit(token[1]) && in_set(token[0]) &&
             in_set(token[1])) {
    ok = true;
  }
  // A letter with a number, as in "R100 a.c", is reduced to the letter: code "R", path "a.c".
  if (!ok && token.size() >= 2 && (token[0] == 'R' || token[0] == 'C') && all_digits(token.substr(1))) {
    return StatusPath{std::string(1, token[0]), std::string(path)};
  }
  if (!ok) return std::nullopt;
  // Two status letters stay together: "MC" is a property conflict beside a
  // text change, "CC" a conflict of both; the first alone hides the second.
  return StatusPath{std::string(token), std::string(path)};
}

// Leading and trailing white space disappears as well, because a blank is written only between two
// words.
std::string collapse_inline_whitespace(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t pos = ws::skip_white_space(line, 0);
  while (pos < line.size()) {
    const std::size_t end = ws::skip_to_white_space(line, pos);
    if (!out.empty()) out += ' ';
    out.append(line.substr(pos, end - pos));
    pos = ws::skip_white_space(line, end);
  }
  return out;
}

// Uses the first pair of single quotes: "'a.c' locked by user 'ann'." gives "a.c". A quoted name
// that does not look like a path gives nothing, and the caller falls back to keeping the line as
// text.
std::optional<std::string> parse_svn_first_quoted_path(std::string_view line) {
  const Span span("parse_svn_first_quoted_path");
  const std::size_t open = line.find('\'');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = line.find('\'', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view inner = unicode::trim(line.substr(open + 1, close - open - 1));
  if (inner.empty() || !looks_like_vcs_path(inner)) return std::nullopt;
  return std::string(inner);
}

std::optional<std::string> parse_svn_path_after_prefix(std::string_view line, std::string_view prefix) {
  const Span span("parse_svn_path_after_prefix");
  if (!line.starts_with(prefix)) return std::nullopt;
  std::string_view rest = unicode::trim(line.substr(prefix.size()));
  // svn ends such lines with a full stop or a colon outside the quotes, so these go before the
  // quotes can be stripped: "Updating 'src/lib':" gives "src/lib".
  rest = strip_trailing(strip_trailing(rest, '.'), ':');
  rest = unicode::trim(strip_both(strip_both(unicode::trim(rest), '\''), '"'));
  if (rest.empty() || !looks_like_vcs_path(rest)) return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> parse_svn_update_path(std::string_view line) {
  const Span span("parse_svn_update_path");
  return parse_svn_path_after_prefix(line, "Updating ");
}

std::optional<std::string> parse_svn_revision_line(std::string_view line, std::string_view prefix) {
  const Span span("parse_svn_revision_line");
  if (!line.starts_with(prefix)) return std::nullopt;
  // "Updated to revision 42." leaves "42" and returns "r42". An "r" already there is removed
  // first, so it is not doubled.
  std::string_view rest = unicode::trim(strip_trailing(unicode::trim(line.substr(prefix.size())), '.'));
  if (rest.empty()) return std::nullopt;
  if (rest.starts_with("r")) rest.remove_prefix(1);
  if (!all_digits(rest)) return std::nullopt;
  return fmt::format("r{}", rest);
}

// Returns the last word of the command line, and so for "svn switch ^/branches/x" the target
// "^/branches/x". The callers compare it with the address svn reports, to avoid saying the same
// thing twice.
std::optional<std::string> extract_svn_cmd_target(std::string_view text, std::string_view prefix) {
  const Span span("extract_svn_cmd_target");
  const std::string_view first = vcs_tool_kit::first_non_blank_line_trimmed(text);
  if (first.empty() || !starts_with_ci(first, prefix)) return std::nullopt;
  const std::string_view rest = unicode::trim(first.substr(prefix.size()));
  if (rest.empty()) return std::nullopt;
  const auto w = words_of(rest);
  return std::string(w.back());
}

// The caller must trim first: with an indent before "svn: " the line is not recognised.
bool is_svn_error_line(std::string_view trimmed) { return trimmed.starts_with("svn: "); }

namespace {

// Each column's characters, then one blank, then the path.
std::optional<StatusColumns> read_columns(std::string_view raw, std::span<const std::string_view> sets) {
  // The length test comes first, since both following reads need index n + 1. A blank or tab at
  // the path's start means that the columns are misaligned, and the line is refused.
  const std::size_t n = sets.size();
  if (raw.size() < n + 2 || raw[n] != ' ' || raw[n + 1] == ' ' || raw[n + 1] == '\t') return std::nullopt;
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (sets[i].find(raw[i]) == std::string_view::npos) return std::nullopt;
    any = any || raw[i] != ' ';
  }
  // A row of blank columns states no change, so an indented line of prose does not count as a
  // status row.
  if (!any) return std::nullopt;
  // Both parts are views into raw and are valid only while the caller's line is.
  return StatusColumns{raw.substr(0, n), raw.substr(n + 1)};
}

}  // namespace

// Four columns: text, property, lock and tree conflict. In " U   a.c" the columns are " U  ", then
// come the separating blank and the path "a.c".
std::optional<StatusColumns> read_svn_update_columns(std::string_view raw) {
  static constexpr std::string_view kSets[] = {" ADUCGER", " UCG", " B", " C"};
  return read_columns(raw, kSets);
}

// Seven columns, with the separating blank at index 7 and the path from index 8. "A  +    a.c" is
// an addition with history: "A" in the first column and "+" in the fourth.
std::optional<StatusColumns> read_svn_status_columns(std::string_view raw) {
  static constexpr std::string_view kSets[] = {" ACDIMRX?!~", " CM", " L", " +", " SX", " KOTB", " C"};
  return read_columns(raw, kSets);
}

// ---------------------------------------------------------------- working-copy parsers

std::optional<std::string> compact_svn_file_count_line(std::string_view line) {
  const Span span("compact_svn_file_count_line");
  // "Updated 3 files." gives "3 files". Exactly two words must remain after the verb, so "Updated
  // to revision 42." does not match.
  if (!line.starts_with("Updated ")) return std::nullopt;
  const std::string_view rest = unicode::trim(strip_trailing(unicode::trim(line.substr(8)), '.'));
  const auto w = words_of(rest);
  if (w.size() != 2 || w[0].empty() || !all_digits(w[0]) || (w[1] != "file" && w[1] != "files")) return std::nullopt;
  return fmt::format("{} {}", w[0], w[1]);
}

std::string parse_svn_lock_label(std::string_view line) {
  const Span span("parse_svn_lock_label");
  constexpr std::string_view kBy = " locked by user '";
  // Searches from the end, so the same phrase inside the path does not mislead it. "'a.c' locked
  // by user 'ann'." gives "lock(ann)", and a line without a usable name gives plain "lock".
  const std::size_t at = line.rfind(kBy);
  if (at == std::string_view::npos || !line.ends_with("'.")) return "lock";
  const std::size_t from = at + kBy.size();
  const std::size_t to = line.size() - 2;
  // The closing "'." must come after the opening quote ("x locked by user '.").
  if (to < from) return "lock";
  const std::string_view user = unicode::trim(line.substr(from, to - from));
  if (user.empty()) return "lock";
  return fmt::format("lock({})", user);
}

namespace {

enum class Wc { Update, Switch, Relocate, Status, Lock, Unlock, Revert, Cleanup, Resolve, Export };

// Lives for one parse and is handed to wc_record for each line, which is how a later line can know
// the target or that a marker was already written.
struct WcState {
  Wc which;
  std::optional<std::string> target;  // switch and relocate
  bool marker_made = false;           // cleanup and export
};

// Recognises the lines that only repeat the command. For most subcommands that means the bare
// command: "svn update src" is not dropped and ends as a text record. Switch and relocate drop it
// with arguments too, their target having been read beforehand.
bool skipped_echo(Wc which, std::string_view t) {
  switch (which) {
    case Wc::Update:
      return t == "Updating '.':" || t == "Updating \".\":" || ci::equals_ci(t, "svn update");
    case Wc::Switch:
      return ci::equals_ci(t, "svn switch") || starts_with_ci(t, "svn switch ");
    case Wc::Relocate:
      return ci::equals_ci(t, "svn relocate") || starts_with_ci(t, "svn relocate ");
    case Wc::Status: return ci::equals_ci(t, "svn status");
    case Wc::Lock: return ci::equals_ci(t, "svn lock");
    case Wc::Unlock: return ci::equals_ci(t, "svn unlock");
    case Wc::Revert: return ci::equals_ci(t, "svn revert");
    case Wc::Cleanup: return ci::equals_ci(t, "svn cleanup");
    case Wc::Resolve: return ci::equals_ci(t, "svn resolve");
    case Wc::Export: return ci::equals_ci(t, "svn export");
  }
  return false;
}

// Rule 2 of update: a leading code letter and a path-shaped rest.
std::optional<VcsRecord> leading_code_letter(std::string_view t) {
  if (t.empty()) return std::nullopt;
  // Lower-case letters count as codes too, so ordinary words can get this far; the tests on the
  // rest of the line have to sort them out.
  const char c = ci::upper(t[0]);
  if (c != 'A' && c != 'C' && c != 'D' && c != 'G' && c != 'U') return std::nullopt;
  const std::string_view cand = unicode::trim_start(t.substr(1));
  if (cand.empty()) return std::nullopt;
  // A dot without a slash is refused. This leaves "Updated to revision 42." (rest "pdated to
  // revision 42.") to the revision rule further on. "U a.c" is refused as well and ends as a text
  // line with its letter.
  if (cand.find('.') != std::string_view::npos && cand.find('/') == std::string_view::npos) return std::nullopt;
  if (cand.find("  ") != std::string_view::npos || cand.find_first_of("\"(:") != std::string_view::npos) {
    return std::nullopt;
  }
  // A conflict stays a conflict ("!" is svn's mark of a missing item).
  const char* code = c == 'A' ? "A" : c == 'C' ? "C" : c == 'D' ? "D" : "M";
  // Both "U" and "G" come out as "M": "G src/a.c" gives "M src/a.c".
  return VcsRecord::file_status(std::string(cand), code);
}

std::optional<VcsRecord> simple_status(std::string_view t) {
  auto sp = parse_simple_status_path(t);
  if (!sp) return std::nullopt;
  return VcsRecord::file_status_columns(std::move(sp->path), sp->code);
}

// Status output may carry progress and closing lines of other commands; these say nothing about a
// file. The test runs after the status rules, so a real row cannot be lost to it.
bool status_drop_list(std::string_view t) {
  if (ci::contains_ci(t, "svn status:") || ci::contains_ci(t, "checked out revision") ||
      ci::contains_ci(t, "transmitting file data")) {
    return true;
  }
  if (starts_with_ci(t, "updating '.':") || starts_with_ci(t, "merged") || starts_with_ci(t, "switched to ") ||
      starts_with_ci(t, "relocated ")) {
    return true;
  }
  return ci::equals_ci(t, "cleanup completed.") || ci::equals_ci(t, "export complete.") ||
         ci::equals_ci(t, "cleaned up.");
}

std::optional<VcsRecord> relocate_line(std::string_view t, const std::optional<std::string>& target) {
  constexpr std::string_view kHead = "Relocated '";
  constexpr std::string_view kMid = "' to new URL ";
  if (!t.starts_with(kHead)) return std::nullopt;
  const std::size_t mid = t.find(kMid, kHead.size());
  if (mid == std::string_view::npos) return std::nullopt;
  const std::string_view old_url = unicode::trim(t.substr(kHead.size(), mid - kHead.size()));
  const std::string_view new_url = unicode::trim(t.substr(mid + kMid.size()));
  // The new address equals the target of the echoed command, so only the old one is worth
  // repeating. Otherwise both are written with an arrow.
  if (target && new_url == *target) return VcsRecord::text_line(fmt::format("relocated: {}", old_url));
  return VcsRecord::text_line(fmt::format("relocate: {} -> {}", old_url, new_url));
}

// The record of one trimmed line, or nothing when the line is dropped.
// A row whose status columns say more than a lone first column (" M",
// "MC", "CC", "A  +"): every column is kept, so a property conflict or a
// property change never reads as a change of the text.
std::optional<VcsRecord> column_row(const std::optional<StatusColumns>& c) {
  if (!c) return std::nullopt;
  std::string_view cols = c->columns;
  while (!cols.empty() && cols.back() == ' ') cols.remove_suffix(1);
  // A lone first column such as "M   " is left to the simpler rules of the caller, which may
  // translate the letter. " M  " keeps its leading blank, has size 2 and is handled here.
  if (cols.size() == 1 && cols[0] != ' ') return std::nullopt;
  return VcsRecord::file_status_columns(std::string(c->path), cols);
}

// Tries the rules of one subcommand in order and returns the first match. A case left by break has
// found none, and the line then becomes text, so an empty result means a deliberate drop.
std::optional<VcsRecord> wc_record(WcState& st, std::string_view raw, std::string_view t) {
  // svn's own failure and warning lines stay as they are, never read as paths.
  if (is_svn_error_line(t)) return VcsRecord::text_line(std::string(t));
  switch (st.which) {
    case Wc::Update:
      // Must come before the rules that read t: trimming turns " U   src/a.c" into "U   src/a.c",
      // and a property update would become a text change.
      if (auto r = column_row(read_svn_update_columns(raw))) return r;
      if (auto p = parse_svn_update_path(t)) return VcsRecord::file_status(std::move(*p), "M");
      if (auto r = leading_code_letter(t)) return r;
      if (auto r = simple_status(t)) return r;
      if (auto r = parse_svn_revision_line(t, "Updated to revision ")) return VcsRecord::text_line(std::move(*r));
      if (auto r = parse_svn_revision_line(t, "At revision ")) return VcsRecord::text_line(std::move(*r));
      if (auto r = compact_svn_file_count_line(t)) return VcsRecord::text_line(std::move(*r));
      break;
    case Wc::Switch:
      if (auto r = column_row(read_svn_update_columns(raw))) return r;
      if (auto p = parse_svn_update_path(t)) return VcsRecord::file_status(std::move(*p), "M");
      if (auto r = simple_status(t)) return r;
      if (auto r = parse_svn_revision_line(t, "Updated to revision ")) return VcsRecord::text_line(std::move(*r));
      if (constexpr std::string_view kUrl = "Switched to new URL: "; t.starts_with(kUrl)) {
        const std::string_view rest = unicode::trim(t.substr(kUrl.size()));
        // The address is already in the command line, so one word is enough.
        if (st.target && rest == *st.target) return VcsRecord::text_line("switched");
        return VcsRecord::text_line(fmt::format("switch-url: {}", rest));
      }
      break;
    case Wc::Relocate:
      if (auto r = relocate_line(t, st.target)) return r;
      break;
    case Wc::Status:
      // Status has its own seven columns, and the columns of update do not fit them. Raw is passed
      // for the same reason as there: the first column may be blank.
      if (auto r = column_row(read_svn_status_columns(raw))) return r;
      if (auto r = simple_status(t)) return r;
      if (status_drop_list(t)) return std::nullopt;
      // A bare path becomes a file record without a code. A colon or 200 bytes and more point to a
      // message rather than a name, and that stays text.
      if (looks_like_vcs_path(t) && t.find(':') == std::string_view::npos && t.size() < 200) {
        return VcsRecord::file_status(std::string(t));
      }
      return VcsRecord::text_line(std::string(t));
    case Wc::Lock:
      // "'a.c' locked by user 'ann'." renders as "[lock(ann)] a.c".
      if (auto p = parse_svn_first_quoted_path(t)) return VcsRecord::field(parse_svn_lock_label(t), std::move(*p));
      break;
    case Wc::Unlock:
      if (auto p = parse_svn_first_quoted_path(t)) return VcsRecord::field("unlock", std::move(*p));
      break;
    case Wc::Revert:
      if (auto p = parse_svn_path_after_prefix(t, "Reverted ")) return VcsRecord::file_status(std::move(*p), "R");
      // Without the "Reverted" prefix the line gets no "R", because nothing in it says that the
      // file was reverted.
      if (looks_like_vcs_path(t)) return VcsRecord::file_status(std::string(t));
      break;
    case Wc::Cleanup:
      if (ci::equals_ci(t, "cleaned up.") || ci::equals_ci(t, "cleanup completed.")) {
        // The closing line may come once per directory; the first one makes the marker and later
        // ones are dropped.
        if (st.marker_made) return std::nullopt;
        st.marker_made = true;
        return VcsRecord::text_line("ST:[CLEANED]");
      }
      break;
    case Wc::Resolve:
      // None of these prefixes begins another, so their order does not matter. "Resolved
      // conflicted state of 'a.c'" gives "[resolved] a.c".
      for (const std::string_view prefix : {"Resolved conflict at ", "Resolved: ", "Resolved conflicted state of "}) {
        if (auto p = parse_svn_path_after_prefix(t, prefix)) return VcsRecord::field("resolved", std::move(*p));
      }
      break;
    case Wc::Export:
      if (ci::equals_ci(t, "export complete.")) {
        if (st.marker_made) return std::nullopt;
        st.marker_made = true;
        return VcsRecord::text_line("ST:[EXPORTED]");
      }
      if (auto r = parse_svn_revision_line(t, "Exported revision ")) return VcsRecord::text_line(std::move(*r));
      if (auto p = parse_svn_path_after_prefix(t, "Exporting ")) return VcsRecord::file_status(std::move(*p));
      break;
  }
  // Output that no rule knows is kept, with its runs of white space reduced to single blanks.
  return VcsRecord::text_line(collapse_inline_whitespace(t));
}

// The frame shared by the working-copy parsers: read the target if the subcommand has one, drop
// blank and echoed lines, and turn each remaining line into at most one record. The kind number is
// passed through to the document as given. No records means no document, and process_parser then
// returns the input.
std::optional<VcsDocument> parse_wc(std::string_view text, Wc which, std::uint8_t kind, std::string_view name) {
  const Span span(name);
  WcState st{which, std::nullopt, false};
  if (which == Wc::Switch) st.target = extract_svn_cmd_target(text, "svn switch");
  if (which == Wc::Relocate) st.target = extract_svn_cmd_target(text, "svn relocate");
  std::vector<VcsRecord> records;
  records.reserve(line_count(text));
  each_raw_line(text, [&](std::string_view raw) {
    const std::string_view t = unicode::trim(raw);
    if (t.empty() || skipped_echo(which, t)) return;
    if (auto r = wc_record(st, raw, t)) records.push_back(std::move(*r));
  });
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), kind};
}

}  // namespace

// Each parser of the family is the frame with its own rules and kind.
#define PLOVARINE_SVN_WC_PARSER(Name, which, kind)                     \
  std::optional<VcsDocument> Name::parse(std::string_view t) const { \
    return parse_wc(t, Wc::which, kind, #Name);                      \
  }
// Each use defines one parse method. The name serves twice, as the class and, turned into a
// string, as the label of the log span. A new subcommand also needs its value in Wc and a case in
// wc_record and skipped_echo.
PLOVARINE_SVN_WC_PARSER(SvnUpdateParser, Update, 0)
PLOVARINE_SVN_WC_PARSER(SvnSwitchParser, Switch, 0)
PLOVARINE_SVN_WC_PARSER(SvnRelocateParser, Relocate, 1)
PLOVARINE_SVN_WC_PARSER(SvnStatusParser, Status, 0)
PLOVARINE_SVN_WC_PARSER(SvnLockParser, Lock, 1)
PLOVARINE_SVN_WC_PARSER(SvnUnlockParser, Unlock, 1)
PLOVARINE_SVN_WC_PARSER(SvnRevertParser, Revert, 0)
PLOVARINE_SVN_WC_PARSER(SvnCleanupParser, Cleanup, 1)
PLOVARINE_SVN_WC_PARSER(SvnResolveParser, Resolve, 0)
PLOVARINE_SVN_WC_PARSER(SvnExportParser, Export, 1)
#undef PLOVARINE_SVN_WC_PARSER

// ---------------------------------------------------------------- log

bool looks_like_hg_weekday(std::string_view word) {
  const Span span("looks_like_hg_weekday");
  // Case matters, for weekdays here as for months below: "fri" is not found.
  return std::find(kWeekdays.begin(), kWeekdays.end(), word) != kWeekdays.end();
}

std::optional<std::uint32_t> hg_month_number(std::string_view word) {
  const Span span("hg_month_number");
  // The number is the table position plus one, so "Jan" gives 1 and "Dec" gives 12.
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i].first == word) return static_cast<std::uint32_t>(i + 1);
  }
  return std::nullopt;
}

bool looks_like_hg_time_token(std::string_view word) {
  const Span span("looks_like_hg_time_token");
  // Checks the shape, not the range, so "99:99:99" passes too.
  return word.size() == 8 && word[2] == ':' && word[5] == ':' && is_digit(word[0]) && is_digit(word[1]) &&
         is_digit(word[3]) && is_digit(word[4]) && is_digit(word[6]) && is_digit(word[7]);
}

bool looks_like_hg_year(std::string_view word) {
  const Span span("looks_like_hg_year");
  return word.size() == 4 && all_digits(word);
}

std::optional<std::string> compact_hg_date_value(std::string_view text) {
  const Span span("compact_hg_date_value");
  const auto w = words_of(text);
  // With a weekday in front the year is at index 4, which is why five words are needed. "Fri Jan
  // 05 10:20:30 2024 +0100" gives "2024-01-05 10:20:30"; the offset is not read.
  if (w.size() < 5) return std::nullopt;
  const std::size_t start = looks_like_hg_weekday(w[0]) ? 1 : 0;
  const auto month = hg_month_number(w[start]);
  // The month word decides whether this is such a date at all. An ISO date fails here or at the
  // word count, and compact_log_date_value goes on with its other rules.
  if (!month) return std::nullopt;
  const auto day = parse_u64_plus(w[start + 1]);
  if (!day || *day > 0xffffffffULL) return std::nullopt;
  if (!looks_like_hg_time_token(w[start + 2]) || !looks_like_hg_year(w[start + 3])) return std::nullopt;
  return fmt::format("{}-{:02}-{:02} {}", w[start + 3], *month, *day, w[start + 2]);
}

std::string strip_seconds(std::string_view text) {
  // Cuts at the last colon when two digits follow: "10:20:30" becomes "10:20". The value must
  // carry seconds, since the last field is cut whatever it stands for.
  const std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos && text.size() - colon > 2 && is_digit(text[colon + 1]) &&
      is_digit(text[colon + 2])) {
    return std::string(text.substr(0, colon));
  }
  return std::string(text);
}

// Shortens a log date to the minute. "2024-01-05 10:20:30 +0100 (Fri, 05 Jan 2024)" loses the
// bracket, then the offset, then the seconds, and gives "2024-01-05 10:20". The steps work from
// the end inwards, so each relies on the one before.
std::string compact_log_date_value(std::string_view date) {
  const Span span("compact_log_date_value");
  if (const std::size_t paren = date.find(" ("); paren != std::string_view::npos) date = date.substr(0, paren);
  std::string_view t = unicode::trim(date);
  // A date of this form is returned at once and so keeps its seconds.
  if (auto hg = compact_hg_date_value(t)) return std::move(*hg);
  if (t.ends_with("Z")) {
    // "2024-01-05T10:20:30.123456Z" loses the "Z", the fraction and the seconds, and gives
    // "2024-01-05T10:20".
    t.remove_suffix(1);
    const std::size_t dot = t.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < t.size() && all_digits(t.substr(dot + 1))) t = t.substr(0, dot);
    return strip_seconds(t);
  }
  // The offset is cut at its sign. For a minus the position must be at least 16, the length of
  // "2024-01-05 10:20", so a dash inside the date part is not taken for an offset. The fraction
  // below has the same limit.
  if (const std::size_t plus = t.rfind(" +"); plus != std::string_view::npos) {
    t = t.substr(0, plus);
  } else if (const std::size_t minus = t.rfind(" -"); minus != std::string_view::npos && minus >= 16) {
    t = t.substr(0, minus);
  }
  t = unicode::trim(t);
  if (const std::size_t dot = t.rfind('.'); dot != std::string_view::npos && dot >= 16) t = t.substr(0, dot);
  return strip_seconds(t);
}

// Reads the log as a small state machine. A header opens a revision, changed paths follow as file
// records, and message lines gather in pending until the next header or the end, when they are
// added to the header's own record. Lines before the first header are kept as loose records.
std::optional<VcsDocument> SvnLogParser::parse(std::string_view text) const {
  const Span span("SvnLogParser");
  std::vector<VcsRecord> records;
  records.reserve(line_count(text));
  // The pending message, its lines joined with one blank as they come, so
  // that a long message costs time linear in its bytes.
  std::string pending;
  // Index of the latest header record, meaningful once revision_seen is true. The message belongs
  // to that record although file records were added after it.
  std::size_t remembered = 0;
  bool revision_seen = false;
  bool message_open = false;
  bool in_changed_paths = false;

  const auto collect = [&](std::string_view line) {
    if (!pending.empty()) pending += ' ';
    pending += line;
  };
  const auto attach = [&] {
    VcsRecord& r = records[remembered];
    // The header then reads "r42 | ann | 2024-01-05 10:20 | CM:fix the build". The buffer is
    // cleared in any case, so that no text carries over to the next revision.
    if (r.kind == VcsRecord::Kind::TextLine) {
      r.text += " | CM:";
      r.text += pending;
    }
    pending.clear();
  };
  const auto loose = [&](std::string_view line) {
    // Nothing is open that the line could belong to, so it becomes a record of its own, as a file
    // if it looks like a path.
    records.push_back(looks_like_vcs_path(line) ? VcsRecord::file_status(std::string(line))
                                                : VcsRecord::message(std::string(line)));
    message_open = false;
    in_changed_paths = false;
  };
  const auto revision_line = [&](std::string_view line) {
    if (revision_seen && !pending.empty()) attach();
    const std::string_view body = line.substr(1);
    const std::size_t bar1 = body.find('|');
    const std::size_t bar2 = bar1 == std::string_view::npos ? bar1 : body.find('|', bar1 + 1);
    // After the "r" the bars separate revision, author, date and line count. The third bar is
    // optional, and whatever follows it is dropped.
    if (bar2 != std::string_view::npos) {
      const std::size_t bar3 = body.find('|', bar2 + 1);
      const std::string_view rev = unicode::trim(body.substr(0, bar1));
      const std::string_view author = unicode::trim(body.substr(bar1 + 1, bar2 - bar1 - 1));
      const std::string_view date =
          unicode::trim(bar3 == std::string_view::npos ? body.substr(bar2 + 1) : body.substr(bar2 + 1, bar3 - bar2 - 1));
      // All three fields must hold something; otherwise the line merely starts with "r" and is
      // treated as message text or as a loose line.
      if (!rev.empty() && !author.empty() && !date.empty()) {
        remembered = records.size();
        records.push_back(VcsRecord::text_line(fmt::format("r{} | {} | {}", rev, author, compact_log_date_value(date))));
        revision_seen = true;
        message_open = true;
        in_changed_paths = false;
        return;
      }
    }
    // A message line may well begin with "r", as "remove the old test" does, and with a header
    // open it belongs to the message.
    if (message_open) {
      collect(line);
      in_changed_paths = false;
    } else {
      loose(line);
    }
  };

  each_raw_line(text, [&](std::string_view raw) {
    const std::string_view l = unicode::trim(raw);
    if (l.empty()) {
      // The changed paths end at the blank line before the message: a
      // message line shaped like "A /x" or "(…)" is message text.
      in_changed_paths = false;
      return;
    }
    if (l.size() >= 4 && l.starts_with("----")) {
      // A row of dashes is svn's separator and is dropped. It leaves message_open alone, so the
      // header after it is what ends the message. Dashes followed by other text are kept.
      if (l.find_first_not_of('-') == std::string_view::npos) {
        in_changed_paths = false;
      } else {
        records.push_back(VcsRecord::text_line(std::string(l)));
      }
      return;
    }
    if (l.size() == 14 && ci::equals_ci(l, "changed paths:")) {
      in_changed_paths = true;
      return;
    }
    if (in_changed_paths) {
      // "M /trunk/a.c" gives code "M" and path "/trunk/a.c". Repository paths start with a slash,
      // and that is what tells them from words. A copy source behind the path stays part of the
      // text.
      if (is_ascii_letter(l[0])) {
        const std::string_view rest = unicode::trim_start(l.substr(1));
        if (rest.starts_with("/")) {
          records.push_back(VcsRecord::file_status(std::string(rest), std::string(1, l[0])));
          return;
        }
      }
      if (l.starts_with("r")) return revision_line(l);
      // Within the changed paths a bracketed line is a continuation and is dropped; other text is
      // taken for the message when a header is open.
      if (!message_open || l.starts_with("(")) return;
      collect(l);
      return;
    }
    if (!l.starts_with("r")) {
      if (message_open) {
        collect(l);
      } else {
        loose(l);
      }
      return;
    }
    revision_line(l);
  });
  // No header follows the last message, so it has to be attached here.
  if (revision_seen && !pending.empty()) attach();
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), 1};
}

// ---------------------------------------------------------------- diff

bool looks_like_diff_stat_line(std::string_view t) {
  // Accepts a row per file, with " | " in it, and the closing line with the totals. The test is
  // loose, so the diff parser uses it only after its stricter rules.
  return t.find(" | ") != std::string_view::npos || (t.size() >= 13 && t.ends_with("files changed")) ||
         (t.size() >= 12 && t.ends_with("file changed")) || t.find("insertion(+)") != std::string_view::npos ||
         t.find("insertions(+)") != std::string_view::npos || t.find("deletion(-)") != std::string_view::npos ||
         t.find("deletions(-)") != std::string_view::npos;
}

// Shortens both forms: "src/a.c | 12 ++--" gives "src/a.c:12", and "2 files changed, 5
// insertions(+), 1 deletion(-)" gives "2 files changed +5 -1". A line without a readable number
// comes back with its white space collapsed.
std::string compact_diff_stat_line(std::string_view line) {
  const Span span("compact_diff_stat_line");
  const std::string c = collapse_inline_whitespace(line);
  const std::string_view cv = c;
  if (const std::size_t bar = cv.find('|'); bar != std::string_view::npos) {
    const std::string_view left = unicode::trim(cv.substr(0, bar));
    const std::string_view right = unicode::trim(cv.substr(bar + 1));
    if (!left.empty() && !right.empty()) {
      const std::string_view count = right.substr(0, ws::skip_to_white_space(right, 0));
      // A binary file has a word instead of a count here; it falls through and keeps its whole
      // line.
      if (!count.empty() && all_digits(count)) return fmt::format("{}:{}", left, count);
    }
  }
  const std::string l = ci::to_lower(c);
  if (l.find("file changed") != std::string::npos || l.find("files changed") != std::string::npos) {
    const auto files = parse_u64_plus(cv.substr(0, cv.find(' ')));
    if (files) {
      const auto number_before = [&](std::string_view what) -> std::optional<std::uint64_t> {
        // The position is found in the lower-case copy and used on the original, so both must have
        // the same byte length.
        const std::size_t at = l.find(what);
        if (at == std::string::npos) return std::nullopt;
        const std::string_view before = unicode::trim_end(cv.substr(0, at));
        if (before.empty()) return std::nullopt;
        const std::size_t sp = before.rfind(' ');
        return parse_u64_plus(sp == std::string_view::npos ? before : before.substr(sp + 1));
      };
      auto ins = number_before(" insertion(+)");
      // The singular is tried first and does not match within the plural, because its "(" follows
      // the "n" directly. A part that is missing counts as 0.
      if (!ins) ins = number_before(" insertions(+)");
      auto del = number_before(" deletion(-)");
      if (!del) del = number_before(" deletions(-)");
      return fmt::format("{} {} changed +{} -{}", *files, *files == 1 ? "file" : "files", ins.value_or(0),
                         del.value_or(0));
    }
  }
  return c;
}

// Runs each line through an ordered list of rules, the first match winning, with two flags to tell
// the header of a file from its hunks. What no rule claims is kept as a path or as text.
std::optional<VcsDocument> SvnDiffParser::parse(std::string_view text) const {
  const Span span("SvnDiffParser");
  constexpr std::array<std::string_view, 12> kHeaderPrefixes = {
      "index ",           "new file mode ", "deleted file mode ", "old mode ", "new mode ", "similarity index ",
      "rename from ",     "rename to ",     "Binary files ",      "--- ",      "+++ ",      "*** "};
  std::vector<VcsRecord> records;
  records.reserve(line_count(text));
  bool in_file_header = false;
  // From a hunk header to the next file banner, changed lines are hunk
  // lines whatever they hold: a removed "---" or an added "=====" row stays.
  bool in_hunk = false;
  each_raw_line(text, [&](std::string_view r) {
    const std::string_view t = unicode::trim(r);
    if (t.empty()) return;
    // Looks at r because the marker is its first character and a context line's blank would be
    // trimmed away. A non-blank t ensures that r[0] exists.
    const bool changed_line = in_hunk && (r[0] == ' ' || r[0] == '+' || r[0] == '-');
    if (!changed_line && t.find_first_not_of("-=") == std::string_view::npos && t.size() > 2) return;
    if (t.size() >= 7 && t.starts_with("Index: ")) {
      // "Index: src/a.c" becomes "DIFF:src/a.c", which opens the file and ends any hunk before it.
      records.push_back(VcsRecord::text_line(fmt::format("DIFF:{}", unicode::trim(t.substr(7)))));
      in_file_header = true;
      in_hunk = false;
      return;
    }
    // The banner has already named the file, so its two name lines add nothing. Without a banner
    // they are kept by the prefix rule below.
    if (in_file_header && t.size() > 3 && (t.starts_with("--- ") || t.starts_with("+++ "))) return;
    if (auto sp = parse_simple_status_path(t)) {
      records.push_back(VcsRecord::file_status_columns(std::move(sp->path), sp->code));
      return;
    }
    // A single character, such as the "+" of an added empty line, cannot be a header and goes
    // straight to the hunk rule.
    if (t.size() != 1) {
      if (t.starts_with("@@")) in_file_header = false;
      for (const std::string_view p : kHeaderPrefixes) {
        if (!t.starts_with(p)) continue;
        if ((p == "--- " || p == "+++ " || p == "*** ") && t.find('\t') != std::string_view::npos) {
          // Behind the tab stands the revision or a time stamp: "--- a.c", a tab and "(revision
          // 41)" is cut to "--- a.c".
          records.push_back(VcsRecord::text_line(std::string(t.substr(0, t.find('\t')))));
        } else {
          records.push_back(VcsRecord::text_line(std::string(t)));
        }
        return;
      }
      if (t.starts_with("@@")) {
        records.push_back(VcsRecord::hunk_header(std::string(t)));
        in_hunk = true;
        return;
      }
    }
    if ((r[0] == ' ' || r[0] == '+' || r[0] == '-') && !t.starts_with("+++") && !t.starts_with("---")) {
      // Stored from r, so the marker and the indentation of the code survive. A line starting with
      // "---" or "+++" is excluded by the test and continues to the rules below, which keep it
      // without its outer white space.
      records.push_back(VcsRecord::hunk_line(std::string(r)));
      return;
    }
    if (looks_like_diff_stat_line(t)) {
      records.push_back(VcsRecord::stat_line(compact_diff_stat_line(t)));
    } else if (looks_like_vcs_path(t)) {
      records.push_back(VcsRecord::file_status(std::string(t)));
    } else {
      records.push_back(VcsRecord::text_line(std::string(t)));
    }
  });
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), 2};
}

// ---------------------------------------------------------------- info

void push_compact_raw_line(std::vector<VcsRecord>& records, const std::vector<std::string>& pieces) {
  std::string line;
  bool any = false;
  // Joins the pieces with " | " and skips blank ones, so callers can pass a fixed list with gaps:
  // "Rev: 42", an empty piece and "Depth: infinity" give "Rev: 42 | Depth: infinity". If all are
  // blank no record is added.
  for (const auto& p : pieces) {
    if (unicode::is_blank(p)) continue;
    if (any) line += " | ";
    line += p;
    any = true;
  }
  if (any) records.push_back(VcsRecord::text_line(std::move(line)));
}

std::optional<std::string> xml_tag_text(std::string_view line, std::string_view open, std::string_view close) {
  // Works within one line: the closing tag must stand behind the opening one.
  // "<author>ann</author>" gives "ann", and an empty element gives an empty string, which is not
  // the same as no result.
  const std::size_t o = line.find(open);
  if (o == std::string_view::npos) return std::nullopt;
  const std::size_t from = o + open.size();
  const std::size_t c = line.find(close, from);
  if (c == std::string_view::npos) return std::nullopt;
  return std::string(unicode::trim(line.substr(from, c - from)));
}

std::vector<std::pair<std::string, std::string>> parse_xml_attrs(std::string_view line) {
  std::vector<std::pair<std::string, std::string>> out;
  // Steps over the "<" and the tag name, then reads name="value" pairs. '<entry path="a.c"
  // revision="42">' gives path "a.c" and revision "42". Values are copied as written, so entities
  // in them are not resolved.
  std::size_t pos = line.find_first_not_of('<');
  if (pos == std::string_view::npos) return out;
  pos = ws::skip_white_space(line, pos);
  pos = ws::skip_to_white_space(line, pos);
  while (pos < line.size()) {
    const std::size_t eq = line.find('=', pos);
    if (eq == std::string_view::npos) break;
    const std::string_view name = unicode::trim(line.substr(pos, eq - pos));
    const std::size_t q1 = ws::skip_white_space(line, eq + 1);
    // Anything but a double quote after the "=" ends the reading; the pairs found so far are still
    // returned.
    if (q1 >= line.size() || line[q1] != '"') break;
    const std::size_t q2 = line.find('"', q1 + 1);
    if (q2 == std::string_view::npos) break;
    if (!name.empty()) out.emplace_back(std::string(name), std::string(line.substr(q1 + 1, q2 - q1 - 1)));
    pos = q2 + 1;
  }
  return out;
}

// True when nothing but tags and blanks is on the line. The text is split at each "<", and what
// follows the ">" in each piece must be blank. A piece without ">" counts as text, so an
// unfinished tag is not pure markup and its line is kept.
bool is_pure_xml_markup(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  if (t.empty() || (t.size() >= 2 && t.starts_with("<?") && t.ends_with(">"))) return true;
  std::size_t pos = 0;
  while (pos <= t.size()) {
    const std::size_t lt = t.find('<', pos);
    const std::string_view piece = t.substr(pos, lt == std::string_view::npos ? std::string_view::npos : lt - pos);
    const std::size_t gt = piece.find('>');
    const std::string_view kept = gt == std::string_view::npos ? piece : piece.substr(gt + 1);
    if (!unicode::is_blank(kept)) return false;
    if (lt == std::string_view::npos) break;
    pos = lt + 1;
  }
  return true;
}

std::optional<std::string> compact_svn_schedule(std::string_view value) {
  const std::string_view t = unicode::trim(value);
  // "normal" is the usual state and is treated like a missing value, so it takes no room in the
  // output.
  if (t.empty() || ci::equals_ci(t, "normal")) return std::nullopt;
  return std::string(t);
}

std::string compact_info_timestamp(std::string_view value) {
  const Span span("compact_info_timestamp");
  // Nineteen bytes hold "2024-01-05 10:20:30", and the shape test reads them by index, hence the
  // length test first. If the shape fits, the offset and the weekday behind it are cut; otherwise
  // the value is only trimmed.
  if (value.size() >= 19) {
    const std::string_view h = value.substr(0, 19);
    const auto d = [&](std::size_t i) { return is_digit(h[i]); };
    const bool shape = d(0) && d(1) && d(2) && d(3) && (h[4] == '-' || h[4] == '/') && d(5) && d(6) &&
                       (h[7] == '-' || h[7] == '/') && d(8) && d(9) && h[10] == ' ' && d(11) && d(12) &&
                       h[13] == ':' && d(14) && d(15) && h[16] == ':' && d(17) && d(18);
    if (shape) return std::string(h);
  }
  return std::string(unicode::trim(value));
}

// Gives 1536 as "1.5K" and 2048 as "2K"; below 1024 the digits come back as written. Input that is
// no number gives nothing, and callers then keep the original word.
std::optional<std::string> compact_human_size_token(std::string_view digits) {
  const auto n = parse_u64_plus(digits);
  if (!n) return std::nullopt;
  if (*n < 1024) return std::string(digits);
  constexpr std::array<char, 4> kUnits = {'K', 'M', 'G', 'T'};
  double q = static_cast<double>(*n) / 1024.0;
  std::size_t unit = 0;
  // Stops at the last unit, so very large sizes become a large number of "T" and do not run past
  // the table.
  while (q >= 1024.0 && unit + 1 < kUnits.size()) {
    q /= 1024.0;
    ++unit;
  }
  const double whole = static_cast<double>(static_cast<std::uint64_t>(q));
  // A fraction below 0.05 would print as ".0", so it is dropped: 1060 is 1.035 K and reads "1K".
  if (q - whole < 0.05) return fmt::format("{}{}", static_cast<std::uint64_t>(q), kUnits[unit]);
  return fmt::format("{:.1f}{}", q, kUnits[unit]);
}

namespace {

bool is_info_command_line(std::string_view t) { return starts_with_ci(t, "svn info"); }

// What is known about one target. The plain and the XML reader fill the same struct, and an empty
// optional means that svn gave no such line. It is replaced by a fresh one when the next target
// starts; otherwise its values would leak into the following listing.
struct InfoFields {
  std::optional<std::string> url, path, revision, schedule, kind, relative_url, root, last_rev, date, author, wcroot;
  std::optional<std::string> uuid, depth, commit_rev;
  std::vector<std::string> remainder;
};

std::string other_key_value(std::string_view key, std::string_view value) {
  const std::string k = ci::to_lower(key);
  const std::string_view kv = k;
  // The key decides how the value is shortened. For the date test "date" must be the whole key or
  // its last word, so "Update" does not match.
  const bool date_like = kv == "date" ||
                         (kv.size() > 4 && (kv.ends_with(" date") || kv.ends_with("_date") || kv.ends_with("-date"))) ||
                         (kv.size() >= 10 && (kv.ends_with(" timestamp") || kv.ends_with("_timestamp") ||
                                              kv.ends_with("-timestamp")));
  if (date_like) return compact_info_timestamp(value);
  if (kv.find("size") != std::string_view::npos || kv.ends_with("bytes")) {
    const std::string v = ci::to_lower(value);
    std::string_view s = v;
    if (s.size() >= 6 && s.ends_with(" bytes")) {
      s.remove_suffix(6);
    } else if (s.ends_with(" byte")) {
      s.remove_suffix(5);
    } else if (s.ends_with("b")) {
      s.remove_suffix(1);
    }
    s = unicode::trim(s);
    // Once the unit is cut, what remains must be a plain number: a size of "2048 bytes" gives
    // "2K", while "about 2 MB" is returned as it was.
    if (!s.empty() && all_digits(s)) {
      if (auto h = compact_human_size_token(s)) return std::move(*h);
    }
  }
  return std::string(value);
}

void plain_info_line(InfoFields& f, std::string_view l) {
  // A bare address has to be caught before the split at the colon, which would take "https" for a
  // key.
  for (const std::string_view scheme : {"https://", "http://", "svn://", "ssh://", "file://"}) {
    if (l.starts_with(scheme)) {
      f.remainder.emplace_back(l);
      return;
    }
  }
  // Splits at the first colon only, so times and addresses in the value keep theirs.
  const std::size_t colon = l.find(':');
  if (colon == std::string_view::npos) {
    f.remainder.emplace_back(l);
    return;
  }
  const std::string_view key = unicode::trim(l.substr(0, colon));
  const std::string_view value = unicode::trim(l.substr(colon + 1));
  if (key.empty() || value.empty()) {
    f.remainder.emplace_back(l);
    return;
  }
  const std::string v(value);
  if (key == "URL") {
    f.url = v;
  } else if (key == "Path") {
    f.path = v;
  } else if (key == "Revision") {
    f.revision = v;
  } else if (key == "Schedule") {
    f.schedule = compact_svn_schedule(value);
  } else if (key == "Node Kind") {
    const std::string k = ci::to_lower(value);
    if (k == "dir" || k == "directory") {
      f.kind = "dir";
    } else if (k == "link" || k == "symlink") {
      f.kind = "link";
    } else if (k == "file") {
      // A file is the default kind and is not shown; the reset also clears a kind set earlier.
      f.kind.reset();
    } else {
      f.kind = k;
    }
  } else if (key == "Relative URL") {
    f.relative_url = v;
  } else if (key == "Repository Root") {
    f.root = v;
  } else if (key == "Repository UUID") {
    // dropped
  } else if (key == "Last Changed Rev") {
    f.last_rev = v;
  } else if (key == "Last Changed Date") {
    f.date = compact_info_timestamp(value);
  } else if (key == "Last Changed Author") {
    f.author = v;
  } else if (key == "Working Copy Root Path") {
    f.wcroot = v;
  } else {
    // Unknown keys are not lost: they go into the remainder, which is written as the last line of
    // the target.
    f.remainder.push_back(fmt::format("{}: {}", key, other_key_value(key, value)));
  }
}

void xml_info_line(InfoFields& f, std::string_view l) {
  if (l.starts_with("<entry")) {
    // Reads the attributes of the tag and drops the others. The return matters: the tag itself
    // must not go on to the remainder.
    for (auto& [name, value] : parse_xml_attrs(l)) {
      if (name == "path") f.path = std::move(value);
      else if (name == "kind") f.kind = std::move(value);
      else if (name == "wcroot") f.wcroot = std::move(value);
      else if (name == "revision") f.revision = std::move(value);
    }
    return;
  }
  if (l.size() >= 7 && l.starts_with("<commit")) {
    for (auto& [name, value] : parse_xml_attrs(l)) {
      // Kept apart from the entry's own revision: this is the commit that last changed the item,
      // shown as "CommitRev" beside "Rev".
      if (name == "revision") f.commit_rev = std::move(value);
    }
    return;
  }
  const std::array<std::tuple<std::string_view, std::string_view, std::optional<std::string>*>, 7> elements = {{
      {"<url>", "</url>", &f.url},
      {"<root>", "</root>", &f.root},
      {"<uuid>", "</uuid>", &f.uuid},
      {"<wcroot>", "</wcroot>", &f.wcroot},
      {"<depth>", "</depth>", &f.depth},
      {"<author>", "</author>", &f.author},
      {"<date>", "</date>", &f.date},
  }};
  // The opening tags include their "<", so "<root>" is not found within "<wcroot>". The first
  // element found ends the search, which takes one element per line for granted.
  for (const auto& [open, close, field] : elements) {
    if (auto v = xml_tag_text(l, open, close)) {
      *field = std::move(*v);
      return;
    }
  }
  // Tags alone carry no value and are dropped; a line with text in an unknown element is kept.
  if (is_pure_xml_markup(l)) return;
  f.remainder.emplace_back(l);
}

template <class... Pieces>
std::vector<std::string> pieces_of(Pieces&&... p) {
  std::vector<std::string> out;
  (out.push_back(std::forward<Pieces>(p)), ...);
  return out;
}

std::string piece(std::string_view label, const std::optional<std::string>& v) {
  // An absent value gives an empty string, which push_compact_raw_line leaves out together with
  // its label.
  return v ? fmt::format("{}: {}", label, *v) : std::string();
}

}  // namespace

namespace {
// Declared ahead because the XML reader below calls the first one before its definition.
void xml_info_output(std::vector<VcsRecord>& records, const InfoFields& f);
void plain_info_output(std::vector<VcsRecord>& records, const InfoFields& f);
}  // namespace

// Reads the lines twice over: complete tags are first put together, then each line is sorted into
// the fields of the current entry. The records of an entry are written when the next one starts,
// and those of the last one at the end.
std::vector<VcsRecord> compact_svn_info_xml_records(std::string_view text) {
  const Span span("compact_svn_info_xml_records");
  InfoFields f;
  std::vector<VcsRecord> records;
  // Several targets give one entry each: an entry read closes the one before.
  const auto line = [&](std::string_view l) {
    // The fields must be written before the new tag is read, because reading it would overwrite
    // the path and revision of the entry before.
    if (l.starts_with("<entry") && f.path) {
      xml_info_output(records, f);
      f = InfoFields{};
    }
    xml_info_line(f, l);
  };
  // svn writes each attribute of a start tag on a line of its own: such a
  // tag is read from its first line up to the line that closes it.
  std::string joined;
  bool joining = false;
  each_trimmed_line(text, [&](std::string_view l) {
    // "<entry", 'path="a.c"' and 'revision="42">' become '<entry path="a.c" revision="42">', which
    // the attribute reader can take as one line.
    if (joining) {
      joined += ' ';
      joined += l;
      if (l.find('>') != std::string_view::npos) {
        joining = false;
        line(joined);
      }
      return;
    }
    if (is_info_command_line(l)) return;
    if ((l.starts_with("<entry") || l.starts_with("<commit")) && l.find('>') == std::string_view::npos) {
      joined.assign(l);
      joining = true;
      return;
    }
    line(l);
  });
  // The text ended inside a tag; the attributes that did arrive are still used.
  if (joining) line(joined);
  xml_info_output(records, f);
  return records;
}

namespace {

void xml_info_output(std::vector<VcsRecord>& records, const InfoFields& f) {
  if (f.path) records.push_back(VcsRecord::field("Path", *f.path));
  if (f.wcroot) records.push_back(VcsRecord::field("WCRoot", *f.wcroot));
  push_compact_raw_line(records, pieces_of(piece("URL", f.url), piece("Repo", f.root)));
  std::optional<std::string> uuid8;
  // The identifier is cut to 8 bytes. The mask test asks whether the byte after the cut continues
  // a UTF-8 character; if so the cut would split it, and the identifier is left out.
  if (f.uuid && f.uuid->size() >= 8 &&
      (f.uuid->size() == 8 || (static_cast<unsigned char>((*f.uuid)[8]) & 0xC0) != 0x80)) {
    uuid8 = f.uuid->substr(0, 8);
  }
  push_compact_raw_line(records, pieces_of(piece("Rev", f.revision), piece("Kind", f.kind), piece("Depth", f.depth),
                                           piece("UUID", uuid8)));
  push_compact_raw_line(records,
                        pieces_of(piece("CommitRev", f.commit_rev), piece("Author", f.author), piece("Date", f.date)));
  push_compact_raw_line(records, f.remainder);
}

void plain_info_output(std::vector<VcsRecord>& records, const InfoFields& f) {
  if (f.path) records.push_back(VcsRecord::field("Path", *f.path));
  if (f.wcroot) records.push_back(VcsRecord::field("WCRoot", *f.wcroot));
  push_compact_raw_line(records,
                        pieces_of(f.relative_url ? piece("RelURL", f.relative_url) : piece("URL", f.url),
                                  piece("Repo", f.root)));
  push_compact_raw_line(records, pieces_of(piece("Rev", f.revision), piece("Kind", f.kind),
                                           piece("Sched", f.schedule), piece("Author", f.author),
                                           piece("LastRev", f.last_rev), piece("Date", f.date)));
  push_compact_raw_line(records, f.remainder);
}

}  // namespace

// Needs two passes: whether the text is XML may show only after several lines, and the plain
// reader would already have misread them.
std::vector<VcsRecord> compact_svn_info_records(std::string_view text) {
  const Span span("compact_svn_info_records");
  bool command_seen = false;
  bool mark_seen = false;
  bool xml_now = false;
  each_trimmed_line(text, [&](std::string_view l) {
    if (xml_now) return;
    if (l.size() >= 8 && is_info_command_line(l)) {
      command_seen = true;
      // "xml" in the command line settles the question. Without it both the command and an XML
      // opening must have been seen.
      if (ci::contains_ci(l, "xml")) xml_now = true;
      return;
    }
    if ((l.size() >= 5 && l.starts_with("<?xml")) || (l.size() >= 6 && l.starts_with("<info>"))) mark_seen = true;
  });
  if (xml_now || (command_seen && mark_seen)) return compact_svn_info_xml_records(text);

  InfoFields f;
  std::vector<VcsRecord> records;
  each_trimmed_line(text, [&](std::string_view l) {
    if (is_info_command_line(l)) return;
    // Several targets give one listing each, every one opening with its
    // path: a second path closes the listing before.
    if (l.starts_with("Path:") && f.path) {
      plain_info_output(records, f);
      f = InfoFields{};
    }
    plain_info_line(f, l);
  });
  // The last listing, or the single one, is closed by no further path and is written here.
  plain_info_output(records, f);
  return records;
}

std::optional<VcsDocument> SvnInfoParser::parse(std::string_view text) const {
  const Span span("SvnInfoParser");
  auto records = compact_svn_info_records(text);
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), 3};
}

// ---------------------------------------------------------------- list

bool looks_like_hhmm_token(std::string_view w) {
  return w.size() == 5 && is_digit(w[0]) && is_digit(w[1]) && w[2] == ':' && is_digit(w[3]) && is_digit(w[4]);
}

namespace {

bool is_iso_date_word(std::string_view w) {
  return w.size() == 10 && w[4] == '-' && w[7] == '-' && all_digits(w.substr(0, 4)) && all_digits(w.substr(5, 2)) &&
         all_digits(w.substr(8, 2));
}

std::string join_with_size(const std::vector<std::string_view>& w, std::optional<std::size_t> size_at) {
  std::string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (i) out += ' ';
    // Only the word at the given index is shortened. If it is no number, or no index is given, it
    // is written like the others.
    if (size_at && *size_at == i) {
      if (auto h = compact_human_size_token(w[i])) {
        out += *h;
        continue;
      }
    }
    out += w[i];
  }
  return out;
}

// A verbose row read by its columns: revision, author, an optional lock
// mark "O", the size (empty for a directory), the date as "Mon DD HH:MM"
// or "Mon DD  YYYY", and the name: the rest of the line as written, blanks
// and all. Nothing for a line of another shape.
std::optional<std::string> verbose_list_row(std::string_view line, const std::vector<std::string_view>& w) {
  if (w.size() < 5 || !all_digits(w[0])) return std::nullopt;
  std::size_t i = 2;
  // The lock mark is accepted only when more than five words are there, so enough remains for the
  // date and the name.
  if (w[i] == "O" && w.size() > 5) ++i;
  std::optional<std::size_t> size_at;
  // A directory has no size, and then the month already stands here. Taking the index only for a
  // number keeps the later columns aligned in both cases.
  if (parse_u64_plus(w[i])) size_at = i++;
  if (i + 3 >= w.size()) return std::nullopt;
  const std::string_view month = w[i];
  const std::string_view day = w[i + 1];
  const std::string_view when = w[i + 2];
  // Checks the date's shape to rule out prose that starts with a number. The third word is a time
  // for recent files and a year for older ones.
  if (month.size() != 3 || day.empty() || day.size() > 2 ||
      !(looks_like_hhmm_token(when) || (when.size() == 4 && all_digits(when)))) {
    return std::nullopt;
  }
  // The words are views into line, so the distance between the pointers is the name's offset. This
  // keeps the name whole: "42 ann 2048 Jan 05 10:20 my  notes.txt" gives "42 ann 2K Jan 05 10:20
  // my  notes.txt".
  const std::string_view name = line.substr(static_cast<std::size_t>(w[i + 3].data() - line.data()));
  // A directory row keeps its layout, as a path row does.
  if (!size_at && name.ends_with("/")) return std::string(line);
  std::vector<std::string_view> head(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(i + 3));
  std::string out = join_with_size(head, size_at);
  out += ' ';
  out += name;
  return out;
}

}  // namespace

std::optional<std::string> parse_svn_list_entry(std::string_view line) {
  const auto w = words_of(line);
  const std::size_t n = w.size();
  if (n == 0) return std::nullopt;
  // Rows that start with an ISO date or a "-" have other columns. In "2024-01-05 10:20 ann 2048
  // a.c" the second word is a time, so the size is at index 3; without a time it is at index 2.
  if ((w[0] == "-" && n >= 2) || (n >= 4 && is_iso_date_word(w[0]))) {
    std::optional<std::size_t> size_at;
    if (n == 4) size_at = 2;
    if (n >= 5) size_at = looks_like_hhmm_token(w[1]) ? 3 : 2;
    return join_with_size(w, size_at);
  }
  // Has to precede the path tests: the name at the end of a verbose row would satisfy them, and
  // the row would be returned with its size in bytes.
  if (auto row = verbose_list_row(line, w)) return row;
  if (line.ends_with("/") || looks_like_vcs_path(line)) return std::string(line);
  // A name with blanks ("my notes.txt") is the whole line: its last word
  // alone names another file.
  if (w.back().ends_with("/") || looks_like_vcs_path(w.back())) return std::string(line);
  // The caller keeps such a line as text, so nothing of the listing is lost.
  return std::nullopt;
}

std::optional<VcsDocument> SvnListParser::parse(std::string_view text) const {
  const Span span("SvnListParser");
  std::vector<VcsRecord> records;
  records.reserve(line_count(text));
  each_trimmed_line(text, [&](std::string_view l) {
    if (l.size() >= 8 && starts_with_ci(l, "svn list")) return;
    if (auto e = parse_svn_list_entry(l)) {
      records.push_back(VcsRecord::file_status(std::move(*e)));
    } else {
      records.push_back(VcsRecord::text_line(std::string(l)));
    }
  });
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), 3};
}

// ---------------------------------------------------------------- properties

void flush_prop_block(std::vector<VcsRecord>& records, std::optional<std::string>& target,
                      std::vector<std::string>& entries) {
  // Takes the target out first, so it is empty afterwards whatever happens. A heading without
  // properties gives no record. Otherwise the block becomes one line, such as "PROPS:a.c |
  // svn:eol-style=native; svn:executable=*".
  std::optional<std::string> t = std::move(target);
  target.reset();
  if (!t || entries.empty()) return;
  std::string line = "PROPS:" + *t + " | ";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) line += "; ";
    line += entries[i];
  }
  records.push_back(VcsRecord::text_line(std::move(line)));
  entries.clear();
}

namespace {

// The target of a "Properties on '…':" heading: the text between the quote
// after "on " and the closing "':", as written; the rest of the line when
// it has no such quotes.
std::string prop_heading_target(std::string_view t) {
  // 14 is the length of "Properties on ", which the caller has already checked. From "'a.c':" the
  // first test removes one character in front and two behind, leaving "a.c".
  std::string_view rest = unicode::trim(t.substr(14));
  if (rest.size() >= 3 && rest.front() == '\'' && rest.ends_with("':")) {
    return std::string(rest.substr(1, rest.size() - 3));
  }
  if (rest.size() >= 2 && rest.front() == '\'' && rest.ends_with("'")) {
    return std::string(rest.substr(1, rest.size() - 2));
  }
  if (rest.ends_with(":")) rest.remove_suffix(1);
  return std::string(rest);
}

std::size_t indent_of(std::string_view raw) {
  // Counts bytes, not columns, so a tab weighs as much as one blank. Names and values are compared
  // by this number.
  std::size_t pos = 0;
  std::size_t len = 0;
  while (pos < raw.size() && ws::white_space_at(raw, pos, len)) pos += len;
  return pos;
}

}  // namespace

// Collects the properties of one target until its block ends. Indentation carries the structure:
// not indented is outside, the first level holds names, and anything deeper belongs to the value
// of the last name.
std::optional<VcsDocument> SvnPropParser::parse(std::string_view text) const {
  const Span span("SvnPropParser");
  std::vector<VcsRecord> records;
  std::optional<std::string> target;
  std::vector<std::string> entries;
  // Inside a block: the indentation of its property names; a line indented
  // deeper is a line of the last name's value.
  std::optional<std::size_t> name_indent;
  bool valued = false;  // the last name has a value line
  const auto close_block = [&] {
    flush_prop_block(records, target, entries);
    name_indent.reset();
  };
  each_raw_line(text, [&](std::string_view r) {
    const std::string_view t = unicode::trim(r);
    if (t.empty()) return;
    if (starts_with_ci(t, "svn propget") || starts_with_ci(t, "svn propset") || starts_with_ci(t, "svn proplist")) {
      return;
    }
    // Every heading opens a block, whatever its target looks like.
    if (t.size() >= 14 && t.starts_with("Properties on ")) {
      // The old block must be written before the new target is set, or its properties would be
      // listed under the wrong name.
      close_block();
      target = prop_heading_target(t);
      return;
    }
    if (constexpr std::string_view kSet = "property '"; t.starts_with(kSet)) {
      const std::string_view rest = t.substr(kSet.size());
      constexpr std::string_view kOn = "' set on '";
      // "property 'svn:eol-style' set on 'a.c'" gives "[set svn:eol-style] a.c". The block is
      // closed first so that the records keep the order of the input.
      if (const std::size_t on = rest.find(kOn); on != std::string_view::npos) {
        close_block();
        records.push_back(VcsRecord::field(fmt::format("set {}", rest.substr(0, on)),
                                           std::string(strip_trailing(rest.substr(on + kOn.size()), '\''))));
        return;
      }
    }
    const std::size_t indent = indent_of(r);
    // Indented text without a heading before it is no property either, so it takes the same way as
    // an unindented line.
    if (indent == 0 || !target) {
      // Outside a block every line stays as written, in its place.
      close_block();
      records.push_back(VcsRecord::text_line(std::string(t)));
      return;
    }
    // The first indented line fixes the level of the names. A later line at that level or to the
    // left of it starts a new name and becomes the new measure.
    if (!name_indent || indent <= *name_indent) {
      name_indent = indent;
      entries.emplace_back(t);
      valued = false;
      return;
    }
    // A value line, copied as written; a value of several lines keeps its
    // line breaks, each later line indented under the first.
    std::string& entry = entries.back();
    // An entry exists here, because name_indent is set only together with one. With "svn:ignore"
    // at indent 2 and "*.o" and "*.a" at 4, the entry grows to "svn:ignore=*.o" and then gets
    // "*.a" on a line of its own.
    entry += valued ? "\n  " : "=";
    entry += t;
    valued = true;
  });
  // The last block has no line after it that would close it.
  close_block();
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), 3};
}

}  // namespace plovarine::plugins::vcs_svn_plugin
