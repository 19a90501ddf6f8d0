/*
 * Shortens Fossil command output for AI readers. Text under 50 bytes is dispatched nowhere and
 * comes back as it is; otherwise the echoed subcommand picks a compactor, and the generic filter
 * takes what has none. The compactors are per-line callbacks run by record kit passes. Those for
 * sync and undo keep just what their rule recognises and fall back to the generic filter if that
 * was nothing. A diff is first tested for being a status listing, then goes to the status
 * compactor or the diff parser.
 */
#include <fmt/format.h>

#include <vector>

#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_fossil_plugin/types.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_fossil_plugin {

namespace kit = vcs_record_kit;
namespace unicode = core::utils::unicode;
using Span = core::utils::log::Span;
using Lines = std::vector<std::string>;

std::string process_parser(const VcsParser& parser, std::string_view text) {
  return kit::process_parser(parser, text, kit::kFossilKit);
}

// ---------------------------------------------------------------- classifiers

bool is_fossil_narrative(std::string_view line) {
  // The length makes this a whole-line match, so "Done. 3 files" is kept, while the phrases below
  // count as prefixes.
  if (line.size() == 5 && kit::starts_with_ci(line, "done.")) return true;
  for (const std::string_view p : {"undo successful", "sync with", "pulling from", "stash changes:"}) {
    if (kit::starts_with_ci(line, p)) return true;
  }
  return false;
}

bool is_fossil_meta_noise(std::string_view line) {
  // Labels of the lines that describe the checkout, matched at the start in any letter case.
  for (const std::string_view p : {"repository:", "local-root:", "checkout:", "tags:", "comment:"}) {
    if (kit::starts_with_ci(line, p)) return true;
  }
  return false;
}

std::optional<std::string> map_fossil_status(std::string_view line) {
  // Each prefix ends in a blank, so a longer word such as EDITED_X does not match. The words must
  // be in upper case.
  static constexpr std::pair<std::string_view, char> kRows[] = {
      {"EDITED ", 'M'},  {"MODIFIED ", 'M'}, {"ADDED ", 'A'},
      {"DELETED ", 'D'}, {"RENAMED ", 'R'},  {"CONFLICT ", '!'},
  };
  for (const auto& [prefix, code] : kRows) {
    // The prefix takes one blank and trim removes the rest of the padding: "EDITED    src/a.c"
    // becomes "ST:M src/a.c".
    if (line.starts_with(prefix)) return fmt::format("ST:{} {}", code, unicode::trim(line.substr(prefix.size())));
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- compactors

namespace {

bool is_blank_byte(char c) { return c == ' ' || c == '\t'; }

// Any output the subcommand compactors cannot read: the first command line,
// progress and checkout lines dropped, error lines marked, file states
// compacted.
std::string generic_filter(std::string_view text) {
  bool echoed = false;
  return kit::indent_pass(text, [&](std::string_view t, bool indented, Lines& out) {
    // Just the first command line is kept ahead of the other tests; a later one passes through
    // them like any line.
    if (!echoed && t.starts_with("fossil ")) {
      echoed = true;
      out.emplace_back(t);
    } else if (!indented && (is_fossil_narrative(t) || is_fossil_meta_noise(t)) && !kit::is_failure_line(t)) {
      // progress and checkout lines of the tool's own; an indented line
      // (a comment carried over) or a failure is no noise
      return;
    } else if (kit::has_error_word(t)) {
      // Tested before the file states, so a line that meets both tests is marked as an error and
      // not shown as a state.
      out.push_back(kit::error_marked(t));
    } else if (auto st = map_fossil_status(t)) {
      out.push_back(std::move(*st));
    } else {
      out.emplace_back(t);
    }
  });
}

// A compactor whose rule kept nothing but its own command lines has not
// read this output (another fossil release, a failure): the generic filter
// reads it instead.
template <class Rule>
std::string own_lines_or_generic(std::string_view text, std::string_view echo, Rule&& rule) {
  // Becomes true once a line besides the command echo is kept. A rule must append only what it
  // recognises: what it leaves out is dropped, and the growth of lines is the sign that it
  // understood the output.
  bool other = false;
  std::string out = kit::line_pass(text, [&](std::string_view t, Lines& lines) {
    if (t.starts_with(echo)) {
      lines.emplace_back(t);
    } else if (kit::has_error_word(t)) {
      // An error line counts as understood output, so it alone prevents the fallback.
      other = true;
      lines.push_back(kit::error_marked(t));
    } else {
      const std::size_t before = lines.size();
      rule(t, lines);
      other = other || lines.size() != before;
    }
  });
  // other is settled only when the pass has ended. The fallback reads the whole text anew, so
  // lines the rule had dropped get a second chance.
  return other ? out : generic_filter(text);
}

// Drops progress lines and keeps the rest as it stands, with no mark on error lines.
std::string echo_narrative_pass(std::string_view text, std::string_view echo) {
  return kit::line_pass(text, [&](std::string_view t, Lines& out) {
    if (t.starts_with(echo) || !is_fossil_narrative(t)) out.emplace_back(t);
  });
}

}  // namespace

std::string compact_fossil_status_cmd(std::string_view text) {
  bool echoed = false;
  return kit::line_pass(text, [&](std::string_view t, Lines& out) {
    // Must come before the next branch, which drops lines that begin with "fossil " and would take
    // this heading too.
    if (!echoed && (t.starts_with("fossil status") || t.starts_with("fossil changes"))) {
      echoed = true;
      out.emplace_back(t);
    } else if (t.starts_with("fossil ") || is_fossil_meta_noise(t)) {
      return;
    } else if (auto st = map_fossil_status(t)) {
      // Full words such as "EDITED " are tried before the single letters below, and the two forms
      // print differently: "ST:M a.c" for the word, "M:a.c" for the letter.
      out.push_back(std::move(*st));
    } else if (std::string_view("ADMR").find(t[0]) != std::string_view::npos && t.size() > 2 &&
               is_blank_byte(t[1])) {
      // Only a lone letter before white space is a status code: MISSING,
      // MERGED_WITH and Done. are words.
      out.push_back(fmt::format("{}:{}", t[0], unicode::trim(t.substr(1))));
    } else {
      out.emplace_back(t);
    }
  });
}

// Keeps the Pull: and Push: lines. Output with neither of them and no error line goes to the
// generic filter.
std::string compact_fossil_sync(std::string_view text) {
  return own_lines_or_generic(text, "fossil sync", [](std::string_view t, Lines& out) {
    if (t.size() < 5 || is_fossil_narrative(t)) return;
    if (t.starts_with("Pull:") || t.starts_with("Push:")) out.emplace_back(t);
  });
}

std::string compact_fossil_undo(std::string_view text) {
  return own_lines_or_generic(text, "fossil undo", [](std::string_view t, Lines& out) {
    // Takes the last "version " in the line, in case the word also occurs earlier, and steps over
    // its 8 bytes: "undo to version a1b2" becomes "REVERT:@a1b2".
    const std::size_t at = t.rfind("version ");
    if (at != std::string_view::npos) out.push_back(fmt::format("REVERT:@{}", unicode::trim(t.substr(at + 8))));
  });
}

std::string compact_fossil_merge(std::string_view text) { return echo_narrative_pass(text, "fossil merge"); }

std::string compact_fossil_stash(std::string_view text) { return echo_narrative_pass(text, "fossil stash"); }

// ---------------------------------------------------------------- timeline

namespace {

// "[id] date time [user] comment" as "@id date time OW:@user comment".
std::optional<std::string> bracketed_entry(std::string_view t) {
  const std::size_t close = t.find(']');
  if (!t.starts_with('[') || close == std::string_view::npos) return std::nullopt;
  // For "[a1b2] 2024-01-15 10:30 [ann] fix typo" the id is "a1b2" and rest starts at the date; the
  // result is "@a1b2 2024-01-15 10:30 OW:@ann fix typo".
  const std::string_view id = t.substr(1, close - 1);
  const std::string_view rest = unicode::trim(t.substr(close + 1));
  const std::size_t b1 = rest.find(' ');
  if (b1 == std::string_view::npos) return std::nullopt;
  const std::size_t b2 = rest.find(' ', b1 + 1);
  // Without a second blank the second word runs to the end of the line.
  const std::string_view second = rest.substr(b1 + 1, b2 == std::string_view::npos ? std::string_view::npos : b2 - b1 - 1);
  std::string out = fmt::format("@{} {} {}", id, rest.substr(0, b1), second);
  // Searched in rest, behind the id's own brackets. If there is no "[", npos is handed on as the
  // result, so one test below covers both a missing and an unclosed bracket.
  const std::size_t open = rest.find('[');
  const std::size_t user_close = open == std::string_view::npos ? open : rest.find(']', open);
  if (user_close != std::string_view::npos) {
    const std::string_view user = rest.substr(open + 1, user_close - open - 1);
    if (!user.empty()) out += fmt::format(" OW:@{}", user);
    // The comment counts only if a blank follows the bracket; the step of 2 passes over both.
    if (user_close + 1 < rest.size() && rest[user_close + 1] == ' ') {
      const std::string_view comment = unicode::trim(rest.substr(user_close + 2));
      if (!comment.empty()) out += fmt::format(" {}", comment);
    }
  }
  return out;
}

// "2024-01-15 dev1 abc123 comment" as "@abc123 2024-01-15 OW:@dev1 comment".
std::optional<std::string> dated_entry(std::string_view t) {
  // The date is checked on the raw bytes first, so other lines cost no split.
  if (t.size() < 10 || t[4] != '-') return std::nullopt;
  const std::vector<std::string_view> w = core::utils::text::split_words(t);
  // Four words are needed for date, user, id and at least one word of comment. The first must have
  // exactly 10 bytes, as "2024-01-15" has.
  if (w.size() < 4 || w[0].size() != 10) return std::nullopt;
  std::string out = fmt::format("@{} {} OW:@{}", w[2], w[0], w[1]);
  // Joining the words with single blanks folds runs of white space in the comment.
  for (std::size_t i = 3; i < w.size(); ++i) {
    out += ' ';
    out += w[i];
  }
  return out;
}

}  // namespace

// Tries the bracketed form first, then the dated one. A line of neither form, such as "===
// 2024-01-15 ===", is kept as it is.
std::string compact_fossil_timeline(std::string_view text) {
  bool echoed = false;
  return kit::line_pass(text, [&](std::string_view t, Lines& out) {
    if (!echoed && (t.starts_with("fossil timeline") || t.starts_with("fossil log"))) {
      echoed = true;
      out.emplace_back(t);
    } else if (t.starts_with("fossil ") || kit::starts_with_ci(t, "user:")) {
      return;
    } else if (auto entry = bracketed_entry(t)) {
      out.push_back(std::move(*entry));
    } else if (auto dated = dated_entry(t)) {
      out.push_back(std::move(*dated));
    } else {
      out.emplace_back(t);
    }
  });
}

// ---------------------------------------------------------------- dispatch

namespace {

// Has no length test of its own: both callers return text under 50 bytes before they get here.
// Without a subcommand the word is empty and the generic filter takes the text.
std::string dispatch_on(std::string_view text, const std::optional<std::string>& sub) {
  const std::string_view word = sub ? std::string_view(*sub) : std::string_view();
  if (word == "log" || word == "timeline") return compact_fossil_timeline(text);
  if (word == "undo") return compact_fossil_undo(text);
  if (word == "sync") return compact_fossil_sync(text);
  if (word == "stash") return compact_fossil_stash(text);
  if (word == "merge") return compact_fossil_merge(text);
  if (word == "status" || word == "changes") return compact_fossil_status_cmd(text);
  return generic_filter(text);
}

}  // namespace

std::string compact_fossil_dispatch(std::string_view text) {
  if (text.size() < 50) return std::string(text);
  return dispatch_on(text, vcs_tool_kit::subcommand_for_tool(text, "fossil"));
}

std::string compact_fossil_dispatch_with(std::string_view text, Capabilities capabilities) {
  if (text.size() < 50) return std::string(text);
  return dispatch_on(text, vcs_tool_kit::subcommand_for_tool_with(text, "fossil", capabilities));
}

// ---------------------------------------------------------------- entry points

std::string compact_fossil_log_for_ai(std::string_view text) {
  const Span span("compact_fossil_log_for_ai");
  return kit::anchor_guard(text, compact_fossil_dispatch);
}

// Runs the same dispatcher as the log entry point, so the echoed subcommand decides how the text
// is read, not the entry point called.
std::string compact_fossil_status_for_ai(std::string_view text) {
  const Span span("compact_fossil_status_for_ai");
  return kit::anchor_guard(text, compact_fossil_dispatch);
}

std::string compact_fossil_log_family_for_ai(std::string_view text) {
  const Span span("compact_fossil_log_family_for_ai");
  return compact_fossil_log_for_ai(text);
}

// Runs the dispatcher without the anchor guard that the log, status and diff entry points use.
std::string compact_fossil_other_for_ai(std::string_view text) {
  const Span span("compact_fossil_other_for_ai");
  return compact_fossil_dispatch(text);
}

namespace {

// A working-copy diff reports file states beside its hunks; only output
// without a hunk is read as status.
bool reads_as_status(std::string_view text) {
  // Looking for the words first spares the line walk when there are none. They may stand anywhere,
  // even in the content of a hunk, so the hunk test has the last say.
  bool states = false;
  for (const std::string_view w : {"ADDED ", "MODIFIED ", "DELETED ", "EDITED "}) {
    states = states || text.find(w) != std::string_view::npos;
  }
  if (!states) return false;
  bool hunk = false;
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    // hunk is set anew for each line, so the walk has to stop at the first "@@"; otherwise the
    // next line would reset it to false.
    hunk = unicode::trim(line).starts_with("@@");
    return !hunk;
  });
  return !hunk;
}

}  // namespace

std::string compact_fossil_diff_for_ai(std::string_view text) {
  const Span span("compact_fossil_diff_for_ai");
  // The choice is made inside the guarded call, on the text the guard passes in. The status
  // compactor is called directly, so neither the echoed subcommand nor the limit of 50 bytes
  // matters here.
  return kit::anchor_guard(text, [](std::string_view t) {
    return reads_as_status(t) ? compact_fossil_status_cmd(t) : process_parser(FossilDiffParser{}, t);
  });
}

}  // namespace plovarine::plugins::vcs_fossil_plugin
