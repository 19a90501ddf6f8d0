/*
 * Shortens Darcs command output for AI readers. The dispatcher returns text under 50 bytes
 * unchanged and otherwise lets the echoed subcommand pick a compactor, with a generic route for
 * the rest. Most compactors are per-line callbacks run by a record kit pass that gathers the lines
 * they keep. The log is instead parsed into Patch blocks and printed as one line for each, with
 * its file lines below. The log and other entry points run the dispatcher, while diff and status
 * go through record parsers.
 */
#include <fmt/format.h>

#include <vector>

#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_darcs_plugin/types.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_darcs_plugin {

namespace kit = vcs_record_kit;
namespace unicode = core::utils::unicode;
namespace text_utils = core::utils::text;
using Span = core::utils::log::Span;
using Lines = std::vector<std::string>;

namespace {

// Equal lengths turn the prefix test into a whole-line match: "Yes" matches "yes", while "yes, all
// of them" does not.
bool equals_ci(std::string_view s, std::string_view lower) {
  return s.size() == lower.size() && kit::starts_with_ci(s, lower);
}

// "M ", "A ", "R " or "D " at the start.
bool is_change_line(std::string_view t) {
  return t.size() >= 2 && t[1] == ' ' && std::string_view("MARD").find(t[0]) != std::string_view::npos;
}

// Noise only where the line is the tool's own: never an indented line (a
// patch name, a long comment, a hunk) or a failure.
bool dropped_as_noise(std::string_view t, bool indented) {
  return !indented && is_darcs_noise(t) && !kit::is_failure_line(t);
}

// A filter that keeps its command lines, drops noise and keeps the rest.
std::string echo_noise_pass(std::string_view text, std::string_view echo) {
  return kit::indent_pass(text, [&](std::string_view t, bool indented, Lines& out) {
    if (t.starts_with(echo) || !dropped_as_noise(t, indented)) out.emplace_back(t);
  });
}

// Remembers the rest of a line after `label`, trimmed; true when it did.
bool take_after(std::string_view t, std::string_view label, std::optional<std::string>& slot) {
  // The label must match in its exact case. A repeated label overwrites the slot, so the last one
  // counts, and a label with nothing after it still fills the slot with an empty string.
  if (!t.starts_with(label)) return false;
  slot = std::string(unicode::trim(t.substr(label.size())));
  return true;
}

}  // namespace

std::string process_parser(const VcsParser& parser, std::string_view text) {
  return kit::process_parser(parser, text, kit::kDarcsKit);
}

// ---------------------------------------------------------------- command compactors

bool is_darcs_noise(std::string_view line) {
  // These phrases count wherever they stand in the line.
  for (const std::string_view lit : {"about to delete", "really delete", "(yes/no)", "patch applied",
                                     "rebase in progress", "rebasing in progress"}) {
    if (text_utils::contains_ascii_ci(line, lit)) return true;
  }
  // These must be the whole line, so a longer line that merely begins with one of them is kept.
  for (const std::string_view lit : {"yes", "no changes!", "no patches selected."}) {
    if (equals_ci(line, lit)) return true;
  }
  // These count at the start alone; the blank after "deleted" keeps a word such as "deleted-files"
  // from matching.
  for (const std::string_view lit : {"recording patch", "recording changes", "amending patch", "deleted "}) {
    if (kit::starts_with_ci(line, lit)) return true;
  }
  return false;
}

std::string compact_darcs_amend_cmd(std::string_view text) {
  std::optional<std::string> old_msg;
  std::optional<std::string> new_msg;
  std::string out = kit::indent_pass(text, [&](std::string_view t, bool indented, Lines& lines) {
    if (t.starts_with("darcs amend")) {
      // The command line is kept before the noise test sees it, since its arguments may hold a
      // noise phrase.
      lines.emplace_back(t);
    } else if (dropped_as_noise(t, indented) || take_after(t, "Old message:", old_msg) ||
               take_after(t, "New message:", new_msg)) {
      return;
    } else {
      lines.emplace_back(t);
    }
  });
  // The pass has ended by now, so both slots have their last value. The summary needs both
  // messages: "Old message: fix" and "New message: fix typo" leave the list and come back as a
  // final line "AMEND:fix->fix typo".
  if (old_msg && new_msg) {
    if (!out.empty()) out += '\n';
    out += fmt::format("AMEND:{}->{}", *old_msg, *new_msg);
  }
  return out;
}

std::string compact_darcs_rebase_cmd(std::string_view text) {
  std::optional<std::string> from;
  std::optional<std::string> to;
  // The Rebasing lines are read before the noise test: they carry the words
  // the noise test drops.
  std::string out = kit::indent_pass(text, [&](std::string_view t, bool indented, Lines& lines) {
    if (t.starts_with("darcs rebase")) {
      lines.emplace_back(t);
    } else if (take_after(t, "Rebasing from:", from) || take_after(t, "Rebasing to:", to) ||
               dropped_as_noise(t, indented)) {
      return;
    } else {
      lines.emplace_back(t);
    }
  });
  // As with amend, the pair is printed once, after the kept lines: from "a" and to "b" give
  // "REBASE:a->b".
  if (from && to) {
    if (!out.empty()) out += '\n';
    out += fmt::format("REBASE:{}->{}", *from, *to);
  }
  return out;
}

// Kept lines stay as they are: unlike the generic route, this one puts no mark on error lines.
std::string compact_darcs_record_cmd(std::string_view text) { return echo_noise_pass(text, "darcs record"); }

std::string compact_darcs_status_cmd(std::string_view text) {
  bool heading = false;
  return kit::line_pass(text, [&](std::string_view t, Lines& out) {
    // The flag lets just the first status or whatsnew line through as heading; a repeat falls to
    // the next branch, which drops it with the other darcs command lines.
    if (!heading && (t.starts_with("darcs status") || t.starts_with("darcs whatsnew"))) {
      heading = true;
      out.emplace_back(t);
    } else if (t.starts_with("darcs ")) {
      return;
    } else if (is_change_line(t)) {
      // The path starts after the letter and its blank: "M ./a.c" becomes "M:./a.c".
      out.push_back(fmt::format("{}:{}", t[0], unicode::trim(t.substr(2))));
    } else {
      out.emplace_back(t);
    }
  });
}

namespace {

// The text before the first ":" is at most 12 bytes of letters and digits.
bool has_short_alnum_head(std::string_view t) {
  // A line such as "10:30" has no blank after its colon and is refused here. Past this test a
  // colon is certain to exist, so the head below has an end.
  if (t.find(": ") == std::string_view::npos) return false;
  const std::string_view head = t.substr(0, t.find(':'));
  if (head.size() > 12) return false;
  std::size_t pos = 0;
  while (pos < head.size()) {
    // decode_at moves pos past the character it reads, which is what advances this loop. Letters
    // need not be ASCII, but the limit of 12 counts bytes.
    if (!unicode::is_alphanumeric(unicode::decode_at(head, pos))) return false;
  }
  return true;
}

}  // namespace

std::string compact_darcs_obliterate_cmd(std::string_view text) {
  return kit::indent_pass(text, [&](std::string_view t, bool indented, Lines& out) {
    if (t.starts_with("darcs obliterate")) {
      out.emplace_back(t);
    } else if (dropped_as_noise(t, indented)) {
      return;
    } else if (has_short_alnum_head(t)) {
      // The short head is read as a patch id and the whole line is kept behind the mark: "a1b2c3:
      // fix" becomes "D:a1b2c3: fix".
      out.push_back(fmt::format("D:{}", t));
    } else {
      out.emplace_back(t);
    }
  });
}

// ---------------------------------------------------------------- log

namespace {

// One log entry as it is read. An optional without a value prints no field, unlike one that holds
// an empty string. The files are views, so a Patch must not outlive the text it was read from.
struct Patch {
  std::optional<std::string> date;
  std::optional<std::string> author;
  std::optional<std::string> hash;
  std::string message;
  std::vector<std::string_view> files;
};

// Joins a message of several lines with single blanks, which keeps each patch on one output line.
void add_to_message(Patch& p, std::string_view t) {
  if (!p.message.empty()) p.message += ' ';
  p.message += t;
}

// Cuts at the first colon, so a time keeps its own: "Date: 10:30" gives "10:30".
std::string after_colon(std::string_view t) { return std::string(unicode::trim(t.substr(t.find(':') + 1))); }

// The blank or tab is part of the test, so "patches" opens no block, nor does a bare "patch",
// whose trailing blank has been trimmed away.
bool opens_patch(std::string_view t) { return t.size() >= 6 && (t.starts_with("patch ") || t.starts_with("patch\t")); }

// The first 19 bytes, cut back to the start of a character they would split.
std::string_view date_head(std::string_view rest) {
  // The caller has checked that rest holds at least 19 bytes, the length of "2024-01-15 10:30:00".
  // A byte of the form 10xxxxxx continues a UTF-8 character, so the cut moves left until a
  // character begins there.
  std::size_t cut = 19;
  while (cut > 0 && cut < rest.size() && (static_cast<unsigned char>(rest[cut]) & 0xC0U) == 0x80U) --cut;
  return rest.substr(0, cut);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the block opened by the patch line at i and leaves i on the next opening line or at the
// end. i moves on at least once, which keeps the caller's loop going forward. Lines that are
// neither label nor file change join the message.
void read_patch_block(const std::vector<std::string_view>& lines, std::size_t& i, std::vector<Patch>& patches) {
  Patch p;
  const std::string_view rest = unicode::trim(lines[i].substr(5));
  // A date reads "20yy-"; a patch hash may begin with "20" too.
  const bool dated = rest.size() >= 19 && rest.starts_with("20") && is_ascii_digit(rest[2]) &&
                     is_ascii_digit(rest[3]) && rest[4] == '-';
  if (dated) {
    p.date = std::string(date_head(rest));
  } else {
    // Takes the hash up to the first white space. next runs one character ahead of end, so the
    // white space itself is left out.
    std::size_t end = 0;
    while (end < rest.size()) {
      std::size_t next = end;
      if (unicode::is_white_space(unicode::decode_at(rest, next))) break;
      end = next;
    }
    p.hash = std::string(rest.substr(0, end));
  }
  for (++i; i < lines.size() && !opens_patch(lines[i]); ++i) {
    const std::string_view t = lines[i];
    if (kit::starts_with_ci(t, "author:")) {
      p.author = after_colon(t);
    } else if (kit::starts_with_ci(t, "date:") || kit::starts_with_ci(t, "timestamp:")) {
      // A labelled date replaces one taken from the patch line.
      p.date = after_colon(t);
    } else if (t.size() == 1) {
      add_to_message(p, t);
    } else if (t.starts_with("* ")) {
      // The star goes first, then the blank after it: "* fix typo" adds "fix typo".
      add_to_message(p, unicode::trim(t.substr(t.find_first_not_of('*'))));
    } else if (is_change_line(t)) {
      p.files.push_back(t);
    } else {
      add_to_message(p, t);
    }
  }
  patches.push_back(std::move(p));
}

// Reads a block that begins with an author line and has no patch line before it; within a patch
// block that line is taken by read_patch_block. No hash is set here.
void read_author_block(const std::vector<std::string_view>& lines, std::size_t& i, std::vector<Patch>& patches) {
  Patch p;
  p.author = after_colon(lines[i]);
  for (++i; i < lines.size() && !lines[i].starts_with("Author:") && !lines[i].starts_with("patch "); ++i) {
    const std::string_view t = lines[i];
    if (kit::starts_with_ci(t, "date:")) {
      p.date = after_colon(t);
    } else if (t.size() != 1 && is_change_line(t)) {
      p.files.push_back(t);
    } else {
      add_to_message(p, t);
    }
  }
  patches.push_back(std::move(p));
}

}  // namespace

// Walks the trimmed lines once: each reader moves i past its own block, and lines outside a block
// are skipped. The lines "patch a1b2", "Author: ann" and "* fix" print as "OW:@ann @a1b2 CM:fix".
std::optional<std::string> compact_darcs_log_structured(std::string_view text) {
  std::vector<std::string_view> lines;
  kit::for_each_trimmed(text, [&](std::string_view t) { lines.push_back(t); });
  if (lines.empty()) return std::nullopt;
  std::vector<Patch> patches;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (opens_patch(lines[i])) {
      read_patch_block(lines, i, patches);
    } else if (kit::starts_with_ci(lines[i], "author:")) {
      read_author_block(lines, i, patches);
    } else {
      ++i;
    }
  }
  if (patches.empty()) return std::nullopt;
  // The first line heads the result whatever it holds, even if it also opened a patch. log_route
  // counts on this and cuts it off again.
  std::string out(lines.front());
  for (const Patch& p : patches) {
    out += '\n';
    // Starts afresh for each patch, so blanks stand between fields and not before the first one.
    bool first = true;
    const auto part = [&](std::string_view key, std::string_view value) {
      if (!first) out += ' ';
      first = false;
      out += key;
      out += value;
    };
    if (p.date) part("CR:", *p.date);
    if (p.author) part("OW:@", *p.author);
    if (p.hash) part("@", *p.hash);
    if (!p.message.empty()) part("CM:", p.message);
    for (const std::string_view f : p.files) {
      out += "\n  ";
      out += f;
    }
  }
  return out;
}

// ---------------------------------------------------------------- dispatch

std::string cost_gate(std::string_view input, std::string candidate) {
  // The candidate must be strictly shorter; on a tie the input comes back unchanged.
  return candidate.size() < input.size() ? std::move(candidate) : std::string(input);
}

namespace {

// Serves subcommands without a compactor and logs without a patch. Just the first command line is
// kept ahead of the other tests; a later one passes through them like any line.
std::string generic_route(std::string_view text) {
  bool echoed = false;
  return kit::indent_pass(text, [&](std::string_view t, bool indented, Lines& out) {
    if (!echoed && t.starts_with("darcs ")) {
      echoed = true;
      out.emplace_back(t);
    } else if (dropped_as_noise(t, indented)) {
      return;
    } else if (kit::has_error_word(t)) {
      out.push_back(kit::error_marked(t));
    } else {
      out.emplace_back(t);
    }
  });
}

std::string log_route(std::string_view text) {
  // A log that holds no patch (a refused flag, a missing repository) is
  // read as any other output, so its error lines stay.
  auto patches = compact_darcs_log_structured(text);
  if (!patches) return generic_route(text);
  // Command lines are gathered from the whole text, because the structured form carries over no
  // more than the first line, which need not be a command.
  std::string out;
  kit::for_each_trimmed(text, [&](std::string_view t) {
    if (!t.starts_with("darcs log") && !t.starts_with("darcs changes")) return;
    if (!out.empty()) out += '\n';
    out += t;
  });
  // Skips that first line, so a command standing there is not printed twice. If it opened a patch,
  // its data is still in the patch's own line.
  const std::size_t nl = patches->find('\n');
  if (nl != std::string::npos) {
    if (!out.empty()) out += '\n';
    out.append(*patches, nl + 1);
  }
  // On a small log the added labels can outweigh what was saved.
  return cost_gate(text, std::move(out));
}

// Without a subcommand the word is empty, matches no branch and ends in the generic route, as an
// unknown one does.
std::string dispatch_on(std::string_view text, const std::optional<std::string>& sub) {
  if (text.size() < 50) return std::string(text);
  const std::string_view word = sub ? std::string_view(*sub) : std::string_view();
  if (word == "log" || word == "changes") return log_route(text);
  if (word == "amend") return compact_darcs_amend_cmd(text);
  if (word == "status" || word == "whatsnew") return compact_darcs_status_cmd(text);
  if (word == "rebase") return compact_darcs_rebase_cmd(text);
  if (word == "record") return compact_darcs_record_cmd(text);
  if (word == "obliterate") return compact_darcs_obliterate_cmd(text);
  return generic_route(text);
}

}  // namespace

// Tests the length before the lookup, so short text does not pay for it. Text of exactly 50 bytes
// is already dispatched.
std::string compact_darcs_dispatch(std::string_view text) {
  if (text.size() < 50) return std::string(text);
  return dispatch_on(text, vcs_tool_kit::subcommand_for_tool(text, "darcs"));
}

std::string compact_darcs_dispatch_with(std::string_view text, Capabilities capabilities) {
  if (text.size() < 50) return std::string(text);
  return dispatch_on(text, vcs_tool_kit::subcommand_for_tool_with(text, "darcs", capabilities));
}

// ---------------------------------------------------------------- entry points

std::string compact_darcs_log_for_ai(std::string_view text) {
  const Span span("compact_darcs_log_for_ai");
  return kit::anchor_guard(text, compact_darcs_dispatch);
}

std::string compact_darcs_log_family_for_ai(std::string_view text) {
  const Span span("compact_darcs_log_family_for_ai");
  return compact_darcs_log_for_ai(text);
}

// Runs the dispatcher directly, without the anchor guard that the log, diff and status entry
// points use.
std::string compact_darcs_other_for_ai(std::string_view text) {
  const Span span("compact_darcs_other_for_ai");
  return compact_darcs_dispatch(text);
}

// Bypasses the dispatcher, and with it the limit of 50 bytes and the choice by subcommand.
std::string compact_darcs_diff_for_ai(std::string_view text) {
  const Span span("compact_darcs_diff_for_ai");
  return kit::anchor_guard(text, [](std::string_view t) { return process_parser(DarcsDiffParser{}, t); });
}

// Reads the text through records; compact_darcs_status_cmd is reached through the dispatcher
// instead.
std::string compact_darcs_status_for_ai(std::string_view text) {
  const Span span("compact_darcs_status_for_ai");
  return kit::anchor_guard(text, [](std::string_view t) { return process_parser(DarcsStatusParser{}, t); });
}

}  // namespace plovarine::plugins::vcs_darcs_plugin
