/*
 * Turns the text Bazaar prints for diff, pull, push, merge, resolve and branch into records for a
 * vcs_record_kit document. Each parser walks its text once, sorts the lines by their wording and
 * falls back to a text record. The pull, push and branch parsers also hold facts back in locals
 * during the walk and put a one-line summary in front after the last line. No state outlives a
 * parse call.
 */
#include <fmt/format.h>

#include <limits>
#include <vector>

#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/ws_scan.hpp"
#include "plugins/vcs_bzr_plugin/types.hpp"

namespace plovarine::plugins::vcs_bzr_plugin {

namespace kit = vcs_record_kit;
namespace unicode = core::utils::unicode;
using Kind = VcsRecord::Kind;
using Records = std::vector<VcsRecord>;
using Span = core::utils::log::Span;

namespace {

VcsRecord collapsed(std::string_view t) { return VcsRecord::text_line(kit::collapse_inline_whitespace(t)); }

// The equal sizes turn the prefix match into a whole-line match, so "bzr pull ../trunk" is not
// taken for "bzr pull".
bool equals_ci(std::string_view t, std::string_view lower) { return t.size() == lower.size() && kit::starts_with_ci(t, lower); }

// Reads a word of decimal digits with at most one plus sign in front: "+12" gives 12, while "+",
// "12," and an empty word give nothing.
std::optional<std::uint64_t> read_count(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With
    // value 1844674407370955161 a final digit 5 still fits and gives the 64-bit maximum, but 6
    // lowers the bound to 1844674407370955160 and the word is refused.
    if (value > (kMax - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

// The count must be the first word after the prefix, and the rest of the line is ignored: "Pulled
// 12 revisions" with prefix "Pulled " gives 12.
std::optional<std::uint64_t> parse_bzr_revision_count_line(std::string_view line, std::string_view prefix) {
  const Span span("parse_bzr_revision_count_line");
  if (!line.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = unicode::trim(line.substr(prefix.size()));
  return read_count(rest.substr(0, core::utils::ws_scan::skip_to_white_space(rest, 0)));
}

std::optional<std::uint64_t> parse_bzr_total_revisions_line(std::string_view line) {
  const Span span("parse_bzr_total_revisions_line");
  if (line.size() < 6) return std::nullopt;
  return parse_bzr_revision_count_line(line, "Total ");
}

std::optional<VcsDocument> BzrDiffParser::parse(std::string_view text) const {
  Records records;
  // Inside a hunk a removed or added rule line ("-=====") is content.
  bool in_hunk = false;
  core::utils::text::for_each_line(text, [&](std::string_view raw) {
    while (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string_view t = unicode::trim(raw);
    if (t.empty()) return;
    // A hunk lasts until a line whose untrimmed first character is not a diff marker. Blank lines
    // have already been skipped, so they do not end it.
    if (in_hunk && !(raw.starts_with(' ') || raw.starts_with('+') || raw.starts_with('-') || raw.starts_with('\\'))) {
      in_hunk = false;
    }
    if (!in_hunk && t.find_first_not_of("-=") == std::string_view::npos && t.size() > 2) return;
    constexpr std::string_view kModified = "=== modified file '";
    // The prefix has 19 characters and the closing quote is one more, so a size above 19 keeps
    // size - 20 from wrapping. "=== modified file 'a.txt'" has 25 characters, which leaves the 5
    // of "a.txt".
    if (t.size() > 19 && t.starts_with(kModified) && t.ends_with('\'')) {
      const std::string_view path = t.substr(19, t.size() - 20);
      if (kit::looks_like_vcs_path(path)) {
        records.push_back(VcsRecord::text_line(fmt::format("DIFF://{}", path)));
        return;
      }
    }
    if (t.size() >= 8 && kit::starts_with_ci(t, "bzr diff")) return;
    if (t.starts_with("index ") || t.starts_with("--- ") || t.starts_with("+++ ")) {
      records.push_back(VcsRecord::text_line(std::string(t)));
    } else if (t.starts_with("@@")) {
      records.push_back(VcsRecord::of(Kind::HunkHeader, std::string(t)));
      in_hunk = true;
    } else if ((raw.starts_with(' ') || raw.starts_with('+') || raw.starts_with('-')) &&
               !(t.size() >= 3 && (t.starts_with("+++") || t.starts_with("---")))) {
      // The untrimmed line goes into the record, because trimming would lose the leading blank
      // that marks a context line.
      records.push_back(VcsRecord::of(Kind::HunkLine, std::string(raw)));
    } else if (kit::looks_like_vcs_path(t) && t.find(':') == std::string_view::npos && t.size() <= 219) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(VcsRecord::text_line(std::string(t)));
    }
  });
  return kit::to_doc_if_any(std::move(records), 2);
}

std::optional<VcsDocument> BzrPullParser::parse(std::string_view text) const {
  Records records;
  std::optional<std::uint64_t> pulled;
  std::optional<std::uint64_t> total;
  kit::for_each_trimmed(text, [&](std::string_view t) {
    if (equals_ci(t, "bzr pull")) return;
    // A count line is held back for the summary; one whose number cannot be read fails both tests
    // and stays as text.
    if (const auto n = parse_bzr_revision_count_line(t, "Pulled ")) {
      pulled = n;
    } else if (const auto m = parse_bzr_total_revisions_line(t)) {
      total = m;
    } else {
      records.push_back(collapsed(t));
    }
  });
  if (pulled && total) {
    // Goes in front wherever the counts stood in the text: 3 pulled and 10 total become "pull 3/10
    // revs".
    records.insert(records.begin(), VcsRecord::text_line(fmt::format("pull {}/{} revs", *pulled, *total)));
  } else if (pulled) {
    records.insert(records.begin(), VcsRecord::text_line(fmt::format("pull {} revs", *pulled)));
  } else if (total) {
    records.insert(records.begin(), VcsRecord::text_line(fmt::format("total {} revs", *total)));
  }
  return kit::to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> BzrPushParser::parse(std::string_view text) const {
  Records records;
  std::optional<std::string> target;
  bool no_remote = false;
  kit::for_each_trimmed(text, [&](std::string_view t) {
    // A bare "bzr push" is dropped here; one with an argument passes on and supplies the target
    // below.
    if (equals_ci(t, "bzr push") || equals_ci(t, "to push to a branch, use:")) return;
    if (equals_ci(t, "no remote branch to push to.")) {
      no_remote = true;
    } else if (t.starts_with("bzr push ")) {
      target = std::string(unicode::trim(t.substr(9)));
    } else {
      records.push_back(collapsed(t));
    }
  });
  std::optional<std::string> summary;
  // The target may come from the echoed command or from one the tool suggests after its refusal.
  // Both facts together give, for example, "push: no remote -> ../trunk".
  if (no_remote && target) {
    summary = fmt::format("push: no remote -> {}", *target);
  } else if (no_remote) {
    summary = "push: no remote";
  } else if (target) {
    summary = fmt::format("push {}", *target);
  }
  if (summary) records.insert(records.begin(), VcsRecord::text_line(std::move(*summary)));
  return kit::to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> BzrMergeParser::parse(std::string_view text) const {
  Records records;
  kit::for_each_trimmed(text, [&](std::string_view t) {
    if (equals_ci(t, "bzr merge")) return;
    if (t.starts_with("Merging from: ")) {
      records.push_back(VcsRecord::text_line(fmt::format("merge {}", t.substr(14))));
    } else if (equals_ci(t, "all changes applied successfully.")) {
      records.push_back(VcsRecord::text_line("applied"));
    } else if (kit::looks_like_vcs_path(t)) {
      records.push_back(VcsRecord::file_status(std::nullopt, std::string(t)));
    } else {
      records.push_back(collapsed(t));
    }
  });
  return kit::to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> BzrResolveParser::parse(std::string_view text) const {
  Records records;
  // Set by the heading and cleared by the first line that is neither a path nor a bare command
  // echo, so a path outside the list stays plain text.
  bool section = false;
  kit::for_each_trimmed(text, [&](std::string_view t) {
    if (equals_ci(t, "resolved conflicts in:")) {
      section = true;
    } else if (equals_ci(t, "bzr resolve")) {
      return;
    } else if (section && kit::looks_like_vcs_path(t)) {
      records.push_back(VcsRecord::field("resolved", std::string(t)));
    } else {
      records.push_back(collapsed(t));
      section = false;
    }
  });
  return kit::to_doc_if_any(std::move(records), 0);
}

std::optional<VcsDocument> BzrBranchParser::parse(std::string_view text) const {
  Records records;
  std::optional<std::string> source;
  kit::for_each_trimmed(text, [&](std::string_view t) {
    if (t.starts_with("bzr branch ")) {
      // Keeps everything after the command words, so "bzr branch trunk feature" becomes "branch
      // trunk feature".
      source = std::string(unicode::trim(t.substr(11)));
    } else if (const auto n = parse_bzr_revision_count_line(t, "Branched ")) {
      records.push_back(VcsRecord::text_line(fmt::format("{} revs", *n)));
    } else {
      records.push_back(collapsed(t));
    }
  });
  if (source) records.insert(records.begin(), VcsRecord::text_line(fmt::format("branch {}", *source)));
  return kit::to_doc_if_any(std::move(records), 1);
}

}  // namespace plovarine::plugins::vcs_bzr_plugin
