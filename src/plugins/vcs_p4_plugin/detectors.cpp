/*
 * Tells which Perforce command a block of text came from. The block tests, apart from the context
 * diff one, accept a text when its echoed subcommand matches, and otherwise when p4_shape_holds
 * finds a telltale line in it. The subcommand words and the line tests are two switches over the
 * same enum, so a new shape needs a case in both. P4Command holds the subcommand from a single
 * read, which lets a dispatcher ask about many shapes without searching for the echoed command
 * again. No state is kept between calls.
 */
#include "plugins/vcs_p4_plugin/detectors.hpp"

#include "core/utils/ascii_case.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/ws_scan.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_p4_plugin {

namespace unicode = core::utils::unicode;
namespace ci = core::utils::ascii_case;
using vcs_tool_kit::any_line;

namespace {

constexpr auto npos = std::string_view::npos;

bool has(std::string_view s, std::string_view lit) { return s.find(lit) != npos; }

// Some line, trimmed, passes `pred`.
template <class Pred>
bool any_trimmed_line(std::string_view t, Pred&& pred) {
  // The trim lets `pred` test a line's end as well as its start: blanks after " - reverted" would
  // otherwise defeat an ends_with test.
  return any_line(t, [&](std::string_view line) { return pred(unicode::trim(line)); });
}

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> lits) {
  for (const std::string_view lit : lits) {
    if (s.ends_with(lit)) return true;
  }
  return false;
}

// The separator row of a context diff: five or more stars and nothing else. "****" is too short,
// and a range row such as "*** 1,4 ****" fails on its first blank. The caller passes the row
// trimmed.
bool star_row(std::string_view s) {
  if (s.size() < 5) return false;
  for (const char c : s) {
    if (c != '*') return false;
  }
  return true;
}

// "Change <number> unshelved…".
bool change_unshelved(std::string_view s) {
  if (!s.starts_with("Change ")) return false;
  // Seven is the length of "Change ", so the scan starts at the first character of the number.
  std::size_t i = 7;
  const std::size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  // At least one digit is required. "Change 4711 unshelved" moves i from 7 to 11 and leaves "
  // unshelved", while "Change  unshelved" leaves i at 7 and fails.
  return i > digits && s.substr(i).starts_with(" unshelved");
}

}  // namespace

bool p4_subcommand_is(std::string_view t, std::string_view subcommand) {
  return vcs_tool_kit::subcommand_in(t, "p4", {subcommand});
}

bool p4_subcommand_is_with(std::string_view t, std::string_view subcommand, Capabilities capabilities) {
  return vcs_tool_kit::subcommand_in_with(t, "p4", {subcommand}, capabilities);
}

P4Command P4Command::of(std::string_view text) { return {vcs_tool_kit::subcommand_for_tool(text, "p4")}; }

P4Command P4Command::of_with(std::string_view text, Capabilities capabilities) {
  return {vcs_tool_kit::subcommand_for_tool_with(text, "p4", capabilities)};
}

std::string_view p4_shape_subcommand(P4Shape shape) {
  switch (shape) {
    case P4Shape::Add: return "add";
    case P4Shape::Edit: return "edit";
    case P4Shape::Delete: return "delete";
    case P4Shape::Copy: return "copy";
    case P4Shape::Move: return "move";
    case P4Shape::Sync: return "sync";
    case P4Shape::Tag: return "tag";
    case P4Shape::Info: return "info";
    case P4Shape::Fstat: return "fstat";
    case P4Shape::Files: return "files";
    case P4Shape::Opened: return "opened";
    case P4Shape::Labels: return "labels";
    case P4Shape::Changes: return "changes";
    case P4Shape::Filelog: return "filelog";
    case P4Shape::Revert: return "revert";
    case P4Shape::Resolve: return "resolve";
    case P4Shape::Shelve: return "shelve";
    case P4Shape::Unshelve: return "unshelve";
    // The context diff has no subcommand word of its own. P4Command::block checks for this empty
    // word and goes straight to the line test.
    case P4Shape::ContextDiff: return "";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

bool p4_shape_holds(P4Shape shape, std::string_view t) {
  switch (shape) {
    case P4Shape::Add:
      return any_trimmed_line(t, [](std::string_view s) { return s.ends_with(" - added for add"); });
    case P4Shape::Edit:
      return any_trimmed_line(t, [](std::string_view s) { return s.ends_with(" - opened for edit"); });
    case P4Shape::Delete:
      return any_trimmed_line(t, [](std::string_view s) { return s.ends_with(" - deleted for delete"); });
    case P4Shape::Copy:
      return any_trimmed_line(t, [](std::string_view s) { return s.starts_with("//") && has(s, " -> "); });
    case P4Shape::Move:
      return any_trimmed_line(t, [](std::string_view s) { return ci::contains_ci(s, " - moved from "); });
    case P4Shape::Sync:
      // The phrase is looked for anywhere in the text, whatever its case, but a file row has to
      // end in the action word: "//depot/a.c#3 - updated" holds, "//depot/a.c#3 - updated /ws/a.c"
      // does not.
      return ci::contains_ci(t, "sync completed") || any_trimmed_line(t, [](std::string_view s) {
               return ends_with_any(s, {" - updated", " - added", " - deleted"});
             });
    case P4Shape::Tag:
      return any_trimmed_line(t, [](std::string_view s) { return s.starts_with("Tag ") && has(s, " marked on "); });
    case P4Shape::Info:
      return any_line(t, [](std::string_view line) {
        // Trimming the start is enough, since the tests below look at prefixes alone.
        const std::string_view s = unicode::trim_start(line);
        return s.starts_with("User name:") || s.starts_with("Client name:") || s.starts_with("Server address:");
      });
    case P4Shape::Fstat:
      return any_trimmed_line(t, [](std::string_view s) { return s.starts_with("... depotFile"); });
    case P4Shape::Files:
      // A broad test: a sync row such as "//depot/a.c#3 - updated" meets it too, so the order in
      // which a dispatcher asks for shapes decides which one wins.
      return any_trimmed_line(t, [](std::string_view s) { return s.starts_with("//") && has(s, "#") && has(s, " - "); });
    case P4Shape::Opened:
      return any_trimmed_line(t, [](std::string_view s) {
        // Drops the tagged-output prefix so that tagged and plain rows meet the same test. The
        // action word needs a blank on both sides, which keeps "edit" inside a file name from
        // counting.
        if (s.starts_with("... ")) s.remove_prefix(4);
        return s.starts_with("//") && has(s, "#") && (has(s, " edit ") || has(s, " add ") || has(s, " delete "));
      });
    case P4Shape::Labels:
      return any_trimmed_line(t, [](std::string_view s) { return s.starts_with("Label ") && has(s, "by"); });
    case P4Shape::Changes:
      return any_trimmed_line(t, [](std::string_view s) {
        return s.starts_with("Change ") && has(s, " on ") && has(s, " by ");
      });
    case P4Shape::Filelog:
      return any_trimmed_line(t, [](std::string_view s) { return s.starts_with("... #") && has(s, " change "); });
    case P4Shape::Revert:
      return any_trimmed_line(t, [](std::string_view s) { return s.ends_with(" - reverted"); });
    case P4Shape::Resolve:
      return any_trimmed_line(t, [](std::string_view s) {
        if (!has(s, " - resolved using ") && !has(s, " - skipped ")) return false;
        // The phrase alone is not enough: the row's first word must be a depot path, so a sentence
        // that merely quotes the phrase does not pass.
        const std::string_view first = s.substr(0, core::utils::ws_scan::skip_to_white_space(s, 0));
        return first.size() >= 2 && first.starts_with("//");
      });
    case P4Shape::Shelve: return ci::contains_ci(t, "shelve change");
    case P4Shape::Unshelve:
      // A record of an unshelve, not the phrase in a change's description.
      return any_trimmed_line(t, [](std::string_view s) {
        return has(s, " - unshelved, opened for ") || change_unshelved(s);
      });
    case P4Shape::ContextDiff:
      // Either the flag as echoed in the command line or a separator row in the output is enough.
      return ci::contains_ci(t, " -dc") || any_trimmed_line(t, star_row);
  }
  return false;
}

namespace {

// The line scan runs only when the subcommand test fails. ContextDiff must not come through here,
// because its empty word would be handed to the subcommand test.
bool block(P4Shape shape, std::string_view t) {
  return p4_subcommand_is(t, p4_shape_subcommand(shape)) || p4_shape_holds(shape, t);
}

}  // namespace

bool is_p4_add_block(std::string_view t) { return block(P4Shape::Add, t); }
bool is_p4_edit_block(std::string_view t) { return block(P4Shape::Edit, t); }
bool is_p4_delete_block(std::string_view t) { return block(P4Shape::Delete, t); }
bool is_p4_copy_block(std::string_view t) { return block(P4Shape::Copy, t); }
bool is_p4_move_block(std::string_view t) { return block(P4Shape::Move, t); }
bool is_p4_sync_block(std::string_view t) { return block(P4Shape::Sync, t); }
bool is_p4_tag_block(std::string_view t) { return block(P4Shape::Tag, t); }
bool is_p4_info_block(std::string_view t) { return block(P4Shape::Info, t); }
bool is_p4_fstat_block(std::string_view t) { return block(P4Shape::Fstat, t); }
bool is_p4_files_block(std::string_view t) { return block(P4Shape::Files, t); }
bool is_p4_opened_block(std::string_view t) { return block(P4Shape::Opened, t); }
bool is_p4_labels_block(std::string_view t) { return block(P4Shape::Labels, t); }
bool is_p4_changes_block(std::string_view t) { return block(P4Shape::Changes, t); }
bool is_p4_filelog_block(std::string_view t) { return block(P4Shape::Filelog, t); }
bool is_p4_revert_block(std::string_view t) { return block(P4Shape::Revert, t); }
bool is_p4_resolve_block(std::string_view t) { return block(P4Shape::Resolve, t); }
bool is_p4_shelve_block(std::string_view t) { return block(P4Shape::Shelve, t); }
bool is_p4_unshelve_block(std::string_view t) { return block(P4Shape::Unshelve, t); }
// Goes directly to the line test, as this shape has no subcommand word to compare.
bool is_p4_context_diff_block(std::string_view t) { return p4_shape_holds(P4Shape::ContextDiff, t); }

}  // namespace plovarine::plugins::vcs_p4_plugin
