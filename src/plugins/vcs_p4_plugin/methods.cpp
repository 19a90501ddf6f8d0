// Perforce compaction for AI readers: dispatchers, the opened, file-action,
// history, metadata and listing compactors, and the line classifiers.
#include <fmt/format.h>

#include "core/utils/log.hpp"
#include "plugins/vcs_p4_plugin/lines.hpp"
#include "plugins/vcs_p4_plugin/types.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_p4_plugin {

using namespace lines;
namespace text = core::utils::text;
using Span = core::utils::log::Span;

// ---------------------------------------------------------------- dispatch

namespace {

// The first match wins, so the order is part of the behaviour: moving a broad shape such as Files
// changes which compactor gets a text. Commands asked with is() have no line test and are
// recognized by their echoed subcommand alone; without the echo their output falls through to the
// later tests and at last to the generic compactor.
std::string other_with(std::string_view t, const P4Command& cmd) {
  using S = P4Shape;
  if (cmd.block(S::Fstat, t)) return compact_p4_fstat_for_ai(t);
  if (cmd.is("where")) return compact_p4_where_for_ai(t);
  if (cmd.block(S::Info, t)) return compact_p4_info_for_ai(t);
  if (cmd.is("dirs")) return compact_p4_dirs_for_ai(t);
  if (cmd.is("users")) return compact_p4_users_for_ai(t);
  if (cmd.is("workspaces")) return compact_p4_workspaces_for_ai(t);
  if (cmd.is("depot")) return compact_p4_depot_for_ai(t);
  if (cmd.block(S::ContextDiff, t)) return compact_p4_context_diff_for_ai(t);
  if (cmd.block(S::Files, t)) return compact_p4_files_for_ai(t);
  if (cmd.block(S::Move, t)) return compact_p4_move_for_ai(t);
  // "integrate" has no shape of its own and shares the copy compactor, as it does in status_with.
  if (cmd.block(S::Copy, t) || cmd.is("integrate")) return compact_p4_copy_for_ai(t);
  if (cmd.block(S::Sync, t)) return compact_p4_sync_for_ai(t);
  if (cmd.block(S::Resolve, t)) return compact_p4_resolve_for_ai(t);
  if (cmd.block(S::Revert, t)) return compact_p4_revert_for_ai(t);
  // The three actions share one compactor, which picks the code row by row from the phrase, so a
  // text that mixes them is still read correctly.
  if (cmd.block(S::Edit, t) || cmd.block(S::Add, t) || cmd.block(S::Delete, t)) return compact_p4_edit_for_ai(t);
  if (cmd.is("branch") || cmd.is("label")) return compact_p4_branch_label_for_ai(t);
  if (cmd.block(S::Tag, t)) return compact_p4_tag_for_ai(t);
  return compact_p4_generic(t);
}

// Opened is asked before the file actions; a text that none of these tests claims goes to the
// generic compactor.
std::string status_with(std::string_view t, const P4Command& cmd) {
  using S = P4Shape;
  if (cmd.block(S::Opened, t)) return compact_p4_opened_for_ai(t);
  if (cmd.block(S::Sync, t)) return compact_p4_sync_for_ai(t);
  if (cmd.block(S::Move, t)) return compact_p4_move_for_ai(t);
  if (cmd.block(S::Copy, t) || cmd.is("integrate")) return compact_p4_copy_for_ai(t);
  if (cmd.block(S::Edit, t) || cmd.block(S::Add, t) || cmd.block(S::Delete, t)) return compact_p4_edit_for_ai(t);
  return compact_p4_generic(t);
}

// Unlike the two dispatchers above, this one ends in the changes compactor instead of the generic
// one, so a text no test claims is read as a change list. "submit" shares the compactor used for
// shelve.
std::string log_family_with(std::string_view t, const P4Command& cmd) {
  using S = P4Shape;
  if (cmd.block(S::Labels, t)) return compact_p4_labels_for_ai(t);
  if (cmd.block(S::Shelve, t)) return compact_p4_shelve_for_ai(t);
  if (cmd.block(S::Unshelve, t)) return compact_p4_unshelve_for_ai(t);
  if (cmd.block(S::Filelog, t)) return compact_p4_filelog_for_ai(t);
  if (cmd.is("submit")) return compact_p4_shelve_for_ai(t);
  return compact_p4_changes_for_ai(t);
}

}  // namespace

// The plain and the `_with` entry points differ only in where the capabilities come from. Each
// reads the echoed subcommand once and hands it to the shared dispatcher.
std::string compact_p4_other_for_ai(std::string_view t) { return other_with(t, P4Command::of(t)); }
std::string compact_p4_status_for_ai(std::string_view t) { return status_with(t, P4Command::of(t)); }
std::string compact_p4_log_family_for_ai(std::string_view t) { return log_family_with(t, P4Command::of(t)); }

std::string compact_p4_other_for_ai_with(std::string_view t, Capabilities caps) {
  return other_with(t, P4Command::of_with(t, caps));
}
std::string compact_p4_status_for_ai_with(std::string_view t, Capabilities caps) {
  return status_with(t, P4Command::of_with(t, caps));
}
std::string compact_p4_log_family_for_ai_with(std::string_view t, Capabilities caps) {
  return log_family_with(t, P4Command::of_with(t, caps));
}

// ---------------------------------------------------------------- record kit

std::string process_parser(const VcsParser& parser, std::string_view text) {
  const std::optional<VcsDocument> doc = parser.parse(text);
  // The input comes back unchanged when the parser yields no document and again, below, when its
  // records render to nothing but white space. The result is therefore empty only for an empty
  // input.
  if (!doc) return std::string(text);
  std::string out;
  for (const VcsRecord& r : doc->records) {
    out += r.render();
    out += '\n';
  }
  const std::string_view trimmed = unicode::trim(out);
  if (trimmed.empty()) return std::string(text);
  return std::string(trimmed);
}

std::string apply_anchor(std::string_view text, std::string result) {
  const std::string_view anchor = vcs_tool_kit::first_non_blank_line_trimmed(text);
  if (result.empty() || anchor.empty() || std::string_view(result).starts_with(anchor)) return result;
  return fmt::format("{}\n{}", anchor, unicode::trim_start(result));
}

namespace {

// The common frame of the line compactors: rows made by `row_of` (which
// adds to `rows` or skips), joined; `empty_result` when none was made.
template <class RowOf>
std::string line_compaction(std::string_view text, bool input_when_empty, RowOf&& row_of) {
  // `row_of` may add no row, one or several for a line. When no line produced a row,
  // `input_when_empty` chooses between the input and an empty string; the sync and submit
  // compactors are the ones that ask for the empty string.
  std::vector<std::string> rows;
  for_each_trimmed(text, [&](std::string_view t) { row_of(t, rows); });
  if (rows.empty()) return input_when_empty ? std::string(text) : std::string();
  return join_rows(rows);
}

// The line compaction that skips echoed command lines, and narrative noise
// when `skip_noise`.
template <class RowOf>
std::string filtered_compaction(std::string_view text, bool skip_noise, bool input_when_empty, RowOf&& row_of) {
  return line_compaction(text, input_when_empty, [&](std::string_view t, std::vector<std::string>& rows) {
    // Echoed commands are dropped before `row_of` sees them; apply_anchor can restore the one that
    // opens the text. A compactor that must read a line counted as noise passes `skip_noise` as
    // false and tests for noise itself, as compact_p4_submit_cmd does.
    if (is_echoed_command(t) || (skip_noise && is_p4_narrative_noise(t))) return;
    row_of(t, rows);
  });
}

template <class Parser>
std::string parsed_under_anchor(std::string_view text) {
  // The parser is built afresh for the call, so nothing carries over from one text to the next.
  return apply_anchor(text, process_parser(Parser{}, text));
}

}  // namespace

// ---------------------------------------------------------------- line classifiers

namespace {

// "Change <number> on …" or "Change <number> by …": a change's own row,
// whatever its description says.
bool change_row_shape(std::string_view t) {
  if (t.size() < 7 || !t.starts_with("Change ")) return false;
  const std::string_view rest = t.substr(7);
  const std::size_t cut = ws::skip_to_white_space(rest, 0);
  // The test for zero is needed because all_ascii_digits accepts an empty string: "Change  on"
  // would otherwise pass with no number at all.
  if (cut == 0 || !all_ascii_digits(rest.substr(0, cut))) return false;
  const std::string_view tail = unicode::trim_start(rest.substr(cut));
  // "Change 4711 on 2024/01/02 by bob@ws" passes, while "Change 99999 unknown." has the tail
  // "unknown." and is left to be read as a message.
  return tail.starts_with("on ") || tail.starts_with("by ");
}

// The line as read began with white space: a description line of a change
// or a revision, never a record or a message of its own.
bool indented(std::string_view raw) {
  std::size_t len = 0;
  return !raw.empty() && ws::white_space_at(raw, 0, len);
}

// Calls fn(raw, trimmed) for each line that is not blank.
template <class F>
void for_each_line_both(std::string_view text, F&& fn) {
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // `t` is a view into the same line. The callback gets both because the content tests want the
    // trimmed text, while indented() needs the leading blanks that the trim removes.
    const std::string_view t = unicode::trim(line);
    if (!t.empty()) fn(line, t);
  });
}

}  // namespace

// Judges a trimmed line by its words alone. Since the trim hides indentation, callers that may
// meet description lines check indented() on the raw line first; otherwise a description saying
// "unshelved change" would be dropped. The exemptions below come before the word tests for the
// same reason: a record may contain any of these words.
bool is_p4_narrative_noise(std::string_view l) {
  // A file row, a tagged or revision row, or a change's own row is a record
  // whatever words it holds.
  if (l.starts_with("//") || l.starts_with("...") || change_row_shape(l)) return false;
  // "Change 4711 renamed change 4720 and submitted." names the change that
  // was submitted under a new number: a record, not chatter.
  if (starts_ci(l, "change ") && (ci::contains_ci(l, "created.") || ci::contains_ci(l, "submitted.")) &&
      !ci::contains_ci(l, " renamed change ")) {
    return true;
  }
  if (ci::contains_ci(l, "shelve change") && ci::contains_ci(l, "created.")) return true;
  if (ci::contains_ci(l, "unshelved change")) return true;
  if (ci::equals_ci(l, "sync completed.")) return true;
  for (const std::string_view p : {"affected files", "differences", "shelved files", "updated files"}) {
    if (starts_ci(l, p)) return true;
  }
  for (const std::string_view e :
       {"files restored.", "files updated.", "files would be updated.", "files reverted.", "files resolved"}) {
    // These phrases are matched at the end of the line because a count usually stands before them,
    // as in "3 files updated."
    if (ends_ci(l, e)) return true;
  }
  if (ci::contains_ci(l, "conflict remaining")) return true;
  if (l.starts_with("...") || l.starts_with("//")) return false;
  // "default change" as a word: "the default changelist" of a failed submit
  // is a message, not chatter.
  constexpr std::string_view kDefault = "default change";
  // Goes on to later occurrences when one turns out to be part of a longer word. In "default
  // changelist" the next character is "l", so that occurrence does not count; in "default change."
  // it is a full stop, and at the end of the line a blank stands in, so both count.
  for (std::size_t at = ci::find_ci(l, kDefault); at != npos; at = ci::find_ci(l, kDefault, at + 1)) {
    const std::size_t end = at + kDefault.size();
    const char next = end < l.size() ? ci::lower(l[end]) : ' ';
    if (next < 'a' || next > 'z') return true;
  }
  return false;
}

namespace {

// The order settles compound words: "move/delete" gives D and "move/add" gives A, because "move"
// is asked last. Anything else, "integrate" and "branch" included, gives M. These are substring
// tests, so the caller should pass the action word and not a whole row with its path.
std::string_view action_code_in(std::string_view s) {
  if (ci::contains_ci(s, "delete")) return "D";
  if (ci::contains_ci(s, "add")) return "A";
  if (ci::contains_ci(s, "move")) return "R";
  return "M";
}

}  // namespace

std::string_view detect_p4_opened_action_from_line(std::string_view line) {
  // The action word follows the depot path (a lone "-" between them); a
  // path's own letters ("address.c", "remove.c") say nothing of the action.
  std::size_t at = npos;
  // Steps from word to word and stops at the first that begins with "//". A "//" in the middle of
  // a word is not taken for a depot path.
  for (std::size_t pos = ws::skip_white_space(line, 0); pos < line.size();) {
    if (line.substr(pos, 2) == "//") {
      at = pos;
      break;
    }
    pos = ws::skip_white_space(line, ws::skip_to_white_space(line, pos));
  }
  // With no depot path to step over, the whole line is searched for an action.
  if (at == npos) return action_code_in(line);
  const std::string_view from = line.substr(at);
  std::string_view rest;
  // Looking for the dash first keeps a path with blanks whole: in "//depot/my file.c#2 - add" the
  // action is read after the dash. Without a dash the path is taken to end at the first white
  // space.
  if (const std::size_t dash = from.find(" - "); dash != npos) {
    rest = from.substr(dash + 3);
  } else {
    rest = from.substr(ws::skip_to_white_space(from, 0));
  }
  rest = unicode::trim_start(rest);
  std::string_view word = first_word(rest);
  // A dash set off by a tab is not found as " - " above. It then shows up here as a word of its
  // own and is stepped over.
  if (word == "-") word = first_word(unicode::trim_start(rest.substr(1)));
  return action_code_in(word);
}

// ---------------------------------------------------------------- opened

namespace {

struct ActionWord {
  std::string_view word;
  std::string_view code;
};

// Entries are compared as complete words, so their order does not matter: a head ending in
// "move/rename" matches neither "move" nor "rename".
constexpr ActionWord kOpenedActions[] = {
    {"move/rename", "R"}, {"move", "R"},      {"rename", "R"},    {"edit", "M"},
    {"add", "A"},         {"delete", "D"},    {"integrate", "I"}, {"branch", "B"},
};

// The code of an action word; a word the table does not hold ("move/add",
// "move/delete", "import") is its own code, so no action reads as another.
std::string_view opened_action_code(std::string_view word) {
  for (const ActionWord& a : kOpenedActions) {
    if (a.word == word) return a.code;
  }
  return word;
}

std::string opened_head_row(std::string_view head) {
  for (const ActionWord& a : kOpenedActions) {
    // The size test comes first because it keeps the index of the character before the word from
    // wrapping below zero. Requiring a blank there stops "move/add" from matching "add".
    if (head.size() > a.word.size() && head.ends_with(a.word) && head[head.size() - a.word.size() - 1] == ' ') {
      const std::string_view rest = head.substr(0, head.size() - a.word.size() - 1);
      return fmt::format("{}:{}", a.code, unicode::trim(hash_piece(rest)));
    }
  }
  // "<path>#<rev> - <action>" with an action of the tool's other words.
  if (const std::size_t dash = head.rfind(" - "); dash != npos) {
    const std::string_view word = unicode::trim(head.substr(dash + 3));
    if (!word.empty() && word.find(' ') == npos) {
      return fmt::format("{}:{}", opened_action_code(word), unicode::trim(hash_piece(head.substr(0, dash))));
    }
  }
  return std::string(unicode::trim(hash_piece(head)));
}

// What an opened line of another client says after its change: the holder
// ("by bob@bob-ws") and a lock ("*locked*"), as " by …" and " *locked*".
std::string opened_holder(std::string_view body) {
  // Looks only after the dash, so a " by " in the path is not read as a holder.
  const std::size_t dash = body.find(" - ");
  if (dash == npos) return {};
  const std::string_view after = body.substr(dash + 3);
  std::string out;
  // The last " by " is taken because a description before it may hold the word too. A tail of
  // "edit change 12 (text) by bob@bob-ws *locked*" gives " by bob@bob-ws *locked*".
  if (const std::size_t by = after.rfind(" by "); by != npos) {
    const std::string_view who = first_word(unicode::trim_start(after.substr(by + 4)));
    if (!who.empty() && who != "*locked*") out = fmt::format(" by {}", who);
  }
  if (has(after, "*locked*")) out += " *locked*";
  return out;
}

std::string opened_row(std::string_view t) {
  // Strips a leading "..." with or without a blank, or the single ellipsis character, which takes
  // three bytes in UTF-8; hence substr(3) in both of the latter cases.
  std::string_view body = t;
  if (t.size() >= 4 && t.starts_with("... ")) {
    body = unicode::trim_start(t.substr(4));
  } else if (t.size() >= 3 && t.starts_with("...")) {
    body = unicode::trim_start(t.substr(3));
  } else if (t.starts_with("\u2026")) {
    body = unicode::trim_start(t.substr(3));
  }
  if (body.empty()) return {};
  // A line that is no depot row is kept, though without its leading dots.
  if (body.size() < 2 || !body.starts_with("//")) return std::string(body);
  if (const std::size_t at = body.find(" default change"); at != npos) {
    return opened_head_row(unicode::trim(body.substr(0, at))) + opened_holder(body);
  }
  // Every opened file names its revision; a "<path> - <message>" line
  // without one is a failure and stays as written.
  const bool has_revision = has(first_word(body), "#");
  if (const std::size_t at = body.find(" on "); at != npos) {
    if (!has_revision) return std::string(t);
    return fmt::format("{}:{}{}", detect_p4_opened_action_from_line(body),
                       unicode::trim(hash_piece(body.substr(0, at))), opened_holder(body));
  }
  if (const std::size_t at = body.find(" - "); at != npos) {
    // The original line is returned here, dots included, so that a failure message is not altered.
    if (!has_revision) return std::string(t);
    const std::string_view word = first_word(unicode::trim_start(body.substr(at + 3)));
    return fmt::format("{}:{}{}", opened_action_code(word), unicode::trim(body.substr(0, at)), opened_holder(body));
  }
  return opened_head_row(body);
}

}  // namespace

std::string compact_p4_opened_for_ai(std::string_view text) {
  return apply_anchor(text, filtered_compaction(text, true, true, [](std::string_view t, auto& rows) {
                        rows.push_back(opened_row(t));
                      }));
}

std::string compact_p4_generic(std::string_view text) {
  bool echoed = false;
  // Inside a unified hunk every content line is copied as written.
  bool hunk = false;
  std::vector<std::string> rows;
  core::utils::text::for_each_line(text, [&](std::string_view raw) {
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // A non-empty line that starts with none of the four content marks ends the hunk and is then
    // read like any other line. An empty line is dropped without ending the hunk.
    if (hunk && !raw.empty()) {
      if (raw[0] == ' ' || raw[0] == '+' || raw[0] == '-' || raw[0] == '\\') {
        rows.emplace_back(raw);
        return;
      }
      hunk = false;
    }
    const std::string_view t = unicode::trim(raw);
    if (t.empty()) return;
    if (t.starts_with("@@ ")) {
      hunk = true;
      rows.emplace_back(t);
      return;
    }
    // The first echoed command is kept ahead of the noise test, so words in its arguments cannot
    // cause it to be dropped.
    if (is_echoed_command(t) && !echoed) {
      echoed = true;
      rows.emplace_back(t);
      return;
    }
    // An indented line is a change's or a revision's description, never
    // the tool's chatter.
    if (!indented(raw) && is_p4_narrative_noise(t)) return;
    if (auto head = compact_p4_diff_head(t)) {
      rows.push_back(std::move(*head));
      return;
    }
    if (t.size() >= 4) {
      // File header lines are dropped only outside a hunk. Within one, a removed line whose own
      // text is "-- note" also reads "--- note", and the hunk branch has already copied it.
      if (t.starts_with("--- ") || t.starts_with("+++ ")) return;
      if (t.starts_with("... ")) {
        rows.emplace_back(t.substr(4));
        return;
      }
    }
    rows.emplace_back(t);
  });
  // There is no fallback to the input here: a text that is blank or all chatter gives an empty
  // string.
  return join_rows(rows);
}

// ---------------------------------------------------------------- file actions

std::string compact_p4_simple_status(std::string_view text) {
  return filtered_compaction(text, true, true, [](std::string_view t, std::vector<std::string>& rows) {
    const std::size_t dash = t.find(" - ");
    if (dash != npos) {
      const std::string_view phrase = unicode::trim(t.substr(dash + 3));
      std::string_view code;
      if (ci::equals_ci(phrase, "added for add")) code = "A";
      if (ci::equals_ci(phrase, "deleted for delete")) code = "D";
      if (ci::equals_ci(phrase, "opened for edit")) code = "M";
      if (!code.empty()) {
        rows.push_back(fmt::format("{}:{}", code, unicode::trim(t.substr(0, dash))));
        return;
      }
    }
    rows.emplace_back(t);
  });
}

std::string compact_p4_copy_cmd(std::string_view text) {
  return filtered_compaction(text, true, true, [](std::string_view t, std::vector<std::string>& rows) {
    if (t.size() >= 2 && t.starts_with("//")) {
      const std::size_t arrow = t.find(" -> ");
      if (arrow != npos && t.find(" -> ", arrow + 4) == npos) {
        rows.push_back(fmt::format("C:{} -> {}", unicode::trim(hash_piece(t.substr(0, arrow))),
                                   unicode::trim(hash_piece(t.substr(arrow + 4)))));
        return;
      }
    }
    rows.emplace_back(t);
  });
}

std::string compact_p4_move_cmd(std::string_view text) {
  return filtered_compaction(text, true, true, [](std::string_view t, std::vector<std::string>& rows) {
    const std::size_t dash = t.find(" - ");
    // Only "<new> - moved from <old>" is a move; any other message (a
    // failure) stays as written.
    const std::string_view old_part = dash == npos ? std::string_view{} : unicode::trim(t.substr(dash + 3));
    if (dash == npos || !old_part.starts_with("moved from ")) {
      rows.emplace_back(t);
      return;
    }
    rows.push_back(fmt::format("R:{} <- {}", unicode::trim(hash_piece(t.substr(0, dash))),
                               unicode::trim(old_part.substr(11))));
  });
}

namespace {

// True for the word alone or followed by a blank, in any case: "updated" and "Updated /ws/a.c"
// pass, "updates" does not.
bool word_or_prefix(std::string_view a, std::string_view word) {
  return ci::equals_ci(a, word) || (a.size() > word.size() && starts_ci(a, word) && a[word.size()] == ' ');
}

}  // namespace

std::string compact_p4_sync(std::string_view text) {
  return filtered_compaction(text, true, false, [](std::string_view t, std::vector<std::string>& rows) {
    const std::size_t dash = t.find(" - ");
    std::string_view code;
    if (dash != npos) {
      const std::string_view a = unicode::trim(t.substr(dash + 3));
      if (word_or_prefix(a, "updated")) {
        code = "M";
      } else if (word_or_prefix(a, "added")) {
        code = "A";
      } else if (word_or_prefix(a, "deleted")) {
        code = "D";
      } else if (t.starts_with("//")) {
        if (starts_ci(a, "updating") || starts_ci(a, "updated")) code = "M";
        else if (starts_ci(a, "adding") || starts_ci(a, "added")) code = "A";
        else if (starts_ci(a, "deleting") || starts_ci(a, "deleted")) code = "D";
      }
    }
    if (code.empty()) {
      rows.emplace_back(t);
    } else {
      // `dash` is a real position here, because a code is set only when a dash was found.
      rows.push_back(fmt::format("{}:{}", code, unicode::trim(hash_piece(t.substr(0, dash)))));
    }
  });
}

std::string compact_p4_submit_cmd(std::string_view text) {
  // Noise filtering is off in the frame because "Change 4711 submitted." counts as noise and would
  // be gone before it could be read. It has to become "SUB:4711" first; what remains is tested for
  // noise below.
  return filtered_compaction(text, false, false, [](std::string_view t, std::vector<std::string>& rows) {
    if (t.size() >= 11 && starts_ci(t, "change ") && ends_ci(t, " submitted.")) {
      // "Change 4711 renamed change 4720 and submitted.": the change that
      // was submitted is the second.
      const std::vector<std::string_view> w = text::split_words(t.substr(7));
      // The words are counted from after "Change ": in "4711 renamed change 4720 and submitted."
      // the word at index 3 is 4720. The size test guards the index and rejects shorter messages.
      if (w.size() >= 4 && w[1] == "renamed" && ci::equals_ci(w[2], "change")) {
        rows.push_back(fmt::format("SUB:{}", w[3]));
      } else {
        rows.push_back(fmt::format("SUB:{}", first_word(unicode::trim_start(t.substr(7)))));
      }
      return;
    }
    if (is_p4_narrative_noise(t)) return;
    rows.emplace_back(t);
  });
}

std::string compact_p4_edit_for_ai(std::string_view text) { return anchor_guard(text, compact_p4_simple_status); }

std::string compact_p4_copy_for_ai(std::string_view text) {
  const Span span("compact_p4_copy_cmd");
  return anchor_guard(text, compact_p4_copy_cmd);
}

std::string compact_p4_move_for_ai(std::string_view text) {
  const Span span("compact_p4_move_cmd");
  return anchor_guard(text, compact_p4_move_cmd);
}

std::string compact_p4_sync_for_ai(std::string_view text) {
  const Span span("compact_p4_sync");
  return anchor_guard(text, compact_p4_sync);
}

std::string compact_p4_shelve_for_ai(std::string_view text) { return anchor_guard(text, compact_p4_submit_cmd); }

std::string compact_p4_tag_for_ai(std::string_view text) {
  const Span span("compact_p4_tag_for_ai");
  return anchor_guard(text, [](std::string_view in) {
    return filtered_compaction(in, false, true, [](std::string_view t, std::vector<std::string>& rows) {
      if (t.size() >= 4 && t.starts_with("Tag ")) {
        const std::string_view rest = t.substr(4);
        if (const std::size_t at = rest.find(" marked on "); at != npos) {
          const std::string_view label = unicode::trim(rest.substr(0, at));
          // Eleven is the length of " marked on ". The full stops of a count that ends the
          // sentence are removed next, so "marked on 12." yields 12.
          std::string_view count = first_word(unicode::trim_start(rest.substr(at + 11)));
          while (!count.empty() && count.back() == '.') count.remove_suffix(1);
          // "Tag rel-1 marked on 12 files." becomes "TAG:rel-1 N:12". If either part is empty the
          // line is kept as written, so no row with a blank field is made.
          if (!label.empty() && !count.empty()) {
            rows.push_back(fmt::format("TAG:{} N:{}", label, count));
            return;
          }
        }
      }
      rows.emplace_back(t);
    });
  });
}

namespace {

// Takes the second word as a date and removes its slashes: "main 2024/01/02 first cut" under "BR"
// gives "BR:main 20240102 first cut". Joining the words again also reduces runs of white space to
// single blanks. With fewer than two words there is no date, and `rest` is used as it is.
std::string spec_row(std::string_view kind, std::string_view rest) {
  const std::vector<std::string_view> words = text::split_words(rest);
  if (words.size() <= 1) return fmt::format("{}:{}", kind, rest);
  std::string date(words[1]);
  std::erase(date, '/');
  std::string row = fmt::format("{}:{} {}", kind, words[0], date);
  for (std::size_t i = 2; i < words.size(); ++i) fmt::format_to(std::back_inserter(row), " {}", words[i]);
  return row;
}

}  // namespace

std::string compact_p4_branch_label_for_ai(std::string_view text) {
  const Span span("compact_p4_branch_label_for_ai");
  return anchor_guard(text, [](std::string_view in) {
    // Uses the unfiltered frame, so an echoed command reaches the callback and is kept as a row,
    // and no line is dropped as noise.
    return line_compaction(in, true, [](std::string_view t, std::vector<std::string>& rows) {
      if (t.size() < 3 || t.starts_with("p4 ")) {
        rows.emplace_back(t);
      } else if (t.starts_with("Branch ")) {
        rows.push_back(spec_row("BR", t.substr(7)));
      } else if (t.starts_with("Label ")) {
        rows.push_back(spec_row("LB", t.substr(6)));
      } else if (t.starts_with("View:")) {
        // The view as written: the VCS plugin's path steps shorten it with
        // identifiers the call's dictionary knows.
        rows.push_back(fmt::format("V:{}", unicode::trim(t.substr(5))));
      } else {
        rows.emplace_back(t);
      }
    });
  });
}

// For this command and the four below, the row format lies in the parser's records. What is shared
// is the fallback to the input when nothing was parsed and the anchor line placed on top.
std::string compact_p4_info_for_ai(std::string_view text) { return parsed_under_anchor<P4InfoParser>(text); }
std::string compact_p4_where_for_ai(std::string_view text) { return parsed_under_anchor<P4WhereParser>(text); }
std::string compact_p4_revert_for_ai(std::string_view text) { return parsed_under_anchor<P4RevertParser>(text); }
std::string compact_p4_resolve_for_ai(std::string_view text) { return parsed_under_anchor<P4ResolveParser>(text); }
std::string compact_p4_unshelve_for_ai(std::string_view text) { return parsed_under_anchor<P4UnshelveParser>(text); }


// ---------------------------------------------------------------- change history

namespace {

// Checks the bounds itself, so callers may ask about a position near or past the end of the text.
bool two_digits(std::string_view s, std::size_t at) {
  return at + 2 <= s.size() && s[at] >= '0' && s[at] <= '9' && s[at + 1] >= '0' && s[at + 1] <= '9';
}

// "Change <number> <tail>": the number and the tail, for a change line.
std::optional<std::pair<std::string_view, std::string_view>> change_line(std::string_view t) {
  // Looser than change_row_shape, as it does not check that the number is made of digits. Both
  // callers ask change_row_shape first, and it is that test which rejects messages.
  if (t.size() < 7 || !t.starts_with("Change ")) return std::nullopt;
  const std::string_view after_word = t.substr(7);
  const std::size_t cut = ws::skip_to_white_space(after_word, 0);
  if (cut == after_word.size()) return std::pair{unicode::trim(after_word), std::string_view{}};
  return std::pair{unicode::trim(after_word.substr(0, cut)), after_word.substr(ws::skip_char(after_word, cut))};
}

// Splits a trimmed text at a leading "<word> " or at the first " <word> ":
// (head, part after the word); nothing when the word does not occur.
std::optional<std::pair<std::string_view, std::string_view>> split_at_word(std::string_view s, std::string_view lead,
                                                                          std::string_view inner) {
  // The leading form is tried first and leaves an empty head: "on 2024/01/02 by bob" gives "" and
  // "2024/01/02 by bob".
  if (s.size() > 2 && s.starts_with(lead)) return std::pair{std::string_view{}, s.substr(lead.size())};
  const std::size_t at = s.find(inner);
  if (at == npos) return std::nullopt;
  return std::pair{s.substr(0, at), s.substr(at + inner.size())};
}

std::string joined_rest(std::string_view head, std::string_view remainder) {
  std::string rest(head);
  rest += remainder;
  return std::string(unicode::trim(rest));
}

std::string_view strip_quotes(std::string_view s) { return strip_both(s, '\''); }

// The text between a leading `mark` and the next one, and what follows it.
std::optional<std::pair<std::string_view, std::string_view>> enclosed(std::string_view s, char mark, bool last) {
  if (s.empty() || s.front() != mark) return std::nullopt;
  // With `last` set, the closing mark is the final one in the text, so an apostrophe does not end
  // a quoted description: "'don't crash'" gives "don't crash". A lone opening mark is then found
  // again at position 0 and refused by the next test.
  const std::size_t close = last ? s.rfind(mark) : s.find(mark, 1);
  if (close == npos || close == 0) return std::nullopt;
  return std::pair{unicode::trim(s.substr(1, close - 1)), unicode::trim(s.substr(close + 1))};
}

struct ChangeFields {
  std::string number, date, user, rest;
};

ChangeFields read_change(std::string_view number, std::string_view tail) {
  // The second call works on what the first left over, so the date goes before the user. "on
  // 2024/01/02 by bob@ws 'Fix'" gives 20240102, then bob, and leaves "'Fix'".
  auto [date, rest1] = extract_change_field_on(tail);
  auto [user, rest2] = extract_change_field_by(rest1);
  return {std::string(number), std::move(date), std::move(user), std::move(rest2)};
}

// Accepts the status on either side of the description: "*pending* 'Fix'" and "'Fix' *pending*"
// both give ST:pending CM:Fix. A change without a starred status is reported as submitted.
std::string changes_row(const ChangeFields& f) {
  const std::string_view r = unicode::trim(f.rest);
  std::string_view status;
  std::string_view remainder = r;
  if (const auto star = enclosed(r, '*', false)) std::tie(status, remainder) = *star;
  std::string_view description;
  std::string_view leftover = remainder;
  if (const auto quote = enclosed(remainder, '\'', true)) std::tie(description, leftover) = *quote;
  if (status.empty()) {
    if (const auto star = enclosed(leftover, '*', false)) status = star->first;
  }
  // Covers a description without a closing quote or without quotes at all; whatever is left over
  // then serves as the description.
  if (description.empty() && !leftover.empty()) description = strip_quotes(unicode::trim(leftover));
  const std::string row = fmt::format("CH:{} CR:{} OW:@{} ST:{} CM:{}", f.number, f.date, f.user,
                                      status.empty() ? std::string_view("submitted") : status, description);
  // With an empty description the trimmed row ends in "CM:", which compact_p4_changes_for_ai
  // relies on when it joins the first description line.
  return std::string(unicode::trim(row));
}

// Rows with one row still open to continuation lines.
struct OpenRows {
  std::vector<std::string> rows;
  std::optional<std::string> open;
  // Must run before a row is added directly to `rows`, or the open row would end up after a later
  // one. The reset is needed because moving the string out leaves the optional still holding a
  // value.
  void flush() {
    if (open) rows.push_back(std::move(*open));
    open.reset();
  }
  // Closes the last row as well. The reference is to a member, so it is valid only while this
  // object lives.
  std::vector<std::string>& done() {
    flush();
    return rows;
  }
};

std::string rows_or_input(std::string_view text, const std::vector<std::string>& rows) {
  return rows.empty() ? std::string(text) : join_rows(rows);
}

}  // namespace

std::pair<std::string, std::string> extract_change_field_on(std::string_view text) {
  const Span span("extract_change_field_on");
  const std::string_view s = unicode::trim(text);
  // Without an "on" the date comes back empty and the trimmed text is returned whole, so the
  // caller can go on reading the other fields.
  const auto split = split_at_word(s, "on ", " on ");
  if (!split) return {std::string(), std::string(s)};
  const std::string_view part = unicode::trim(split->second);
  const std::size_t word_end = ws::skip_to_white_space(part, 0);
  std::string date(part.substr(0, word_end));
  std::erase(date, '/');
  std::string_view remainder = unicode::trim_start(part.substr(word_end));
  // The longer time form is tested first, because hh:mm also matches the start of hh:mm:ss and
  // would leave the seconds in the rest. "on 2024/01/02 10:20:30 by bob" gives 20240102 and "by
  // bob".
  if (remainder.size() >= 8 && two_digits(remainder, 0) && remainder[2] == ':' && two_digits(remainder, 3) &&
      remainder[5] == ':' && two_digits(remainder, 6)) {
    remainder = unicode::trim_start(remainder.substr(8));
  } else if (remainder.size() >= 5 && two_digits(remainder, 0) && remainder[2] == ':' && two_digits(remainder, 3)) {
    remainder = unicode::trim_start(remainder.substr(5));
  }
  return {std::move(date), joined_rest(split->first, remainder)};
}

std::pair<std::string, std::string> extract_change_field_by(std::string_view text) {
  const std::string_view s = unicode::trim(text);
  const auto split = split_at_word(s, "by ", " by ");
  if (!split) return {std::string(), std::string(s)};
  const std::string_view part = split->second;
  // The user name ends at a blank, a quote, a star or the "@" before the workspace, whichever
  // comes first.
  std::size_t end = part.find_first_of(" '*@");
  if (end == npos) end = part.size();
  const std::string user(part.substr(0, end));
  std::size_t from = end;
  if (end < part.size() && part[end] == '@') {
    // Skips the workspace name, so that "by bob@ws *pending*" gives bob and leaves "*pending*" for
    // the status.
    from = part.find_first_of(" *", end + 1);
    if (from == npos) from = part.size();
  }
  return {user, joined_rest(split->first, part.substr(from))};
}

std::string compact_p4_changes_for_ai(std::string_view text) {
  OpenRows out;
  for_each_line_both(text, [&](std::string_view raw, std::string_view t) {
    if (is_echoed_command(t)) return;
    // The shape test keeps a message that starts with "Change " from being read as a change with
    // missing fields.
    const auto change = change_row_shape(t) ? change_line(t) : std::nullopt;
    if (change) {
      out.flush();
      out.open = changes_row(read_change(change->first, change->second));
      return;
    }
    // A description line belongs to its change, whatever it says.
    if (out.open && indented(raw)) {
      // The first description line follows "CM:" directly; a later one is set off by a blank.
      if (!out.open->empty() && out.open->back() != ':') *out.open += ' ';
      *out.open += t;
      return;
    }
    // Comes after the description branch on purpose: an indented line under an open change has
    // already been joined to it and never meets the noise test.
    if (is_p4_narrative_noise(t)) return;
    // Any other line ("Change 99999 unknown.") is a row of its own.
    out.flush();
    out.rows.emplace_back(t);
  });
  return apply_anchor(text, rows_or_input(text, out.done()));
}

std::string compact_p4_filelog_for_ai(std::string_view text) {
  // Reads "... #<rev> change <number> <action> <date> by <user>" and gives nothing for any other
  // layout, so the caller keeps that line as written. "... #3 change 4711 edit 2024/01/02 by
  // bob@ws" becomes "#3|CH:4711|M|2024-01-02|@bob@ws".
  const auto revision_row = [](std::string_view t) -> std::optional<std::string> {
    if (t.size() <= 3 || !t.starts_with("... ")) return std::nullopt;
    const std::string_view body = unicode::trim(t.substr(4));
    if (!body.starts_with("#")) return std::nullopt;
    const std::size_t cut = ws::skip_to_white_space(body, 1);
    if (cut == body.size()) return std::nullopt;
    const std::string_view rev = body.substr(1, cut - 1);
    const std::string_view after_rev = unicode::trim(body.substr(cut));
    if (after_rev.size() < 7 || !after_rev.starts_with("change ")) return std::nullopt;
    const std::vector<std::string_view> w = text::split_words(after_rev.substr(7));
    // Requiring "by" at index 3 confirms the positions of the other words before they are used,
    // and the size test makes w[4] valid.
    if (w.size() < 5 || w[3] != "by") return std::nullopt;
    std::string action(w[1]);
    const std::string lower = ci::to_lower(w[1]);
    // An action missing from this list, such as "move/add", keeps its own word in the row.
    for (const auto& [word, code] : {std::pair{"edit", "M"}, {"add", "A"}, {"delete", "D"}, {"branch", "B"},
                                     {"integrate", "I"}}) {
      if (lower == word) action = code;
    }
    std::string date(w[2]);
    // The slashes become dashes here, whereas a changes row removes them from its date.
    std::replace(date.begin(), date.end(), '/', '-');
    return fmt::format("#{}|CH:{}|{}|{}|@{}", rev, w[0], action, date, w[4]);
  };
  std::vector<std::string> rows;
  for_each_line_both(text, [&](std::string_view raw, std::string_view t) {
    if (is_echoed_command(t)) return;
    // A revision's description line is never chatter, whatever it says.
    if (!indented(raw) && is_p4_narrative_noise(t)) return;
    if (auto row = revision_row(t)) {
      rows.push_back(std::move(*row));
    } else {
      rows.emplace_back(t);
    }
  });
  return apply_anchor(text, rows_or_input(text, rows));
}

namespace {

bool section_heading(std::string_view t) {
  return (t.size() >= 14 && starts_ci(t, "affected files")) || (t.size() >= 11 && starts_ci(t, "differences")) ||
         (t.size() >= 13 && (starts_ci(t, "shelved files") || starts_ci(t, "updated files")));
}

// "==== ====" passes as well, since the two tests can share its middle blank. compact_p4_diff_head
// refuses it, and the describe compactor then drops the line.
bool diff_header_shape(std::string_view t) { return t.size() >= 5 && t.starts_with("==== ") && t.ends_with(" ===="); }

std::string describe_file_row(std::string_view t) {
  std::string_view path = t;
  while (path.starts_with("...")) path = unicode::trim_start(path.substr(3));
  path = unicode::trim(path);
  if (const std::size_t hash = path.find('#'); hash != npos) {
    path = path.substr(0, hash);
  } else if (const std::size_t blank = path.find(' '); blank != npos) {
    path = path.substr(0, blank);
  }
  return fmt::format("{}:{}", detect_p4_opened_action_from_line(t), path);
}

}  // namespace

std::string compact_p4_describe_for_ai(std::string_view text) {
  // The loop has three states: a change row open to description lines, a diff section entered at
  // the first readable "====" header, and a hunk within that section. The order of the tests below
  // matters, as each assumes that those before it have returned.
  OpenRows out;
  bool diff = false;
  // Inside a unified hunk: from its "@@" header to the next file header,
  // every content line is copied byte for byte ("-- note" and "++ x" are a
  // removed and an added line, " x" a context line with its blank).
  bool hunk = false;
  core::utils::text::for_each_line(text, [&](std::string_view raw) {
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (hunk && !raw.empty()) {
      if (raw[0] == ' ' || raw[0] == '+' || raw[0] == '-' || raw[0] == '\\') {
        out.rows.emplace_back(raw);
        return;
      }
      hunk = false;
    }
    const std::string_view t = unicode::trim(raw);
    if (t.empty() || is_echoed_command(t)) return;
    // A heading is dropped, but it also closes the change row and leaves the diff section, so that
    // paths listed under it are read as file rows again.
    if (section_heading(t)) {
      out.flush();
      diff = false;
      return;
    }
    if (const auto change = change_row_shape(t) ? change_line(t) : std::nullopt) {
      out.flush();
      const ChangeFields f = read_change(change->first, change->second);
      // Unlike changes_row this writes no status; only quotes around the description are removed.
      const std::string row = fmt::format("CH:{} CR:{} OW:@{} CM:{}", f.number, f.date, f.user,
                                          strip_quotes(unicode::trim(f.rest)));
      out.open = std::string(unicode::trim(row));
      diff = false;
      return;
    }
    // Comes before the file row test, so that a diff line beginning with "//" is kept as content
    // and not rewritten as a changed file.
    if (diff) {
      if (t.starts_with("@@")) {
        out.rows.emplace_back(t);
        hunk = true;
        return;
      }
      if (t.size() >= 4 && (t.starts_with("--- ") || t.starts_with("+++ "))) return;
      if (t.size() > 4 && diff_header_shape(t)) {
        // A header that cannot be read adds no row, and the section stays open for the lines after
        // it.
        if (auto head = compact_p4_diff_head(t)) out.rows.push_back(std::move(*head));
        return;
      }
      out.rows.emplace_back(t);
      return;
    }
    if (diff_header_shape(t)) {
      if (auto head = compact_p4_diff_head(t)) {
        out.flush();
        out.rows.push_back(std::move(*head));
        // Set only after a readable header. With an unreadable one the line is dropped and the
        // following lines are still read as file rows or description.
        diff = true;
      }
      return;
    }
    if (t.starts_with("//") || (t.size() >= 6 && t.starts_with("... //"))) {
      out.flush();
      out.rows.push_back(describe_file_row(t));
      return;
    }
    // The description, indented under its change; any other line (a
    // failure such as "Change 99999 unknown.") is a row of its own.
    if (out.open && indented(raw)) {
      *out.open += ' ';
      *out.open += t;
    } else {
      // Closes the change first, so lines after this one can no longer be joined to its
      // description.
      out.flush();
      out.rows.emplace_back(t);
    }
  });
  return apply_anchor(text, rows_or_input(text, out.done()));
}

std::optional<std::string> compact_p4_diff_head(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  if (t.size() < 5 || !t.starts_with("==== ")) return std::nullopt;
  const auto depot = [](std::string_view s) { return s.size() >= 2 && s.starts_with("//"); };
  if (t.ends_with(" ====")) {
    // "==== ====" has its two marks overlapping: nothing between them.
    if (t.size() < 10) return std::nullopt;
    // Drops five characters from each end, the marks with their blanks; the length test above
    // makes sure that the two do not overlap.
    const std::string_view inner = unicode::trim(t.substr(5, t.size() - 10));
    if (const std::size_t dash = inner.find(" - "); dash != npos) {
      const std::string_view path = unicode::trim(hash_piece(unicode::trim(inner.substr(0, dash))));
      if (depot(path)) return fmt::format("DIFF:{}", path);
      return std::nullopt;
    }
    if (depot(inner)) return fmt::format("DIFF:{}", unicode::trim(hash_piece(inner)));
    return std::nullopt;
  }
  const std::string_view inner = unicode::trim(t.substr(5));
  if (const std::size_t dash = inner.find(" - "); dash != npos) {
    const std::string_view left = unicode::trim(inner.substr(0, dash));
    const std::string_view right = unicode::trim(inner.substr(dash + 3));
    // A header without closing marks that compares two depot files keeps both sides with their
    // revisions, since these may be the only difference between them. When only the left side is a
    // depot path, the next line keeps that side alone.
    if (depot(left) && depot(right)) return fmt::format("DIFF2:{} - {}", left, right);
    if (dash >= 2 && inner.starts_with("//")) return fmt::format("DIFF2:{}", inner.substr(0, dash));
  }
  return std::nullopt;
}

std::string compact_p4_context_diff_for_ai(std::string_view text) {
  const Span span("compact_p4_context_diff");
  return apply_anchor(text, filtered_compaction(text, false, true, [](std::string_view t, auto& rows) {
                        // Drops the rows of stars alone and keeps range rows, which hold other
                        // characters. Noise filtering is off because file content may contain any
                        // of those phrases.
                        const bool separator = t.size() >= 5 && t.find_first_not_of('*') == npos;
                        if (!separator) rows.emplace_back(t);
                      }));
}

// ---------------------------------------------------------------- file metadata

std::optional<std::string_view> abbreviate_fstat_key(std::string_view key) {
  constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"depotFile", "DF"},  {"haveRev", "HAVE"},  {"headRev", "REV"},         {"headType", "TYPE"},
      {"headTime", "TIME"}, {"headAction", "ACT"}, {"headChange", "CHANGE"},
  };
  // Nothing means that the field is to be left out, which differs from a key without an
  // abbreviation: that one is returned as it is below.
  if (key == "clientFile" || key == "action") return std::nullopt;
  for (const auto& [k, abbreviation] : kKeys) {
    if (k == key) return abbreviation;
  }
  // The result is a view of the caller's text, so it must not outlive it.
  return key;
}

void flush_fstat_block(std::vector<std::string>& rows, std::optional<std::string>& open_block,
                       std::vector<std::string>& fields) {
  // Without an open block the fields are left alone, so any read before the first depotFile join
  // that block.
  if (!open_block) return;
  if (fields.empty()) {
    // A path that gathered no fields is written bare, without the "DF:" mark.
    rows.push_back(std::move(*open_block));
  } else {
    std::string row = fmt::format("DF:{}", *open_block);
    for (const std::string& f : fields) {
      row += ' ';
      row += f;
    }
    rows.push_back(std::move(row));
  }
  fields.clear();
  open_block.reset();
}

std::string compact_p4_fstat_for_ai(std::string_view text) {
  const Span span("compact_p4_fstat");
  std::vector<std::string> rows;
  std::optional<std::string> open;
  std::vector<std::string> fields;
  for_each_trimmed(text, [&](std::string_view t) {
    if (is_echoed_command(t) || is_p4_narrative_noise(t)) return;
    std::string_view tagged;
    if (t.size() > 3 && t.starts_with("... ")) {
      tagged = t.substr(4);
    } else if (t.size() >= 3 && t.starts_with("\u2026")) {
      tagged = t.substr(3);
    }
    // The null pointer of a default string_view means that neither prefix was found. Testing for
    // empty would not do, because a lone ellipsis leaves an empty but tagged rest, which is
    // dropped just below.
    if (tagged.data() != nullptr) {
      tagged = unicode::trim_start(tagged);
      const std::size_t cut = ws::skip_to_white_space(tagged, 0);
      // A key without a value is left out.
      if (cut == tagged.size()) return;
      const std::string_view key = tagged.substr(0, cut);
      const std::string_view value = unicode::trim(tagged.substr(ws::skip_char(tagged, cut)));
      const auto abbreviation = abbreviate_fstat_key(key);
      if (!abbreviation) return;
      // A new depotFile ends the block before it, so that block has to be written out before
      // `open` is replaced.
      if (*abbreviation == "DF") {
        flush_fstat_block(rows, open, fields);
        open = std::string(value);
      } else {
        fields.push_back(fmt::format("{}:{}", *abbreviation, value));
      }
      return;
    }
    if (const std::size_t at = t.find(" ... "); at != npos) {
      flush_fstat_block(rows, open, fields);
      open = std::string(unicode::trim(t.substr(0, at)));
      const std::vector<std::string_view> w = text::split_words(t.substr(at + 5));
      // Reads the words in pairs of key and value; a last key without a value is ignored.
      // depotFile is skipped because the path already heads the row.
      for (std::size_t i = 0; i + 1 < w.size(); i += 2) {
        if (w[i] == "depotFile") continue;
        if (const auto abbreviation = abbreviate_fstat_key(w[i])) {
          fields.push_back(fmt::format("{}:{}", *abbreviation, w[i + 1]));
        }
      }
      flush_fstat_block(rows, open, fields);
      return;
    }
    if (t.starts_with("//") && !has(t, " ")) {
      rows.emplace_back(t);
      return;
    }
    const std::size_t cut = ws::skip_to_white_space(t, 0);
    if (cut == t.size()) {
      rows.emplace_back(t);
      return;
    }
    if (const auto abbreviation = abbreviate_fstat_key(t.substr(0, cut))) {
      rows.push_back(fmt::format("{}: {}", *abbreviation, unicode::trim(t.substr(cut))));
    }
  });
  // The last block has no following depotFile to close it.
  flush_fstat_block(rows, open, fields);
  return apply_anchor(text, rows_or_input(text, rows));
}

std::string compact_p4_files_for_ai(std::string_view text) {
  const Span span("compact_p4_files");
  constexpr std::pair<std::string_view, std::string_view> kActions[] = {
      {"add", "A"},         {"move/add", "A"}, {"edit", "M"},      {"delete", "D"},
      {"move/delete", "D"}, {"branch", "B"},   {"integrate", "I"},
  };
  return apply_anchor(text, filtered_compaction(text, true, true, [&](std::string_view t, auto& rows) {
                        if (const std::size_t dash = t.find(" - "); dash != npos) {
                          const std::string_view action = unicode::trim(t.substr(dash + 3));
                          for (const auto& [word, code] : kActions) {
                            if (ci::equals_ci(action, word)) {
                              rows.push_back(
                                  fmt::format("{}:{}", code, unicode::trim(hash_piece(t.substr(0, dash)))));
                              return;
                            }
                          }
                        }
                        rows.emplace_back(t);
                      }));
}

std::string compact_p4_depot_for_ai(std::string_view text) {
  const Span span("compact_p4_depot");
  return apply_anchor(text, filtered_compaction(text, false, true, [](std::string_view t, auto& rows) {
                        std::string row = collapse_inline_whitespace(t);
                        // The heading is compared after the white space is collapsed, so the width
                        // of its columns does not matter.
                        if (row != "Depot depottype description") rows.push_back(std::move(row));
                      }));
}

std::string compact_p4_dirs_for_ai(std::string_view text) {
  return anchor_guard(text, [](std::string_view in) {
    // The parser's rows come first, since the factoring needs one directory per line.
    return maybe_factor_p4_dirs_root(process_parser(P4DirsParser{}, in));
  });
}

// Moves the part that all directory lines share into a "root:" row. "//depot/main/a" and
// "//depot/main/ab" give "root: //depot/main/", "a" and "ab". The text is returned unchanged when
// fewer than two directories are listed, when they share no more than "//", or when the result is
// no shorter.
std::string maybe_factor_p4_dirs_root(std::string_view text) {
  std::vector<std::string_view> all;
  text::for_each_line(text, [&](std::string_view line) { all.push_back(line); });
  if (all.size() < 2) return std::string(text);
  const auto dir_line = [](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    return t.size() >= 2 && t.starts_with("//") && !has(t, " ");
  };
  std::optional<std::string_view> root;
  std::size_t dirs = 0;
  for (const std::string_view line : all) {
    if (!dir_line(line)) continue;
    ++dirs;
    const std::string_view t = unicode::trim(line);
    if (!root) {
      root = t;
      continue;
    }
    // Shrinks the root to the part this line shares with it. If the cut falls inside a UTF-8
    // character, it moves back to the start of that character.
    std::size_t n = 0;
    while (n < root->size() && n < t.size() && (*root)[n] == t[n]) ++n;
    // Keep whole characters.
    while (n > 0 && n < root->size() && (static_cast<unsigned char>((*root)[n]) & 0xC0) == 0x80) --n;
    root = root->substr(0, n);
    if (root->empty()) return std::string(text);
  }
  if (dirs < 2) return std::string(text);
  // The shared characters may end in the middle of a name, as with "a" and "ab", so the root is
  // cut back to its last slash. A slash at position 0 or 1 belongs to the leading "//", which
  // means that no depot name is shared.
  const std::size_t slash = root->rfind('/');
  if (slash == npos || slash <= 1) return std::string(text);
  const std::string_view base = root->substr(0, slash + 1);
  std::string out = fmt::format("root: {}\n", base);
  for (const std::string_view line : all) {
    const std::string_view t = unicode::trim(line);
    if (dir_line(line) && t.size() > slash && t.starts_with(base)) {
      std::string_view rest = t.substr(base.size());
      while (rest.starts_with("/")) rest.remove_prefix(1);
      // A directory equal to the root, closing slash included, has nothing left to show and
      // becomes ".".
      out += rest.empty() ? std::string_view(".") : rest;
    } else {
      out += t;
    }
    out += '\n';
  }
  // With short names the root row costs as much as it saves: "//depot/a" and "//depot/b" take 19
  // bytes either way, so the input is kept.
  return out.size() < text.size() ? out : std::string(text);
}

// ---------------------------------------------------------------- spec listings

std::string compact_p4_users_for_ai(std::string_view text) {
  const Span span("compact_p4_users");
  return apply_anchor(text, filtered_compaction(text, false, true, [](std::string_view t, auto& rows) {
                        std::string row;
                        // A flag is used instead of testing `row` for empty, because the first
                        // word may itself be cut to nothing when it begins with "@".
                        bool first = true;
                        for (const std::string_view w : text::split_words(t)) {
                          if (!first) row += ' ';
                          first = false;
                          // Keeps what stands before the first "@", so "bob@ws" becomes "bob"; a
                          // word without one is kept whole.
                          row += w.substr(0, w.find('@'));
                        }
                        rows.push_back(std::move(row));
                      }));
}

std::string compact_p4_workspaces_for_ai(std::string_view text) {
  const Span span("compact_p4_workspaces");
  return apply_anchor(text, filtered_compaction(text, false, true, [](std::string_view t, auto& rows) {
                        // Nothing but white space is removed here, so names and paths stay as the
                        // tool printed them.
                        rows.push_back(collapse_inline_whitespace(t));
                      }));
}

namespace {

// "<name> <date> hh:mm:ss ..." with the time cut to hours and minutes, or
// nothing for any other line (and for a cut inside a character).
std::optional<std::string> label_time_cut(std::string_view line) {
  const std::vector<std::string_view> w = text::split_words(line);
  // The third word is taken for a time by its length of eight and its two colons; its digits are
  // not checked. "rel-1 2024/01/02 10:20:30 text" becomes "rel-1 2024/01/02 10:20 text", and a row
  // of fewer than four words is left alone.
  if (w.size() < 4 || !has(w[1], "/") || w[2].size() != 8 || std::count(w[2].begin(), w[2].end(), ':') != 2) {
    return std::nullopt;
  }
  // As the word may hold other characters than digits, the byte after the cut is checked: a UTF-8
  // continuation byte there would mean a split character.
  if ((static_cast<unsigned char>(w[2][5]) & 0xC0) == 0x80) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (i) out += ' ';
    out += i == 2 ? w[i].substr(0, 5) : w[i];
  }
  return out;
}

}  // namespace

std::string compact_p4_labels_for_ai(std::string_view text) {
  return anchor_guard(text, [](std::string_view in) {
    const std::string parsed = process_parser(P4LabelsParser{}, in);
    std::string out;
    out.reserve(parsed.size() + 1);
    text::for_each_line(parsed, [&](std::string_view line) {
      if (auto cut = label_time_cut(line)) {
        out += *cut;
      } else {
        out += line;
      }
      out += '\n';
    });
    // The loop ends every line with a newline, so the last one is removed when the input had none.
    // This has to precede the size comparison, which it would otherwise tilt by one byte.
    if (!in.ends_with('\n') && out.ends_with('\n')) out.pop_back();
    // When nothing was saved the input itself is returned, not the parser's version of it.
    return out.size() < in.size() ? out : std::string(in);
  });
}

}  // namespace plovarine::plugins::vcs_p4_plugin
