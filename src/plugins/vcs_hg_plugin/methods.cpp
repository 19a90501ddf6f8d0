// The Mercurial record kit (rendering, the driver that runs a parser over a
// command's output) and the routes the VCS plugin calls for hg output.
#include <fmt/format.h>

#include <unordered_map>

#include "core/utils/ascii_case.hpp"
#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_hg_plugin/types.hpp"

namespace plovarine::plugins::vcs_hg_plugin {

namespace {

namespace unicode = core::utils::unicode;
namespace ascii_case = core::utils::ascii_case;
using core::utils::log::Span;
using core::utils::text::for_each_line;

}  // namespace

// ---------------------------------------------------------------- record kit

void VcsRecord::render_into(std::string& out) const {
  // Kinds with a layout of their own return from the switch; the rest write their prefix and
  // break, and the shared line at the end appends `a`. No kind writes a final line break, which is
  // left to the caller.
  switch (kind) {
    case Kind::Section:
      out += '[';
      out += a;
      out += ']';
      return;
    case Kind::Branch:
      out += "BR:";
      break;
    case Kind::FileStatus:
      // The code stands in front of the path, as in "M src/a.rs"; without a code the path is
      // printed alone.
      if (has_code) {
        out += b;
        out += ' ';
      }
      break;
    case Kind::Field:
      out += '[';
      out += a;
      out += "] ";
      out += b;
      return;
    case Kind::DiffFiles:
      // The one kind that fills two lines from a single record.
      out += "--- ";
      out += a;
      out += "\n+++ ";
      out += b;
      return;
    case Kind::Message:
      out += "CM:";
      break;
    case Kind::Author:
      out += "OW:";
      break;
    case Kind::Date:
      out += "DT:";
      break;
    case Kind::Change:
      out += "CH:";
      break;
    // These four carry their text complete in `a`, so they get no prefix.
    case Kind::StatLine:
    case Kind::HunkHeader:
    case Kind::HunkLine:
    case Kind::TextLine:
      break;
  }
  out += a;
}

std::string VcsRecord::render() const {
  std::string out;
  render_into(out);
  return out;
}

// The line is returned untrimmed, as a view into `text`. A text with blank lines only, or none,
// gives an empty view. In the callback true goes on and false stops.
std::string_view first_non_empty_line(std::string_view text) {
  std::string_view found;
  for_each_line(text, [&](std::string_view line) {
    if (unicode::is_blank(line)) return true;
    found = line;
    return false;
  });
  return found;
}

// An empty record list becomes "no document", which process_parser answers by returning the
// original text, so a parser that dropped every line does not produce empty output.
std::optional<VcsDocument> to_doc_if_any(std::uint8_t kind, std::vector<VcsRecord> records) {
  if (records.empty()) return std::nullopt;
  return VcsDocument{std::move(records), kind};
}

// Runs the parser, prints one record per line and puts the first non-blank input line on top, so
// the command stays visible though parsers drop its echo. Input "hg tag" followed by "tag 'v1'
// added" gives the record "tag: v1 added" and the result "hg tag" and "tag: v1 added" on two
// lines. Without a document, or with a blank one, the input comes back as it was.
std::string process_parser(const VcsParser& parser, std::string_view text) {
  const Span span("process_parser");
  const std::optional<VcsDocument> doc = parser.parse(text);
  if (!doc) return std::string(text);
  std::string out;
  for (const VcsRecord& record : doc->records) {
    record.render_into(out);
    out.push_back('\n');
  }
  const std::string_view body = unicode::trim(out);
  if (body.empty()) return std::string(text);
  const std::string_view head = first_non_empty_line(text);
  // A body that already begins with that line must not get it twice. This happens when a parser
  // kept the echoed command as a text record, or when the input had no echo and its first line was
  // not rewritten.
  if (head.empty() || body.starts_with(head)) {
    if (body.size() == out.size()) return out;
    return std::string(body);
  }
  std::string result;
  result.reserve(head.size() + 1 + body.size());
  result += head;
  result.push_back('\n');
  result += body;
  return result;
}

// ---------------------------------------------------------------- routes

std::string compact_hg_log_for_ai(std::string_view text) {
  const Span span("compact_hg_log_for_ai");
  return process_parser(HgLogParser{}, text);
}
std::string compact_hg_heads_for_ai(std::string_view text) {
  const Span span("compact_hg_heads_for_ai");
  return process_parser(HgHeadsParser{}, text);
}
std::string compact_hg_parents_for_ai(std::string_view text) {
  const Span span("compact_hg_parents_for_ai");
  return process_parser(HgParentsParser{}, text);
}
std::string compact_hg_incoming_for_ai(std::string_view text) {
  const Span span("compact_hg_incoming_for_ai");
  return process_parser(HgIncomingParser{}, text);
}
std::string compact_hg_outgoing_for_ai(std::string_view text) {
  const Span span("compact_hg_outgoing_for_ai");
  return process_parser(HgOutgoingParser{}, text);
}
std::string compact_hg_diff_for_ai(std::string_view text) {
  const Span span("compact_hg_diff_for_ai");
  return process_parser(HgDiffParser{}, text);
}
std::string compact_hg_status_for_ai(std::string_view text) {
  const Span span("compact_hg_status_for_ai");
  return process_parser(HgStatusParser{}, text);
}

namespace {

// The comparison is exact. A missing subcommand, or one not in this chain, leaves the text
// unchanged.
std::string other_for(std::string_view text, const std::optional<std::string>& sub) {
  if (!sub) return std::string(text);
  if (*sub == "copy") return process_parser(HgCopyParser{}, text);
  if (*sub == "move") return process_parser(HgMoveParser{}, text);
  if (*sub == "purge") return process_parser(HgPurgeParser{}, text);
  if (*sub == "paths") return process_parser(HgPathsParser{}, text);
  if (*sub == "verify") return process_parser(HgVerifyParser{}, text);
  if (*sub == "config") return process_parser(HgConfigParser{}, text);
  if (*sub == "archive") return process_parser(HgArchiveParser{}, text);
  if (*sub == "identify") return process_parser(HgIdentifyParser{}, text);
  if (*sub == "summarize") return process_parser(HgSummarizeParser{}, text);
  if (*sub == "transplant") return process_parser(HgTransplantParser{}, text);
  return std::string(text);
}

// The step is chosen once from the text and the subcommand, and the same subcommand is handed on
// to other_for, so both agree on what was read.
std::string log_family_for(std::string_view text, const std::optional<std::string>& sub) {
  using S = HgLogFamilyStep;
  switch (hg_log_family_step(text, sub)) {
    case S::Heads: return compact_hg_heads_for_ai(text);
    case S::Outgoing: return compact_hg_outgoing_for_ai(text);
    case S::Incoming: return compact_hg_incoming_for_ai(text);
    case S::Parents: return compact_hg_parents_for_ai(text);
    case S::Merge: return process_parser(HgMergeParser{}, text);
    case S::Rollback: return process_parser(HgRollbackParser{}, text);
    case S::Backout: return process_parser(HgBackoutParser{}, text);
    case S::Shelve: return process_parser(HgShelveParser{}, text);
    case S::Phase: return process_parser(HgPhaseParser{}, text);
    case S::Bookmarks: return process_parser(HgBookmarksParser{}, text);
    case S::Tag: return process_parser(HgTagParser{}, text);
    case S::Other: return other_for(text, sub);
    // Leaves the switch for the plain log call below, which also serves as the function's final
    // return.
    case S::Log: break;
  }
  return compact_hg_log_for_ai(text);
}

// Line 0 by the line rule, blank or not; empty for an empty text.
std::string_view line_zero(std::string_view text) {
  std::size_t pos = 0;
  // An absent line, as for an empty text, is turned into an empty view, so callers can copy it
  // without a check.
  return core::utils::text::next_line(text, pos).value_or(std::string_view{});
}

// Each line after line 0, by the line rule.
template <class F>
void for_each_later_line(std::string_view text, F&& fn) {
  bool first = true;
  for_each_line(text, [&](std::string_view line) {
    if (first) {
      first = false;
      return;
    }
    fn(line);
  });
}

std::string trimmed_copy(const std::string& out) { return std::string(unicode::trim(out)); }

bool starts_with_ci(std::string_view t, std::string_view lower_prefix) {
  return t.size() >= lower_prefix.size() && ascii_case::equals_ci(t.substr(0, lower_prefix.size()), lower_prefix);
}

}  // namespace

std::string compact_hg_log_family_for_ai(std::string_view text) {
  const Span span("compact_hg_log_family_for_ai");
  return log_family_for(text, hg_subcommand_from_raw(text));
}

std::string compact_hg_log_family_for_ai_with(
    std::string_view text, std::span<const core::plugin_config_loader::RunRouteCapability> capabilities) {
  // Uses the same span name as the overload without capabilities, so both are logged as one
  // operation.
  const Span span("compact_hg_log_family_for_ai");
  return log_family_for(text, hg_subcommand_from_raw_with(text, capabilities));
}

std::string compact_hg_other_for_ai(std::string_view text) {
  const Span span("compact_hg_other_for_ai");
  return other_for(text, hg_subcommand_from_raw(text));
}

std::string compact_hg_other_for_ai_with(
    std::string_view text, std::span<const core::plugin_config_loader::RunRouteCapability> capabilities) {
  const Span span("compact_hg_other_for_ai");
  return other_for(text, hg_subcommand_from_raw_with(text, capabilities));
}

std::string compress_graft(std::string_view text) {
  const Span span("compress_graft");
  // Each "grafting REV ..." line with its revision word; a later "note: graft
  // of REV created no changes to commit" takes that changeset out of the
  // count. Merge notices ("merging f") go; notes, warnings and any line
  // not recognised stay, in order.
  std::unordered_map<std::string_view, std::size_t> unmatched;  // grafting lines per revision word
  std::size_t grafting = 0;
  std::size_t empty = 0;
  // Holds views into `text`, which outlives them because the output string is built before the
  // function returns.
  std::vector<std::string_view> written;  // the rests and the kept lines, in order
  bool aborted = false;
  for_each_later_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty()) return;
    if (t.starts_with("grafting ")) {
      const std::string_view rest = t.substr(9);
      ++grafting;
      // The key is the revision word up to the first blank; with no blank, the whole rest.
      // Counting per word lets the same revision appear more than once.
      ++unmatched[rest.substr(0, rest.find(' '))];
      written.push_back(rest);
      return;
    }
    // An aborted graft (conflicts, a dirty working directory) is no success
    // to summarise: its warnings and the abort stay as printed.
    if (starts_with_ci(t, "abort:")) aborted = true;
    if (t.starts_with("merging ")) return;
    constexpr std::string_view kNoteHead = "note: graft of ";
    constexpr std::string_view kNoteTail = " created no changes to commit";
    // The strict size test leaves at least one character for the revision and keeps head and tail,
    // which both have a blank where they meet, from sharing it.
    if (t.starts_with(kNoteHead) && t.ends_with(kNoteTail) && t.size() > kNoteHead.size() + kNoteTail.size()) {
      const std::string_view rev = t.substr(kNoteHead.size(), t.size() - kNoteHead.size() - kNoteTail.size());
      // A note can cancel one earlier grafting line of its revision and no more. This keeps
      // `empty` at or below `grafting`, so the subtraction in the summary cannot wrap below zero.
      if (const auto it = unmatched.find(rev); it != unmatched.end() && it->second > 0) {
        --it->second;
        ++empty;
      }
    }
    // Reached by notes as well, counted or not, so the reason for a lower count stays readable.
    written.push_back(line);
  });
  // With nothing counted, or after an abort, the collected lines are discarded and the input is
  // returned whole.
  if (grafting == 0 || aborted) return std::string(text);
  std::string out(line_zero(text));
  out += fmt::format("\n[GRAFT] {} changesets grafted\n", grafting - empty);
  for (const std::string_view line : written) {
    out += line;
    out.push_back('\n');
  }
  return trimmed_copy(out);
}

std::string compress_histedit(std::string_view text) {
  const Span span("compress_histedit");
  std::vector<std::string_view> kept;
  bool plan_header = false;
  std::size_t actions = 0;
  for_each_later_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty()) return;
    // Has to come before the general "#" test, since this header is itself a comment line and
    // would be dropped without setting the flag.
    if (t.starts_with("# Edit history between ")) {
      plan_header = true;
      return;
    }
    if (t.starts_with('#')) return;
    kept.push_back(line);
    // The trailing blank makes each verb a whole word, so "picked" does not count as "pick". The
    // break counts a line once at most.
    for (const std::string_view verb : {"pick ", "edit ", "fold ", "roll ", "drop ", "mess ", "base ", "p ", "e ",
                                        "f ", "r ", "d ", "m ", "b "}) {
      if (t.starts_with(verb)) {
        ++actions;
        break;
      }
    }
  });
  std::string out(line_zero(text));
  out.push_back('\n');
  // The summary needs both the plan header and an action; without them the kept lines are still
  // printed, just with no count.
  if (plan_header && actions > 0) {
    out += fmt::format("[HISTEDIT] {} changesets (interactive mode, help suppressed)\n", actions);
  }
  for (const std::string_view line : kept) {
    out += line;
    out.push_back('\n');
  }
  return trimmed_copy(out);
}

std::string compress_shelve_list(std::string_view text) {
  const Span span("compress_shelve_list");
  std::vector<std::string_view> entries;
  std::vector<std::string_view> failures;
  for_each_later_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    // A line is taken as a shelf by its file count, as in "3 files, " or "1 file, ". Lines that
    // are neither shelves nor failures do not reach the shortened output.
    if (!t.empty() && (t.find(" files, ") != std::string_view::npos || t.find(" file, ") != std::string_view::npos)) {
      entries.push_back(line);
    } else if (starts_with_ci(t, "abort:") || starts_with_ci(t, "error:")) {
      failures.push_back(line);
    }
  });
  // Up to five shelves the text is returned untouched. With seven, the summary reads "7 shelves
  // (first 5 shown, 2 omitted)".
  if (entries.size() <= 5) return std::string(text);
  std::string out(line_zero(text));
  out += fmt::format("\n[SHELVE] {} shelves (first {} shown, {} omitted)\n", entries.size(), 5, entries.size() - 5);
  for (std::size_t i = 0; i < 5; ++i) {
    out += entries[i];
    out.push_back('\n');
  }
  // The summary counts shelves; a failure it does not count stays as printed.
  for (const std::string_view line : failures) {
    out += line;
    out.push_back('\n');
  }
  return trimmed_copy(out);
}

std::string compact_hg_graft_enhanced(std::string_view text) {
  const Span span("compact_hg_graft_enhanced");
  return core::utils::roi::prefer_non_expanding(text, compress_graft(text));
}

std::string compact_hg_histedit_enhanced(std::string_view text) {
  const Span span("compact_hg_histedit_enhanced");
  return core::utils::roi::prefer_non_expanding(text, compress_histedit(text));
}

std::string compact_hg_shelve_enhanced(std::string_view text) {
  const Span span("compact_hg_shelve_enhanced");
  // The choice rests on the command line alone, so "--list" in later output has no effect. Without
  // a line break find gives npos and the whole text is the first line.
  const std::string_view first = unicode::trim(text.substr(0, text.find('\n')));
  const bool listing = ascii_case::contains_ci(first, "--list") || ascii_case::contains_ci(first, "-l");
  return core::utils::roi::prefer_non_expanding(
      text, listing ? compress_shelve_list(text) : process_parser(HgShelveParser{}, text));
}

}  // namespace plovarine::plugins::vcs_hg_plugin
