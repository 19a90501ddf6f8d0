// Parsers of git's subcommand output and the helpers they share: commit
// identity (author, date, short hashes) and single-line rewrites.
#include <algorithm>
#include <array>
#include <charconv>
#include <fmt/format.h>
#include <unordered_set>

#include "core/utils/ascii_case.hpp"
#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_git_plugin/types.hpp"

namespace plovarine::plugins::vcs_git_plugin {

namespace {

namespace unicode = core::utils::unicode;
namespace ascii_case = core::utils::ascii_case;
using core::utils::text::for_each_line;
using core::utils::text::replace_all;
using core::utils::text::split_words;

// Names are matched exactly, letter case included. The numbers are strings so that the leading
// zero reaches the output without any formatting.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kMonths{{
    {"Jan", "01"}, {"Feb", "02"}, {"Mar", "03"}, {"Apr", "04"}, {"May", "05"}, {"Jun", "06"},
    {"Jul", "07"}, {"Aug", "08"}, {"Sep", "09"}, {"Oct", "10"}, {"Nov", "11"}, {"Dec", "12"},
}};

// Each line of `text`, trimmed, skipping those that trim to nothing.
template <class F>
void for_each_trimmed_line(std::string_view text, F&& fn) {
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (!t.empty()) fn(t);
  });
}

// A text shorter than the prefix is turned down before the comparison, so a short line is never
// taken for an echoed command.
bool starts_with_ci(std::string_view text, std::string_view lower_prefix) {
  return text.size() >= lower_prefix.size() && ascii_case::equals_ci(text.substr(0, lower_prefix.size()), lower_prefix);
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The empty test is needed because all_of is true for an empty range, which would let an empty
// word pass as a hash.
bool is_hex_word(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), is_hex_digit);
}



// The separator goes between parts, so a single part comes back alone and no parts give an empty
// string.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// In UTF-8 a byte of the form 10xxxxxx continues a character, and the mask 0xC0 keeps the two top
// bits to test for it. In the bytes C3 A9, position 1 is therefore no boundary. The end of the
// text and anything past it count as one, so a loop stepping forward comes to a stop.
bool is_char_boundary(std::string_view text, std::size_t pos) {
  return pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// The prefix by which `hash` is written, or its first 10 bytes (to a whole
// character) when the map does not know it.
std::string short_hash(const PrefixMap& map, std::string_view hash) {
  const auto it = map.find(hash);
  if (it != map.end()) return it->second;
  return std::string(unicode::truncate_utf8_safe(hash, 10));
}

// Accepts digits with at most one "+" in front. "+", "-1", "1.5" and empty text give nullopt, and
// so does a value too large for T, such as 4294967296 for 32 bits. Callers can thus tell a real 0
// from text that is no number.
template <class T>
std::optional<T> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  T value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// ---------------------------------------------------------------- identity

std::string extract_author_local(std::string_view text) {
  while (text.starts_with("Author:")) text.remove_prefix(7);
  // Takes the part of the address before "@" inside the angle brackets. Without an "@" the whole
  // bracketed text is the answer, so "Some Dev <dev>" gives "dev"; without a closed pair of
  // brackets the trimmed text comes back. Running it on its own result changes nothing in the
  // usual case.
  text = unicode::trim(text);
  const std::size_t lt = text.find('<');
  if (lt != std::string_view::npos) {
    // The address runs to the first ">" after the "<"; a ">" before it does
    // not close anything.
    const std::size_t gt = text.find('>', lt + 1);
    if (gt != std::string_view::npos) {
      const std::string_view inner = text.substr(lt + 1, gt - lt - 1);
      const std::size_t at = inner.find('@');
      return std::string(at == std::string_view::npos ? inner : inner.substr(0, at));
    }
  }
  return std::string(text);
}

std::string normalize_git_datetime(std::string_view text) {
  while (text.starts_with("Date:")) text.remove_prefix(5);
  // Turns git's default form, weekday, month, day, time, year, into year-month-day and time. The
  // month "Jan" becomes "01" and the day "5" becomes "05"; a zone after the year is dropped. A
  // month that is not in the table is written as it stands.
  text = unicode::trim(text);
  const std::vector<std::string_view> words = split_words(text);
  // Index 4 is read below when a weekday comes first, so five words are needed. Shorter forms,
  // such as an ISO date with time and zone, come back as they are, and so does a value that has
  // already been normalised.
  if (words.size() < 5) return std::string(text);
  auto month_number = [](std::string_view word) -> std::optional<std::string_view> {
    for (const auto& [name, number] : kMonths) {
      if (name == word) return number;
    }
    return std::nullopt;
  };
  // If the first word is itself a month there is no weekday, and every position moves one to the
  // left.
  const bool month_first = words[0].size() == 3 && month_number(words[0]).has_value();
  const std::size_t base = month_first ? 0 : 1;
  const std::string_view month_word = words[base];
  std::string_view day = words[base + 1];
  const std::string_view time = words[base + 2];
  const std::string_view year = words[base + 3];
  while (!day.empty() && day.back() == ',') day.remove_suffix(1);
  std::string padded(day);
  // A one-digit day gets a zero in front, so that the dates line up and sort as text.
  if (padded.size() < 2) padded.insert(0, 2 - padded.size(), '0');
  const auto month = month_number(month_word);
  return fmt::format("{}-{}-{} {}", year, month ? *month : month_word, padded, time);
}

// Gathers the words that may be hashes, for build_shortest_unique_prefix_map. A word wrongly taken
// does little damage: one more candidate can lengthen a prefix but never make it ambiguous.
std::vector<std::string> collect_git_log_hash_candidates(std::string_view text) {
  const bool oneline = ascii_case::contains_ci(text, "--oneline");
  std::vector<std::string> out;
  for_each_trimmed_line(text, [&](std::string_view line) {
    if (line.starts_with("commit ")) {
      std::string_view rest = line.substr(7);
      // Cuts off what follows the hash, such as decorations; when no blank follows, find gives
      // npos and the whole rest is kept.
      rest = rest.substr(0, rest.find(' '));
      if (rest.size() >= 6) out.emplace_back(rest);
      return;
    }
    const std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos || sp < 6) return;
    const std::string_view word = line.substr(0, sp);
    const std::string_view after = line.substr(sp + 1);
    // Outside "commit" lines the first word counts if a "HEAD@{" entry follows it, if it is
    // hexadecimal, or if "--oneline" stands anywhere in the text, in which case its letters are
    // not checked.
    if ((after.size() >= 6 && after.starts_with("HEAD@{")) || is_hex_word(word) || oneline) {
      out.emplace_back(word);
    }
  });
  return out;
}

// Sorting the distinct candidates puts the one sharing the longest prefix
// with a hash right beside it, so each hash needs only its two neighbours:
// O(k log k) where comparing all pairs would be quadratic on a long reflog.
PrefixMap build_shortest_unique_prefix_map(const std::vector<std::string>& candidates) {
  // The views point into candidates, which must stay unchanged until the map is built. The map
  // itself owns its strings and can outlive the list.
  std::vector<std::string_view> distinct;
  distinct.reserve(candidates.size());
  {
    std::unordered_set<std::string_view> seen;
    seen.reserve(candidates.size());
    for (const std::string& c : candidates) {
      // Repeats have to go before sorting: two equal neighbours would share their full length, and
      // the hash could then not be shortened at all.
      if (seen.insert(c).second) distinct.emplace_back(c);
    }
  }
  std::sort(distinct.begin(), distinct.end());
  auto common = [](std::string_view x, std::string_view y) {
    const std::size_t n = std::min(x.size(), y.size());
    std::size_t i = 0;
    while (i < n && x[i] == y[i]) ++i;
    return i;
  };
  PrefixMap map;
  map.reserve(distinct.size());
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    const std::string_view h = distinct[i];
    const std::size_t len = h.size();
    std::size_t shared = 0;
    if (i > 0) shared = std::max(shared, common(h, distinct[i - 1]));
    if (i + 1 < distinct.size()) shared = std::max(shared, common(h, distinct[i + 1]));
    // At least seven bytes are considered, or the whole of a shorter hash, and never fewer than
    // one.
    const std::size_t start = std::max<std::size_t>(std::min<std::size_t>(7, len), 1);
    // One byte more than the longest shared prefix sets this hash apart from both neighbours.
    std::size_t unique = std::max(start, shared + 1);
    while (unique < len && !is_char_boundary(h, unique)) ++unique;
    // A hash that is itself the beginning of another cannot be told apart by any prefix, so it is
    // written whole.
    unique = std::min(unique, len);
    // The result is never shorter than ten bytes, or than the hash if that is shorter. A 40-digit
    // hash sharing 4 digits with its neighbour is written with 10, and one sharing 12 is written
    // with 13.
    const std::size_t floor = unicode::truncate_utf8_safe(h, std::min<std::size_t>(len, 10)).size();
    map.emplace(std::string(h), std::string(h.substr(0, std::max(unique, floor))));
  }
  return map;
}

// ---------------------------------------------------------------- line helpers

bool is_git_hint_line(std::string_view line) {
  return line.starts_with("hint: ") || line.starts_with("(use \"git");
}

bool is_git_transfer_noise(std::string_view line) {
  // The size must equal the number of entries. A spare slot would hold an empty string, with which
  // any line starts, and so the whole output would be taken for progress noise.
  static constexpr std::array<std::string_view, 9> kNoise{
      "Counting objects:", "Compressing objects:", "Receiving objects:", "Resolving deltas:", "Writing objects:",
      "Total ",            "remote: Counting",     "remote: Compressing", "remote: Total",
  };
  return std::any_of(kNoise.begin(), kNoise.end(), [&](std::string_view p) { return line.starts_with(p); });
}

// A separator anywhere is enough. A bare name needs one of three endings, in any letter case:
// "notes.txt" passes and "main.cpp" does not. This keeps ordinary prose from being read as a
// status row.
bool looks_like_vcs_path(std::string_view word) {
  if (contains(word, "/") || contains(word, "\\")) return true;
  if (word.size() < 3) return false;
  auto ends_ci = [&](std::string_view suffix) {
    return word.size() >= suffix.size() && ascii_case::equals_ci(word.substr(word.size() - suffix.size()), suffix);
  };
  return ends_ci(".rs") || ends_ci(".md") || ends_ci(".txt");
}

std::optional<StatusPair> parse_simple_status_path(std::string_view line) {
  line = unicode::trim(line);
  // From here on the bytes at 1 and 2 can be read without a further length check.
  if (line.size() < 3) return std::nullopt;
  // The code is one byte of a status column; "blank" means U+0020 here.
  if (line.size() >= 4 && line[2] == ' ') {
    const std::string_view path = unicode::trim(line.substr(3));
    if (looks_like_vcs_path(path)) return StatusPair{std::string(line.substr(0, 1)), std::string(path)};
  }
  if (line[1] == ' ') {
    const std::string_view path = unicode::trim(line.substr(2));
    if (looks_like_vcs_path(path)) return StatusPair{std::string(line.substr(0, 1)), std::string(path)};
  }
  return std::nullopt;
}

// Gives failures one shape, a "!" and the kind. For a conflict the text after the last " in " is
// kept, so "CONFLICT (content): Merge conflict in src/a.cpp" becomes "!CONFLICT:src/a.cpp". Other
// lines are returned unchanged.
std::string normalize_error_line(std::string_view line) {
  if (line.starts_with("fatal: ")) return fmt::format("!fatal:{}", line.substr(7));
  if (line.starts_with("error: ")) return fmt::format("!error:{}", line.substr(7));
  if (line.starts_with("CONFLICT")) {
    std::string_view rest = line.substr(8);
    const std::size_t in = rest.rfind(" in ");
    if (in != std::string_view::npos) rest = rest.substr(in + 4);
    return fmt::format("!CONFLICT:{}", unicode::trim(rest));
  }
  return std::string(line);
}

// Works on the plain space only: a tab is kept and also ends a run of spaces. A leading run
// shrinks to one space but does not disappear.
std::string collapse_multi_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

std::string compact_diff_stat_line(std::string_view line) { return std::string(unicode::trim(line)); }

// Singular and plural are replaced separately because neither text contains the other. "3 files
// changed, 10 insertions(+), 2 deletions(-)" becomes "3 files, 10 ins, 2 del".
std::string compact_git_summary_line(std::string_view line) {
  std::string out(line);
  replace_all(out, " files changed", " files");
  replace_all(out, " file changed", " file");
  replace_all(out, " insertions(+)", " ins");
  replace_all(out, " insertion(+)", " ins");
  replace_all(out, " deletions(-)", " del");
  replace_all(out, " deletion(-)", " del");
  return std::string(unicode::trim(out));
}

// Shortens branch changes: "HEAD@{0}: checkout: moving from main to dev" becomes "HEAD@{0}:
// co:main->dev". The first ": " ends the entry's label and the first " to " parts the two names.
// Other actions, or a line missing one of these marks, come back trimmed but otherwise as they
// were.
std::string compact_git_reflog_line(std::string_view line) {
  line = unicode::trim(line);
  static constexpr std::string_view kMoving = "checkout: moving from ";
  const std::size_t colon = line.find(": ");
  if (colon != std::string_view::npos) {
    const std::string_view after = line.substr(colon + 2);
    if (after.starts_with(kMoving)) {
      const std::string_view moves = after.substr(kMoving.size());
      const std::size_t to = moves.find(" to ");
      if (to != std::string_view::npos) {
        return fmt::format("{}: co:{}->{}", line.substr(0, colon), unicode::trim(moves.substr(0, to)),
                           unicode::trim(moves.substr(to + 4)));
      }
    }
  }
  return std::string(line);
}

void flush_git_shortlog_bucket(std::vector<VcsRecord>& records, std::string& header,
                               std::vector<std::string>& lines) {
  // An empty header means no author is open, so calling this before the first header or after the
  // last flush does nothing.
  if (header.empty()) return;
  if (lines.empty()) {
    records.push_back(VcsRecord::text_line(std::move(header)));
  } else {
    // One author becomes one line: header "dev(2):" with the subjects "a" and "b" gives "dev(2): a
    // | b".
    records.push_back(VcsRecord::text_line(fmt::format("{} {}", header, join(lines, " | "))));
    lines.clear();
  }
  // The header may have been moved from, which leaves its content unspecified; clearing it makes
  // it reliably empty, the sign for no open author.
  header.clear();
}

// Removes the echoed command, transfer progress and the "Updating 1a..3c" line, and copies what is
// left in order. An "Updating" line that ends in a full stop is a sentence rather than a hash
// range and stays.
std::vector<VcsRecord> parse_git_pull_records(std::string_view text) {
  std::vector<VcsRecord> out;
  for_each_trimmed_line(text, [&](std::string_view line) {
    if (starts_with_ci(line, "git pull") || is_git_transfer_noise(line)) return;
    if (line.starts_with("Updating ") && !line.ends_with(".")) return;
    out.push_back(VcsRecord::text_line(std::string(line)));
  });
  return out;
}

// Shared by fetch and push, which differ in the prefix of the line naming the other side. The
// order of the tests decides: progress goes first, then the first line with the prefix is kept,
// then rejections and errors, and at the end ref updates. Anything else is dropped.
std::vector<VcsRecord> parse_git_remote_transfer_records(std::string_view text, std::string_view prefix) {
  std::vector<VcsRecord> out;
  bool prefix_kept = false;
  for_each_trimmed_line(text, [&](std::string_view line) {
    if (starts_with_ci(line, "git ") || is_git_transfer_noise(line)) return;
    if (!prefix_kept && line.starts_with(prefix)) {
      prefix_kept = true;
      out.push_back(VcsRecord::text_line(std::string(line)));
      return;
    }
    // A rejected ref ("!") and git's own errors must survive, or a failed
    // push reads like one that went through.
    if (line.starts_with("!")) {
      out.push_back(VcsRecord::text_line(std::string(line)));
      return;
    }
    static constexpr std::string_view kRemote = "remote: ";
    // A server's message carries "remote: " in front. It is taken off to recognise the error and
    // put back afterwards, so "remote: error: denied" becomes "remote: !error:denied" and the
    // reader still sees which side failed.
    const bool from_remote = line.starts_with(kRemote);
    const std::string_view said = unicode::trim(from_remote ? line.substr(kRemote.size()) : line);
    if (said.starts_with("error:") || said.starts_with("fatal:")) {
      const std::string normalized = normalize_error_line(said);
      out.push_back(VcsRecord::text_line(from_remote ? fmt::format("remote: {}", normalized) : normalized));
      return;
    }
    // Keeps ref updates such as "1a2b..3c4d main -> main". If no line of the output is kept,
    // document_of turns the empty list into nullopt and process_parser returns the input.
    if (contains(line, "..") && contains(line, " -> ")) out.push_back(VcsRecord::text_line(std::string(line)));
  });
  return out;
}

std::optional<std::uint32_t> parse_git_count_u32(std::string_view text) { return parse_count<std::uint32_t>(text); }
std::optional<std::uint64_t> parse_git_count_u64(std::string_view text) { return parse_count<std::uint64_t>(text); }

// ---------------------------------------------------------------- log

namespace {

// The commit being read. An empty hash means none is open. Author and date still hold git's labels
// here; flush_commit cleans them.
struct PendingCommit {
  std::string hash, author, date, message, merge, decorations;
};

// Joins the parts that are present into one line: hash, "@author", date, decorations, merge
// parents, message. Calling it with no open commit does nothing, so the parser can flush at each
// new commit and once more at the end.
void flush_commit(std::vector<VcsRecord>& records, PendingCommit& pending, const PrefixMap& map) {
  if (pending.hash.empty()) return;
  std::vector<std::string> parts;
  parts.push_back(short_hash(map, pending.hash));
  if (!pending.author.empty()) parts.push_back(fmt::format("@{}", extract_author_local(pending.author)));
  if (!pending.date.empty()) {
    std::string date = normalize_git_datetime(pending.date);
    if (!date.empty()) parts.push_back(std::move(date));
  }
  if (!pending.decorations.empty()) parts.push_back(pending.decorations);
  if (!pending.merge.empty()) parts.push_back(fmt::format("merge={}", pending.merge));
  if (!pending.message.empty()) parts.push_back(pending.message);
  records.push_back(VcsRecord::text_line(join(parts, " ")));
  // A full reset, so that a commit without merge or decorations does not inherit those of the one
  // before it.
  pending = PendingCommit{};
}

// "(HEAD -> main, origin/main, tag: v1)" becomes "[HEAD -> main, o/main, t:v1]".
std::string compact_decoration(std::string_view text) {
  std::string out(text);
  replace_all(out, "origin/", "o/");
  replace_all(out, "tag: ", "t:");
  std::replace(out.begin(), out.end(), '(', '[');
  std::replace(out.begin(), out.end(), ')', ']');
  return out;
}

// Summary lines that report what a listing left out: they must reach the
// reader whatever else the parser does with the lines around them.
bool is_history_summary_line(std::string_view s) {
  return s.starts_with("[GRAPH] ") || s.starts_with("[REFLOG] ") ||
         (s.starts_with("... (") && s.ends_with("more commits omitted)"));
}

// True for an empty line as well, since all_of accepts an empty range; the log parser has turned
// empty lines away before it asks.
bool is_graph_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '*' || c == '/' || c == '|' || c == '\\'; });
}

bool is_diff_header(std::string_view s) {
  // Keep the size equal to the number of entries: a spare empty string would match any line, and
  // commit messages would be thrown away as patch headers.
  static constexpr std::array<std::string_view, 14> kHeaders{
      "diff --git ",       "--- ",        "+++ ",      "@@ ",       "index ",    "new file mode", "deleted file mode",
      "similarity index", "rename from", "rename to", "copy from", "copy to",  "old mode",      "new mode",
  };
  return std::any_of(kHeaders.begin(), kHeaders.end(), [&](std::string_view h) { return s.starts_with(h); });
}

bool is_summary_shape(std::string_view s) {
  return contains(s, "file") && (contains(s, "changed") || contains(s, "insertion") || contains(s, "deletion"));
}

// Recognises a row such as "src/a.cpp | 4 ++--". A binary row passes too, because the arrow in
// "Bin 0 -> 10 bytes" contains a "-".
bool is_stat_shape(std::string_view s) { return contains(s, " | ") && (contains(s, "+") || contains(s, "-")); }

}  // namespace

// Walks the lines once with two kinds of open state: a commit being collected and, for a shortlog,
// an author's list of subjects. Either is written when the next one starts or the text ends,
// because only then is it known to be complete.
std::optional<VcsDocument> GitLogParser::parse(std::string_view text) const {
  const std::string head = core::utils::text::to_ascii_lower(unicode::trim(first_non_empty_line(text)));
  const bool shortlog = head.starts_with("git shortlog");
  const bool reflog = head.starts_with("git reflog");
  const bool oneline = ascii_case::contains_ci(text, "--oneline");
  // Built from the whole text before the walk, since the length of the first hash depends on
  // hashes that come after it.
  const PrefixMap map = build_shortest_unique_prefix_map(collect_git_log_hash_candidates(text));

  std::vector<VcsRecord> records;
  PendingCommit pending;
  bool in_commit = false;
  std::string bucket_header;
  std::vector<std::string> bucket_lines;

  for_each_trimmed_line(text, [&](std::string_view line) {
    // process_parser has already written the command as the heading.
    if (starts_with_ci(line, "git log") || starts_with_ci(line, "git reflog") || starts_with_ci(line, "git shortlog")) {
      return;
    }
    // Takes off one column of graph drawing, and only when a blank follows the mark.
    if (line.starts_with("| ") || line.starts_with("* ") || line.starts_with("/ ") || line.starts_with("\\ ")) {
      line.remove_prefix(2);
    }
    const std::string_view s = unicode::trim(line);
    if (s.empty()) return;
    // Tested ahead of the other rules: outside a commit such a line would be dropped further down,
    // and in a "--oneline" log its first word could be shortened like a hash.
    if (is_history_summary_line(s)) {
      records.push_back(VcsRecord::text_line(std::string(s)));
      return;
    }

    if (shortlog) {
      // An author line looks like "some dev (2):" and becomes "some dev(2):". There must be a name
      // before the bracket and no letters inside it, so a subject such as "tidy up (again):" is
      // not taken for an author.
      if (s.ends_with("):")) {
        const std::size_t lp = s.rfind('(');
        if (lp != std::string_view::npos && lp != 0) {
          // The subtraction cannot go below zero: the text ends in "):", so the last "(" stands
          // before those two characters.
          const std::string_view digits = s.substr(lp + 1, s.size() - 2 - (lp + 1));
          if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            flush_git_shortlog_bucket(records, bucket_header, bucket_lines);
            bucket_header = fmt::format("{}({}):", unicode::trim(s.substr(0, lp)), digits);
            return;
          }
        }
      }
      // Subjects wait for their author's line to be complete. Text ahead of the first author has
      // no list to join and becomes a record of its own.
      if (!bucket_header.empty()) {
        bucket_lines.emplace_back(s);
      } else {
        records.push_back(VcsRecord::text_line(std::string(s)));
      }
      return;
    }

    if (s.starts_with("commit ")) {
      // The previous commit has to be written before its hash is overwritten. For the first commit
      // nothing is open and the call has no effect.
      flush_commit(records, pending, map);
      const std::string_view after = s.substr(7);
      const std::size_t sp = after.find(' ');
      // When only the hash follows, sp is npos and substr takes everything.
      pending.hash = std::string(after.substr(0, sp));
      if (sp != std::string_view::npos) {
        const std::string_view rest = unicode::trim(after.substr(sp));
        const std::size_t lp = rest.find('(');
        const std::size_t rp = rest.rfind(')');
        // A ")" before the first "(" closes nothing: no decorations then.
        if (lp != std::string_view::npos && rp != std::string_view::npos && rp > lp) {
          pending.decorations = compact_decoration(rest.substr(lp, rp - lp + 1));
        }
      }
      // Stays set to the end of the text, so once a full commit has been seen the one-line rule
      // below no longer applies.
      in_commit = true;
      return;
    }
    const std::size_t sp = s.find(' ');
    // One-line commits are looked for only outside full commits. Inside one, a message such as
    // "facade cleanup" starts with six hexadecimal letters and would be read as a hash and its
    // subject.
    if (s.size() >= 9 && !in_commit && sp != std::string_view::npos && sp >= 6 &&
        (oneline || is_hex_word(s.substr(0, sp)))) {
      records.push_back(
          VcsRecord::text_line(fmt::format("{} {}", short_hash(map, s.substr(0, sp)), unicode::trim(s.substr(sp + 1)))));
      return;
    }
    if (sp != std::string_view::npos && s.size() - sp - 1 >= 6 && s.substr(sp + 1).starts_with("HEAD@{")) {
      const std::string_view rest = s.substr(sp + 1);
      records.push_back(VcsRecord::text_line(fmt::format("{} {}", short_hash(map, s.substr(0, sp)),
                                                         reflog ? compact_git_reflog_line(rest) : std::string(rest))));
      return;
    }
    if (s.starts_with("HEAD@{")) {
      records.push_back(VcsRecord::text_line(reflog ? compact_git_reflog_line(s) : std::string(s)));
      return;
    }
    // Whatever reaches this point without an open commit belongs to nothing the log shows and is
    // dropped.
    if (!in_commit) return;
    if (s.starts_with("Merge: ")) {
      // Joins the parents with "+" to make them one word: "Merge: 1a2b 3c4d" ends up as
      // "merge=1a2b+3c4d".
      std::string merge(unicode::trim(s.substr(7)));
      std::replace(merge.begin(), merge.end(), ' ', '+');
      pending.merge = std::move(merge);
    } else if (s.starts_with("Author:")) {
      pending.author = std::string(s);
    } else if (s.starts_with("Date:")) {
      pending.date = std::string(s);
    } else if (is_graph_only(s)) {
      // graph drawing
    } else if (is_stat_shape(s)) {
      records.push_back(VcsRecord::text_line(compact_diff_stat_line(s)));
    } else if (is_summary_shape(s)) {
      records.push_back(VcsRecord::text_line(compact_git_summary_line(s)));
    } else if (s.starts_with("Reflog:")) {
      records.push_back(VcsRecord::text_line(reflog ? compact_git_reflog_line(s) : std::string(s)));
    } else if (is_diff_header(s) || s.starts_with("+") || s.starts_with("-")) {
      // patches are not kept
    } else {
      // Reached by lines that no rule above has taken, which is how the message is found. Subject
      // and body are joined by single blanks into one line.
      if (!pending.message.empty()) pending.message.push_back(' ');
      pending.message += s;
    }
  });
  // The last commit and the last author have no successor to flush them. At least one of the two
  // calls has nothing to do, as a shortlog never opens a commit.
  flush_commit(records, pending, map);
  flush_git_shortlog_bucket(records, bucket_header, bucket_lines);
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), 1};
}

// ---------------------------------------------------------------- status

namespace {

// Read only under the "Unmerged paths:" heading. The two letters say what each side did, ours
// first, so "deleted by us:" is "DU" and "deleted by them:" is "UD".
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kConflictLabels{{
    {"both modified:", "UU"},
    {"added by us:", "AU"},
    {"added by them:", "UA"},
    {"deleted by us:", "DU"},
    {"deleted by them:", "UD"},
    // Without these two a file both sides added or deleted would vanish
    // from a conflicted status.
    {"both added:", "AA"},
    {"both deleted:", "DD"},
}};

// These labels are tried under any heading. They cannot catch a conflict row by mistake, because
// "deleted by us:" does not start with "deleted:".
constexpr std::array<std::tuple<std::string_view, std::string_view>, 5> kLabelledRows{{
    {"modified:", "M"},
    {"new file:", "A"},
    {"deleted:", "D"},
    {"renamed:", "R"},
    {"copied:", "C"},
}};

// The heading last seen. It holds until the next heading, since blank lines are skipped before the
// parser could notice them.
enum class Section { None, Changes, Untracked, Ignored, Unmerged };

}  // namespace

// Reads git's long form by headings and labels and falls back to short status rows. There is no
// test for the echoed command: "git status" matches none of the rules and so leaves no record.
// GitStashParser also runs this parser on the lines it does not know.
std::optional<VcsDocument> GitStatusParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  Section section = Section::None;
  auto status = [&](std::string_view code, std::string_view path) {
    records.push_back(VcsRecord::file_status(std::string(path), std::string(code)));
  };
  for_each_trimmed_line(text, [&](std::string_view line) {
    if (line.starts_with("On branch ")) {
      records.push_back(VcsRecord::branch(std::string(unicode::trim(line.substr(10)))));
      return;
    }
    if (line.starts_with("## ")) {
      const std::string_view rest = line.substr(3);
      // A separate count line, "## ahead 2", becomes "AHEAD:2". It is tested before the branch
      // form, which has the same "## " in front.
      if (rest.starts_with("ahead ") || rest.starts_with("behind ")) {
        const bool ahead = rest.starts_with("ahead ");
        // 9 and 10 are the lengths of "## ahead " and "## behind ". If no number follows, the line
        // is dropped without a record.
        const auto n = parse_git_count_u32(unicode::trim(line.substr(ahead ? 9 : 10)));
        if (n) records.push_back(VcsRecord::text_line(fmt::format("{}:{}", ahead ? "AHEAD" : "BEHIND", *n)));
        return;
      }
      // In "## main...origin/main" the local name ends at the three dots, which gives "BR:main".
      const std::size_t dots = rest.find("...");
      if (dots != std::string_view::npos) records.push_back(VcsRecord::branch(std::string(rest.substr(0, dots))));
      return;
    }
    if (line == "Changes not staged for commit:" || line == "Changes to be committed:") {
      section = Section::Changes;
      return;
    }
    if (line == "Untracked files:") {
      section = Section::Untracked;
      return;
    }
    if (line == "Ignored files:") {
      section = Section::Ignored;
      return;
    }
    if (line == "Unmerged paths:") {
      section = Section::Unmerged;
      return;
    }
    // Must come before the switch on the section: under "Untracked files:" any line left over is
    // taken as a path, so git's advice would be listed as an untracked file.
    if (line.starts_with("(use \"") || line.starts_with("no changes added to commit") || line.starts_with("nothing ")) {
      return;
    }
    // Also ahead of the section switch, for the same reason: a labelled row under another heading
    // must keep its own code.
    for (const auto& [label, code] : kLabelledRows) {
      if (line.starts_with(label)) {
        status(code, unicode::trim(line.substr(label.size())));
        return;
      }
    }
    if (line.starts_with("Dropped ") && contains(line, "refs/stash@{")) {
      records.push_back(VcsRecord::blame_line(std::string(line)));
      return;
    }
    // An error in the middle of a status or stash run is the news.
    if (line.starts_with("error:") || line.starts_with("fatal:")) {
      records.push_back(VcsRecord::text_line(normalize_error_line(line)));
      return;
    }
    // Ignored and untracked files carry no label, so the heading alone supplies the code and the
    // whole line is the path.
    switch (section) {
      case Section::Ignored:
        status("I", line);
        return;
      case Section::Untracked:
        status("?", line);
        return;
      case Section::Unmerged:
        for (const auto& [label, code] : kConflictLabels) {
          if (line.starts_with(label)) {
            status(code, unicode::trim(line.substr(label.size())));
            return;
          }
        }
        // A line without a conflict label is dropped here and not tried as a short status row.
        return;
      case Section::Changes:
        // Outside the unmerged section this label is reported as a plain "M"; 14 is its length.
        if (line.starts_with("both modified:")) {
          status("M", unicode::trim(line.substr(14)));
          return;
        }
        break;
      case Section::None:
        break;
    }
    // Last resort for short output such as "M src/a.cpp", which comes without headings. Prose
    // fails the path test and disappears.
    if (auto pair = parse_simple_status_path(line)) status(pair->code, pair->path);
  });
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), 0};
}

// ---------------------------------------------------------------- diff

std::optional<VcsDocument> GitDiffParser::parse(std::string_view text) const {
  constexpr std::size_t kBudget = 100;
  // The options are read from the very first line, the same one compact_git_diff_for_ai looks at.
  // Searching the whole text could find them inside a patch.
  const std::string_view first = unicode::trim(text.substr(0, text.find('\n')));
  const bool name_only = ascii_case::contains_ci(first, "--name-only");
  const bool name_status = ascii_case::contains_ci(first, "--name-status");
  const bool listing = name_only || name_status;

  std::vector<VcsRecord> records;
  std::size_t counted = 0;
  bool truncated = false;
  bool in_file = false;
  // Counts the line and answers whether it still fits. The hundredth does; the next one does not
  // and also sets truncated.
  auto count = [&] {
    ++counted;
    if (counted > kBudget) truncated = true;
    return counted <= kBudget;
  };
  for_each_trimmed_line(text, [&](std::string_view line) {
    if (starts_with_ci(line, "git diff")) return;
    if (line.starts_with("diff --git ")) {
      // The marker belongs to the file that has just ended, so it has to be written before the new
      // file's heading.
      if (truncated) records.push_back(VcsRecord::text_line("<TRUNCATED>"));
      const std::size_t b = line.find(" b/");
      if (b != std::string_view::npos) {
        records.push_back(VcsRecord::text_line(fmt::format("DIFF://{}", unicode::trim(line.substr(b + 3)))));
      }
      counted = 0;
      truncated = false;
      in_file = true;
      return;
    }
    if (line.starts_with("index ")) return;
    if (listing) {
      const std::vector<std::string_view> words = split_words(line);
      // A rename has three words, "R100 old new", and becomes "R old -> new"; the similarity score
      // is dropped.
      if (words.size() == 3 && words[0].starts_with("R")) {
        records.push_back(VcsRecord::file_status(fmt::format("{} -> {}", words[1], words[2]), "R"));
        return;
      }
      // One capital letter and a path. A path with blanks in it gives more words, fits none of the
      // listing shapes and goes on to the rules below.
      if (words.size() == 2 && words[0].size() == 1 && words[0][0] >= 'A' && words[0][0] <= 'Z') {
        records.push_back(VcsRecord::file_status(std::string(words[1]), std::string(words[0])));
        return;
      }
      if (words.size() == 1 && name_only) {
        records.push_back(VcsRecord::file_status(std::string(line), std::nullopt));
        return;
      }
    }
    // Summaries and statistics are tested before the patch rules and so do not use up the file's
    // 100 lines.
    if (is_summary_shape(line)) {
      records.push_back(VcsRecord::text_line(compact_git_summary_line(line)));
      return;
    }
    if (is_stat_shape(line) || line.starts_with("Binary files ")) {
      records.push_back(VcsRecord::text_line(std::string(line)));
      return;
    }
    if (line.starts_with("--- ") || line.starts_with("+++ ")) {
      // The two file lines repeat the heading and are not written, yet they count. A file that has
      // both therefore shows at most 98 further lines.
      count();
      return;
    }
    // After the first "diff --git" each remaining line is patch content and is charged to the
    // current file.
    if (line.starts_with("@@ ") || in_file) {
      if (count()) records.push_back(VcsRecord::text_line(std::string(line)));
      return;
    }
    records.push_back(VcsRecord::text_line(std::string(line)));
  });
  // The last file has no following heading to write its marker.
  if (truncated) records.push_back(VcsRecord::text_line("<TRUNCATED>"));
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), 2};
}

// ---------------------------------------------------------------- show

namespace {

// Unlike PendingCommit, author and date are stored already shortened and normalised, so the flush
// writes them as they are. The message keeps its lines apart until then.
struct ShowCommit {
  std::string hash, author, date;
  std::vector<std::string> message;
};

void flush_git_show_commit(std::vector<VcsRecord>& records, ShowCommit& pending, const PrefixMap& map) {
  if (pending.hash.empty()) return;
  const std::string message(unicode::trim(join(pending.message, " ")));
  std::vector<std::string> parts;
  parts.push_back(short_hash(map, pending.hash));
  if (!pending.author.empty()) parts.push_back(fmt::format("@{}", pending.author));
  if (!pending.date.empty()) parts.push_back(pending.date);
  if (!message.empty()) parts.push_back(message);
  records.push_back(VcsRecord::text_line(join(parts, " ")));
  pending = ShowCommit{};
}

}  // namespace

// The commit's lines are collected until the first "diff --git", where the message must have
// ended. From there on no commit is open, and that is what makes the patch lines below be copied
// instead of joined to a message. Unlike GitDiffParser, this parser sets no limit on them.
std::optional<VcsDocument> GitShowParser::parse(std::string_view text) const {
  const PrefixMap map = build_shortest_unique_prefix_map(collect_git_log_hash_candidates(text));
  std::vector<VcsRecord> records;
  ShowCommit pending;
  for_each_trimmed_line(text, [&](std::string_view line) {
    if (starts_with_ci(line, "git show")) return;
    if (line.starts_with("commit ")) {
      // Several commits may be shown in a row, some without a patch; this writes the one before.
      flush_git_show_commit(records, pending, map);
      const std::string_view after = line.substr(7);
      pending.hash = std::string(after.substr(0, after.find(' ')));
      return;
    }
    if (line.starts_with("Author:")) {
      pending.author = extract_author_local(line);
      return;
    }
    if (line.starts_with("Date:")) {
      pending.date = normalize_git_datetime(line);
      return;
    }
    if (line.starts_with("diff --git ")) {
      flush_git_show_commit(records, pending, map);
      const std::size_t b = line.find(" b/");
      if (b != std::string_view::npos) {
        records.push_back(VcsRecord::text_line(fmt::format("DIFF://{}", unicode::trim(line.substr(b + 3)))));
      }
      return;
    }
    if (line.starts_with("--- ") || line.starts_with("+++ ") || line.starts_with("index ")) return;
    // No open commit means the line is part of a patch or stands ahead of the first commit, as the
    // text of a tag does.
    if (pending.hash.empty() || line.starts_with("@@ ")) {
      records.push_back(VcsRecord::text_line(std::string(line)));
      return;
    }
    pending.message.emplace_back(line);
  });
  flush_git_show_commit(records, pending, map);
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), 3};
}

// ---------------------------------------------------------------- blame

namespace {

// Tells a zone such as "+0100" from the time: a sign and exactly four digits.
bool is_zone_offset(std::string_view word) {
  return word.size() == 5 && (word[0] == '+' || word[0] == '-') &&
         std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<VcsDocument> GitBlameParser::parse(std::string_view text) const {
  // First of two passes. The ids of all lines must be known before any of them can be shortened to
  // a prefix that is unique.
  std::vector<std::string> candidates;
  for_each_trimmed_line(text, [&](std::string_view line) {
    if (starts_with_ci(line, "git blame")) return;
    const std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos && sp >= 7) candidates.emplace_back(line.substr(0, sp));
  });
  const PrefixMap map = build_shortest_unique_prefix_map(candidates);

  std::vector<VcsRecord> records;
  std::string prev_id, prev_author;
  for_each_trimmed_line(text, [&](std::string_view line) {
    if (starts_with_ci(line, "git blame")) return;
    const std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) {
      records.push_back(VcsRecord::blame_line(std::string(line)));
      return;
    }
    const std::string_view id = line.substr(0, sp);
    const std::string_view rest = unicode::trim(line.substr(sp + 1));
    const std::size_t rp = rest.find(')');
    // Anything but an opening bracket right after the id, for example a file name, means another
    // layout, and the line is copied whole.
    if (rest.empty() || rest.front() != '(' || rp == std::string_view::npos) {
      records.push_back(VcsRecord::blame_line(std::string(line)));
      return;
    }
    const std::string_view inside = rest.substr(1, rp - 1);
    std::string_view code = unicode::trim(rest.substr(rp + 1));
    // Marks an empty source line, so the reader does not take it for output that was cut off.
    if (code.empty()) code = "<BLANK>";
    const std::vector<std::string_view> words = split_words(inside);
    // With a zone present the date is three places before the line number, so four words are the
    // least that keeps the indexes below in range.
    if (words.size() < 4) {
      records.push_back(VcsRecord::blame_line(std::string(line)));
      return;
    }
    const std::string_view number = words.back();
    // The words are read from the back because an author's name may have any number of them. In
    // "some dev DATE TIME +0100 12" the number is 12, the zone is skipped, then come time and
    // date, and "some dev" is left as the author.
    std::size_t at = words.size() - 2;
    if (is_zone_offset(words[at])) --at;
    const std::string_view time = words[at];
    const std::string_view date = words[at - 1];
    std::string author;
    for (std::size_t i = 0; i + 1 < at; ++i) {
      if (i) author.push_back(' ');
      author += words[i];
    }
    author = author.substr(0, author.find('@'));
    // A line from the same commit and author as the last full one is shortened to "^", its number
    // and its code. The first line never matches, as prev_id is empty and an id is not. The name
    // was cut at "@" beforehand, so both sides are compared in the same form.
    if (id == prev_id && author == prev_author) {
      records.push_back(VcsRecord::text_line(fmt::format("^ {} {}", number, code)));
      return;
    }
    records.push_back(
        VcsRecord::text_line(fmt::format("{} @{} {} {} {} {}", short_hash(map, id), author, date, time, number, code)));
    prev_id = std::string(id);
    prev_author = std::move(author);
  });
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), 3};
}

}  // namespace plovarine::plugins::vcs_git_plugin

// ---------------------------------------------------------------- repository and transfer

namespace plovarine::plugins::vcs_git_plugin {

namespace {

// Says which lines a parser never gets to see. With echo_exact the command must match in letter
// case, otherwise case is ignored. The parsers fill this in by position, so swapping the two flags
// would compile and silently change them.
struct LineRule {
  std::string_view echo;  // given in lower case
  bool echo_exact = false;
  bool drop_hints = false;
};

// Each non-blank line (raw and trimmed) that is neither the echoed command
// nor, where the parser drops them, an advice line.
template <class F>
void for_each_command_line(std::string_view text, const LineRule& rule, F&& fn) {
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = unicode::trim(raw);
    if (line.empty()) return;
    if (rule.echo_exact ? line.starts_with(rule.echo) : starts_with_ci(line, rule.echo)) return;
    if (rule.drop_hints && is_git_hint_line(line)) return;
    fn(raw, line);
  });
}

// An empty list must become nullopt, because that is how process_parser learns to return the input
// instead of a lone heading.
std::optional<VcsDocument> document_of(std::vector<VcsRecord> records, std::uint8_t kind) {
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), kind};
}

VcsRecord copied(std::string_view line) { return VcsRecord::text_line(std::string(line)); }

// The text between `open` and a closing "'" that ends the line.
std::optional<std::string_view> quoted_path(std::string_view line, std::string_view open) {
  // The line must be longer than the opening, which itself ends in a quote. Otherwise "rm '" alone
  // would pass, its one quote serving as both ends, and the length below would wrap round.
  if (line.size() > open.size() && line.starts_with(open) && line.ends_with("'")) {
    return line.substr(open.size(), line.size() - open.size() - 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<VcsDocument> GitRmParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  // Keeps a path from being listed twice when the output names it in more than one form; the first
  // mention decides its place.
  std::unordered_set<std::string> written;
  for_each_command_line(text, {"git rm", false, true}, [&](std::string_view, std::string_view line) {
    std::optional<std::string_view> path = quoted_path(line, "rm '");
    if (!path) path = quoted_path(line, "remove '");
    if (!path && line.starts_with("deleted:")) path = unicode::trim(line.substr(8));
    if (!path) {
      records.push_back(copied(line));
      return;
    }
    if (written.emplace(*path).second) records.push_back(VcsRecord::file_status(std::string(*path), "D"));
  });
  return document_of(std::move(records), 0);
}

std::optional<VcsDocument> GitTagParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  // Tag names are copied one by one; only the echoed command and blank lines are removed.
  for_each_command_line(text, {"git tag"}, [&](std::string_view, std::string_view line) { records.push_back(copied(line)); });
  return document_of(std::move(records), 1);
}

std::optional<VcsDocument> GitRemoteParser::parse(std::string_view text) const {
  struct Row {
    bool entry = false;
    std::string name, url;  // url doubles as the copied line
    std::vector<std::string> kinds;
  };
  std::vector<Row> rows;
  // Git prints a remote once for fetching and once for pushing. Rows with the same name and
  // address are merged, so the pair becomes one line ending in "(fetch/push)". If the addresses
  // differ, both rows stay.
  for_each_command_line(text, {"git remote"}, [&](std::string_view, std::string_view line) {
    std::string normalized;
    // Columns are brought down to single blanks first, so that equal rows compare equal whatever
    // their padding.
    for (const std::string_view word : split_words(line)) {
      if (!normalized.empty()) normalized.push_back(' ');
      normalized += word;
    }
    const std::string_view n = normalized;
    if (n.ends_with(")")) {
      const std::string_view rest = unicode::trim_end(n.substr(0, n.size() - 1));
      const std::size_t lp = rest.rfind('(');
      if (lp != std::string_view::npos) {
        const std::string kind(unicode::trim(rest.substr(lp + 1)));
        const std::vector<std::string_view> words = split_words(rest.substr(0, lp));
        // A row needs a name and an address before the bracket. A line with less, or with no
        // closing bracket at the end, is copied further down.
        if (words.size() >= 2) {
          std::string url;
          for (std::size_t i = 1; i < words.size(); ++i) {
            if (i > 1) url.push_back(' ');
            url += words[i];
          }
          const std::string name(words[0]);
          for (Row& row : rows) {
            // Copied lines are passed over in the search: their text sits in url and their name is
            // empty. Rows keep the order in which they were first seen.
            if (row.entry && row.name == name && row.url == url) {
              if (std::find(row.kinds.begin(), row.kinds.end(), kind) == row.kinds.end()) row.kinds.push_back(kind);
              return;
            }
          }
          rows.push_back(Row{true, name, std::move(url), {kind}});
          return;
        }
      }
    }
    rows.push_back(Row{false, {}, std::move(normalized), {}});
  });
  std::vector<VcsRecord> records;
  for (const Row& row : rows) {
    records.push_back(row.entry ? VcsRecord::text_line(fmt::format("{} {} ({})", row.name, row.url, join(row.kinds, "/")))
                                : VcsRecord::text_line(row.url));
  }
  return document_of(std::move(records), 1);
}

std::optional<VcsDocument> GitFetchParser::parse(std::string_view text) const {
  // "From " is the line in which fetch names the other side; push uses "To ". Apart from that both
  // follow the same rules.
  return document_of(parse_git_remote_transfer_records(text, "From "), 1);
}

std::optional<VcsDocument> GitPushParser::parse(std::string_view text) const {
  return document_of(parse_git_remote_transfer_records(text, "To "), 1);
}

std::optional<VcsDocument> GitPullParser::parse(std::string_view text) const {
  return document_of(parse_git_pull_records(text), 1);
}

std::optional<VcsDocument> GitCleanParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  for_each_command_line(text, {"git clean", false, true}, [&](std::string_view, std::string_view line) {
    // "D" stands for a file that was removed and "? " for one a dry run would remove, so the two
    // kinds of run can be told apart.
    if (line.starts_with("Removing ")) {
      records.push_back(VcsRecord::text_line(fmt::format("D {}", unicode::trim(line.substr(9)))));
    } else if (line.starts_with("Would remove ")) {
      records.push_back(VcsRecord::text_line(fmt::format("? {}", unicode::trim(line.substr(13)))));
    } else if (!line.starts_with("Dry run complete")) {
      records.push_back(copied(line));
    }
  });
  return document_of(std::move(records), 0);
}

std::optional<VcsDocument> GitSubmoduleParser::parse(std::string_view text) const {
  // The limit holds for the whole output and not for each submodule, as arrows is never set back.
  constexpr std::size_t kArrowLines = 5;
  std::vector<VcsRecord> records;
  std::size_t arrows = 0;
  for_each_command_line(text, {"git submodule", false, true}, [&](std::string_view, std::string_view line) {
    if (line.starts_with("Submodule ")) {
      static constexpr std::string_view kPath = "Submodule path '";
      static constexpr std::string_view kChecked = "': checked out '";
      static constexpr std::string_view kName = "Submodule '";
      if (line.starts_with(kPath)) {
        const std::string_view rest = line.substr(kPath.size());
        // "Submodule path 'lib': checked out '1a2b'" becomes "lib @1a2b". If the middle part is
        // absent, the line goes on to be copied as it is.
        const std::size_t at = rest.find(kChecked);
        if (at != std::string_view::npos) {
          std::string_view commit = rest.substr(at + kChecked.size());
          while (commit.ends_with("'")) commit.remove_suffix(1);
          records.push_back(VcsRecord::text_line(fmt::format("{} @{}", rest.substr(0, at), commit)));
          return;
        }
      }
      if (line.starts_with(kName)) {
        const std::string_view rest = line.substr(kName.size());
        // For "Submodule 'lib' ..." the name runs to the next quote, and what follows it is kept
        // after the name.
        const std::size_t q = rest.find('\'');
        if (q != std::string_view::npos) {
          std::string_view remainder = unicode::trim(rest.substr(q));
          while (remainder.starts_with("'")) remainder.remove_prefix(1);
          records.push_back(VcsRecord::text_line(fmt::format("{} {}", rest.substr(0, q), remainder)));
          return;
        }
      }
      records.push_back(copied(line));
      return;
    }
    if (line.starts_with("<") || line.starts_with(">")) {
      ++arrows;
      if (arrows <= kArrowLines) records.push_back(copied(line));
      // The test for equality writes the marker once, at the sixth arrow line; later ones are
      // counted and dropped.
      if (arrows == kArrowLines + 1) records.push_back(VcsRecord::text_line("<TRUNCATED>"));
      return;
    }
    records.push_back(copied(line));
  });
  return document_of(std::move(records), 1);
}

std::optional<VcsDocument> GitBranchParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  for_each_command_line(text, {"git branch", false, true}, [&](std::string_view, std::string_view line) {
    // The current branch keeps its "* ". The padding that aligns the columns is reduced to one
    // space in both cases.
    if (line.starts_with("* ")) {
      records.push_back(VcsRecord::text_line(fmt::format("* {}", collapse_multi_spaces(unicode::trim(line.substr(2))))));
    } else {
      records.push_back(VcsRecord::text_line(collapse_multi_spaces(line)));
    }
  });
  return document_of(std::move(records), 1);
}

// Takes the lines that belong to the stash itself and leaves the rest to GitStatusParser, since a
// pop or apply prints a full status. The status records are added after the walk, so they follow
// the stash lines whatever the order in the input.
std::optional<VcsDocument> GitStashParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  std::string remainder;
  for_each_command_line(text, {"git stash", true, false}, [&](std::string_view raw, std::string_view line) {
    if (line.starts_with("Saved working directory and index state")) {
      records.push_back(VcsRecord::message(std::string(line)));
    } else if (contains(line, "|") && (contains(line, "+") || contains(line, "-"))) {
      records.push_back(copied(line));
    } else if (is_summary_shape(line)) {
      records.push_back(VcsRecord::text_line(compact_git_summary_line(line)));
    } else {
      // The raw line is kept with its line end, because the status parser has to see the headings
      // and the rows under them in their own lines.
      remainder += raw;
      remainder.push_back('\n');
    }
  });
  if (auto status = GitStatusParser{}.parse(remainder)) {
    for (VcsRecord& r : status->records) records.push_back(std::move(r));
  }
  return document_of(std::move(records), 1);
}

}  // namespace plovarine::plugins::vcs_git_plugin

// ---------------------------------------------------------------- history editing

namespace plovarine::plugins::vcs_git_plugin {

namespace {

// What becomes of a line that no rule took. Copy and CopyAsBlame render alike; they differ in the
// kind stored in the record.
enum class Otherwise { Copy, Drop, CopyAsBlame };

// The settings a history command passes to edit_records. conflicts is looked at only when errors
// is set, so setting it alone has no effect. Like LineRule, this is filled in by position.
struct EditRule {
  LineRule lines;
  bool errors = false;     // "fatal:" and "error:" lines normalised
  bool conflicts = false;  // and "CONFLICT" lines too
  bool transfer_noise = false;
  Otherwise otherwise = Otherwise::Copy;
};

// Runs the shared line rule, then `fn(line, records)`, which returns true
// when it took the line; an untaken line gets the parser's default.
template <class F>
std::vector<VcsRecord> edit_records(std::string_view text, const EditRule& rule, F&& fn) {
  std::vector<VcsRecord> records;
  // The order is fixed: echo and advice, then progress, then errors, then the parser's own rules,
  // then the default. As errors are taken before the rules run, a parser that drops unknown lines
  // still reports them.
  for_each_command_line(text, rule.lines, [&](std::string_view, std::string_view line) {
    if (rule.transfer_noise && is_git_transfer_noise(line)) return;
    if (rule.errors && (line.starts_with("fatal:") || line.starts_with("error:") ||
                        (rule.conflicts && line.starts_with("CONFLICT")))) {
      records.push_back(VcsRecord::text_line(normalize_error_line(line)));
      return;
    }
    if (fn(line, records)) return;
    switch (rule.otherwise) {
      case Otherwise::Copy:
        records.push_back(copied(line));
        break;
      case Otherwise::CopyAsBlame:
        records.push_back(VcsRecord::blame_line(std::string(line)));
        break;
      case Otherwise::Drop:
        break;
    }
  });
  return records;
}

// Has the shape edit_records asks of a rule, so merge passes it directly and cherry-pick calls it
// last. It returns false without touching the records when the line is of another kind.
bool auto_merging(std::string_view line, std::vector<VcsRecord>& records) {
  if (!line.starts_with("Auto-merging ")) return false;
  records.push_back(VcsRecord::text_line(fmt::format("Auto-merging {}", unicode::trim(line.substr(13)))));
  return true;
}

// The text after the first `marker` up to its next occurrence or the end.
std::optional<std::string_view> after_marker(std::string_view line, std::string_view marker) {
  const std::size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(at + marker.size());
  return rest.substr(0, rest.find(marker));
}

// Blank text has no words, and reading the front of an empty list would be undefined.
std::optional<std::string_view> first_word(std::string_view text) {
  const auto words = split_words(text);
  if (words.empty()) return std::nullopt;
  return words.front();
}

// Shared by switch and checkout. An existing branch gives "BR:main" and a new one "BR:*topic", so
// the star tells the reader it was just created.
bool switch_rules(std::string_view line, std::vector<VcsRecord>& records) {
  auto name_of = [](std::string_view rest) {
    if (rest.ends_with("'")) rest.remove_suffix(1);
    return rest;
  };
  static constexpr std::string_view kExisting = "Switched to branch '";
  static constexpr std::string_view kNew = "Switched to a new branch '";
  static constexpr std::string_view kPrevious = "Previous HEAD position was ";
  if (line.starts_with(kExisting)) {
    records.push_back(VcsRecord::branch(std::string(name_of(line.substr(kExisting.size())))));
  } else if (line.starts_with(kNew)) {
    records.push_back(VcsRecord::branch(fmt::format("*{}", name_of(line.substr(kNew.size())))));
  } else if (line.starts_with(kPrevious)) {
    const std::string_view rest = line.substr(kPrevious.size());
    // This is a text record, which renders as stored, so "BR:" is written out here. "Previous HEAD
    // position was 1a2b3c4 add x" becomes "BR:prev@1a2b3c4".
    records.push_back(VcsRecord::text_line(fmt::format("BR:prev@{}", rest.substr(0, rest.find(' ')))));
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Reads the first number in the line as the revisions left and the one after "roughly " as the
// steps. "Bisecting: 5 revisions left to test after this (roughly 3 steps)" becomes "Bisecting: 5
// left (~3)".
std::string compact_bisecting_line(std::string_view line) {
  const core::utils::log::Span span("compact_bisecting_line");
  std::string_view rest = line;
  if (rest.starts_with("Bisecting: ")) rest.remove_prefix(11);
  std::optional<std::uint64_t> remaining;
  for (const std::string_view word : split_words(rest)) {
    // A word that is no number sets remaining back to nullopt, so after the loop it holds a value
    // only if one was found.
    if ((remaining = parse_git_count_u64(word))) break;
  }
  std::optional<std::uint64_t> steps;
  if (const auto roughly = after_marker(rest, "roughly ")) {
    if (const auto word = first_word(*roughly)) steps = parse_git_count_u64(*word);
  }
  // Asks whether both numbers are present, not whether they differ from zero, so a last step with
  // 0 left is shortened too. If one is missing, the line is kept in full.
  if (remaining && steps) return fmt::format("Bisecting: {} left (~{})", *remaining, *steps);
  return std::string(line);
}

std::optional<VcsDocument> GitMergeParser::parse(std::string_view text) const {
  // Conflicts and errors are rewritten, and lines unknown to auto_merging are copied, so the
  // outcome of the merge stays visible.
  return document_of(edit_records(text, {{"git merge", false, true}, true, true}, auto_merging), 1);
}

std::optional<VcsDocument> GitRebaseParser::parse(std::string_view text) const {
  return document_of(edit_records(text, {{"git rebase", false, true}, true, true},
                                  [](std::string_view line, std::vector<VcsRecord>& records) {
                                    // Returning true without adding a record drops the line. The
                                    // summary that compress_rebase_interactive writes starts with
                                    // "[" and therefore passes.
                                    if (line.starts_with("#")) return true;
                                    if (line.starts_with("Applying: ")) {
                                      records.push_back(VcsRecord::text_line(
                                          fmt::format("AP:{}", unicode::trim(line.substr(10)))));
                                      return true;
                                    }
                                    // The fixed text leaves out which ref was updated; success is
                                    // all that is reported.
                                    if (line.starts_with("Successfully rebased")) {
                                      records.push_back(VcsRecord::text_line("OK:rebase"));
                                      return true;
                                    }
                                    return false;
                                  }),
                     1);
}

// Works the other way round from its neighbours: a line is dropped unless a rule keeps it. If
// nothing at all is kept, the empty list makes process_parser return the input.
std::optional<VcsDocument> GitCherryPickParser::parse(std::string_view text) const {
  bool anchor_kept = false;
  static constexpr std::array<std::string_view, 4> kKept{"Finished one cherry-pick", "The previous cherry-pick",
                                                         "After resolving", "On branch"};
  auto rules = [&](std::string_view line, std::vector<VcsRecord>& records) {
    const bool anchor = line.starts_with("From ") || line.starts_with("To ");
    // Kept are the first "From" or "To" line, ref updates, lines like "[main 1a2b] add x" and
    // those with one of four known openings.
    const bool keep = (anchor && !anchor_kept) || (contains(line, "..") && contains(line, " -> ")) ||
                      (line.starts_with("[") && contains(line, "] ")) ||
                      std::any_of(kKept.begin(), kKept.end(), [&](std::string_view k) { return line.starts_with(k); });
    // Set after keep has been worked out; done earlier, the first anchor would rule itself out.
    if (anchor) anchor_kept = true;
    if (keep) {
      records.push_back(copied(line));
      return true;
    }
    return auto_merging(line, records);
  };
  return document_of(
      edit_records(text, {{"git cherry-pick", false, true}, true, true, true, Otherwise::Drop}, rules), 1);
}

std::optional<VcsDocument> GitRevertParser::parse(std::string_view text) const {
  std::optional<std::string> parent;
  // Searched over the whole text beforehand, because the parent may be named on a line after the
  // one it is written into. If several are named, the last one counts.
  for_each_line(text, [&](std::string_view line) {
    if (const auto named = after_marker(line, "with parent ")) {
      if (const auto word = first_word(*named)) parent = std::string(*word);
    }
  });
  std::optional<std::string> date;
  auto rules = [&](std::string_view line, std::vector<VcsRecord>& records) {
    static constexpr std::string_view kReverting = "Reverting commit ";
    static constexpr std::string_view kOriginally = "which was originally committed on ";
    static constexpr std::string_view kReverted = "Reverted commit ";
    if (line.starts_with(kReverting)) {
      std::string_view rest = line.substr(kReverting.size());
      while (rest.ends_with(":")) rest.remove_suffix(1);
      records.push_back(VcsRecord::text_line(fmt::format("Reverting commit {}", unicode::trim(rest))));
      return true;
    }
    // These sentences repeat what the lines with the commit ids say, so they are taken and not
    // written.
    if (line.starts_with("This reverts commit ") || line.starts_with("This reverts the commit ") ||
        line.starts_with("Automatic revert of commit")) {
      return true;
    }
    if (line.starts_with(kOriginally)) {
      std::string d(unicode::trim(line.substr(kOriginally.size())));
      // The date loses its dashes and waits for the "Reverted commit" line, which must come later
      // in the text to receive it.
      d.erase(std::remove(d.begin(), d.end(), '-'), d.end());
      date = std::move(d);
      return true;
    }
    if (line.starts_with(kReverted)) {
      std::string_view id = line.substr(kReverted.size());
      while (id.ends_with(".")) id.remove_suffix(1);
      std::string out = fmt::format("Reverted commit {}", unicode::trim(id));
      // The four outcomes are no bracket, "(was D)", "(parent P)" and "(was D; parent P)",
      // depending on which of the two is known.
      if (date) {
        out += fmt::format(" (was {}", *date);
        if (parent) out += fmt::format("; parent {}", *parent);
        out += ")";
      } else if (parent) {
        out += fmt::format(" (parent {})", *parent);
      }
      records.push_back(VcsRecord::text_line(std::move(out)));
      // Both are used up, so that a second reverted commit does not show the date or parent of the
      // first.
      date.reset();
      parent.reset();
      return true;
    }
    if (is_summary_shape(line)) {
      records.push_back(VcsRecord::text_line(compact_git_summary_line(line)));
      return true;
    }
    if (is_stat_shape(line)) {
      records.push_back(VcsRecord::text_line(compact_diff_stat_line(line)));
      return true;
    }
    return false;
  };
  return document_of(edit_records(text, {{"git revert", false, true}, true, false}, rules), 1);
}

std::optional<VcsDocument> GitBisectParser::parse(std::string_view text) const {
  auto rules = [](std::string_view line, std::vector<VcsRecord>& records) {
    if (!line.starts_with("Bisecting: ") && !line.starts_with("We are now on branch ")) return false;
    // From "We are now on branch 'main'" this yields "main'", and the closing quote is cut off
    // below to give "BR:main". Should more text follow the quote, the line goes to
    // compact_bisecting_line, which leaves it as it is unless it finds both numbers.
    if (const auto name = after_marker(line, "branch '")) {
      if (!name->empty() && name->ends_with("'")) {
        records.push_back(VcsRecord::branch(std::string(name->substr(0, name->size() - 1))));
        return true;
      }
    }
    records.push_back(VcsRecord::text_line(compact_bisecting_line(line)));
    return true;
  };
  return document_of(edit_records(text, {{"git bisect", false, true}}, rules), 1);
}

std::optional<VcsDocument> GitResetParser::parse(std::string_view text) const {
  auto rules = [](std::string_view line, std::vector<VcsRecord>& records) {
    // The heading adds nothing once the files under it are listed, so it is dropped.
    if (line.starts_with("Unstaged changes after reset:")) return true;
    if (line.starts_with("Commit '")) {
      const std::string_view rest = line.substr(8);
      // The text up to the closing quote becomes a change record, which is rendered as "CH:" and
      // at most ten bytes of the id.
      records.push_back(VcsRecord::change(std::string(rest.substr(0, rest.find('\'')))));
      return true;
    }
    if (auto pair = parse_simple_status_path(line)) {
      // file_status takes the path first and the code second, the reverse of the rendered order;
      // both are strings, so a swap would still compile.
      records.push_back(VcsRecord::file_status(std::move(pair->path), std::move(pair->code)));
      return true;
    }
    return false;
  };
  return document_of(edit_records(text, {{"git reset", true, false}, false, false, false, Otherwise::CopyAsBlame}, rules),
                     1);
}

// Two known sentences are shortened to "Restored:" or "Discarded:" and the path. Errors are not
// rewritten here; like other lines they are copied as they stand.
std::optional<VcsDocument> GitRestoreParser::parse(std::string_view text) const {
  auto rules = [](std::string_view line, std::vector<VcsRecord>& records) {
    if (line.starts_with("Restored path:")) {
      records.push_back(VcsRecord::text_line(fmt::format("Restored: {}", unicode::trim(line.substr(14)))));
      return true;
    }
    if (line.starts_with("Discarded changes in")) {
      records.push_back(VcsRecord::text_line(fmt::format("Discarded: {}", unicode::trim(line.substr(20)))));
      return true;
    }
    return false;
  };
  return document_of(
      edit_records(text, {{"git restore", true, false}, false, false, false, Otherwise::CopyAsBlame}, rules), 0);
}

std::optional<VcsDocument> GitSwitchParser::parse(std::string_view text) const {
  // The advice lines stay in for switch, while checkout below drops them; otherwise both use the
  // same rules and copy what those do not take.
  return document_of(edit_records(text, {{"git switch", false, false}}, switch_rules), 0);
}

std::optional<VcsDocument> GitCheckoutParser::parse(std::string_view text) const {
  return document_of(edit_records(text, {{"git checkout", false, true}}, switch_rules), 0);
}

}  // namespace plovarine::plugins::vcs_git_plugin
