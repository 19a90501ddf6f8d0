// Compression: the route a text takes, the lossless pass-through, the line
// compaction with path tokens, and the AI-compact road.
#include <algorithm>

#include "core/dictionary_manager/types.hpp"
#include "core/path_compressor/types.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_bzr_plugin/detectors.hpp"
#include "plugins/vcs_cvs_plugin/detectors.hpp"
#include "plugins/vcs_darcs_plugin/detectors.hpp"
#include "plugins/vcs_fossil_plugin/detectors.hpp"
#include "plugins/vcs_hg_plugin/detectors.hpp"
#include "plugins/vcs_p4_plugin/detectors.hpp"
#include "plugins/vcs_plugin/ai_routes.hpp"
#include "plugins/vcs_plugin/detectors.hpp"
#include "plugins/vcs_plugin/text_compact.hpp"
#include "plugins/vcs_plugin/types.hpp"
#include "plugins/vcs_svn_plugin/detectors.hpp"

namespace plovarine::plugins::vcs_plugin {

namespace text = core::utils::text;
namespace unicode = core::utils::unicode;

namespace {

// Removes a whole run of carriage returns: "a\r\r" becomes "a". Callers that must give the line
// back unchanged recover the run as line.substr(body.size()).
std::string_view strip_trailing_cr(std::string_view s) {
  while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

// Exact, case-sensitive match. An empty word, which stands for an unknown subcommand, matches none
// of the lists used in this code.
bool in_list(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Asks the configured capability for a route. An empty result means it has no say and the content
// ladder decides. Once the tool is listed the answer is final: a subcommand missing from its map
// gives Other, not an empty result, so the ladder is skipped.
std::optional<VcsRoute> intent_route(const std::optional<ParsedCommand>& cmd,
                                     const std::optional<core::plugin_config_loader::RunRouteCapability>& cap) {
  if (!cmd || !cap || cap->run_intents.empty()) return std::nullopt;
  const auto tool_it = cap->run_intents.find(cmd->tool);
  if (tool_it == cap->run_intents.end()) return std::nullopt;
  const auto sub_it = tool_it->second.find(cmd->subcommand);
  if (sub_it == tool_it->second.end()) return VcsRoute::Other;
  // Case is ignored in the configured intent, so "Diff" and "diff" are the same. A word that is
  // none of the three ends as Other.
  const std::string intent = text::to_ascii_lower(sub_it->second);
  if (intent == "status") return VcsRoute::Status;
  if (intent == "diff") return VcsRoute::Diff;
  if (intent == "log") return VcsRoute::Log;
  return VcsRoute::Other;
}

// Show and CvsHistory are never produced here: compact_for_ai derives Show from Log, and
// select_outcome_with returns CvsHistory before it looks at any route.
VcsOutcome outcome_of(VcsRoute route) {
  switch (route) {
    case VcsRoute::Status: return VcsOutcome::Status;
    case VcsRoute::Diff: return VcsOutcome::Diff;
    case VcsRoute::Log: return VcsOutcome::Log;
    case VcsRoute::Other: return VcsOutcome::Other;
    case VcsRoute::None: break;
  }
  return VcsOutcome::None;
}

// One rung of a tool's ladder: a test that selects a route, or the point
// where the profile's own route becomes the default.
VcsRoute ladder(std::string_view t, VcsTool tool, std::string_view sub, std::uint8_t profile) {
  // The profile acts as a default route: 1 is Status, 2 Log, 3 Diff, 4 Other, and 0 sets none.
  // Each default stands at its route's rung, so content tests above it still win and those below
  // it are never run for that profile.
  const auto at = [&](std::uint8_t p) { return profile == p; };
  switch (tool) {
    case VcsTool::Git: {
      // Decided by the subcommand before any content test or profile, so a clean text is Status
      // even under profile 3.
      if (sub == "clean") return VcsRoute::Status;
      // Texts of rebase and bisect skip the status tests, so status-like lines in them do not pull
      // them away from the Log route further down.
      if (sub != "rebase" && sub != "bisect" && (is_git_status_block(t) || is_git_status_fragment(t))) {
        // Under profile 3 a name-only or name-status list is not taken as Status. It falls through
        // and, unless a test in between claims it, reaches the Diff default.
        if (!(at(3) && is_git_name_only_or_status_block(t))) return VcsRoute::Status;
      }
      if (at(1)) return VcsRoute::Status;
      // Tested before the diff block because the output of git show usually carries a diff of its
      // own. The route is Log here; compact_for_ai repeats this test and turns it into Show.
      if (is_git_show_block(t)) return VcsRoute::Log;
      if (is_git_diff_block(t)) return VcsRoute::Diff;
      if (at(3)) return VcsRoute::Diff;
      // These subcommands are Log whatever their text looks like, provided no status, show or diff
      // test has claimed it and the profile is neither 1 nor 3.
      if (in_list(sub, {"pull", "push", "fetch", "submodule", "bisect", "rebase", "tag", "cherry-pick", "revert",
                        "reset", "merge", "stash", "log"})) {
        return VcsRoute::Log;
      }
      if (is_git_log_block(t)) return VcsRoute::Log;
      if (at(2)) return VcsRoute::Log;
      // Matters with profile 0 alone, since the other profiles have either returned by now or give
      // Other on the next line.
      if (in_list(sub, {"worktree", "grep", "blame"})) return VcsRoute::Other;
      if (at(4)) return VcsRoute::Other;
      return VcsRoute::None;
    }
    case VcsTool::Svn: {
      // The ladder for svn looks at the text and not at the subcommand. A log text under profile 2
      // is still tested as status and as diff first, and under profile 3 it becomes Diff before
      // the log test is reached.
      if (vcs_svn_plugin::is_svn_status_block(t)) return VcsRoute::Status;
      if (at(1)) return VcsRoute::Status;
      if (is_svn_diff_block(t)) return VcsRoute::Diff;
      if (at(3)) return VcsRoute::Diff;
      if (vcs_svn_plugin::is_svn_log_block(t)) return VcsRoute::Log;
      if (at(2)) return VcsRoute::Log;
      // These four tests change the result only for profile 0: they give Other where the line
      // below would give None.
      if (vcs_svn_plugin::is_svn_blame_block(t) || vcs_svn_plugin::is_svn_list_block(t) ||
          vcs_svn_plugin::is_svn_prop_block(t) || vcs_svn_plugin::is_svn_info_block(t)) {
        return VcsRoute::Other;
      }
      return at(4) ? VcsRoute::Other : VcsRoute::None;
    }
    case VcsTool::Hg: {
      if (vcs_hg_plugin::is_hg_status_block(t)) return VcsRoute::Status;
      if (at(1)) return VcsRoute::Status;
      if (is_hg_diff_block(t)) return VcsRoute::Diff;
      if (at(3)) return VcsRoute::Diff;
      // The subcommand settles these before the hg log detectors run, but a text already seen as
      // status or diff does not get this far.
      if (in_list(sub, {"clone", "pull", "push", "commit", "branches"})) return VcsRoute::Log;
      if (vcs_hg_plugin::is_hg_log_block(t) || vcs_hg_plugin::is_hg_heads_block(t) ||
          vcs_hg_plugin::is_hg_outgoing_block(t) || vcs_hg_plugin::is_hg_incoming_block(t) ||
          vcs_hg_plugin::is_hg_parents_block(t)) {
        return VcsRoute::Log;
      }
      if (at(2)) return VcsRoute::Log;
      return at(4) ? VcsRoute::Other : VcsRoute::None;
    }
    case VcsTool::P4: {
      // A describe or diff command is kept away from the opened-files test so that it can reach
      // the describe test below, unless profile 1 makes it Status.
      if (sub != "describe" && sub != "diff" && vcs_p4_plugin::is_p4_opened_block(t)) return VcsRoute::Status;
      // Stands above the profile defaults, so a sync is Status even when the profile asks for
      // Diff, Log or Other.
      if (sub == "sync") return VcsRoute::Status;
      if (at(1)) return VcsRoute::Status;
      if (is_p4_describe_block(t)) return VcsRoute::Diff;
      if (at(3)) return VcsRoute::Diff;
      if (vcs_p4_plugin::is_p4_changes_block(t) || vcs_p4_plugin::is_p4_labels_block(t)) return VcsRoute::Log;
      if (at(2)) return VcsRoute::Log;
      // "where" and "dirs" are looked for through the text, not through sub, which is empty when
      // no capability is configured.
      if (vcs_p4_plugin::is_p4_fstat_block(t) || vcs_p4_plugin::p4_subcommand_is(t, "where") ||
          vcs_p4_plugin::is_p4_info_block(t) || vcs_p4_plugin::p4_subcommand_is(t, "dirs")) {
        return VcsRoute::Other;
      }
      return at(4) ? VcsRoute::Other : VcsRoute::None;
    }
    case VcsTool::Cvs:
    case VcsTool::Bzr:
    case VcsTool::Fossil:
    case VcsTool::Darcs: {
      // At most one flag becomes true, since each test runs only when the earlier ones failed.
      // That order, status before diff before log, settles a text that would pass several tests,
      // and it saves the later scans.
      bool status = false;
      bool diff = false;
      bool log = false;
      if (tool == VcsTool::Cvs) {
        status = vcs_cvs_plugin::is_cvs_status_block(t);
        diff = !status && is_cvs_diff_block(t);
        log = !status && !diff && vcs_cvs_plugin::is_cvs_log_block(t);
      } else if (tool == VcsTool::Bzr) {
        status = vcs_bzr_plugin::is_bzr_status_block(t);
        diff = !status && is_bzr_diff_block(t);
        log = !status && !diff && vcs_bzr_plugin::is_bzr_log_block(t);
      } else if (tool == VcsTool::Fossil) {
        status = vcs_fossil_plugin::is_fossil_status_block(t);
        diff = !status && is_fossil_diff_block(t);
        log = !status && !diff && vcs_fossil_plugin::is_fossil_log_block(t);
      } else {
        status = vcs_darcs_plugin::is_darcs_status_block(t);
        diff = !status && is_darcs_diff_block(t);
        log = !status && !diff && vcs_darcs_plugin::is_darcs_log_block(t);
      }
      // A flag and the profile default share a line, so the order of these lines is the priority.
      // A diff text under profile 1 gives Status, a log text under profile 3 gives Diff, and a
      // diff text under profile 2 stays Diff.
      if (status || at(1)) return VcsRoute::Status;
      if (diff || at(3)) return VcsRoute::Diff;
      if (log || at(2)) return VcsRoute::Log;
      return at(4) ? VcsRoute::Other : VcsRoute::None;
    }
  }
  return VcsRoute::None;
}

}  // namespace

// Supplies the configured capability; the variant below takes it as an argument, so the choice can
// be made with any other.
VcsOutcome VcsPlugin::select_outcome(std::string_view t, std::optional<VcsTool> tool, std::uint8_t profile) const {
  return select_outcome_with(t, tool, profile, vcs_route_capability());
}

// Decides in a fixed order: cvs history, then the configured intent, then the content ladder. The
// intent can give an outcome even when no tool was recognised, while the ladder needs one.
VcsOutcome VcsPlugin::select_outcome_with(
    std::string_view t, std::optional<VcsTool> tool, std::uint8_t profile,
    const std::optional<core::plugin_config_loader::RunRouteCapability>& capability) const {
  // Out-of-range profiles count as 0, which means that no route is the default.
  if (profile > 4) profile = 0;
  std::optional<ParsedCommand> cmd;
  // The command is parsed only when a capability is at hand. Without one cmd stays empty, so there
  // is no cvs history outcome and the ladder works without a subcommand.
  if (capability) cmd = parse_command_from_raw_with(t, std::span(&*capability, 1));
  // Checked ahead of the intents, because an intent can yield only the four plain routes and would
  // hide the history row of the cvs table.
  if (tool == VcsTool::Cvs && cmd && cmd->tool == "cvs" && cmd->subcommand == "history") return VcsOutcome::CvsHistory;
  if (const auto intent = intent_route(cmd, capability)) {
    // A configured Status intent gives way for a git name-only or name-status list under profile
    // 3. None sends the text to the generic compaction instead of the status compactor.
    if (*intent == VcsRoute::Status && tool == VcsTool::Git && profile == 3 && is_git_name_only_or_status_block(t)) {
      return VcsOutcome::None;
    }
    return outcome_of(*intent);
  }
  if (!tool) return VcsOutcome::None;
  // The subcommand counts only when the command word is the tool's own. For a "gh" command
  // classified as git it is left empty, so a gh subcommand is not mistaken for a git one.
  const std::string_view sub = (cmd && cmd->tool == vcs_tool_as_str(*tool)) ? std::string_view(cmd->subcommand) : "";
  return outcome_of(ladder(t, *tool, sub, profile));
}

// ---------------------------------------------------------------- compress

PluginResult VcsPlugin::compress(const CompressContext& ctx) const {
  return compress_with_tables(ctx, AiRouteTables{});
}

// In AI-compact mode the text goes through compact_for_ai with the given tables. Otherwise the
// meaning of the outcome is the reverse of what one may expect: a recognised outcome passes the
// text through unchanged, and only None leads to the line compaction.
PluginResult VcsPlugin::compress_with_tables(const CompressContext& ctx, const AiRouteTables& tables) const {
  const std::string_view raw = ctx.slice.content;
  // A command line in the text outranks the guess from its content; the classifier runs only when
  // there is none.
  std::optional<VcsTool> tool = infer_tool_from_explicit_command(raw);
  if (!tool) tool = classify_tool(raw);
  core::plugin_dispatcher::CompressResult result;
  result.metadata.emplace();
  result.plugin_name = name();
  if (tool) (*result.metadata)["tool"] = std::string(vcs_tool_as_str(*tool));

  const bool ai = vcs_ai_compact_mode();
  // Outside AI mode the profile is forced to 0, so no default route can turn an unrecognised text
  // into a pass-through.
  const VcsOutcome outcome = select_outcome(raw, tool, ai ? vcs_ai_profile() : 0);
  if (ai) {
    auto [out, mode] = compact_for_ai(raw, tool, outcome, ctx, tables);
    (*result.metadata)["mode"] = std::string(mode);
    // Must come before the move on the next line, after which out no longer holds the text to
    // compare.
    result.lossy = out != raw;
    result.tokens.push_back(core::compression::Token::text(std::move(out)));
    return result;
  }
  if (outcome == VcsOutcome::None) {
    std::string out = compact_lines(raw, tool, ctx.dict);
    // The header is the one line the compaction adds; path tokens read back
    // as the paths they stand for.
    result.lossy = out.starts_with("$VCS ");
    result.tokens.push_back(core::compression::Token::text(std::move(out)));
    return result;
  }
  // The pass-through is the slice itself, its last line end (a carriage
  // return too) included.
  (*result.metadata)["mode"] = "lossless";
  result.tokens.push_back(core::compression::Token::text(std::string(raw)));
  return result;
}

// Rebuilds the text line by line. Output of a recognised tool gets a header, folded indentation
// and capped blank runs; other text has only its paths rewritten. Carriage returns and the
// presence of a last line end are carried over.
std::string VcsPlugin::compact_lines(std::string_view raw, std::optional<VcsTool> tool,
                                     const core::dictionary_engine::DictionaryEngine& dict) const {
  std::string out;
  out.reserve(raw.size() + 16);
  // The tool's name heads a text only where the text opens with a record of
  // that tool's own; a sentence or a program's text that names it gets none,
  // and keeps its white space and its blank lines as written. Only the
  // tool's output is folded: its indentation, its blank-line runs capped.
  const bool output = tool && opens_with_tool_record(raw, *tool);
  if (output) {
    out += "$VCS ";
    out += vcs_tool_as_str(*tool);
    out += '\n';
  }
  WsContext ws;
  std::uint64_t blank_run = 0;
  // A last line without a line end sets pos to raw.size() + 1, which ends the loop. A text that
  // ends in a line end does not give an extra empty line.
  for (std::size_t pos = 0; pos < raw.size();) {
    const std::size_t nl = raw.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? raw.size() : nl;
    std::string_view line = raw.substr(pos, end - pos);
    pos = end + 1;
    const std::string_view body = strip_trailing_cr(line);
    // Declared outside the folding branch because kept may point into it until the line has been
    // written.
    std::string folded;
    std::string_view kept = body;
    // Only a line that opens with white space or a diff marker can fold.
    const bool may_fold = !body.empty() && (body[0] == ' ' || body[0] == '\t' || body[0] == '+' || body[0] == '-' ||
                                            static_cast<unsigned char>(body[0]) >= 0x80 || (body[0] >= '\v' && body[0] <= '\r'));
    if (output) {
      // Runs before the folding and on the unfolded line, so that a file header sets the guard in
      // time for the lines below it.
      update_ws_context_from_line(body, ws);
      if (compact_leading_ws && may_fold) {
        folded = compact_leading_ws_with_language_guard(body, ws.language_guard);
        kept = folded;
      }
      if (collapse_blank_lines && unicode::is_blank(kept)) {
        // The count includes the current line: with a maximum of 2, a run of 4 blank lines keeps
        // the first two and drops the third and fourth.
        if (++blank_run > max_blank_lines) {
          // A dropped last line leaves the line end of the one before as
          // the text's own last line end.
          if (nl == std::string_view::npos && out.ends_with('\n')) out.pop_back();
          continue;
        }
      } else {
        blank_run = 0;
      }
    }
    // Paths are rewritten after the folding, and the carriage returns cut from the line are put
    // back behind the result.
    out += rewrite_line_with_paths(dictionaryize_paths, kept, dict);
    out += line.substr(body.size());
    if (nl != std::string_view::npos) out += '\n';
  }
  return out;
}

// Tells whether a line is a record of a tool or one that the folding could change. It sees one
// line without its surroundings, so it may claim a line that compact_lines would leave alone, such
// as a single blank line or an indented line of a Python file.
bool VcsPlugin::owns_line(std::string_view line) const {
  if (is_vcs_record_line(line)) return true;
  // What the folding of a tool's output changes: a blank line of a run it
  // caps, a line whose indentation it folds.
  const std::string_view body = strip_trailing_cr(line);
  if (collapse_blank_lines && unicode::is_blank(body)) return true;
  return compact_leading_ws && compact_leading_ws_with_language_guard(body, false) != body;
}

// Checks that decoded is just what the folding makes of line, with the same carriage returns at
// the end. For "+    x\r" the expected text is "+ x\r". The folding runs with the guard off, as no
// file name is known here.
bool VcsPlugin::renders_line(std::string_view line, std::string_view decoded) const {
  if (!compact_leading_ws) return false;
  const std::string_view body = strip_trailing_cr(line);
  const std::string_view tail = line.substr(body.size());
  // This test also keeps the subtraction below from wrapping, since decoded is then at least as
  // long as the tail.
  return decoded.ends_with(tail) &&
         decoded.substr(0, decoded.size() - tail.size()) == compact_leading_ws_with_language_guard(body, false);
}

// ---------------------------------------------------------------- line pieces

namespace {

// Turns the guard on for Python files, where indentation carries meaning and must not be folded,
// and off for other names. Quotes around the path are removed first, or the suffix test would fail
// on a quoted name. The guard then holds until the next header changes it.
void set_language_guard(std::string_view path, WsContext& ctx) {
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  if (path.empty()) {
    ctx.language_guard = false;
    return;
  }
  const std::string lower = text::to_ascii_lower(path);
  ctx.language_guard = lower.ends_with(".py") || lower.ends_with(".pyi");
}

}  // namespace

// Follows the file headers of a diff so that the guard fits the file whose lines come next. "+++
// b/tool.py" is cut to "tool.py" and turns the guard on. A line that is no such header leaves the
// guard as it was.
void update_ws_context_from_line(std::string_view line, WsContext& ctx) {
  const std::string_view t = unicode::trim(line);
  if (t.starts_with("diff --git") || t.starts_with("Index: ") || line.starts_with("+++") || line.starts_with("---")) {
    ctx.diff_header_seen = true;
  }
  if (t.size() <= 2) return;
  if (t.starts_with("+++")) {
    std::string_view rest = unicode::trim(t.substr(3));
    while (rest.starts_with("b/")) rest.remove_prefix(2);
    while (rest.starts_with("a/")) rest.remove_prefix(2);
    // The new side of a deleted file is /dev/null, which says nothing about the language.
    // Returning keeps the guard set by an earlier "diff --git" line, so the removed lines are
    // still treated by their own file's type.
    if (rest.empty() || rest == "/dev/null") return;
    set_language_guard(rest, ctx);
    return;
  }
  if (t.size() >= 11 && t.starts_with("diff --git ")) {
    const std::string_view rest = t.substr(11);
    // The token parser gives the path and the offset just past it, and that offset is where the
    // search for the second path starts. If either path cannot be read, the guard stays unchanged.
    const auto first = parse_git_path_token(rest);
    if (!first) return;
    const std::string_view after = unicode::trim_start(rest.substr(first->second));
    const auto second = parse_git_path_token(after);
    if (!second) return;
    // The second path is the new name, so after a rename the guard follows the name the file has
    // now.
    std::string_view path = second->first;
    while (path.starts_with("b/")) path.remove_prefix(2);
    if (!path.empty()) set_language_guard(path, ctx);
  }
}

// Shortens the indentation of one line and returns a copy. Its branches run from special to
// general: guarded files, range lines, diff structure, lines with a one-character marker, and last
// any other indentation.
std::string compact_leading_ws_with_language_guard(std::string_view line, bool language_guard) {
  if (language_guard) return std::string(line);
  const std::string_view t = unicode::trim_start(line);
  // A line that starts with an ASCII letter or digit and holds ".." loses its whole indentation,
  // as with the ref range "   a1b2c3..d4e5f6  main -> main" that a git push prints. This comes
  // before the marker rule, which would see the leading space as a diff marker.
  if (t.find("..") != std::string_view::npos && !t.empty() &&
      ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z') || (t[0] >= '0' && t[0] <= '9'))) {
    return std::string(t);
  }
  // Hunk and file headers are kept byte for byte, since tools and update_ws_context_from_line
  // recognise them by how they start.
  if (line.empty() || line == "@@" || line.starts_with("+++") || line.starts_with("---") || line.starts_with("@@") ||
      (line.size() >= 7 && line.starts_with("diff --"))) {
    return std::string(line);
  }
  // The first character is a diff marker and not indentation, so the count n of spaces starts at
  // the second one.
  if (line.size() >= 2 && (line[0] == ' ' || line[0] == '+' || line[0] == '-')) {
    std::size_t n = 0;
    while (1 + n < line.size() && line[1 + n] == ' ') ++n;
    // One space or an odd number is left alone; the rule below handles even counts only. A line of
    // four leading spaces has n = 3, as the first counts as the marker, and stays as it is.
    if (n <= 1 || n % 2 == 1) return std::string(line);
    // Multiples of four shrink to a quarter and other even counts to a half: 8 spaces become 2, 4
    // become 1, 6 become 3 and 2 become 1. Different depths can end up equal, so the folding
    // cannot be undone from its result alone.
    const std::size_t keep = n % 4 == 0 ? n / 4 : n / 2;
    std::string out;
    out.reserve(line.size());
    out.push_back(line[0]);
    out.append(keep, ' ');
    out.append(line.substr(1 + n));
    return out;
  }
  // Reached by lines that open with a tab or other white space. The lead is counted in bytes, and
  // more than one byte becomes a single space: "\t\tx" gives " x", while "\tx" stays.
  const std::size_t lead = line.size() - t.size();
  if (lead > 1) return " " + std::string(t);
  return std::string(line);
}

namespace {

// The first two white-space-separated words (or the single word).
std::pair<std::string_view, std::string_view> first_two_words(std::string_view s) {
  const auto words = white_space_words(s);
  return {words.empty() ? std::string_view{} : words[0], words.size() < 2 ? std::string_view{} : words[1]};
}

}  // namespace

// Puts the command line from raw at the head of the output unless it is there already. Only the
// first non-empty line of the output is checked. With no command in raw the output is returned
// unchanged, and a blank output becomes the command line alone.
std::string ensure_explicit_command_header(std::string_view raw, std::string output) {
  const auto cmd = first_explicit_command_line(raw);
  if (!cmd) return output;
  const std::string_view first = strip_trailing_cr(first_non_empty_line(output));
  if (!first.empty()) {
    if (command_lines_equivalent(first, *cmd)) return output;
    // The same first two words are enough, so a compactor's "git log" heading counts as the header
    // for "git log -5 --stat" and no second one is added.
    if (first_two_words(first) == first_two_words(*cmd)) return output;
  }
  if (unicode::is_blank(output)) return std::string(*cmd);
  // Leading line ends are dropped so that no gap opens between the command and the text.
  const std::size_t lead = output.find_first_not_of("\r\n");
  std::string out(*cmd);
  out += '\n';
  if (lead != std::string::npos) out.append(output, lead, std::string::npos);
  return out;
}

// Makes the output end as raw does. If raw ends with a line end, one is added when missing, but
// extra ones are kept. Otherwise they are all removed, with one carriage return before them: for
// raw "a\nb", an output "x\r\n" becomes "x".
std::string align_trailing_newline_with_raw(std::string_view raw, std::string output) {
  if (raw.ends_with("\n")) {
    if (!output.ends_with("\n")) output.push_back('\n');
    return output;
  }
  while (output.ends_with("\n")) output.pop_back();
  if (output.ends_with("\r")) output.pop_back();
  return output;
}

// ---------------------------------------------------------------- path rewriting

namespace {

// Without a dictionary manager there is nowhere to register a token, so the path stands for
// itself.
std::string path_token(std::string_view path, const core::dictionary_engine::DictionaryEngine& dict) {
  if (!dict.manager()) return std::string(path);
  return core::dictionary_engine::to_readable_path_token(*dict.manager(), path);
}

}  // namespace

// Replaces paths in one line by tokens. Three anchored patterns are tried first, and the first
// with a believable path ends the work after that one replacement. If none applies, the generic
// pattern replaces each path it finds.
std::string VcsPlugin::rewrite_line_with_paths(bool dictionaryize, std::string_view line,
                                               const core::dictionary_engine::DictionaryEngine& dict) const {
  if (!dictionaryize || !dict.manager()) return std::string(line);
  // Byte tests first: each anchored pattern needs its own kind of line head.
  const bool maybe_status = line.find(':') != std::string_view::npos;
  const bool maybe_short = !line.empty() && std::string_view(" MADRCU?!~I").find(line[0]) != std::string_view::npos;
  const bool maybe_p4 = line.starts_with("...");
  // Null entries are patterns ruled out by the cheap byte tests. The order is also the priority,
  // and a pattern that matches without a believable path hands over to the next.
  for (const auto* re : {maybe_status ? &status_path_re() : nullptr, maybe_short ? &short_status_re() : nullptr,
                         maybe_p4 ? &p4_path_re() : nullptr}) {
    if (re == nullptr) continue;
    const auto caps = re->captures(line);
    if (!caps) continue;
    const auto path = caps->name("path");
    if (!path || !looks_like_vcs_path(*path)) continue;
    const std::size_t at = line.find(*path);
    std::string out(line.substr(0, at));
    out += path_token(*path, dict);
    out.append(line.substr(at + path->size()));
    return out;
  }
  const std::string_view t = unicode::trim_start(line);
  // Added and removed lines hold file content, so paths in them stay as written; the "+++" and
  // "---" headers go on to the generic pattern.
  if ((t.starts_with("+") || t.starts_with("-")) && !(t.starts_with("+++") || t.starts_with("---"))) {
    return std::string(line);
  }
  std::string out;
  std::size_t copied = 0;
  generic_path_re().for_each_match(line, [&](const core::utils::regex::Match& m) {
    const std::string_view before = line.substr(0, m.start);
    // The part of a URL after its scheme looks like a path. Returning without moving copied leaves
    // it to be copied as it stands with the next piece.
    if (before.ends_with("http:") || before.ends_with("https:")) return;
    if (!looks_like_vcs_path(m.str)) return;
    out.append(line.substr(copied, m.start - copied));
    out += path_token(m.str, dict);
    copied = m.end;
  });
  // No match was replaced, so the line goes back whole.
  if (copied == 0 && out.empty()) return std::string(line);
  out.append(line.substr(copied));
  return out;
}

// ---------------------------------------------------------------- AI-compact road

std::pair<std::string, std::string_view> VcsPlugin::compact_for_ai(std::string_view raw, std::optional<VcsTool> tool,
                                                                   VcsOutcome outcome, const CompressContext& ctx,
                                                                   const AiRouteTables& tables) const {
  // Picks a compactor from the tables, runs it on raw and applies the closing steps that suit the
  // outcome. It returns the text with the mode name recorded in the metadata. Without a route, or
  // with outcome None, the generic compaction takes over and starts again from raw.
  const auto cmd = parse_command_from_raw(raw);
  const std::string_view program = cmd ? std::string_view(cmd->tool) : std::string_view{};
  // Subcommand and first argument are used only if the command word is the tool's own. For "gh"
  // texts treated as git they stay empty, so the lookup in git's table lands on an else row.
  const bool own_word = cmd && tool && cmd->tool == vcs_tool_as_str(*tool);
  const std::string_view sub = own_word ? std::string_view(cmd->subcommand) : std::string_view{};
  const std::string_view first_arg = (own_word && !cmd->args.empty()) ? std::string_view(cmd->args.front()) : "";

  // The show test comes first in git's log route.
  if (outcome == VcsOutcome::Log && tool == VcsTool::Git && is_git_show_block(raw)) outcome = VcsOutcome::Show;

  std::string compacted;
  bool have_compactor = !tool.has_value();  // without a tool the steps run on the text itself
  if (tool) {
    const AiRouteRow* row = nullptr;
    // The hosting client's own rows go first. Show is left out, so a git show block goes to git's
    // show compactor even if a client printed it.
    if (*tool == VcsTool::Git && outcome != VcsOutcome::Show) {
      row = find_ai_route(tables.hosting_rows(program), outcome, "", "");
    }
    if (row == nullptr) row = find_ai_route(tables.tool_rows(*tool), outcome, sub, first_arg);
    if (row != nullptr && row->compactor != nullptr) {
      compacted = row->compactor(raw);
      have_compactor = true;
    }
  } else {
    compacted = std::string(raw);
  }
  if (outcome == VcsOutcome::None || !have_compactor) return compact_generic_for_ai(raw, ctx, tables);

  // Log texts of hg, and those without a tool, get the size rewriting twice. A text without a tool
  // can still have an outcome, because a configured intent does not need one.
  const bool hg_twice = tool == VcsTool::Hg || !tool;
  switch (outcome) {
    case VcsOutcome::Status:
      // Checkout texts skip the path replacement and the path dictionary and get only the plain
      // closing steps.
      if (tool == VcsTool::Git && sub == "checkout") return {finish_plain(raw, std::move(compacted)), "ai-compact"};
      return {finish_status_steps(raw, std::move(compacted), ctx, true), "ai-compact"};
    case VcsOutcome::Diff: {
      std::string s = compact_vcs_text_with_paths(*this, compacted, ctx.dict, false);
      // The revision facts are read from raw and not from the compacted text, so they do not
      // depend on what the compactor kept.
      s = add_revision_header(raw, std::move(s), cmd);
      return {finish_status_steps(raw, std::move(s), ctx, true), "ai-compact-diff"};
    }
    case VcsOutcome::Log:
    case VcsOutcome::Show: {
      std::string s = compact_size_mentions_for_text(compacted);
      if (hg_twice && outcome == VcsOutcome::Log) s = compact_size_mentions_for_text(s);
      // Path replacement is switched off for Log and Show, but the path dictionary step inside
      // finish_status_steps still runs.
      return {finish_status_steps(raw, std::move(s), ctx, false),
              outcome == VcsOutcome::Show ? "ai-compact-show" : "ai-compact-log"};
    }
    case VcsOutcome::Other:
    case VcsOutcome::CvsHistory: {
      const std::string_view mode = outcome == VcsOutcome::Other ? "ai-compact-other" : "ai-compact-log-cvs-history";
      // Grep and worktree results are closed plainly too: neither the path rewriting nor the path
      // dictionary is applied.
      if (tool == VcsTool::Git && (sub == "grep" || sub == "worktree")) {
        return {finish_plain(raw, std::move(compacted)), mode};
      }
      std::string s = compact_vcs_text_with_paths(*this, compacted, ctx.dict, false);
      return {finish_status_steps(raw, std::move(s), ctx, true), mode};
    }
    case VcsOutcome::None: break;
  }
  return compact_generic_for_ai(raw, ctx, tables);
}

std::pair<std::string, std::string_view> VcsPlugin::compact_generic_for_ai(std::string_view raw,
                                                                           const CompressContext& ctx,
                                                                           const AiRouteTables& tables) const {
  // A show block can arrive here with any tool or none, when no route took it. Git's Show row
  // comes from the given tables, so stubs apply here as well; a missing row or compactor falls
  // through to the generic steps.
  if (is_git_show_block(raw)) {
    if (const auto* row = find_ai_route(tables.tool_rows(VcsTool::Git), VcsOutcome::Show, "", "");
        row != nullptr && row->compactor != nullptr) {
      std::string s = compact_vcs_text_with_paths(*this, row->compactor(raw), ctx.dict, false);
      return {finish_status_steps(raw, std::move(s), ctx, true), "ai-compact-show-fallback"};
    }
  }
  std::string s = compact_size_mentions_for_text(raw);
  s = compact_vcs_text_with_paths(*this, s, ctx.dict, true);
  return {finish_status_steps(raw, std::move(s), ctx, true), "ai-compact-generic"};
}

// The dictionary is appended after the replacement so that it works on the text with its final
// tokens. Both must precede finish_plain, which weighs the result against raw.
std::string VcsPlugin::finish_status_steps(std::string_view raw, std::string text, const CompressContext& ctx,
                                           bool replace_paths) const {
  if (replace_paths) {
    auto scoped = core::path_compressor::replace_paths_in_text_scoped(text, ctx.dict);
    if (scoped.changed()) text = std::move(scoped).into_string();
  }
  text = append_inline_path_dictionary(std::move(text), ctx.dict);
  return finish_plain(raw, std::move(text));
}

std::string VcsPlugin::finish_plain(std::string_view raw, std::string text) const {
  // The order matters. The comparison with raw comes first, so the command header added next is
  // not part of it, and the line end is aligned last because the steps before it may change how
  // the text ends.
  text = prefer_non_expanding(raw, std::move(text));
  text = ensure_explicit_command_header(raw, std::move(text));
  text = normalize_compact_vcs_conventions(std::move(text));
  return align_trailing_newline_with_raw(raw, std::move(text));
}

// Collects the revisions named in raw as short facts and places them below the command line. A
// line gives at most one fact, by the first rule that yields a value, and the facts keep the order
// of their first appearance.
std::string VcsPlugin::add_revision_header(std::string_view raw, std::string text,
                                           const std::optional<ParsedCommand>& cmd) const {
  const auto cmd_line = first_explicit_command_line(raw);
  std::vector<std::string> facts;
  const auto add_fact = [&](std::string fact) {
    // Repeats are dropped, so a diff over many files with the same revision pair gets each fact
    // once.
    if (std::find(facts.begin(), facts.end(), fact) == facts.end()) facts.push_back(std::move(fact));
  };
  text::for_each_line(raw, [&](std::string_view line) {
    const std::string_view t = unicode::trim(strip_trailing_cr(line));
    // The command line itself is skipped, so its arguments cannot be taken for a revision.
    if (t.empty() || (cmd_line && command_lines_equivalent(t, *cmd_line))) return;
    if (const auto pair = parse_p4_diff_pair_marker(t)) {
      add_fact("revs: " + pair->first + " -> " + pair->second);
      return;
    }
    if (t.size() < 4) return;
    const std::string lower = text::to_ascii_lower(t);
    if ((lower.starts_with("--- ") || lower.starts_with("+++ ")) && lower.find("(revision ") != std::string::npos &&
        lower.ends_with(")")) {
      // Ten is the length of "(revision ". Lowering ASCII letters keeps the length, so an offset
      // found in lower is valid in t. "--- a.c (revision 12)" gives "old-rev: 12", and the "+++"
      // side gives "new-rev:".
      std::string_view v = t.substr(lower.rfind("(revision ") + 10);
      while (v.ends_with(")")) v.remove_suffix(1);
      v = unicode::trim(v);
      if (!v.empty()) {
        add_fact(std::string(lower.starts_with("--- ") ? "old-rev: " : "new-rev: ") + std::string(v));
        return;
      }
    }
    if (lower.starts_with("+++ ") && t.size() > 13 && lower.ends_with("(working copy)")) {
      add_fact("new-rev: working-copy");
      return;
    }
    for (const auto& [prefix, label] : {std::pair{std::string_view("old revision:"), std::string_view("old-rev: ")},
                                        std::pair{std::string_view("new revision:"), std::string_view("new-rev: ")}}) {
      if (lower.starts_with(prefix)) {
        const std::string_view v = unicode::trim(t.substr(prefix.size()));
        if (!v.empty()) {
          add_fact(std::string(label) + std::string(v));
          return;
        }
      }
    }
    if (t.size() > 19 && lower.starts_with("retrieving revision ")) {
      // The prefix "retrieving revision " is 20 characters long, so "retrieving revision 1.4"
      // gives "rev: 1.4". A second such line with another number adds a fact of its own.
      const std::string_view v = unicode::trim(t.substr(20));
      if (!v.empty()) {
        add_fact("rev: " + std::string(v));
        return;
      }
    }
    if (lower.starts_with("change ") && lower.find(" on ") != std::string::npos &&
        lower.find(" by ") != std::string::npos) {
      // The whole change line is kept as the fact, with runs of spacing reduced to one space.
      add_fact(multi_hws_re().replace_all(t, " "));
    }
  });
  text = place_lines_after_command(raw, std::move(text), facts);
  // A second chance for "p4 diff2": a text without "#" shows no file revision, so the marker pair
  // is looked for in raw again.
  if (cmd && cmd->tool == "p4" && cmd->subcommand == "diff2" && text.find('#') == std::string::npos) {
    std::optional<std::string> pair_line;
    text::for_each_line(raw, [&](std::string_view line) {
      if (const auto pair = parse_p4_diff_pair_marker(strip_trailing_cr(line))) {
        pair_line = "revs: " + pair->first + " -> " + pair->second;
        return false;
      }
      return true;
    });
    if (pair_line) {
      const std::string lower_pair = text::to_ascii_lower(*pair_line);
      bool present = false;
      text::for_each_line(text, [&](std::string_view line) {
        const std::string_view t = unicode::trim(line);
        // Compared as whole trimmed lines without regard to case, so a pair already placed above
        // is not added twice.
        present = present || (!t.empty() && text::to_ascii_lower(t) == lower_pair);
      });
      if (!present) text = place_lines_after_command(raw, std::move(text), {*pair_line});
    }
  }
  return text;
}

// Inserts lines straight after the command line of the text. If raw has a command that the text
// does not repeat, they go to the very front; if raw has none, they go after the first line.
std::string VcsPlugin::place_lines_after_command(std::string_view raw, std::string text,
                                                 const std::vector<std::string>& lines) const {
  if (lines.empty()) return text;
  // A blank text is replaced by the lines alone, joined without a final line end;
  // align_trailing_newline_with_raw settles the ending later.
  if (unicode::is_blank(text)) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) out += '\n';
      out += lines[i];
    }
    return out;
  }
  // These views point into text, so the result is built in a separate string and text must not
  // change until the loop is done.
  std::vector<std::string_view> parts;
  text::for_each_line(text, [&](std::string_view line) { parts.push_back(line); });
  const auto cmd_line = first_explicit_command_line(raw);
  std::size_t insert_at = 0;  // the facts go before parts[insert_at]
  if (cmd_line) {
    const std::string_view want = unicode::trim(*cmd_line);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (command_lines_equivalent(unicode::trim(parts[i]), want)) {
        insert_at = i + 1;
        break;
      }
    }
  } else {
    insert_at = parts.empty() ? 0 : 1;
  }
  std::string out;
  // Runs one step past the last part so that the lines can also be added at the end. With parts
  // "git diff" and "x" and insert_at 1, the fact "rev: 1" gives "git diff\nrev: 1\nx".
  for (std::size_t i = 0; i <= parts.size(); ++i) {
    if (i == insert_at) {
      for (const auto& l : lines) {
        if (!out.empty()) out += '\n';
        out += l;
      }
    }
    if (i == parts.size()) break;
    // Testing i as well as out keeps an empty first line: parts "" and "a" give "\na", where a
    // test of out alone would lose the line end.
    if (!out.empty() || i > 0) out += '\n';
    out += parts[i];
  }
  return out;
}

}  // namespace plovarine::plugins::vcs_plugin
