// The Perforce record kit's rendering, its parsers and their line functions.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

#include "plugins/vcs_p4_plugin/lines.hpp"
#include "plugins/vcs_p4_plugin/types.hpp"

namespace plovarine::plugins::vcs_p4_plugin {

using namespace lines;
namespace text = core::utils::text;

// ---------------------------------------------------------------- records

std::string VcsRecord::render() const {
  // Kinds with a fixed prefix return from their own case. The kinds grouped at the end break out
  // of the switch and print the field a unchanged.
  switch (kind) {
    case Kind::Section: return fmt::format("[{}]", a);
    case Kind::Branch: return fmt::format("branch: {}", a);
    // A status without a code prints the bare path, which is how unshelved files and directory
    // rows are shown.
    case Kind::FileStatus: return code ? fmt::format("{} {}", *code, a) : a;
    case Kind::Field: return fmt::format("{}: {}", a, b);
    case Kind::DiffFiles: return fmt::format("--- {}\n+++ {}", a, b);
    case Kind::Author: {
      // The prefix is stripped in a loop because a may carry it more than once; "Author:Author: x"
      // renders as "au:x".
      std::string_view s = a;
      while (s.starts_with("Author:")) s.remove_prefix(7);
      return fmt::format("au:{}", unicode::trim(s));
    }
    case Kind::Date: return fmt::format("Date: {}", a);
    case Kind::Change: return fmt::format("commit {}", a);
    case Kind::Message:
    case Kind::StatLine:
    case Kind::TextLine:
    case Kind::HunkLine:
    case Kind::HunkHeader: break;
  }
  return a;
}

namespace {

// Shared last step of the parsers. An empty record list becomes nullopt, so a caller gets either a
// document with at least one record or nothing at all.
std::optional<VcsDocument> document_of(std::vector<VcsRecord> records, std::uint8_t kind) {
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), kind};
}

}  // namespace

// ---------------------------------------------------------------- line functions

std::optional<std::pair<std::string_view, std::string_view>> split_first_token(std::string_view text) {
  // The remainder is trimmed on the left, so it can be passed straight back in to peel off the
  // next token, as P4WhereParser does. For "a  b c" the result is "a" and "b c"; for a single
  // token the second part is empty. Both parts are views into the caller's text and must not
  // outlive it.
  const std::string_view s = unicode::trim_start(text);
  if (s.empty()) return std::nullopt;
  const std::size_t end = ws::skip_to_white_space(s, 0);
  return std::pair{s.substr(0, end), unicode::trim_start(s.substr(end))};
}

// Takes the first "//" anywhere in the text and reads up to the next whitespace. A revision suffix
// stays attached: "... //depot/a.c#3 - reverted" gives "//depot/a.c#3".
std::optional<std::string_view> parse_p4_depot_spec(std::string_view text) {
  const std::size_t at = text.find("//");
  if (at == npos) return std::nullopt;
  const std::string_view from = text.substr(at);
  const std::string_view spec = unicode::trim(from.substr(0, ws::skip_to_white_space(from, 0)));
  if (spec.empty()) return std::nullopt;
  return spec;
}

// The first whole word "change", in any letter case, decides the result: if no number follows it,
// later words are not tried. "Change 123: done" gives "123", while "changes 123" gives nothing
// because the word must match exactly.
std::optional<std::string> parse_p4_change_number(std::string_view text) {
  const std::vector<std::string_view> words = text::split_words(text);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!ci::equals_ci(words[i], "change")) continue;
    if (i + 1 == words.size()) return std::nullopt;
    std::string_view next = words[i + 1];
    while (!next.empty() && (next.back() == ':' || next.back() == '.')) next.remove_suffix(1);
    if (!all_ascii_digits(next)) return std::nullopt;
    return std::string(next);
  }
  return std::nullopt;
}

// Shortens a closing count such as "3 files reverted." to "3 reverted". The final period is
// optional, the line must end with the label, and its first word must be all digits; otherwise the
// caller has to handle the line itself.
std::optional<std::string> compact_p4_files_summary(std::string_view line, std::string_view label) {
  const std::string tail = fmt::format(" files {}", label);
  if (!ends_ci(line, tail) && !ends_ci(line, tail + ".")) return std::nullopt;
  const std::string_view count = first_word(unicode::trim_start(line));
  if (!all_ascii_digits(count)) return std::nullopt;
  return fmt::format("{} {}", count, label);
}

// Splits at the first " - " into path and action, so "//depot/a.c#2 - reverted" gives
// "//depot/a.c#2" and "reverted". A dash without a space on both sides does not count, which keeps
// hyphenated file names whole.
std::optional<std::pair<std::string, std::string>> parse_p4_action_path_line(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  const std::size_t dash = t.find(" - ");
  if (dash == npos) return std::nullopt;
  const std::string_view before = t.substr(0, dash);
  std::optional<std::string_view> path = parse_p4_depot_spec(before);
  // Falls back in steps: a depot path before the dash, then one anywhere in the line, then the
  // whole text before the dash. With "/ws/a.c - merging //depot/a.c" the second step picks the
  // depot path over the local one.
  if (!path) path = parse_p4_depot_spec(t);
  if (!path) path = unicode::trim(before);
  if (path->empty()) return std::nullopt;
  return std::pair{std::string(*path), std::string(unicode::trim(t.substr(dash + 3)))};
}

std::string collapse_inline_whitespace(std::string_view line) { return join_words(text::split_words(line)); }

// Joins the non-blank texts with " | " into one text line. When all of them are blank or the list
// is empty, no record is added, so callers need not check first.
void push_compact_raw_line(std::vector<VcsRecord>& records, const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& t : texts) {
    if (unicode::is_blank(t)) continue;
    if (!joined.empty()) joined += " | ";
    joined += t;
  }
  if (!joined.empty()) records.push_back(VcsRecord::text_line(std::move(joined)));
}

// Keeps just the 19 leading characters when they fit the shape, which drops a time zone or other
// tail. Only digit positions and separators are compared, not calendar ranges. A value that
// doesn't fit comes back trimmed but otherwise whole.
std::string compact_info_timestamp(std::string_view value) {
  // dddd-dd-dd dd:dd:dd, "/" allowed for the date's separators.
  constexpr std::string_view kShape = "9999-99-99 99:99:99";
  // The length test must come first: it is what keeps value[i] in range in the loop, which also
  // stops at the first mismatch.
  bool fits = value.size() >= kShape.size();
  for (std::size_t i = 0; fits && i < kShape.size(); ++i) {
    const char c = value[i];
    switch (kShape[i]) {
      case '9': fits = c >= '0' && c <= '9'; break;
      case '-': fits = c == '-' || c == '/'; break;
      default: fits = c == kShape[i]; break;
    }
  }
  if (fits) return std::string(value.substr(0, kShape.size()));
  return std::string(unicode::trim(value));
}

// Returns nullopt unless the key speaks of a size and the value is a plain byte count, so the
// caller can keep the original text. "2048 bytes" becomes "2K" and "512B" becomes "512", but "10
// KB" is refused because "10 K" is left after removing the "B".
std::optional<std::string> compact_size_metadata_value(std::string_view key, std::string_view value) {
  const std::string_view k = unicode::trim(key);
  if (!ci::contains_ci(k, "size") && !ends_ci(k, "bytes")) return std::nullopt;
  const std::string_view v = unicode::trim(value);
  if (v.empty()) return std::nullopt;
  std::string_view number = v;
  if (v.size() >= 6 && ends_ci(v, " bytes")) {
    number = unicode::trim(v.substr(0, v.size() - 6));
  } else if (v.size() >= 5 && ends_ci(v, " byte")) {
    number = unicode::trim(v.substr(0, v.size() - 5));
  } else if (ends_ci(v, "b")) {
    number = unicode::trim(v.substr(0, v.size() - 1));
  }
  if (number.empty() || !all_ascii_digits(number)) return std::nullopt;
  std::uint64_t n = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  // A digit string too large for 64 bits makes from_chars report an error, and the value is then
  // left uncompacted.
  if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
  if (n < 1024) return std::string(number);
  constexpr std::array<char, 4> kUnits = {'K', 'M', 'G', 'T'};
  double q = static_cast<double>(n) / 1024.0;
  std::size_t unit = 0;
  // Dividing stops at the last unit, so the index stays inside kUnits and very large values simply
  // show more than 1024T. 1048576 starts as 1024.0 in K, is divided once more and prints as "1M".
  while (q >= 1024.0 && unit + 1 < kUnits.size()) {
    q /= 1024.0;
    ++unit;
  }
  const double whole = std::floor(q);
  // A fraction below 0.05 would print as ".0", so it is dropped: 2090 is about 2.04 and gives
  // "2K", while 1536 gives "1.5K".
  if (q - whole < 0.05) return fmt::format("{}{}", static_cast<std::uint64_t>(whole), kUnits[unit]);
  return fmt::format("{:.1f}{}", q, kUnits[unit]);
}

// ---------------------------------------------------------------- where, revert, resolve, unshelve

std::optional<VcsDocument> P4WhereParser::parse(std::string_view text) const {
  // A mapping row must have two tokens starting with "//" followed by something more. Rows that
  // miss this, such as one whose first token starts with "-//", are kept as text.
  std::vector<VcsRecord> records;
  for_each_trimmed(text, [&](std::string_view t) {
    if (starts_ci(t, "p4 where")) return;
    const auto first = split_first_token(t);
    const auto second = first ? split_first_token(first->second) : std::nullopt;
    const auto depot_like = [](std::string_view w) { return w.size() >= 2 && w.starts_with("//"); };
    if (second && depot_like(first->first) && depot_like(second->first) && !second->second.empty()) {
      records.push_back(VcsRecord::field("depot", std::string(first->first)));
      records.push_back(VcsRecord::field("client", std::string(second->first)));
      // The local path is the unsplit remainder, so spaces inside it survive.
      records.push_back(VcsRecord::field("local", std::string(second->second)));
    } else {
      records.push_back(VcsRecord::text_line(std::string(t)));
    }
  });
  return document_of(std::move(records), 3);
}

// Each line is tried as a file row first, then as the closing count, and is otherwise kept as text
// with its whitespace collapsed. The action must be exactly "reverted", ignoring case; a row with
// a longer action stays a text line instead of getting the "R" status.
std::optional<VcsDocument> P4RevertParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  for_each_trimmed(text, [&](std::string_view t) {
    if (ci::equals_ci(t, "p4 revert")) return;
    if (const auto pa = parse_p4_action_path_line(t); pa && ci::equals_ci(pa->second, "reverted")) {
      records.push_back(VcsRecord::file_status("R", pa->first));
    } else if (auto summary = compact_p4_files_summary(t, "reverted")) {
      records.push_back(VcsRecord::text_line(std::move(*summary)));
    } else {
      records.push_back(VcsRecord::text_line(collapse_inline_whitespace(t)));
    }
  });
  return document_of(std::move(records), 0);
}

// File rows become fields keyed by how they were resolved: "//depot/a.c - resolved using ours"
// renders as "ours: //depot/a.c". Rows with another action fall through to the summary test and
// then to plain text.
std::optional<VcsDocument> P4ResolveParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  for_each_trimmed(text, [&](std::string_view t) {
    if (ci::equals_ci(t, "p4 resolve")) return;
    if (const auto pa = parse_p4_action_path_line(t)) {
      const std::string_view action = pa->second;
      if (action.size() >= 15 && starts_ci(action, "resolved using ")) {
        // The prefix test above ignores case but this one doesn't, so a differently capitalised
        // action is used whole as the key.
        std::string_view value = action.starts_with("resolved using ") ? action.substr(15) : action;
        value = strip_both(strip_both(unicode::trim(value), '"'), '\'');
        // The key can end up empty when the value held nothing but quotes; "resolve" then stands
        // in for it.
        records.push_back(VcsRecord::field(value.empty() ? "resolve" : std::string(value), pa->first));
        return;
      }
      if (action.size() >= 7 && starts_ci(action, "skipped")) {
        // Whatever follows "skipped" in the action, such as a reason, is not kept.
        records.push_back(VcsRecord::field("skip", pa->first));
        return;
      }
    }
    if (ci::contains_ci(t, "resolved") && ci::contains_ci(t, "conflict")) {
      std::string s(t);
      while (!s.empty() && s.back() == '.') s.pop_back();
      // "3 files resolved, 1 conflict remaining." ends up as "3 resolved, 1 conflict". The plural
      // needs its own replacement below, since " conflict remaining" does not occur in " conflicts
      // remaining".
      text::replace_all(s, " files ", " ");
      text::replace_all(s, " conflict remaining", " conflict");
      text::replace_all(s, " conflicts remaining", " conflicts");
      records.push_back(VcsRecord::text_line(std::move(s)));
      return;
    }
    records.push_back(VcsRecord::text_line(collapse_inline_whitespace(t)));
  });
  return document_of(std::move(records), 0);
}

std::optional<VcsDocument> P4UnshelveParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  // Change number most recently emitted. Repeats of it add no record, even with file rows in
  // between, but a number that returns after a different one is emitted again.
  std::optional<std::string> last;
  for_each_trimmed(text, [&](std::string_view t) {
    if (ci::equals_ci(t, "p4 unshelve")) return;
    // "Change 99999 unknown." names no change that was unshelved.
    if (is_p4_failure_line(t)) {
      records.push_back(VcsRecord::text_line(std::string(t)));
      return;
    }
    // Tested before the path, so a line that names both a change number and a depot path yields
    // the change alone.
    if (auto number = parse_p4_change_number(t)) {
      if (!last || *last != *number) {
        records.push_back(VcsRecord::change(*number));
        last = std::move(number);
      }
      return;
    }
    if (const auto path = parse_p4_depot_spec(t)) {
      // Only a file that was unshelved becomes a bare path; a failure
      // ("<path> - <message>") stays a line as written.
      const std::size_t dash = t.find(" - ");
      if (dash == npos || starts_ci(unicode::trim_start(t.substr(dash + 3)), "unshelved")) {
        records.push_back(VcsRecord::file_status(std::nullopt, std::string(*path)));
        return;
      }
    } else if (auto summary = compact_p4_files_summary(t, "restored")) {
      records.push_back(VcsRecord::text_line(std::move(*summary)));
      return;
    }
    records.push_back(VcsRecord::text_line(collapse_inline_whitespace(t)));
  });
  return document_of(std::move(records), 1);
}

// ---------------------------------------------------------------- info, labels, dirs

namespace {

// Indexes into the slots array of P4InfoParser::parse. kSlots gives the array its size and has to
// stay last when a slot is added.
enum InfoSlot : std::size_t { User, Client, Host, Root, Cwd, Server, SRoot, SDate, Ver, Case, Unicode, kSlots };

struct InfoKey {
  std::string_view key;
  int slot;  // -1: dropped
};

// Keys are compared exactly, including case. A key marked -1 is recognised and discarded, whereas
// a key absent from this table is still shown among the extras.
constexpr InfoKey kInfoKeys[] = {
    {"User name", User},         {"Client name", Client},       {"Client host", Host},
    {"Client root", Root},       {"Current directory", Cwd},    {"Server address", Server},
    {"Server root", SRoot},      {"Server date", SDate},        {"Server version", Ver},
    {"Case Handling", Case},     {"Unicode enabled", Unicode},  {"Server uptime", -1},
    {"Client address", -1},      {"Server license", -1},        {"Client unknown", -1},
};

// Expects a key already in lower case. The separator before "date" is required so that words like
// "update" or "candidate" don't count as dates.
bool date_like_key(std::string_view lower) {
  if (lower == "date") return true;
  for (const std::string_view end : {" date", "_date", "-date", " timestamp", "_timestamp", "-timestamp"}) {
    if (lower.ends_with(end)) return true;
  }
  return false;
}

}  // namespace

// Works in two stages: lines are first sorted into slots and extras, then records are written in a
// fixed order, so the output order doesn't depend on the order of the known keys in the input.
std::optional<VcsDocument> P4InfoParser::parse(std::string_view text) const {
  std::array<std::optional<std::string>, kSlots> slots;
  std::vector<std::string> extras;
  for_each_trimmed(text, [&](std::string_view t) {
    if (t.size() >= 7 && starts_ci(t, "p4 info")) return;
    // Only the first colon separates key and value, so a value such as "C:\p4" keeps its own
    // colon.
    const std::size_t colon = t.find(':');
    const std::string_view key = colon == npos ? std::string_view{} : unicode::trim(t.substr(0, colon));
    const std::string_view value = colon == npos ? std::string_view{} : unicode::trim(t.substr(colon + 1));
    if (key.empty() || value.empty()) {
      extras.emplace_back(t);
      return;
    }
    for (const InfoKey& k : kInfoKeys) {
      if (k.key != key) continue;
      // The slot check keeps -1 from being used as an index. A key seen twice overwrites its slot,
      // so the last value wins.
      if (k.slot >= 0) slots[k.slot] = k.slot == SDate ? compact_info_timestamp(value) : std::string(value);
      return;
    }
    const std::string lower = ci::to_lower(key);
    std::string shown(value);
    // The date test goes first; the size test runs only for keys that aren't dates. An unlisted
    // "Journal size: 2048" is shown as "Journal size: 2K".
    if (date_like_key(lower)) {
      shown = compact_info_timestamp(value);
    } else if (auto size = compact_size_metadata_value(key, value)) {
      shown = std::move(*size);
    }
    extras.push_back(fmt::format("{}: {}", key, shown));
  });
  std::vector<VcsRecord> records;
  const auto group = [&](std::initializer_list<std::pair<std::string_view, InfoSlot>> members) {
    std::vector<std::string> texts;
    for (const auto& [label, slot] : members) {
      // Unset slots are skipped, and a group with none set adds no record.
      if (slots[slot]) texts.push_back(fmt::format("{}: {}", label, *slots[slot]));
    }
    push_compact_raw_line(records, texts);
  };
  group({{"User", User}, {"Client", Client}, {"Host", Host}});
  if (slots[Root]) records.push_back(VcsRecord::field("Root", *slots[Root]));
  if (slots[Cwd]) records.push_back(VcsRecord::field("Cwd", *slots[Cwd]));
  group({{"Server", Server}, {"SRoot", SRoot}});
  group({{"SDate", SDate}, {"Ver", Ver}, {"Case", Case}, {"Unicode", Unicode}});
  // Extras come last and share one line, in input order.
  push_compact_raw_line(records, extras);
  return document_of(std::move(records), 3);
}

namespace {

// Accepts digits with ":", "+", "-" and "." and wants at least four digits: "09:15" passes, but
// "9:15" has only three and fails.
bool time_like(std::string_view w) {
  if (w.size() < 4 || !has(w, ":")) return false;
  std::size_t digits = 0;
  for (const char c : w) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c != ':' && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return digits >= 4;
}

}  // namespace

// Rebuilds a label row without its quotes: "Label rel1 D1 10:20 own 'Nightly build'" becomes
// "Label rel1 D1 10:20 own Nightly build". Rows that don't have the expected form are kept as they
// stand.
std::optional<VcsDocument> P4LabelsParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  for_each_trimmed(text, [&](std::string_view t) {
    if (t.size() >= 9 && starts_ci(t, "p4 labels")) return;
    if (t.size() < 6 || !t.starts_with("Label ")) {
      records.push_back(VcsRecord::text_line(std::string(t)));
      return;
    }
    const std::string_view body = unicode::trim(t.substr(6));
    const std::size_t open = body.find('\'');
    // Searching from the end lets the description contain apostrophes of its own; text after the
    // last quote is dropped.
    const std::size_t close = body.rfind('\'');
    if (open != npos && open == close) {
      // An unclosed quote: no description to read, keep the row as written.
      records.push_back(VcsRecord::text_line(std::string(t)));
      return;
    }
    std::string_view description;
    std::string_view head = body;
    if (open != npos) {
      description = unicode::trim(body.substr(open + 1, close - open - 1));
      head = body.substr(0, open);
    }
    const std::vector<std::string_view> words = text::split_words(head);
    // The row needs two words before the description, as words[0] and words[1] are read without
    // further checks.
    if (words.size() < 2) {
      records.push_back(VcsRecord::text_line(std::string(t)));
      return;
    }
    std::string row = fmt::format("Label {} {}", words[0], words[1]);
    // The third word is kept only if it looks like a time, while a fourth is kept regardless;
    // words beyond that are left out.
    if (words.size() > 2 && time_like(words[2])) fmt::format_to(std::back_inserter(row), " {}", words[2]);
    if (words.size() > 3) fmt::format_to(std::back_inserter(row), " {}", words[3]);
    if (!description.empty()) fmt::format_to(std::back_inserter(row), " {}", description);
    records.push_back(VcsRecord::text_line(std::move(row)));
  });
  return document_of(std::move(records), 3);
}

std::optional<VcsDocument> P4DirsParser::parse(std::string_view text) const {
  std::vector<VcsRecord> records;
  for_each_trimmed(text, [&](std::string_view t) {
    if (t.size() >= 7 && starts_ci(t, "p4 dirs")) return;
    if (t.starts_with("//")) {
      // The whole line is taken as the path instead of going through parse_p4_depot_spec, which
      // would cut a directory name at its first space.
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(VcsRecord::text_line(std::string(t)));
    }
  });
  return document_of(std::move(records), 3);
}

}  // namespace plovarine::plugins::vcs_p4_plugin
