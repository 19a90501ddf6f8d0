/*
 * Rewrites bzr output into short coded lines such as "ST:M a.c" for a file and "r12 ... CM:..."
 * for a revision. An entry point finds the subcommand, dispatch_on picks the pass for it, and that
 * pass drops noise and codes status lines; diffs go through a parser instead. The log, status and
 * diff entry points then restore the command line with anchored, while the "other" ones only guard
 * against growth. Nothing is shared between calls: flags such as seen live in the pass that uses
 * them. Indentation matters throughout, because indented text may be a log message and not the
 * tool's own words.
 */
#include <fmt/format.h>

#include <variant>
#include <vector>

#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_bzr_plugin/types.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_bzr_plugin {

namespace kit = vcs_record_kit;
namespace unicode = core::utils::unicode;
namespace text_utils = core::utils::text;
using Span = core::utils::log::Span;
using Lines = std::vector<std::string>;

namespace {

bool is_dash_line(std::string_view t) { return !t.empty() && t.find_first_not_of('-') == std::string_view::npos; }

// "You are missing 3 revisions:": the heading of the revisions listed after
// it, without which they would read as the branch's own.
bool is_missing_heading(std::string_view t) { return kit::starts_with_ci(t, "you are missing ") && t.ends_with(':'); }

// Noise only where the line is the tool's own: never an indented line (a
// log message, a revision listed in a pull), a failure or a list heading.
bool dropped_as_noise(std::string_view t, bool indented) {
  return !indented && is_bzr_noise(t) && !kit::is_failure_line(t) && !is_missing_heading(t);
}

}  // namespace

// Binds the shared parser runner to the bzr kit, so callers supply only the parser and the text.
std::string process_parser(const VcsParser& parser, std::string_view text) {
  return kit::process_parser(parser, text, kit::kBzrKit);
}

// ---------------------------------------------------------------- line rules

bool is_bzr_noise(std::string_view line) {
  // These phrases count anywhere in the line, the next group only at its start; both ignore case.
  // Taken alone the test also matches "You are missing 3 revisions:", so passes go through
  // dropped_as_noise, which exempts that heading.
  for (const std::string_view lit : {"committing to:", "all changes applied", "revisions in branch", "resolved conflicts"}) {
    if (text_utils::contains_ascii_ci(line, lit)) return true;
  }
  for (const std::string_view lit : {"committed revision", "to push to a branch", "bzr push", "pulled ", "branched ",
                                     "these commits are missing", "you are missing"}) {
    if (kit::starts_with_ci(line, lit)) return true;
  }
  return false;
}

// Turns "modified: a.c" or "modified a.c" into "ST:M a.c". Both "removed" and "deleted" give D,
// both "renamed" and "reverted" give R. With nothing after the colon the result is just "ST:M ",
// which the log reader uses to recognise a list heading.
std::optional<std::string> map_bzr_long_status(std::string_view line) {
  struct Row {
    std::string_view word;  // without its colon or blank
    bool colon_only;
    char code;
  };
  static constexpr Row kRows[] = {
      {"modified", false, 'M'}, {"added", false, 'A'},   {"removed", false, 'D'}, {"deleted", false, 'D'},
      {"unknown", true, '?'},   {"renamed", false, 'R'}, {"reverted", false, 'R'},
  };
  for (const Row& row : kRows) {
    // Requires one character beyond the word, which makes the separator lookup below valid: a bare
    // "added" is passed over.
    if (line.size() < row.word.size() + 1 || !kit::starts_with_ci(line, row.word)) continue;
    const char sep = line[row.word.size()];
    if (sep != ':' && (row.colon_only || sep != ' ')) continue;
    // "added NEWS.txt" as a commit reports it, in lower case; "Added the
    // parser" is a sentence.
    if (sep == ' ' && !line.starts_with(row.word)) continue;
    return fmt::format("ST:{} {}", row.code, unicode::trim(line.substr(row.word.size() + 1)));
  }
  return std::nullopt;
}

namespace {

// Keeps each line that begins with the echoed command, drops noise and passes the rest on. Status
// words are coded only when map_status is set and the line is not indented, so message text is
// left as written.
std::string echo_noise_pass(std::string_view text, std::string_view echo, bool map_status) {
  return kit::indent_pass(text, [&](std::string_view t, bool indented, Lines& out) {
    if (t.starts_with(echo)) {
      out.emplace_back(t);
    } else if (dropped_as_noise(t, indented)) {
      return;
    } else if (auto st = map_status && !indented ? map_bzr_long_status(t) : std::nullopt) {
      out.push_back(std::move(*st));
    } else {
      out.emplace_back(t);
    }
  });
}

}  // namespace

std::string compact_bzr_pull(std::string_view text) { return echo_noise_pass(text, "bzr pull", false); }
std::string compact_bzr_merge(std::string_view text) { return echo_noise_pass(text, "bzr merge", false); }
std::string compact_bzr_commit(std::string_view text) { return echo_noise_pass(text, "bzr commit", true); }

// The echo has to be tested before the noise rule, because "bzr push" is itself a noise prefix.
// Only the first such line is kept this way; a later unindented one is dropped unless it reports a
// failure.
std::string compact_bzr_push(std::string_view text) {
  bool seen = false;
  return kit::indent_pass(text, [&](std::string_view t, bool indented, Lines& out) {
    if (!seen && t.starts_with("bzr push")) {
      seen = true;
      out.emplace_back(t);
    } else if (!dropped_as_noise(t, indented)) {
      out.emplace_back(t);
    }
  });
}

std::string compact_bzr_revert(std::string_view text) {
  return kit::indent_pass(text, [&](std::string_view t, bool indented, Lines& out) {
    if (t.starts_with("bzr revert")) {
      out.emplace_back(t);
    } else if (t.starts_with("reverted")) {
      // Skips the 8 letters of "reverted", so "reverted a.c" becomes "ST:R a.c".
      out.push_back(fmt::format("ST:R {}", unicode::trim(t.substr(8))));
    } else if (!dropped_as_noise(t, indented)) {
      out.emplace_back(t);
    }
  });
}

// ---------------------------------------------------------------- log

namespace {

// One revision gathered from a log block. The optional fields stay unset when the block has no
// such line, and render_commit then leaves out their part.
struct Commit {
  std::string revno;
  std::string message;
  std::optional<std::string> committer;
  std::optional<std::string> timestamp;
  Lines files;  // "ST:{code} {path}" of a verbose log's file lists
};

std::string render_commit(const Commit& c) {
  std::string line = fmt::format("r{}", c.revno);
  if (c.timestamp) fmt::format_to(std::back_inserter(line), " {}", *c.timestamp);
  if (c.committer) {
    const std::string_view who = *c.committer;
    // Keeps the name in front of the address. Without a '<', find gives npos and substr takes the
    // whole text.
    fmt::format_to(std::back_inserter(line), " OW:@{}", unicode::trim(who.substr(0, who.find('<'))));
  }
  if (!c.message.empty()) fmt::format_to(std::back_inserter(line), " CM:{}", c.message);
  return line;
}

void add_message(std::string& message, std::string_view t) {
  if (!message.empty()) message += ' ';
  message += t;
}

}  // namespace

// Reads the log as blocks that each start at "revno:". The outer loop handles what lies between
// blocks, the inner loop one block, and both advance the same index i. Results collect in items to
// keep the input order, and rendering happens only at the end. Without a single revision the
// result is nullopt, and the caller falls back to a line-by-line pass.
std::optional<std::string> compact_bzr_log_structured(std::string_view text) {
  std::vector<std::string_view> lines;
  text_utils::for_each_line(text, [&](std::string_view l) { lines.push_back(l); });
  if (lines.empty()) return std::nullopt;
  const std::string_view anchor = kit::anchor_of(text);

  // A commit (by index) or an error line, in input order.
  std::vector<Commit> commits;
  std::vector<std::variant<std::size_t, std::string>> items;
  // Lines between revisions: separators and the echoed command go, what is
  // not recognised stays as written (a failure marked).
  bool anchor_seen = false;
  const auto passed_over = [&](std::string_view t) {
    if (t.empty() || (t.size() > 2 && is_dash_line(t))) return;
    // The first line equal to the anchor is left out because the output already opens with the
    // anchor; a repeat would be kept.
    if (!anchor_seen && t == anchor) {
      anchor_seen = true;
      return;
    }
    items.emplace_back(kit::has_error_word(t) ? kit::error_marked(t) : std::string(t));
  };
  const auto indented_line = [](std::string_view raw) { return raw.starts_with("  ") || raw.starts_with('\t'); };

  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view t0 = unicode::trim(lines[i]);
    if (!t0.starts_with("revno:")) {
      passed_over(t0);
      ++i;
      continue;
    }
    Commit c;
    c.revno = std::string(unicode::trim(t0.substr(6)));
    char file_code = 0;  // inside a verbose file list: its status code
    bool in_message = false;
    ++i;
    // Lines of the block that came before the commit is known go after it.
    std::vector<std::string> errors;
    // Continues from the outer loop's i, so whatever ends the block also decides where the outer
    // loop resumes.
    for (; i < lines.size(); ++i) {
      std::string_view raw = lines[i];
      while (raw.ends_with('\r')) raw.remove_suffix(1);
      const std::string_view t = unicode::trim(raw);
      if (t.empty() && in_message) {
        // A blank line between two paragraphs of the message: the revision
        // goes on when the next non-blank line is indented message text.
        std::size_t next = i + 1;
        while (next < lines.size() && unicode::trim(lines[next]).empty()) ++next;
        if (next < lines.size() && indented_line(lines[next]) && !is_dash_line(unicode::trim(lines[next]))) continue;
      }
      if (t.empty() || (t.size() > 2 && is_dash_line(t))) {
        // The separator belongs to this block and is consumed here, as break skips the loop's own
        // increment.
        ++i;
        break;
      }
      // Not consumed: the outer loop must see this line again to open the next revision.
      if (t.starts_with("revno:")) break;
      const bool indented = indented_line(raw);
      // Five characters means "ST:", the code and a blank with no path, so the line is a heading
      // such as "modified:" and index 3 holds its code. The indented lines after it are that
      // list's paths: "  a.c" becomes "ST:M a.c".
      if (const auto st = map_bzr_long_status(t); st && st->size() == 5) {
        file_code = (*st)[3];
        continue;
      }
      if (file_code != 0 && indented) {
        c.files.push_back(fmt::format("ST:{} {}", file_code, t));
        continue;
      }
      // Any line that reaches this point closes the file list, so later indented text is read as
      // message and not as a path.
      file_code = 0;
      if (t.size() >= 10 && t.starts_with("committer:")) {
        c.committer = std::string(unicode::trim(t.substr(10)));
      } else if (t.size() >= 10 && t.starts_with("timestamp:")) {
        c.timestamp = std::string(unicode::trim(t.substr(10)));
      } else if (t.size() >= 12 && (t.starts_with("branch nick:") || t.starts_with("revision-id:"))) {
        continue;
      } else if (t.size() == 8 && kit::starts_with_ci(t, "message:")) {
        // Set only after the heading, and kept across indented lines because they skip the reset
        // at the end of the loop. It is what lets a blank line between paragraphs pass without
        // ending the revision.
        in_message = true;
        continue;
      } else if (indented) {
        add_message(c.message, t);
        continue;
      } else if (t.find(':') != std::string_view::npos || c.message.empty()) {
        // A field of no known name, or any other line: as written.
        errors.push_back(kit::has_error_word(t) ? kit::error_marked(t) : std::string(t));
      } else {
        // An unindented line without a colon, once message text exists, is taken as more of the
        // message.
        add_message(c.message, t);
      }
      in_message = false;
    }
    // The current size is the index the commit receives on the next line, so these two steps must
    // stay in this order. The block's other lines follow, and so appear below their revision.
    items.emplace_back(commits.size());
    commits.push_back(std::move(c));
    for (auto& e : errors) items.emplace_back(std::move(e));
  }
  if (commits.empty()) return std::nullopt;

  Lines out{std::string(anchor)};
  for (auto& item : items) {
    if (const auto* idx = std::get_if<std::size_t>(&item)) {
      out.push_back(render_commit(commits[*idx]));
      // Moving the paths out is fine because each commit index is stored in items once.
      for (auto& f : commits[*idx].files) out.push_back(std::move(f));
    } else {
      out.push_back(std::move(std::get<std::string>(item)));
    }
  }
  return kit::join_lines(out);
}

// Prefers the structured reading. When no revision was found, it filters line by line: the first
// command line stays, separators of three or more dashes and noise go, and the rest is kept.
std::string compact_bzr_log_cmd(std::string_view text) {
  if (const auto structured = compact_bzr_log_structured(text)) {
    Lines out;
    kit::for_each_trimmed(*structured, [&](std::string_view t) { out.emplace_back(t); });
    return kit::join_lines(out);
  }
  bool seen = false;
  return kit::indent_pass(text, [&](std::string_view t, bool indented, Lines& out) {
    if (!seen && t.starts_with("bzr ")) {
      seen = true;
      out.emplace_back(t);
    } else if ((t.size() > 2 && is_dash_line(t)) || dropped_as_noise(t, indented)) {
      return;
    } else {
      out.emplace_back(t);
    }
  });
}

// ---------------------------------------------------------------- dispatch

namespace {

// Used when no subcommand was found or it has no pass of its own. The noise test precedes the
// status test, and error words are looked at last, so a line that was coded as a status is not
// marked as an error.
std::string generic_pass(std::string_view text) {
  bool seen = false;
  return kit::indent_pass(text, [&](std::string_view t, bool indented, Lines& out) {
    if (!seen && t.starts_with("bzr ")) {
      seen = true;
      out.emplace_back(t);
    } else if (dropped_as_noise(t, indented)) {
      return;
    } else if (auto st = indented ? std::nullopt : map_bzr_long_status(t)) {
      out.push_back(std::move(*st));
    } else if (kit::has_error_word(t)) {
      out.push_back(kit::error_marked(t));
    } else {
      out.emplace_back(t);
    }
  });
}

bool is_ascii_capital(char c) { return c >= 'A' && c <= 'Z'; }

// A short status line ("M  a.c", "+N  new.txt", "?   NOTES"): its columns
// are the code character and the capitals after it, then a blank; the path
// is the rest, whatever letters it begins with.
std::optional<std::string> map_bzr_short_status(std::string_view t) {
  // Three characters are the least that can hold a code, a blank and a path. The second character
  // must be a blank or a capital, which turns away ordinary words such as "Merged".
  if (t.size() < 3 || !(t[1] == ' ' || is_ascii_capital(t[1]))) return std::nullopt;
  char code = 0;
  switch (t[0]) {
    case '?': code = '?'; break;
    case 'D': code = 'D'; break;
    case 'M': code = 'M'; break;
    case 'R': code = 'R'; break;
    case '+':
    case 'A': code = 'A'; break;
    default: return std::nullopt;
  }
  // In "+N  new.txt" the scan passes N and stops at the blank at index 2, giving "ST:A new.txt".
  // "README" runs to the end without a blank and is not a status.
  std::size_t at = 1;
  while (at < t.size() && is_ascii_capital(t[at])) ++at;
  if (at >= t.size() || t[at] != ' ') return std::nullopt;
  const std::string_view path = unicode::trim(t.substr(at));
  if (path.empty()) return std::nullopt;
  return fmt::format("ST:{} {}", code, path);
}

// Unlike the generic pass, status lines are coded even when indented. Only the first line
// beginning with "bzr " is kept; later ones are dropped.
std::string status_pass(std::string_view text) {
  bool seen = false;
  return kit::indent_pass(text, [&](std::string_view t, bool indented, Lines& out) {
    if (t.starts_with("bzr ")) {
      if (!seen) out.emplace_back(t);
      seen = true;
    } else if (dropped_as_noise(t, indented)) {
      return;
    } else if (auto st = map_bzr_long_status(t)) {
      out.push_back(std::move(*st));
    } else if (auto sst = map_bzr_short_status(t)) {
      out.push_back(std::move(*sst));
    } else {
      out.emplace_back(t);
    }
  });
}

std::string dispatch_on(std::string_view text, const std::optional<std::string>& sub) {
  // A missing subcommand becomes an empty view, which equals none of the names and so reaches the
  // generic pass.
  const std::string_view s = sub ? std::string_view(*sub) : std::string_view{};
  if (s == "log") return compact_bzr_log_cmd(text);
  if (s == "push") return compact_bzr_push(text);
  if (s == "pull") return compact_bzr_pull(text);
  if (s == "merge") return compact_bzr_merge(text);
  if (s == "commit") return compact_bzr_commit(text);
  if (s == "revert") return compact_bzr_revert(text);
  if (s == "status" || s == "resolve") return status_pass(text);
  return generic_pass(text);
}

// An unidentified command never gets the marker, since an empty result would then say nothing
// about the working tree.
bool clean_marker_for(const std::optional<std::string>& sub) {
  return sub && (*sub == "st" || *sub == "status" || *sub == "resolve");
}

// The anchor put back in front (with the clean marker when a status command
// showed nothing else), never longer than the input.
std::string anchored(std::string_view text, std::string out, bool marker) {
  const std::string_view a = kit::anchor_of(text);
  std::string candidate;
  if (out.starts_with(a)) {
    // The marker is added only when nothing but the anchor is left. It costs 11 bytes with its
    // line break, so for a lone "bzr status" the candidate would be longer than the input and is
    // not used.
    if (unicode::trim(std::string_view(out).substr(a.size())).empty() && marker) {
      candidate = fmt::format("{}\nST:[CLEAN]", a);
    } else {
      candidate = std::move(out);
    }
  } else {
    candidate = kit::put_anchor_in_front(text, std::move(out));
  }
  return core::utils::roi::prefer_non_expanding(text, std::move(candidate));
}

std::optional<std::string> sub_of(std::string_view text) { return vcs_tool_kit::subcommand_for_tool(text, "bzr"); }

}  // namespace

// Input under 30 bytes is returned as it is, before the subcommand is even looked up.
std::string compact_bzr_dispatch(std::string_view text) {
  if (text.size() < 30) return std::string(text);
  return dispatch_on(text, sub_of(text));
}

std::string compact_bzr_dispatch_with(std::string_view text, Capabilities capabilities) {
  if (text.size() < 30) return std::string(text);
  return dispatch_on(text, vcs_tool_kit::subcommand_for_tool_with(text, "bzr", capabilities));
}

bool should_append_bzr_clean_marker(std::string_view text) { return clean_marker_for(sub_of(text)); }

bool should_append_bzr_clean_marker_with(std::string_view text, Capabilities capabilities) {
  return clean_marker_for(vcs_tool_kit::subcommand_for_tool_with(text, "bzr", capabilities));
}

// ---------------------------------------------------------------- entry points

std::string compact_bzr_log_for_ai(std::string_view text) {
  const Span span("compact_bzr_log_for_ai");
  return anchored(text, compact_bzr_dispatch(text), should_append_bzr_clean_marker(text));
}

std::string compact_bzr_status_for_ai(std::string_view text) {
  const Span span("compact_bzr_status_for_ai");
  return anchored(text, compact_bzr_dispatch(text), should_append_bzr_clean_marker(text));
}

// Uses the diff parser whatever the subcommand is; the subcommand only decides whether the clean
// marker may be added.
std::string compact_bzr_diff_for_ai(std::string_view text) {
  const Span span("compact_bzr_diff_for_ai");
  return anchored(text, process_parser(BzrDiffParser{}, text), should_append_bzr_clean_marker(text));
}

// Does not put the anchor back, so the first line is whatever the chosen pass kept.
std::string compact_bzr_other_for_ai(std::string_view text) {
  const Span span("compact_bzr_other_for_ai");
  return core::utils::roi::prefer_non_expanding(text, compact_bzr_dispatch(text));
}

std::string compact_bzr_log_family_for_ai(std::string_view text) {
  const Span span("compact_bzr_log_family_for_ai");
  return compact_bzr_log_for_ai(text);
}

// Looks the subcommand up once and uses it for both the routing and the marker, so the two cannot
// disagree.
std::string compact_bzr_log_for_ai_with(std::string_view text, Capabilities capabilities) {
  const auto sub = vcs_tool_kit::subcommand_for_tool_with(text, "bzr", capabilities);
  const std::string out = text.size() < 30 ? std::string(text) : dispatch_on(text, sub);
  return anchored(text, out, clean_marker_for(sub));
}

// The log variant serves here too, because the pass is chosen from the subcommand in the text and
// not from the entry point called.
std::string compact_bzr_status_for_ai_with(std::string_view text, Capabilities capabilities) {
  return compact_bzr_log_for_ai_with(text, capabilities);
}

std::string compact_bzr_other_for_ai_with(std::string_view text, Capabilities capabilities) {
  return core::utils::roi::prefer_non_expanding(text, compact_bzr_dispatch_with(text, capabilities));
}

std::string compact_bzr_log_family_for_ai_with(std::string_view text, Capabilities capabilities) {
  return compact_bzr_log_for_ai_with(text, capabilities);
}

}  // namespace plovarine::plugins::vcs_bzr_plugin
