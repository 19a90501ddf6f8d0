/*
 * Shortens CVS output for AI readers by running it line by line through a pass chosen by its
 * subcommand. compact_cvs_dispatch finds the subcommand and picks the pass, and the entry points
 * wrap the result; diff output goes straight to its own pass. Within a pass the first matching
 * rule decides a line, so the order of the tests matters. The seen flag, the pending commit data
 * and LogMessage live for one pass and carry state from line to line.
 */
#include <fmt/format.h>

#include <vector>

#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_cvs_plugin/types.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_cvs_plugin {

namespace kit = vcs_record_kit;
namespace unicode = core::utils::unicode;
using Span = core::utils::log::Span;
using Lines = std::vector<std::string>;

namespace {

// The minimum keeps short runs apart from rows: seven dashes are ordinary text to a caller that
// asks for 8. It also refuses the empty line, which the loop alone would let through.
bool all_of_byte(std::string_view t, char c, std::size_t min) {
  if (t.size() < min) return false;
  for (const char b : t) {
    if (b != c) return false;
  }
  return true;
}

bool is_equals_row(std::string_view t) { return all_of_byte(t, '=', 8); }

// Where a log walk stands: from a revision's "date: ... author: ..." line to
// the row that closes the revision, the lines are its message, which goes
// out as written whatever it begins with.
class LogMessage {
 public:
  // True for a message line; a closing row of dashes or equals signs ends
  // the message and is left to the caller.
  bool holds(std::string_view t) {
    // Tested ahead of in_message_, since a closing row has to end a message that is still open.
    // The flag advances line by line, so callers must pass the lines in order and include those
    // that open or close a message.
    if (all_of_byte(t, '-', 8) || is_equals_row(t)) {
      in_message_ = false;
      return false;
    }
    if (in_message_) return true;
    // The opening line itself gives false, so the caller still treats it as a header; the line
    // after it is the first that can give true.
    if (t.starts_with("date:") && t.find("author:") != std::string_view::npos) in_message_ = true;
    return false;
  }

 private:
  bool in_message_ = false;
};

// Declared ahead of its definition because dropped_as_noise calls it.
bool is_annotated_line(std::string_view t);

// Noise only where the line is the tool's own: a failure is never noise, and
// an annotated line is the file's own text, whatever words it holds.
bool dropped_as_noise(std::string_view t) {
  // The annotation test matters because is_cvs_noise finds "updating " anywhere in a line: source
  // text such as "1.2  (ann  05-Jan-24): // updating x" would vanish without it.
  return is_cvs_noise(t) && !kit::is_failure_line(t) && !is_annotated_line(t);
}

// An annotated source line: "1.2  (ann  05-Jan-24): text". What follows the
// "): " is the file's content, whatever words it holds.
bool is_annotated_line(std::string_view t) {
  // For "1.2  (ann  05-Jan-24): text" the number ends at i = 3, the parenthesis opens at 5 and "):
  // " is found at 20.
  std::size_t i = 0;
  while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == '.')) ++i;
  // The shortest dotted revision, such as "1.1", has three characters; a number without a dot is
  // refused.
  if (i < 3 || t.substr(0, i).find('.') == std::string_view::npos) return false;
  const std::size_t open = t.find_first_not_of(" \t", i);
  if (open == i || open == std::string_view::npos || t[open] != '(') return false;
  const std::size_t close = t.find("): ", open);
  // A closing parenthesis ahead of "): " means the bracket ended earlier, so the line has another
  // shape.
  return close != std::string_view::npos && t.substr(open, close - open).find(')') == std::string_view::npos;
}

// The echoed command line rule of the compactors: the first command line
// goes out; a later one is dropped only when it is noise or progress.
// Gives true when the rule decided the line.
bool command_line_rule(std::string_view t, bool& seen, Lines& out) {
  // The first command line goes out even when it reports progress. A later one that is neither
  // noise nor progress gives false, which leaves it to the caller's remaining rules, so a warning
  // that begins with "cvs " is not lost.
  if (!is_cvs_command_line(t)) return false;
  if (!seen) {
    seen = true;
    out.emplace_back(t);
    return true;
  }
  return dropped_as_noise(t) || is_cvs_progress_line(t);
}

}  // namespace

std::string process_parser(const VcsParser& parser, std::string_view text) {
  return kit::process_parser(parser, text, kit::kCvsKit);
}

// ---------------------------------------------------------------- line filters

bool is_cvs_noise(std::string_view line) {
  namespace text = core::utils::text;
  // The size test comes first because a line shorter than the ending would make the subtraction
  // wrap and substr throw.
  const auto ends_ci = [&](std::string_view lower) {
    return line.size() >= lower.size() && kit::starts_with_ci(line.substr(line.size() - lower.size()), lower);
  };
  // This first test looks anywhere in the line, as the tool's name may stand before the word. It
  // can hit foreign text too, so the passes go through dropped_as_noise instead of calling this
  // directly.
  return text::contains_ascii_ci(line, "updating ") || kit::starts_with_ci(line, "checking in") ||
         kit::starts_with_ci(line, "cvs tag: tagging") || ends_ci("files updated") ||
         kit::starts_with_ci(line, "new directory") || kit::starts_with_ci(line, "annotations for") ||
         kit::starts_with_ci(line, "you have no outstanding edits") ||
         (line.size() == 4 && kit::starts_with_ci(line, "done"));
}

// Takes one code letter followed by a blank: "M  src/a.c" becomes "ST:M src/a.c". A sentence such
// as "A fix for locks" has the same shape, so the log passes set message lines aside before
// calling this.
std::optional<std::string> map_cvs_status(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  if (t.size() < 2 || std::string_view("?ACMPRU").find(t[0]) == std::string_view::npos || t[1] != ' ') {
    return std::nullopt;
  }
  const std::string_view rest = unicode::trim(t.substr(2));
  if (rest.empty()) return std::nullopt;
  return fmt::format("ST:{} {}", t[0], rest);
}

// Matches by prefix alone, so callers must have taken out message lines first; a message that
// begins "Description:" would otherwise be dropped.
bool is_cvs_log_boilerplate(std::string_view line) {
  for (const std::string_view p : {"head:", "branch:", "locks:", "access list:", "symbolic names:",
                                   "keyword substitution:", "total revisions:", "description:", "working file:"}) {
    if (kit::starts_with_ci(line, p)) return true;
  }
  return false;
}

// Tabs become blanks before the comparison with the last character written, so a mixed run shrinks
// to one blank: a tab and two blanks between "a" and "b" leave "a b".
std::string collapse_ws(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (const char c : line) {
    const char b = c == '\t' ? ' ' : c;
    if (b == ' ' && !out.empty() && out.back() == ' ') continue;
    out += b;
  }
  return std::string(unicode::trim(out));
}

bool is_cvs_command_line(std::string_view t) { return t.size() >= 4 && t.starts_with("cvs "); }

bool is_cvs_progress_line(std::string_view t) {
  // Looks just behind the first ": ", so "cvs server: Examining src" is progress, while a line
  // with a further prefix before the word is not.
  const std::size_t colon = t.find(": ");
  if (colon == std::string_view::npos) return false;
  const std::string_view rest = t.substr(colon + 2);
  for (const std::string_view w : {"Examining ", "Updating ", "Tagging ", "Untagging ", "Logging ", "Diffing "}) {
    if (rest.starts_with(w)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- command compactors

std::string compact_cvs_tag(std::string_view text) {
  bool seen = false;
  return kit::line_pass(text, [&](std::string_view t, Lines& out) {
    if (command_line_rule(t, seen, out) || dropped_as_noise(t)) return;
    // T is not among the letters map_cvs_status accepts, so tagged files need this branch: "T
    // src/a.c" becomes "ST:T src/a.c".
    if (t.starts_with("T ")) {
      out.push_back(fmt::format("ST:T {}", unicode::trim(t.substr(2))));
    } else if (auto st = map_cvs_status(t)) {
      out.push_back(std::move(*st));
    } else {
      out.emplace_back(t);  // warnings, refusals, deletions: the reader needs them
    }
  });
}

std::string compact_cvs_commit(std::string_view text) {
  bool seen = false;
  std::optional<std::string> file;
  std::optional<std::string> revision;
  return kit::line_pass(text, [&](std::string_view t, Lines& out) {
    if (command_line_rule(t, seen, out)) return;
    // Must run before the noise test, because is_cvs_noise counts "checking in" lines as noise and
    // the file name would be lost.
    if (t.size() >= 12 && t.starts_with("Checking in ")) {
      std::string_view name = unicode::trim(t.substr(12));
      while (name.ends_with(';')) name.remove_suffix(1);
      file = std::string(name);
      return;
    }
    if (dropped_as_noise(t)) return;
    // A line of digits and dots, at least three characters long, is held as the revision for the
    // entry completed below.
    if (t.size() >= 3 && t.find_first_not_of("0123456789.") == std::string_view::npos) {
      revision = std::string(t);
      return;
    }
    if (!file) {
      out.emplace_back(t);  // without a pending file the line is the tool's own report
      return;
    }
    out.push_back(fmt::format("CM:{}@{} {}", *file, revision ? *revision : "?", t));
    // Cleared so that further lines go out as they are and the next file does not inherit this
    // revision.
    file.reset();
    revision.reset();
  });
}

std::string compact_cvs_status(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kShort[] = {
      {"Working revision:", "WR:"}, {"Repository revision:", "RR:"}, {"Sticky Tag:", "Tag:"},
      {"Sticky Date:", "Date:"},    {"Sticky Options:", "Opts:"},    {"Locally Modified", "M"},
      {"Up-to-date", "OK"},         {"Needs Patch", "NP"},
  };
  bool seen = false;
  return kit::line_pass(text, [&](std::string_view t, Lines& out) {
    if (command_line_rule(t, seen, out) || is_equals_row(t) || dropped_as_noise(t)) return;
    if (auto st = map_cvs_status(t)) {
      out.push_back(std::move(*st));
    } else if (t.find(':') != std::string_view::npos) {
      // Whitespace is collapsed before the replacements because the table's phrases hold single
      // blanks. "File: a.c", a tab and "Status: Locally Modified" come out as "File: a.c Status:
      // M".
      std::string s = collapse_ws(t);
      for (const auto& [from, to] : kShort) core::utils::text::replace_all(s, from, to);
      out.push_back(std::move(s));
    } else if (t.front() == 'v' || t.starts_with("HEAD") || t.starts_with("release")) {
      out.push_back(collapse_ws(t));
    } else {
      out.emplace_back(t);
    }
  });
}

std::string compact_cvs_unedit(std::string_view text) {
  constexpr std::string_view kNoEdits = "You have no outstanding edits to ";
  bool seen = false;
  return kit::line_pass(text, [&](std::string_view t, Lines& out) {
    if (!seen && is_cvs_command_line(t)) {
      seen = true;
      out.emplace_back(t);
    } else if (dropped_as_noise(t)) {
      // The shared noise rule covers this line, yet here it is the command's answer, so it is
      // shortened instead of dropped: "You have no outstanding edits to src/a.c" becomes "No
      // edits: src/a.c".
      if (t.size() >= kNoEdits.size() && t.starts_with(kNoEdits)) {
        out.push_back(fmt::format("No edits: {}", unicode::trim(t.substr(kNoEdits.size()))));
      }
    } else {
      out.emplace_back(t);
    }
  });
}

std::string compact_cvs_log_cmd(std::string_view text) {
  bool seen = false;
  LogMessage message;
  return kit::line_pass(text, [&](std::string_view t, Lines& out) {
    // Asked first for each line, so that the message state stays current and a message line such
    // as "M is now the default" is not rewritten as a status. A "branches:" line can stand between
    // the date line and the message, so it is left to the header rules below.
    if (message.holds(t) && !t.starts_with("branches:")) {
      out.emplace_back(t);
      return;
    }
    if (command_line_rule(t, seen, out) || all_of_byte(t, '-', 8) || dropped_as_noise(t)) return;
    if (auto st = map_cvs_status(t)) {
      out.push_back(std::move(*st));
      return;
    }
    for (const std::string_view p :
         {"RCS file:", "commit ", "revision ", "date:", "author:", "state:", "lines:", "branches:"}) {
      if (t.starts_with(p)) {
        out.push_back(collapse_ws(t));
        return;
      }
    }
    if (is_cvs_log_boilerplate(t)) return;
    out.emplace_back(t);
  });
}

// ---------------------------------------------------------------- dispatch

namespace {

std::string update_pass(std::string_view text) {
  bool seen = false;
  return kit::line_pass(text, [&](std::string_view t, Lines& out) {
    if (command_line_rule(t, seen, out) || dropped_as_noise(t)) return;
    if (auto st = map_cvs_status(t)) {
      out.push_back(std::move(*st));
    } else {
      out.emplace_back(t);
    }
  });
}

// Serves subcommands without a pass of their own and text in which no subcommand was found, so it
// combines the log, annotation, status and error rules.
std::string generic_pass(std::string_view text) {
  bool seen = false;
  LogMessage message;
  return kit::line_pass(text, [&](std::string_view t, Lines& out) {
    if (!seen && is_cvs_command_line(t)) {
      seen = true;
      out.emplace_back(t);
    } else if ((message.holds(t) && !t.starts_with("branches:")) || is_annotated_line(t)) {
      // Message and annotated lines go out before the noise, status and collapsing rules, so their
      // words and inner spacing stay intact.
      out.emplace_back(t);
    } else if (dropped_as_noise(t) || is_equals_row(t)) {
      return;
    } else if (auto st = map_cvs_status(t)) {
      out.push_back(std::move(*st));
    } else if (is_cvs_log_boilerplate(t)) {
      return;
    } else if (kit::has_error_word(t)) {
      out.push_back(kit::error_marked(t));
    } else {
      out.push_back(collapse_ws(t));
    }
  });
}

// Applies no general noise or status rule, because diff lines carry file content that can hold the
// same words.
std::string diff_pass(std::string_view text) {
  bool seen = false;
  bool after_index = false;
  return kit::line_pass(text, [&](std::string_view t, Lines& out) {
    // None of the patterns tested below fits in fewer than four characters, so short lines go out
    // at once.
    if (t.size() < 4) {
      out.emplace_back(t);
      return;
    }
    if (command_line_rule(t, seen, out) || is_equals_row(t)) return;
    if (t.starts_with("Index: ")) {
      // The Index line already names the file, so the next "--- " or "+++ " header is dropped. The
      // flag clears with that one line, so later lines that begin the same way go out.
      after_index = true;
    } else if (after_index && (t.starts_with("--- ") || t.starts_with("+++ "))) {
      after_index = false;
      return;
    }
    out.emplace_back(t);
  });
}

std::string dispatch_on(std::string_view text, const std::optional<std::string>& sub) {
  // A missing subcommand becomes an empty view, which equals none of the names and ends in
  // generic_pass. The view points into sub, which outlives this call.
  const std::string_view s = sub ? std::string_view(*sub) : std::string_view{};
  if (s == "log") return compact_cvs_log_cmd(text);
  if (s == "tag") return compact_cvs_tag(text);
  if (s == "status" || s == "edit") return compact_cvs_status(text);
  if (s == "commit") return compact_cvs_commit(text);
  if (s == "unedit") return compact_cvs_unedit(text);
  if (s == "update" || s == "checkout") return update_pass(text);
  return generic_pass(text);
}

// The anchor put back in front, and never a text longer than the input.
std::string anchored(std::string_view text, std::string out) {
  // The anchor goes on before the comparison, so its length counts against the input too.
  return core::utils::roi::prefer_non_expanding(text, kit::put_anchor_in_front(text, std::move(out)));
}

}  // namespace

std::string compact_cvs_dispatch(std::string_view text) {
  // Text under 30 bytes is returned unchanged, without a search for the subcommand.
  if (text.size() < 30) return std::string(text);
  return dispatch_on(text, vcs_tool_kit::subcommand_for_tool(text, "cvs"));
}

std::string compact_cvs_dispatch_with(std::string_view text, Capabilities capabilities) {
  if (text.size() < 30) return std::string(text);
  return dispatch_on(text, vcs_tool_kit::subcommand_for_tool_with(text, "cvs", capabilities));
}

// ---------------------------------------------------------------- entry points

std::string compact_cvs_log_for_ai(std::string_view text) {
  const Span span("compact_cvs_log_for_ai");
  return anchored(text, compact_cvs_dispatch(text));
}

std::string compact_cvs_status_for_ai(std::string_view text) {
  const Span span("compact_cvs_status_for_ai");
  // Takes the same route as the log entry point: the subcommand found in the text selects the
  // pass, not the function called.
  return anchored(text, compact_cvs_dispatch(text));
}

std::string compact_cvs_diff_for_ai(std::string_view text) {
  const Span span("compact_cvs_diff_for_ai");
  // Goes around the dispatcher, so the diff pass runs whatever subcommand the text names.
  return anchored(text, diff_pass(text));
}

std::string compact_cvs_other_for_ai(std::string_view text) {
  const Span span("compact_cvs_other_for_ai");
  // Unlike the log and status entry points, this adds no anchor and applies just the length rule.
  return core::utils::roi::prefer_non_expanding(text, compact_cvs_dispatch(text));
}

std::string compact_cvs_log_family_for_ai(std::string_view text) {
  const Span span("compact_cvs_log_family_for_ai");
  return compact_cvs_log_for_ai(text);
}

std::string compact_cvs_history_lines(std::string_view text) {
  const Span span("compact_cvs_history_lines");
  return std::string(text);
}

std::string compact_cvs_log_for_ai_with(std::string_view text, Capabilities capabilities) {
  return anchored(text, compact_cvs_dispatch_with(text, capabilities));
}

std::string compact_cvs_status_for_ai_with(std::string_view text, Capabilities capabilities) {
  return compact_cvs_log_for_ai_with(text, capabilities);
}

std::string compact_cvs_other_for_ai_with(std::string_view text, Capabilities capabilities) {
  return core::utils::roi::prefer_non_expanding(text, compact_cvs_dispatch_with(text, capabilities));
}

std::string compact_cvs_log_family_for_ai_with(std::string_view text, Capabilities capabilities) {
  return compact_cvs_log_for_ai_with(text, capabilities);
}

}  // namespace plovarine::plugins::vcs_cvs_plugin
