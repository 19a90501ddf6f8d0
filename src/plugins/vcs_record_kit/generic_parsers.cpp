/*
 * Two fallback parsers, one for logs and one for status listings, turn tool output into a flat
 * list of records in input order. Both walk the text through the same line helper and try their
 * tests from specific to loose; the first match decides the record. A line that no test knows is
 * kept as plain text, so only blank lines, echoed command lines and, in logs, rule lines are
 * dropped. The status helpers return views into the line, which the parsers copy into the records.
 */
#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_record_kit/types.hpp"

namespace plovarine::plugins::vcs_record_kit {

namespace unicode = core::utils::unicode;
using Span = core::utils::log::Span;
using Kind = VcsRecord::Kind;

namespace {

bool is_command_line(std::string_view t, std::initializer_list<std::string_view> prefixes) {
  for (const std::string_view p : prefixes) {
    if (starts_with_ci(t, p)) return true;
  }
  return false;
}

// Each line of `text` without its trailing carriage returns (the raw line)
// and trimmed; lines blank once trimmed are skipped.
template <class F>
void for_each_raw_line(std::string_view text, F&& fn) {
  // The callback gets both forms because trimming removes the indentation that the log parser
  // needs to recognise message lines.
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view t = unicode::trim(line);
    if (!t.empty()) fn(line, t);
  });
}

}  // namespace

// Dashes and equals signs may mix, so "-=-" counts, while "--" is too short.
bool is_rule_line(std::string_view t) {
  return t.size() >= 3 && t.find_first_not_of("-=") == std::string_view::npos;
}

// The colon test keeps "label: value" lines out, and with them paths that have a drive letter.
bool is_bare_path(std::string_view t) {
  return t.size() <= 219 && t.find(':') == std::string_view::npos && looks_like_vcs_path(t);
}

std::optional<VcsDocument> parse_generic_log_for_tool(std::string_view text,
                                                     std::initializer_list<std::string_view> prefixes) {
  std::vector<VcsRecord> records;
  HunkBody darcs_hunk(false);
  for_each_raw_line(text, [&](std::string_view raw, std::string_view t) {
    // The hunk tracker carries state between lines and must see each one first: a hunk line that
    // looks like a rule or a command would otherwise be dropped. The raw form keeps its
    // indentation.
    if (darcs_hunk.content(raw, t)) {
      records.push_back(VcsRecord::of(Kind::HunkLine, std::string(raw)));
      return;
    }
    if (is_rule_line(t) || is_command_line(t, prefixes)) return;
    if (starts_with_ci(t, "author:") || starts_with_ci(t, "committer:") || starts_with_ci(t, "user:")) {
      records.push_back(VcsRecord::of(Kind::Author, std::string(t)));
    } else if (starts_with_ci(t, "date:") || starts_with_ci(t, "timestamp:")) {
      // The author branch keeps its label, but here it is cut off at the first colon, so the
      // colons in "Date: 10:20:30" survive as "10:20:30".
      records.push_back(VcsRecord::of(Kind::Date, std::string(unicode::trim(t.substr(t.find(':') + 1)))));
    } else if (raw.starts_with("    ") || raw.starts_with('\t')) {
      records.push_back(VcsRecord::of(Kind::Message, std::string(t)));
    } else if (is_bare_path(t)) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(VcsRecord::text_line(std::string(t)));
    }
  });
  return to_doc_if_any(std::move(records), 1);
}

std::optional<std::pair<char, std::string_view>> parse_simple_status_path(std::string_view t) {
  const Span span("parse_simple_status_path");
  const std::size_t ws = t.find_first_of(" \t");
  // The code must be one or two characters long. "M src/a.c" has its blank at 1 and passes; "MMM
  // a" has it at 3 and fails.
  if (ws == std::string_view::npos || ws == 0 || ws > 2) return std::nullopt;
  const std::string_view token = t.substr(0, ws);
  for (const char c : token) {
    if (std::string_view("?ACDIMR~!").find(c) == std::string_view::npos) return std::nullopt;
  }
  const std::string_view rest = unicode::trim(t.substr(ws));
  if (rest.empty()) return std::nullopt;
  // Only the first code character is reported: "AM a.c" gives 'A' and "a.c".
  return std::pair{token[0], rest};
}

std::optional<std::pair<char, std::string_view>> parse_status_word_and_path(std::string_view t) {
  const Span span("parse_status_word_and_path");
  static constexpr std::pair<std::string_view, char> kWords[] = {
      {"modified:", 'M'}, {"added:", 'A'}, {"removed:", 'D'}, {"deleted:", 'D'}, {"renamed:", 'R'}};
  for (const auto& [word, code] : kWords) {
    if (!starts_with_ci(t, word)) continue;
    const std::string_view path = unicode::trim(t.substr(word.size()));
    // A bare "modified:" yields nothing, so the caller goes on to its later tests.
    if (path.empty()) return std::nullopt;
    return std::pair{code, path};
  }
  return std::nullopt;
}

std::optional<VcsDocument> parse_generic_status_for_tool(std::string_view text,
                                                        std::initializer_list<std::string_view> prefixes,
                                                        ExtraStatusStep extra) {
  std::vector<VcsRecord> records;
  for_each_raw_line(text, [&](std::string_view, std::string_view t) {
    if (is_command_line(t, prefixes)) return;
    if (auto st = parse_simple_status_path(t)) {
      records.push_back(VcsRecord::file_status(st->first, std::string(st->second)));
    } else if (auto word = parse_status_word_and_path(t)) {
      // `extra` may be null; when set, it sees only lines that both built-in forms refused, and
      // runs before the looser path test.
      records.push_back(VcsRecord::file_status(word->first, std::string(word->second)));
    } else if (auto rec = extra != nullptr ? extra(t) : std::nullopt) {
      records.push_back(std::move(*rec));
    } else if (is_bare_path(t)) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(VcsRecord::text_line(std::string(t)));
    }
  });
  return to_doc_if_any(std::move(records), 0);
}

}  // namespace plovarine::plugins::vcs_record_kit
