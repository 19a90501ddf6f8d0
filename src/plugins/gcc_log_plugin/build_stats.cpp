// Counts of a build slice (errors, undefined references, notes, warnings by
// signature), the fold of a warning that repeats more than three times, the
// closing "[SUMMARY]" line, the tests for diagnostic headers and for the
// source excerpts that follow them, and the reach of a compiler's run of
// diagnostics.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "core/utils/byte_scan.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/gcc_log_plugin/diagnostics_run.hpp"
#include "plugins/gcc_log_plugin/methods.hpp"

namespace plovarine::plugins::gcc_log_plugin {

namespace {

using core::utils::regex::Regex;

// Warnings shown before the rest of their kind are folded away.
constexpr std::size_t kShownWarnings = 3;

const Regex& header_re() {
  static const Regex re{R"(^\s*(?:[^\s:]+:\d+:\d+:|\d+:\d+:)?\s*(?:fatal error|error|warning|note):|^\s*-->)"};
  return re;
}

const Regex& context_re() {
  static const Regex re{R"(^\s*(?:\d+\s+\|.*|\|.*)$)"};
  return re;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

enum class Verdict { no, yes, unknown };

// The context pattern read by hand on one ASCII line: leading blanks, then
// "|", or digits, blanks and "|". Unknown where a non-ASCII character stands
// where the pattern's Unicode classes decide, or the text spans lines.
Verdict plain_context_line(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size() && is_ascii_space(line[pos])) ++pos;
  if (pos < line.size() && static_cast<unsigned char>(line[pos]) >= 0x80) return Verdict::unknown;
  const std::size_t digits = pos;
  while (pos < line.size() && is_ascii_digit(line[pos])) ++pos;
  if (pos > digits) {
    const std::size_t blanks = pos;
    while (pos < line.size() && is_ascii_space(line[pos])) ++pos;
    if (pos < line.size() && static_cast<unsigned char>(line[pos]) >= 0x80) return Verdict::unknown;
    if (pos == blanks) return Verdict::no;
  }
  if (pos >= line.size() || line[pos] != '|') return Verdict::no;
  return line.find('\n', pos) == std::string_view::npos ? Verdict::yes : Verdict::unknown;
}

// The length of "fatal error", "error", "warning" or "note" and ":" at
// `pos`, 0 where none stands there.
std::size_t level_at(std::string_view line, std::size_t pos) {
  static constexpr std::string_view kLevels[] = {"fatal error:", "error:", "warning:", "note:"};
  const std::string_view rest = line.substr(pos);
  for (const std::string_view level : kLevels) {
    if (rest.starts_with(level)) return level.size();
  }
  return 0;
}

// The header pattern read by hand (unknown where a non-ASCII character lies
// among the bytes read, where the pattern's Unicode classes would decide):
// blanks, an optional "place:line:col:" or "line:col:", blanks, a level and
// ":"; or blanks and "-->". Each optional part is tried with and without.
Verdict plain_header_line(std::string_view line) {
  const std::size_t n = line.size();
  std::size_t reach = 0;  // bytes read: [0, reach)
  auto read_to = [&](std::size_t end) { reach = std::max(reach, std::min(end, n)); };
  std::size_t pos = 0;
  while (pos < n && is_ascii_space(line[pos])) ++pos;
  read_to(pos + 1);
  const std::size_t lead = pos;
  // Where a level was found, the match ends after it: bytes read beyond do
  // not decide it.
  std::size_t match_end = 0;
  auto blanks_then_level = [&](std::size_t at) {
    while (at < n && is_ascii_space(line[at])) ++at;
    read_to(at + 12);  // the longest level, "fatal error:"
    const std::size_t level = level_at(line, at);
    if (level > 0) match_end = at + level;
    return level > 0;
  };
  // ":" digits ":" digits ":" from `at`; the position after it, or npos.
  auto numbers = [&](std::size_t at) -> std::size_t {
    for (int k = 0; k < 2; ++k) {
      read_to(at + 1);
      if (at >= n || line[at] != ':') return std::string_view::npos;
      const std::size_t start = ++at;
      while (at < n && is_ascii_digit(line[at])) ++at;
      read_to(at + 1);
      if (at == start) return std::string_view::npos;
    }
    return at < n && line[at] == ':' ? at + 1 : std::string_view::npos;
  };
  const Verdict found = [&] {
    // A place: a run of characters other than blanks and ":".
    std::size_t place_end = lead;
    while (place_end < n && !is_ascii_space(line[place_end]) && line[place_end] != ':') ++place_end;
    read_to(place_end + 1);
    if (place_end > lead) {
      const std::size_t after = numbers(place_end);
      if (after != std::string_view::npos && blanks_then_level(after)) return Verdict::yes;
    }
    std::size_t digits_end = lead;
    while (digits_end < n && is_ascii_digit(line[digits_end])) ++digits_end;
    read_to(digits_end + 1);
    if (digits_end > lead) {
      // "line:col:" is one ":" digits ":" short of the place form.
      std::size_t at = digits_end;
      if (at < n && line[at] == ':') {
        const std::size_t start = ++at;
        while (at < n && is_ascii_digit(line[at])) ++at;
        read_to(at + 1);
        if (at > start && at < n && line[at] == ':' && blanks_then_level(at + 1)) return Verdict::yes;
      }
    }
    if (blanks_then_level(lead)) return Verdict::yes;
    return line.substr(lead).starts_with("-->") ? Verdict::yes : Verdict::no;
  }();
  // A match read over ASCII bytes alone is the pattern's match too; where
  // none was found, every byte read must be ASCII for the answer to hold.
  if (found == Verdict::yes && match_end > 0) reach = match_end;
  return core::utils::unicode::is_ascii(line.substr(0, reach)) ? found : Verdict::unknown;
}

}  // namespace

namespace {

// The two parts of a warning's signature: its "[-W...]" flag (or
// "[unknown]") and its message.
struct SignatureParts {
  std::string_view flag;
  std::string_view message;
};

constexpr std::string_view kWarning = "warning:";

// The parts from the places of the line's first two "warning:" (`next`
// npos where there is only one).
SignatureParts warning_signature_parts_at(std::string_view line, std::size_t first, std::size_t next) {
  std::string_view part = line.substr(first + kWarning.size());
  const std::size_t part_size = next == std::string_view::npos ? next : next - first - kWarning.size();
  part = core::utils::unicode::trim(part.substr(0, part_size));

  std::string_view flag = "[unknown]";
  const std::size_t open = line.find("[-W");
  if (open != std::string_view::npos) {
    const std::size_t close = line.find(']', open);
    if (close != std::string_view::npos) flag = line.substr(open, close - open + 1);
  }
  // The line's first "[-W" is the part's first too where it starts inside
  // the part (it holds no blank, so it ends inside it as well), and the part
  // has none where it starts past the part's end (cut at the part's size);
  // one before the part leaves the part to be searched.
  const auto part_at = static_cast<std::size_t>(part.data() - line.data());
  const std::size_t cut = open == std::string_view::npos ? open : open >= part_at ? open - part_at : part.find("[-W");
  return SignatureParts{flag, core::utils::unicode::trim(part.substr(0, cut))};
}

std::optional<SignatureParts> warning_signature_parts(std::string_view line) {
  const std::size_t first = line.find(kWarning);
  if (first == std::string_view::npos) return std::nullopt;
  return warning_signature_parts_at(line, first, line.find(kWarning, first + kWarning.size()));
}

std::string joined_signature(std::string_view flag, std::string_view message) {
  std::string signature;
  signature.reserve(flag.size() + 1 + message.size());
  signature += flag;
  signature += ' ';
  signature += message;
  return signature;
}

// Groups looked through one by one before an index pays.
constexpr std::size_t kIndexedGroups = 8;

}  // namespace

std::optional<std::string> gcc_warning_signature(std::string_view line) {
  const auto parts = warning_signature_parts(line);
  if (!parts) return std::nullopt;
  return joined_signature(parts->flag, parts->message);
}

namespace {

// Which of "error:", "warning:" and "note:" a line holds, from its ":"s;
// where given, `facts` also takes the places of the first two "warning:"
// (a ":" after "warning" is exactly where one ends).
unsigned colon_markers(std::string_view line, LineFacts* facts = nullptr) {
  unsigned found = 0;
  using namespace std::string_view_literals;
  // A line holds a few ":"s: found inline, without a library call for each.
  namespace byte_scan = core::utils::byte_scan;
  for (std::size_t colon = byte_scan::find(line, ':', 0); colon != std::string_view::npos;
       colon = byte_scan::find(line, ':', colon + 1)) {
    if (colon == 0) continue;
    if (facts != nullptr && line.size() - colon >= 6 && line[colon + 2] == '*' &&
        line.substr(colon, 6) == ": *** ") {
      facts->make_stars = true;
    }
    // The word's last letter tells which one it can be.
    const std::string_view before = line.substr(0, colon);
    switch (before.back()) {
      case 'r': if (before.ends_with("error"sv)) found |= kErrorMarker; break;
      case 'g':
        if (before.ends_with("warning"sv)) {
          found |= kWarningMarker;
          if (facts != nullptr) {
            const std::size_t at = colon - ("warning"sv).size();
            if (facts->warning_at == std::string_view::npos) {
              facts->warning_at = at;
            } else if (facts->next_warning_at == std::string_view::npos) {
              facts->next_warning_at = at;
            }
          }
        }
        break;
      case 'e': if (before.ends_with("note"sv)) found |= kNoteMarker; break;
      default: break;
    }
  }
  return found;
}

}  // namespace

bool holds_diagnostic_marker(std::string_view line) { return colon_markers(line) != 0; }

namespace {

bool is_ascii_blank(char c) { return c == ' ' || c == '\t'; }

// The level word at the start of `rest` ("fatal error", "error",
// "warning", "note"), followed by ":" and a blank or the end. Told apart
// by the first letter, compared in place.
RecordLevel level_word(std::string_view rest) {
  const auto is = [rest](std::string_view word) {
    if (rest.size() < word.size()) return false;
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (rest[k] != word[k]) return false;
    }
    return rest.size() == word.size() || is_ascii_blank(rest[word.size()]);
  };
  switch (rest.empty() ? '\0' : rest[0]) {
    case 'e': return is("error:") ? RecordLevel::error : RecordLevel::none;
    case 'w': return is("warning:") ? RecordLevel::warning : RecordLevel::none;
    case 'n': return is("note:") ? RecordLevel::note : RecordLevel::none;
    case 'f': return is("fatal error:") ? RecordLevel::error : RecordLevel::none;
    default: return RecordLevel::none;
  }
}

}  // namespace

std::size_t bracket_prefix_size(std::string_view line) {
  // Only "[" or "#" ("##[error]") opens one: most lines are settled by
  // their first byte.
  if (line.empty() || (line[0] != '[' && line[0] != '#')) return 0;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return 0;
  if (line.starts_with('[')) return close + 1;
  const std::string_view prefix = line.substr(0, close);
  if (prefix.find('[') == std::string_view::npos || prefix.find(' ') != std::string_view::npos ||
      prefix.find('\t') != std::string_view::npos) {
    return 0;
  }
  return close + 1;
}

std::string_view after_bracket_prefix(std::string_view line) {
  std::size_t pos = bracket_prefix_size(line);
  if (pos == 0) return line;
  while (pos < line.size() && is_ascii_blank(line[pos])) ++pos;
  return line.substr(pos);
}

namespace {

// Whether one of the eight bytes of `word` is `c`.
bool word_holds(std::uint64_t word, char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
  return ((x - kOnes) & ~x & kHigh) != 0;
}

// The first ":", blank or tab at or after `pos` (the end where none is):
// eight bytes a step past a file's name, then byte by byte.
std::size_t word_end(std::string_view s, std::size_t pos) {
  for (std::uint64_t w; pos + 8 <= s.size(); pos += 8) {
    std::memcpy(&w, s.data() + pos, 8);
    if (word_holds(w, ':') || word_holds(w, ' ') || word_holds(w, '\t')) break;
  }
  while (pos < s.size() && s[pos] != ':' && !is_ascii_blank(s[pos])) ++pos;
  return pos;
}

// Where a record's text starts after its place: "file:line:", or
// "file:line:col:" (`placed` set), or "program: ", and the blanks after
// it; npos where `s` opens with none of these.
std::size_t after_record_place(std::string_view s, bool& placed) {
  // A file or a program: a word up to its ":" (a drive's "X:" inside it).
  std::size_t pos = s.size() >= 2 && s[1] == ':' && ((s[0] | 0x20) >= 'a' && (s[0] | 0x20) <= 'z') ? 2 : 0;
  const std::size_t start = pos;
  pos = word_end(s, pos);
  if (pos == start || pos >= s.size() || s[pos] != ':') return std::string_view::npos;
  ++pos;
  const auto digits = [&] {
    const std::size_t from = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    return pos > from;
  };
  placed = digits();
  if (placed) {
    if (pos >= s.size() || s[pos] != ':') return std::string_view::npos;
    ++pos;
    if (digits()) {
      if (pos >= s.size() || s[pos] != ':') return std::string_view::npos;
      ++pos;
    }
  } else if (pos >= s.size() || s[pos] != ' ') {
    return std::string_view::npos;
  }
  while (pos < s.size() && is_ascii_blank(s[pos])) ++pos;
  return pos;
}

RecordLevel record_level_at(std::string_view s) {
  // A level with nothing before it ("note: ...", "error: ...") is no
  // compiler's record: it names neither a place nor a program, and other
  // tools print such lines (a Rust panic's notes, kubectl's and git's
  // errors).
  bool placed = false;
  const std::size_t text = after_record_place(s, placed);
  return text == std::string_view::npos ? RecordLevel::none : level_word(s.substr(text));
}

}  // namespace

RecordLevel record_level(std::string_view line) {
  const std::string_view s = after_bracket_prefix(line);
  const RecordLevel level = record_level_at(s);
  if (level != RecordLevel::none || s.empty() || !(s[0] >= '0' && s[0] <= '9')) return level;
  // A time or date stamp not yet converted ("10:00:01 a.c:3:5: error: ..."):
  // the record follows it.
  const std::size_t blank = s.find_first_of(" 	");
  if (blank == std::string_view::npos) return level;
  return record_level_at(after_bracket_prefix(core::utils::unicode::trim_start(s.substr(blank))));
}

bool opens_cmake_error(std::string_view line) {
  if (line.empty()) return false;
  if (line[0] == 'C') return line.starts_with("CMake Error");
  return (line[0] == '[' || line[0] == '#') && after_bracket_prefix(line).starts_with("CMake Error");
}

LineFacts read_line_facts(std::string_view line) {
  LineFacts facts;
  facts.markers = colon_markers(line, &facts);
  // "f" is rarer in build lines than any other byte of the phrase.
  facts.undefined_reference = contains_at(line, "undefined reference", 4);
  return facts;
}

void BuildStats::clear() {
  warning_lines.clear();
  signature_of_line.clear();
  error_count = 0;
  make_failure_count = 0;
  note_count = 0;
  undefined_ref_count = 0;
  grouped = true;
  bare_line_ = {};
  // A fresh index: clearing one would walk every bucket it ever grew.
  if (!index_.empty()) std::unordered_map<std::string, std::size_t>().swap(index_);
}

void BuildStats::group_for(std::string_view text) {
  // A fold needs more than kShownWarnings lines, and so at least as many
  // line breaks.
  std::size_t breaks = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos && breaks < kShownWarnings;
       at = text.find('\n', at + 1)) {
    ++breaks;
  }
  grouped = breaks >= kShownWarnings;
}

namespace {

// cargo's closing lines ("warning: `shop` (lib) generated 6 warnings",
// "error: could not compile `shop` (bin \"shop\") due to 2 previous errors")
// state the counts of the diagnostics above them: they are no diagnostic.
bool is_cargo_closing_count(std::string_view line) {
  if (line.starts_with("warning: `")) return contains(line, "` (") && contains(line, ") generated ");
  return line.starts_with("error: could not compile `");
}

}  // namespace

void BuildStats::classify(std::string_view line, std::size_t index) { classify(line, index, read_line_facts(line)); }

bool is_place_line(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && is_ascii_blank(line[at])) ++at;
  return line.substr(at).starts_with("--> ");
}

bool is_record_placed_below(std::string_view line, std::string_view next_line) {
  return level_word(after_bracket_prefix(line)) != RecordLevel::none && is_place_line(next_line);
}

[[gnu::always_inline]] inline void BuildStats::count(std::string_view line, std::size_t index, const LineFacts& facts,
                                                     RecordLevel level) {
  if (level == RecordLevel::error) {
    ++error_count;
  } else if (level == RecordLevel::warning) {
    std::size_t group = 0;
    if (grouped) {
      const auto parts = facts.warning_at != std::string_view::npos
                             ? warning_signature_parts_at(line, facts.warning_at, facts.next_warning_at)
                             : *warning_signature_parts(line);
      group = add_group(parts.flag, parts.message);
    } else if (warning_lines.empty()) {
      warning_lines.push_back({});
    }
    signature_of_line.push_back({index, group, warning_lines[group].count++});
  } else if (level == RecordLevel::note) {
    ++note_count;
  }
}

void BuildStats::classify(std::string_view line, std::size_t index, const LineFacts& facts) {
  if (!bare_line_.empty()) [[unlikely]] {
    const std::string_view bare = bare_line_;
    bare_line_ = {};
    if (is_place_line(line)) count(bare, bare_index_, read_line_facts(bare), bare_level_);
  }
  // The linker's "file:(section+offset): undefined reference to `name'",
  // not the words in prose.
  if (facts.undefined_reference && contains(line, ": undefined reference to ")) {
    ++undefined_ref_count;
    return;
  }
  // Only a tool's own record counts: a diagnostic states its level in its
  // own place, and make and CMake fail in their own words. make's "***"
  // lines end in an error code, or in a stop that names none but fails the
  // build as surely ("make: *** No rule to make target 'x'.  Stop."). The
  // same words anywhere else (a grep hit, a document, another tool's
  // closing line) count for nothing.
  const RecordLevel level = facts.markers == 0        ? RecordLevel::none
                            : facts.known_level != 0 ? static_cast<RecordLevel>(facts.known_level - 1)
                                                     : record_level(line);
  // make's ": *** " was seen among the line's ":"s, and CMake's error opens
  // the line: most lines are settled without a further search.
  const bool make_failure = facts.make_stars && (line.ends_with("Stop.") || contains(line, " Error "));
  const bool cmake_lead = !line.empty() && (line[0] == 'C' || line[0] == '[' || line[0] == '#');
  if ((level == RecordLevel::error || level == RecordLevel::warning) && is_cargo_closing_count(line)) return;
  if (level == RecordLevel::none && facts.markers != 0) {
    if (const RecordLevel bare = level_word(after_bracket_prefix(line)); bare != RecordLevel::none) {
      bare_line_ = line;
      bare_index_ = index;
      bare_level_ = bare;
      return;
    }
  }
  if (make_failure || (cmake_lead && opens_cmake_error(line))) {
    ++error_count;
    if (level != RecordLevel::error && make_failure) ++make_failure_count;
    return;
  }
  count(line, index, facts, level);
}


namespace {

bool same_signature(const WarningGroup& group, std::string_view flag, std::string_view message) {
  return group.flag == flag && group.message == message;
}

// Whether `signature` is "flag message" of `group`. A flag ends at its only
// "]", so the two parts of a signature are never read otherwise.
bool is_signature_of(const WarningGroup& group, std::string_view signature) {
  return signature.size() == group.flag.size() + 1 + group.message.size() && signature.starts_with(group.flag) &&
         signature[group.flag.size()] == ' ' && signature.ends_with(group.message);
}

}  // namespace

std::size_t BuildStats::add_group(std::string_view flag, std::string_view message) {
  if (warning_lines.size() < kIndexedGroups) {
    for (std::size_t g = 0; g < warning_lines.size(); ++g) {
      if (same_signature(warning_lines[g], flag, message)) return g;
    }
    warning_lines.push_back({flag, message, 0});
    if (warning_lines.size() == kIndexedGroups) {
      for (std::size_t g = 0; g < warning_lines.size(); ++g) {
        index_.emplace(joined_signature(warning_lines[g].flag, warning_lines[g].message), g);
      }
    }
    return warning_lines.size() - 1;
  }
  const auto [it, fresh] = index_.try_emplace(joined_signature(flag, message), warning_lines.size());
  if (fresh) warning_lines.push_back({flag, message, 0});
  return it->second;
}

std::size_t BuildStats::group_of(std::string_view signature) const {
  if (warning_lines.size() < kIndexedGroups) {
    for (std::size_t g = 0; g < warning_lines.size(); ++g) {
      if (is_signature_of(warning_lines[g], signature)) return g;
    }
    return kNoGroup;
  }
  const auto found = index_.find(std::string(signature));
  return found == index_.end() ? kNoGroup : found->second;
}

bool BuildStats::should_fold_warning(std::size_t index, const std::string& signature) const {
  const std::size_t group = group_of(signature);
  return group != kNoGroup && should_fold_line(index, group);
}

bool BuildStats::should_fold_line(std::size_t index, std::size_t group) const {
  // Lines are ascending: a binary search keeps thousands of repeats cheap.
  const auto at = std::lower_bound(signature_of_line.begin(), signature_of_line.end(), index,
                                   [](const WarningLine& w, std::size_t i) { return w.line < i; });
  return at != signature_of_line.end() && at->line == index && at->group == group && folds(*at);
}

bool BuildStats::folds(const WarningLine& line) const {
  return warning_lines[line.group].count > kShownWarnings && line.ordinal >= kShownWarnings;
}

std::optional<std::string> BuildStats::generate_fold_summary(const std::string& signature) const {
  const std::size_t group = group_of(signature);
  if (group == kNoGroup) return std::nullopt;
  return fold_summary(group);
}

std::optional<std::string> BuildStats::fold_summary(std::size_t group) const {
  const WarningGroup& found = warning_lines[group];
  if (found.count <= kShownWarnings) return std::nullopt;
  const std::size_t n = found.count;
  return fmt::format("[WARNING] Same warning {} {} repeated {} times (first {} shown, {} suppressed)", found.flag,
                     found.message, n, kShownWarnings, n - kShownWarnings);
}

bool BuildStats::has_issues() const { return error_count > 0 || !warning_lines.empty() || undefined_ref_count > 0; }

std::optional<std::string> BuildStats::generate_summary() const {
  std::string out;
  if (!append_summary(out)) return std::nullopt;
  return out;
}

bool BuildStats::append_summary(std::string& out) const {
  if (!has_issues()) return false;
  // Written into a buffer of the line's largest size, then appended once.
  constexpr std::string_view kLead = "\n[SUMMARY] ";
  char line[kLead.size() + 3 * (20 + 12)];
  char* p = line;
  const auto put = [&p](std::string_view piece) {
    std::memcpy(p, piece.data(), piece.size());
    p += piece.size();
  };
  put(kLead);
  auto part = [&](std::uint64_t count, std::string_view word) {
    if (count == 0) return;
    if (p != line + kLead.size()) put(", ");
    p = std::to_chars(p, p + 20, count).ptr;
    *p++ = ' ';
    put(word);
  };
  std::uint64_t warnings = 0;
  for (const WarningGroup& group : warning_lines) warnings += group.count;
  // make's failed step restates the errors of its recipe: it counts only
  // where no error of the build's own tools stands above it, so that the
  // build still never reads as passing.
  const std::uint64_t errors = error_count + undefined_ref_count;
  part(errors > make_failure_count ? errors - make_failure_count : errors, "errors");
  part(warnings, "warnings");
  part(note_count, "notes");
  out.append(line, static_cast<std::size_t>(p - line));
  return true;
}

bool is_gcc_diagnostic_header_line(std::string_view line) {
  return is_gcc_diagnostic_header_line(line, LineFacts{colon_markers(line), false});
}

bool is_gcc_diagnostic_header_line(std::string_view line, const LineFacts& facts) {
  // Every marker ends with ":"; the other form holds "-->".
  // ">" is the rare byte of "-->".
  if (!(facts.markers != 0 || contains_at(line, "-->", 2))) return false;
  const Verdict plain = plain_header_line(line);
  return plain == Verdict::unknown ? header_re().is_match(line) : plain == Verdict::yes;
}

bool is_gcc_diagnostic_context_line(std::string_view line) {
  // The hand reading settles most lines at their first visible byte; the
  // pattern, where it must decide, needs a "|".
  const Verdict plain = plain_context_line(line);
  if (plain != Verdict::unknown) return plain == Verdict::yes;
  return line.find('|') != std::string_view::npos && context_re().is_match(line);
}

namespace {

// A caret line as clang writes it under a source excerpt: blanks, and the
// "^" and "~" that mark the place.
bool is_caret_line(std::string_view line) {
  bool marked = false;
  for (const char c : line) {
    if (c == '^' || c == '~') {
      marked = true;
    } else if (!is_ascii_blank(c)) {
      return false;
    }
  }
  return marked;
}

// clang's closing count: "7 errors generated.", "1 warning generated.",
// "2 warnings and 1 error generated.".
bool is_clang_closing(std::string_view line) {
  return line.ends_with(" generated.") && (contains(line, " error") || contains(line, " warning"));
}

enum class RunLine : std::uint8_t { none, record, opener, caret, other };

// What a line is in a compiler's run of diagnostics: a record with its
// place or program, a line that may open a run before its record (a scope
// line, an inclusion chain), another line the compiler writes around its
// records, or none of these.
RunLine plain_run_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.empty()) return RunLine::none;
  const char lead = line[0];
  if (is_ascii_blank(lead)) {
    if (is_caret_line(line)) return RunLine::caret;
    if (is_gcc_diagnostic_context_line(line)) return RunLine::other;
    // An inclusion chain's next step, and gcc's fix-it excerpt
    // ("  +++ |+#include <string>").
    const std::string_view t = core::utils::unicode::trim_start(line);
    return t.starts_with("from ") || t.starts_with("+++ |") ? RunLine::other : RunLine::none;
  }
  if (lead == 'I' && line.starts_with("In file included from ")) return RunLine::opener;
  if (lead == 'c' && line == "compilation terminated.") return RunLine::other;
  if (is_ascii_digit(lead) && (is_clang_closing(line) || is_gcc_diagnostic_context_line(line))) {
    return RunLine::other;
  }
  bool placed = false;
  const std::size_t text = after_record_place(line, placed);
  if (text == std::string_view::npos) return RunLine::none;
  const std::string_view rest = line.substr(text);
  if (level_word(rest) != RecordLevel::none) return RunLine::record;
  if (placed) {
    // A step of an instantiation chain under its record.
    return rest.starts_with("required ") || rest.starts_with("recursively required ") || rest.starts_with("in ")
               ? RunLine::other
               : RunLine::none;
  }
  if ((rest.starts_with("In ") || rest.starts_with("At ")) && rest.ends_with(':')) return RunLine::opener;
  return rest.ends_with(" warnings being treated as errors") ? RunLine::other : RunLine::none;
}

// The same for a line as a terminal shows it: a run written in colours
// (-fdiagnostics-color) is read without its escapes.
RunLine run_line(std::string_view line) {
  const RunLine kind = plain_run_line(line);
  if (kind != RunLine::none || core::utils::byte_scan::find(line, '\x1b', 0) == std::string_view::npos) return kind;
  return plain_run_line(core::utils::strip_ansi(line));
}

bool opens_plain_run(std::string_view line);

// A line the build tool around the compiler writes: a step that may stand
// between two records of one build (a compile command, make's directory
// lines, ninja's and CMake's progress, the linker's own lines, javac's
// notes), or the line that closes the build or a failed step of it
// (make's "***" lines, "ninja: build stopped", SCons' verdicts, javac's
// counts).
enum class BuildLine : std::uint8_t { none, step, closing };

bool is_digits(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return is_ascii_digit(c); });
}

// The first word of `line` names `tool` (with a directory before it), with
// an optional "[N]" after it (make's level) and then ":".
bool tool_says(std::string_view line, std::string_view tool) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view word = line.substr(0, colon);
  if (word.find(' ') != std::string_view::npos) return false;
  if (word.ends_with(']')) {
    const std::size_t open = word.rfind('[');
    if (open == std::string_view::npos || !is_digits(word.substr(open + 1, word.size() - open - 2))) return false;
    word = word.substr(0, open);
  }
  const std::size_t slash = word.rfind('/');
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  return word == tool || (tool == "make" && word == "gmake");
}

// A compiler's command as make or a build script echoes it: the first word
// (after a "+ " trace) is a C, C++ or Java compiler, with a directory, a
// target before it or a version after it, or a launcher in front of it.
bool is_compile_command(std::string_view line) {
  if (line.starts_with("+ ")) line.remove_prefix(2);
  std::string_view word = line.substr(0, line.find(' '));
  if (word.size() == line.size()) return false;  // a command has operands
  const std::size_t slash = word.rfind('/');
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  if (word == "ccache" || word == "distcc" || word == "libtool:") return true;
  // "-12" after the name; "x86_64-linux-gnu-" before it.
  if (const std::size_t dash = word.rfind('-'); dash != std::string_view::npos && is_digits(word.substr(dash + 1))) {
    word = word.substr(0, dash);
  }
  for (const std::string_view name : {"gcc", "g++", "cc", "c++", "clang", "clang++", "javac"}) {
    if (word == name || (word.ends_with(name) && word[word.size() - name.size() - 1] == '-')) return true;
  }
  return false;
}

BuildLine build_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.empty()) return BuildLine::none;
  if (tool_says(line, "make")) {
    return contains(line, ": *** ") || line.ends_with(" not remade because of errors.") ? BuildLine::closing
                                                                                        : BuildLine::step;
  }
  if (line.starts_with("scons: ")) {
    return line.starts_with("scons: *** ") || line.starts_with("scons: done building targets") ||
                   line.starts_with("scons: building terminated")
               ? BuildLine::closing
               : BuildLine::step;
  }
  if (line.starts_with("ninja: ")) return line.starts_with("ninja: build stopped") ? BuildLine::closing : BuildLine::step;
  if (line.starts_with("FAILED: ")) return BuildLine::step;
  if (line[0] == '[') {
    // ninja's "[3/10] ..." and CMake's "[ 45%] ...".
    const std::size_t close = line.find("] ");
    if (close == std::string_view::npos) return BuildLine::none;
    std::string_view inside = line.substr(1, close - 1);
    if (inside.ends_with('%')) {
      inside.remove_suffix(1);
      while (inside.starts_with(' ')) inside.remove_prefix(1);
      return is_digits(inside) ? BuildLine::step : BuildLine::none;
    }
    const std::size_t slash = inside.find('/');
    return slash != std::string_view::npos && is_digits(inside.substr(0, slash)) && is_digits(inside.substr(slash + 1))
               ? BuildLine::step
               : BuildLine::none;
  }
  // javac's closing counts, "2 errors" and "4 warnings", and its notes.
  if (is_ascii_digit(line[0])) {
    const std::size_t blank = line.find(' ');
    const std::string_view word = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    return is_digits(line.substr(0, blank)) &&
                   (word == "error" || word == "errors" || word == "warning" || word == "warnings")
               ? BuildLine::closing
               : BuildLine::none;
  }
  if (line.starts_with("Note: ")) return BuildLine::step;
  // The linker's own lines, and its undefined references (a record).
  if (tool_says(line, "ld") || tool_says(line, "ld.bfd") || tool_says(line, "ld.gold") || tool_says(line, "ld.lld")) {
    return BuildLine::step;
  }
  if (contains(line, ": undefined reference to ")) return BuildLine::closing;
  return is_compile_command(line) ? BuildLine::step : BuildLine::none;
}

}  // namespace

bool opens_diagnostics_run(std::string_view line) {
  if (opens_plain_run(line)) return true;
  return core::utils::byte_scan::find(line, '\x1b', 0) != std::string_view::npos &&
         opens_plain_run(core::utils::strip_ansi(line));
}

namespace {

bool opens_plain_run(std::string_view line) {
  // Read on every line outside a run that may open one: no opening line
  // starts with a blank, and most lines are settled by their first word.
  if (line.empty() || is_ascii_blank(line[0])) return false;
  if (line[0] == 'I' && line.starts_with("In file included from ")) return true;
  bool placed = false;
  const std::size_t text = after_record_place(line, placed);
  if (text == std::string_view::npos) return false;
  const std::string_view rest = line.substr(text);
  if (level_word(rest) != RecordLevel::none) return true;
  if (line.ends_with('\r')) line.remove_suffix(1);
  return !placed && (rest.starts_with("In ") || rest.starts_with("At ")) && line.ends_with(':');
}

}  // namespace

std::size_t diagnostics_run_end(std::string_view text, std::size_t from, std::size_t reach) {
  const auto line_end = [text](std::size_t at) {
    const std::size_t nl = text.find('\n', at);
    return nl == std::string_view::npos ? text.size() : nl;
  };
  std::size_t end = from;
  RunLine last = RunLine::none;
  // A build is one run from its first record to its last record or its
  // closing line: the build tool's own lines and blank lines between two
  // records (another file's compile command, make's failed step) keep it
  // going, and belong to it only where a record or closing line follows.
  bool detail = false;
  for (std::size_t at = from; at < text.size();) {
    std::size_t stop = line_end(at);
    const std::string_view line = text.substr(at, stop - at);
    RunLine kind = run_line(line);
    if (kind == RunLine::none) {
      if ((last == RunLine::caret || detail) && !line.empty() && is_ascii_blank(line[0]) &&
          !core::utils::unicode::is_blank(line)) {
        // clang's fix-it under a caret line (the text to put there), or
        // javac's details under its excerpt ("  symbol:   variable x",
        // "  where E is a type-variable:").
        kind = RunLine::other;
        detail = true;
      } else if (const BuildLine step = at - from > reach                  ? BuildLine::none
                                        : core::utils::unicode::is_blank(line) ? BuildLine::step
                                                                               : build_line(line);
                 step != BuildLine::none) {
        if (step == BuildLine::closing) end = stop;
        last = RunLine::none;
        detail = false;
        at = stop + 1;
        continue;
      } else {
        // clang's source excerpt: the line under a record, with its caret
        // line under it.
        if (last != RunLine::record || stop >= text.size()) break;
        const std::size_t next = line_end(stop + 1);
        std::string_view caret = text.substr(stop + 1, next - stop - 1);
        if (caret.ends_with('\r')) caret.remove_suffix(1);
        if (!is_caret_line(caret)) break;
        stop = next;
        kind = RunLine::caret;
      }
    } else if (kind != RunLine::other) {
      detail = false;
    }
    last = kind;
    end = stop;
    at = stop + 1;
  }
  return end;
}

}  // namespace plovarine::plugins::gcc_log_plugin
