/*
 * Shortens repo command output line by line. The entry points ending in `_for_ai` and
 * compact_repo_dispatch_with all go through dispatch, which returns short texts as they are, reads
 * the command words and picks a pass for sync, upload or status, with generic_pass as the general
 * reader. The three command passes can also be called directly, and then no length test applies.
 * They share one shape: rewritten and unknown lines go out in input order, while certain lines are
 * handed to a KeptFailures object whose own lines are appended last.
 */
#include "plugins/vcs_repo_plugin/types.hpp"

#include <fmt/format.h>

#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::plugins::vcs_repo_plugin {

namespace kit = vcs_hosting_kit;
namespace text = core::utils::text;
namespace uni = core::utils::unicode;

namespace {

struct Prefix {
  // Written in lower case, as the case-blind comparison in is_chatter expects.
  std::string_view lower;
  // Equal to the length of `lower` in each entry of the table; change both together.
  std::size_t min_len;
};

constexpr Prefix kChatter[] = {{"downloading", 11},       {"syncing:", 8},      {"staged changes in:", 18},
                               {"upload project:", 15},   {"repo initialized", 16}, {"your identity", 13},
                               {"will use a mirror", 17}, {"repo:", 5}};

// The blank is part of the test, so the progress line "repo: ..." is not taken for a command.
bool is_repo_command(std::string_view line) { return line.starts_with("repo "); }

std::string_view without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

// A changed line: its marker, then the rest trimmed.
std::string changed_line(std::string_view line) {
  // The line must not be empty, because its first character is read unchecked. Indentation after
  // the marker is lost: "+    return x;" becomes "+return x;".
  return fmt::format("{}{}", line.front(), uni::trim(line.substr(1)));
}

bool is_chatter(std::string_view line) {
  for (const auto& p : kChatter) {
    if (line.size() >= p.min_len && kit::starts_with_ci(line, p.lower)) return true;
  }
  return kit::equals_ci(line, "syncing done.") || kit::equals_ci(line, "listing projects ...");
}

std::string generic_pass(std::string_view t) {
  const auto lines = kit::read_lines(t);
  kit::LineWriter out(t.size());
  bool command_written = false;
  // Lives for one line only: it is read into `header_plus` and cleared at the top of each turn, so
  // a later "+++ " line counts as an added line again.
  bool in_header = false;  // the "+++ " line after a "--- " header
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto line = lines[i];
    const bool header_plus = in_header && line.starts_with("+++ ");
    in_header = false;
    // Only the first command line is written here. A later one falls through to the rules below
    // like other text.
    if (!command_written && line.size() >= 5 && is_repo_command(line)) {
      out.emplace_back(line);
      command_written = true;
      continue;
    }
    // Worked out before the noise rules, so a progress line or a web address that reports a
    // failure is not dropped by them.
    const bool failure = kit::has_failure_word(line);
    if (!failure && is_chatter(line)) continue;
    if (!failure && (line.starts_with("ssh://") || line.starts_with("http://") || line.starts_with("https://"))) continue;
    if (line.size() >= 11 && line.starts_with("diff --git ")) {
      const auto a = line.find(" a/");
      // The search for " b/" starts behind " a/". "diff --git a/src/x.c b/src/x.c" has them at 10
      // and 20, so the 7 characters from 13 give "D:src/x.c". If either is missing, the line falls
      // through to the later rules.
      const auto b = a == std::string_view::npos ? a : line.find(" b/", a + 3);
      if (b != std::string_view::npos) {
        out.push_back(fmt::format("D:{}", line.substr(a + 3, b - a - 3)));
        continue;
      }
    }
    if (line.size() >= 6 && line.starts_with("index ")) continue;
    // "--- " opens a file header only when "+++ " follows; otherwise it is a
    // removed line that happens to start with dashes.
    if (line.starts_with("--- ") && i + 1 < lines.size() && lines[i + 1].starts_with("+++ ")) {
      in_header = true;
      continue;
    }
    // This must come before the changed-line rule, which would otherwise write the file heading as
    // an added line.
    if (header_plus) continue;
    if (line.starts_with("@@")) {
      if (const auto open = line.find("@@ "); open != std::string_view::npos) {
        const auto from = open + 3;
        const auto close = line.rfind(" @@");
        // "@@ -1,5 +1,6 @@ void f()" has the range "-1,5 +1,6" and goes out as "@@-1,5->+1,6@@";
        // the text behind the closing mark is dropped. Without a closing mark the range runs to
        // the end of the line.
        const auto range =
            close == std::string_view::npos || close < from ? line.substr(from) : line.substr(from, close - from);
        out.push_back(fmt::format("@@{}@@", kit::replaced(range, " ", "->")));
        continue;
      }
    }
    if (line.starts_with('-') || line.starts_with('+')) {
      out.push_back(changed_line(line));
      continue;
    }
    out.push_back(kit::has_alert_word(line) ? kit::bang(line) : std::string(line));
  }
  return out.take();
}

using Route = kit::Compactor;

std::string dispatch(std::string_view t, const Capabilities* caps) {
  // Texts under 50 bytes are returned exactly as they came, before the command is even read.
  if (t.size() < 50) return std::string(t);
  const auto cmd = kit::command_words(t, caps);
  if (cmd && cmd->first == "repo" && !cmd->second.empty()) {
    const std::string_view first = cmd->second[0];
    // Stays null for any other subcommand, and route_or_generic then receives no route, only the
    // generic pass.
    Route route = nullptr;
    if (first == "sync") route = compact_repo_sync;
    else if (first == "upload") route = compact_repo_upload;
    else if (first == "status") route = compact_repo_status_cmd;
    return kit::route_or_generic(t, route, is_repo_command, generic_pass);
  }
  return generic_pass(t);
}

}  // namespace

std::string compact_repo_log_for_ai(std::string_view t) { return dispatch(t, nullptr); }
std::string compact_repo_other_for_ai(std::string_view t) { return compact_repo_log_for_ai(t); }
std::string compact_repo_status_for_ai(std::string_view t) { return compact_repo_log_for_ai(t); }
// `caps` is this call's own copy, so the pointer given to dispatch is valid until it returns.
std::string compact_repo_dispatch_with(std::string_view t, Capabilities caps) { return dispatch(t, &caps); }

std::string compact_repo_sync(std::string_view t) {
  std::vector<std::string> out;
  bool command_written = false;
  kit::KeptFailures failures;
  // Starts with the colon that follows the project name, so the name cut out in front of it
  // carries none.
  constexpr std::string_view kHead = ": HEAD is now at ";
  for (const auto line : kit::read_lines(t)) {
    if (line.size() > 8 && line.starts_with("repo sync")) {
      // Repeated command lines are dropped, not passed on as ordinary text.
      if (!command_written) out.emplace_back(line);
      command_written = true;
      continue;
    }
    if ((line.size() > 10 && line.starts_with("Downloading")) || line.starts_with("Syncing:") ||
        line == "Syncing done.") {
      // Progress lines are not written in place; what `failures` holds of them goes out behind all
      // other lines.
      failures.keep(line);
      continue;
    }
    if (line.starts_with("project ")) {
      // The search starts at 8, just past "project ". "project tools/: HEAD is now at 1a2b3c Fix"
      // becomes "PRJ:tools @1a2b3c Fix". A project line without this phrase is kept whole.
      if (const auto at = line.find(kHead, 8); at != std::string_view::npos) {
        out.push_back(fmt::format("PRJ:{} @{}", without_trailing_slashes(line.substr(8, at - 8)),
                                  uni::trim(line.substr(at + kHead.size()))));
        continue;
      }
    }
    out.emplace_back(line);
  }
  failures.append_to(out);
  return kit::join_lines(out);
}

std::string compact_repo_upload(std::string_view t) {
  std::vector<std::string> out;
  // Set by an "Upload project:" line and used for each push line after it, until the next such
  // line replaces it.
  std::string_view project;
  kit::KeptFailures failures;
  for (const auto line : kit::read_lines(t)) {
    if (line.size() > 10 && line.starts_with("repo upload")) {
      out.emplace_back(line);
    } else if (line.size() > 14 && line.starts_with("Upload project:")) {
      project = without_trailing_slashes(uni::trim(line.substr(15)));
    } else if (line.starts_with("To ssh://") || (line.size() >= 11 && line.starts_with("To https://"))) {
      failures.keep(line);
    } else if (line.find("HEAD -> refs/") != std::string_view::npos) {
      // A push line seen before any project has been named has nothing to be labelled with, so it
      // goes out whole.
      if (project.empty()) {
        out.emplace_back(line);
        continue;
      }
      std::string_view rest = line.substr(line.find("HEAD ->") + 7);
      // Keeps only what lies before a second "HEAD ->" on the same line; when there is none, find
      // gives npos and the whole rest stays. The leading blank remains, which is why the format
      // below has none after its arrow.
      rest = rest.substr(0, rest.find("HEAD ->"));
      rest = uni::trim_end(rest);
      // A rejected push keeps its mark.
      out.push_back(fmt::format("{}PRJ:{}: HEAD ->{}", line.starts_with('!') ? "!" : "", project, rest));
    } else if (line.ends_with("projects uploaded.") || line.ends_with("project uploaded.")) {
      failures.keep(line);
    } else {
      out.emplace_back(line);
    }
  }
  failures.append_to(out);
  return kit::join_lines(out);
}

std::string compact_repo_status_cmd(std::string_view t) {
  std::vector<std::string> out;
  bool command_written = false;
  kit::KeptFailures failures;
  for (const auto line : kit::read_lines(t)) {
    if (line.size() > 10 && line.starts_with("repo status")) {
      if (!command_written) out.emplace_back(line);
      command_written = true;
      continue;
    }
    if (line.size() >= 8 && line.starts_with("project ")) {
      const auto rest = line.substr(8);
      const auto at = rest.find("branch ");
      if (at == std::string_view::npos) {
        out.emplace_back(line);
        continue;
      }
      // Trimmed before the slashes are cut, since blanks that pad the column would hide a trailing
      // slash.
      const auto path = without_trailing_slashes(uni::trim(rest.substr(0, at)));
      const auto branch = uni::trim(rest.substr(at + 7));
      // The last "(" opens the note: "project tools/ branch main (ahead 2)" becomes "PRJ:tools
      // BR:main (ahead 2)".
      if (const auto paren = branch.rfind('('); paren != std::string_view::npos) {
        std::string_view note = branch.substr(paren + 1);
        while (note.ends_with(')')) note.remove_suffix(1);
        out.push_back(fmt::format("PRJ:{} BR:{} ({})", path, uni::trim(branch.substr(0, paren)), uni::trim(note)));
      } else {
        out.push_back(fmt::format("PRJ:{} BR:{}", path, branch));
      }
      continue;
    }
    if (line.starts_with("- ")) {
      // Skips the dash with the blanks after it, and gives an empty entry when the line holds
      // nothing else.
      const auto start = line.find_first_not_of("- \t\r\n\f");
      const auto entry = start == std::string_view::npos ? std::string_view{} : line.substr(start);
      std::string_view code;
      std::size_t skip = 0;
      // Each `skip` is the length of its label with the colon, so "- Modified: a.c" goes out as
      // "M:a.c". A new label needs its own length here.
      if (entry.starts_with("Modified:")) code = "M", skip = 9;
      else if (entry.starts_with("Added:")) code = "A", skip = 6;
      else if (entry.starts_with("Deleted:")) code = "D", skip = 8;
      if (entry.size() < 6 || code.empty()) {
        // An entry with no known label is not written in place but left to `failures`.
        failures.keep(line);
      } else {
        out.push_back(fmt::format("{}:{}", code, uni::trim(entry.substr(skip))));
      }
      continue;
    }
    out.emplace_back(line);
  }
  failures.append_to(out);
  return kit::join_lines(out);
}

}  // namespace plovarine::plugins::vcs_repo_plugin
