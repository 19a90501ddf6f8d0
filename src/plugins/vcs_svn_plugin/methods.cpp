// The Subversion record driver, the merge and annotate summaries, and the
// entries the VCS plugin calls while its AI-compact switch is on.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "core/utils/ascii_case.hpp"
#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/ws_scan.hpp"
#include "plugins/vcs_svn_plugin/detectors.hpp"
#include "plugins/vcs_svn_plugin/types.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_svn_plugin {

namespace unicode = core::utils::unicode;
namespace ws = core::utils::ws_scan;
using Span = core::utils::log::Span;

// ---------------------------------------------------------------- record kit

std::string process_parser(const VcsParser& parser, std::string_view text) {
  // Runs one parser and joins its records, one per line. When the parser finds nothing, or its
  // records render to blanks, the input comes back unchanged, so no caller gets an empty answer
  // for a text that held something.
  const auto doc = parser.parse(text);
  if (!doc) return std::string(text);
  std::string out;
  for (const auto& r : doc->records) {
    r.render_into(out);
    out += '\n';
  }
  std::string_view t = unicode::trim(out);
  if (t.empty()) return std::string(text);
  // A first row whose status begins with a blank column (" M a.c", a
  // property change) keeps that column: without it the row reads as a
  // change of the text.
  const VcsRecord& first = doc->records.front();
  if (first.kind == VcsRecord::Kind::FileStatus && first.code().starts_with(' ')) {
    t = unicode::trim_end(std::string_view(out));
  }
  // Nothing was trimmed, so the built string can be returned without another copy.
  if (t.size() == out.size()) return out;
  return std::string(t);
}

// Makes sure the result still opens with the input's first non-blank line, usually the echoed
// command. For "svn commit" followed by "Sending a.c" the compactor gives "M a.c", and the guard
// returns "svn commit", a line break and "M a.c".
std::string anchor_guard(std::string_view text, const std::function<std::string(std::string_view)>& compactor) {
  const std::string_view anchor = vcs_tool_kit::first_non_blank_line_trimmed(text);
  std::string r = compactor(text);
  // An empty result stays empty, and a result that already starts with the anchor must not get it
  // twice.
  if (r.empty() || anchor.empty() || std::string_view(r).starts_with(anchor)) return r;
  std::string out(anchor);
  out += '\n';
  out += unicode::trim_start(r);
  return out;
}

// ---------------------------------------------------------------- summaries

namespace {

// The first line (without its break) and the rest after it.
std::pair<std::string_view, std::string_view> split_first_line(std::string_view text) {
  // Both parts are views into text, so they are valid as long as the caller's buffer is. Without a
  // line break the whole text is the first line and the rest is empty.
  const std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) {
    std::string_view first = text;
    return {first, {}};
  }
  std::string_view first = text.substr(0, nl);
  if (first.ends_with("\r")) first.remove_suffix(1);
  return {first, text.substr(nl + 1)};
}

}  // namespace

namespace {

// "<label> conflicts: N" of svn's closing summary, with its number.
std::optional<std::uint64_t> summary_count(std::string_view t, std::string_view label) {
  // The whole remainder must be one number that fits 64 bits: "Text conflicts: 2" gives 2, while
  // "Text conflicts: 2 remaining" gives nothing, and the caller then treats the line as ordinary
  // output.
  if (!t.starts_with(label)) return std::nullopt;
  const std::string_view n = unicode::trim(t.substr(label.size()));
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
  if (n.empty() || ec != std::errc() || end != n.data() + n.size()) return std::nullopt;
  return v;
}

}  // namespace

// Keeps the first line as it is, then reads the rest line by line: plain updates are only counted,
// conflicts are counted and kept, and the unknown is kept. The summary line is written after the
// loop, because its numbers are complete only then.
std::string compress_merge(std::string_view text) {
  const Span span("compress_merge");
  const auto [first, rest] = split_first_line(text);
  std::optional<std::string> range;
  std::uint64_t updated = 0;
  std::uint64_t conflicts = 0;
  std::uint64_t text_conflicts = 0;
  std::uint64_t prop_conflicts = 0;
  std::uint64_t tree_conflicts = 0;
  // Conflicted, added, deleted and merged files, svn's failure lines and
  // every line not known as merge progress, in input order.
  std::vector<std::string> kept;
  // Set when a row was kept rather than counted as updated, so that a merge of additions alone
  // still gets its summary line.
  bool file_rows = false;
  // svn's closing counts, checked against the rows once all are read.
  std::vector<std::pair<std::string, std::pair<std::uint64_t*, std::uint64_t>>> stated;
  core::utils::text::for_each_line(rest, [&](std::string_view raw) {
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view t = unicode::trim(raw);
    if (t.empty()) return;
    constexpr std::string_view kHead = "--- Merging r";
    constexpr std::string_view kThrough = " through r";
    // "--- Merging r3 through r7 into '.':" gives from "3" and after "7 into '.':", which is cut
    // at its blank, so the range is "r3-r7". A later heading of this form replaces the earlier
    // range. A heading without "through" leaves the range unset and is dropped below.
    if (t.starts_with(kHead)) {
      const std::size_t through = t.find(kThrough, kHead.size());
      if (through != std::string_view::npos) {
        const std::string_view from = t.substr(kHead.size(), through - kHead.size());
        const std::string_view after = t.substr(through + kThrough.size());
        const std::size_t blank = after.find(' ');
        if (blank != std::string_view::npos) range = fmt::format("r{}-r{}", from, after.substr(0, blank));
        return;
      }
    }
    // svn's progress headings of a merge.
    if (t.starts_with("--- Merging ") || t.starts_with("--- Recording mergeinfo") ||
        t.starts_with("--- Eliding mergeinfo") || t == "Summary of conflicts:") {
      return;
    }
    using Label = std::pair<std::string_view, std::uint64_t*>;
    // Each label is paired with the counter that the rows feed. The pointer is stored instead of
    // the value, since the comparison after the loop needs the final count.
    for (const auto& [label, counter] : {Label{"Text conflicts:", &text_conflicts},
                                         Label{"Property conflicts:", &prop_conflicts},
                                         Label{"Tree conflicts:", &tree_conflicts}}) {
      if (const auto n = summary_count(t, label)) {
        stated.push_back({std::string(t), {counter, *n}});
        return;
      }
    }
    // A result row: its columns as written, or its first word.
    std::string_view cols;
    // The reader needs raw, not the trimmed line: in " U   a.c" the leading blank is the empty
    // text column, and without it a property update would read as a text update.
    if (const auto c = read_svn_update_columns(raw)) {
      cols = c->columns;
    } else if (const std::size_t cut = ws::skip_to_white_space(t, 0);
               cut < t.size() && cut <= 4 && t.substr(0, cut).find_first_not_of("ADUCGER") == std::string_view::npos) {
      // The fallback for rows without the fixed layout, such as "U a.c". The word may have at most
      // four letters, all of them known codes, and must be followed by something.
      cols = t.substr(0, cut);
    }
    if (!cols.empty()) {
      // The columns are text, property, lock and tree, so tree conflicts sit at index 3. The size
      // checks matter because the fallback may yield a single letter.
      const bool text_c = cols[0] == 'C';
      const bool prop_c = cols.size() > 1 && cols[1] == 'C';
      const bool tree_c = cols.size() > 3 && cols[3] == 'C';
      if (text_c || prop_c || tree_c) {
        // One row is one conflict whatever its kinds: "CC   a.c" raises conflicts by one and both
        // the text and the property count by one.
        ++conflicts;
        file_rows = true;
        kept.emplace_back(raw);
        if (text_c) ++text_conflicts;
        if (prop_c) ++prop_conflicts;
        if (tree_c) ++tree_conflicts;
        return;
      }
      std::string_view letters = cols;
      while (!letters.empty() && letters.back() == ' ') letters.remove_suffix(1);
      // The three forms of a plain update: text, property or both. They are counted and dropped,
      // whereas an added, deleted or merged row goes on and is kept.
      if (letters == "U" || letters == " U" || letters == "UU") {
        ++updated;
        return;
      }
      file_rows = true;
      kept.emplace_back(raw);
      return;
    }
    // Failure lines are kept trimmed, other unknown lines with their indentation.
    kept.emplace_back(is_svn_error_line(t) ? t : raw);
  });
  // A closing count that the rows bear out is carried by the summary line;
  // one they do not is kept as svn wrote it.
  std::vector<std::string> unmatched;
  for (const auto& [line, check] : stated) {
    // If svn states "Text conflicts: 1" and one row had a text conflict, the line adds nothing and
    // goes. If the rows gave none, it stays as the sole trace of that conflict.
    if (*check.first != check.second) unmatched.push_back(line);
  }
  std::string out(first);
  out += '\n';
  // Without a range, an update or a result row there is no sign of a merge, and a summary full of
  // zeros would mislead.
  if (range || updated > 0 || conflicts > 0 || file_rows) {
    out += fmt::format("[MERGE] {}: {} updated, {} conflicts", range ? *range : "merge", updated, conflicts);
    if (prop_conflicts > 0 || tree_conflicts > 0) {
      // Which kinds: a property conflict leaves the text as merged.
      std::string kinds;
      for (const auto& [n, what] : {std::pair{text_conflicts, "text"}, {prop_conflicts, "property"},
                                    {tree_conflicts, "tree"}}) {
        // Zero kinds are left out, so one text and one property conflict read "(1 text, 1
        // property)".
        if (n == 0) continue;
        if (!kinds.empty()) kinds += ", ";
        kinds += fmt::format("{} {}", n, what);
      }
      out += fmt::format(" ({})", kinds);
    }
    out += '\n';
  }
  for (const auto& k : kept) {
    out += k;
    out += '\n';
  }
  for (const auto& u : unmatched) {
    out += u;
    out += '\n';
  }
  return std::string(unicode::trim(out));
}

// Counts the annotated lines per pair of revision and author and lists the ten largest groups. The
// first line is taken as the echoed command and is not counted.
std::string compress_annotate(std::string_view text) {
  const Span span("compress_annotate");
  const auto [first, rest] = split_first_line(text);
  std::uint64_t lines = 0;
  std::unordered_map<std::string, std::uint64_t> counts;
  std::vector<std::string_view> errors;
  std::string key;
  core::utils::text::for_each_line(rest, [&](std::string_view raw) {
    const std::string_view t = unicode::trim(raw);
    // svn's closing warnings and failures are no rows of anyone's.
    if (is_svn_error_line(t)) {
      errors.push_back(t);
      return;
    }
    // The first word is the revision and the second the author; the line's own text is ignored. A
    // line with fewer than two words is skipped and does not count towards the total.
    const std::size_t e1 = ws::skip_to_white_space(t, 0);
    const std::size_t s2 = ws::skip_white_space(t, e1);
    if (e1 == 0 || s2 >= t.size()) return;
    const std::size_t e2 = ws::skip_to_white_space(t, s2);
    ++lines;
    // Revision 42 by ann becomes the key "r42 @ann". The string is declared outside the loop, so
    // its buffer is reused from line to line.
    key.assign("r");
    key += t.substr(0, e1);
    key += " @";
    key += t.substr(s2, e2 - s2);
    ++counts[key];
  });
  // Twenty lines or fewer are returned whole, since a summary would lose the text and save little.
  if (lines <= 20) return std::string(text);

  std::vector<std::string_view> contributors;
  contributors.reserve(counts.size());
  for (const auto& [k, n] : counts) {
    // Takes the author back out of the key: the part after the first "@", cut at a second one. The
    // views point into the map's keys, so the map must not change until the output is built.
    const std::size_t at = k.find('@');
    const std::string_view after = std::string_view(k).substr(at + 1);
    contributors.push_back(after.substr(0, after.find('@')));
  }
  std::sort(contributors.begin(), contributors.end());
  // unique removes neighbours only, which is why the sort comes first. An author with several
  // revisions has several keys and must be named once.
  contributors.erase(std::unique(contributors.begin(), contributors.end()), contributors.end());
  std::string list;
  for (std::size_t i = 0; i < contributors.size() && i < 5; ++i) {
    if (i) list += ", ";
    list += contributors[i];
  }

  std::vector<std::pair<std::string_view, std::uint64_t>> rows;
  rows.reserve(counts.size());
  for (const auto& [k, n] : counts) rows.emplace_back(k, n);
  const std::size_t shown = std::min<std::size_t>(rows.size(), 10);
  // Larger groups come first and equal ones are ordered by key. The tie-break matters because the
  // map's own order is unspecified and the output would otherwise vary.
  std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(shown), rows.end(),
                    [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });

  std::string out(first);
  out += '\n';
  out += fmt::format("[ANNOTATE] {} lines ({} contributors: {})\n", lines, contributors.size(), list);
  for (std::size_t i = 0; i < shown; ++i) out += fmt::format("{} ({} lines)\n", rows[i].first, rows[i].second);
  if (rows.size() > 10) out += fmt::format("... and {} more contributors\n", rows.size() - 10);
  // Failure lines follow the table even when groups were cut from it.
  for (const std::string_view e : errors) {
    out += e;
    out += '\n';
  }
  return std::string(unicode::trim(out));
}

// ---------------------------------------------------------------- entries

namespace {

// The lambda builds a default parser on each call and captures nothing, so a parser used here must
// not depend on state set up elsewhere.
template <class Parser>
std::string guarded(std::string_view text) {
  return anchor_guard(text, [](std::string_view t) { return process_parser(Parser{}, t); });
}

// Rewrites commit output line by line, in input order, to short status rows. Progress lines go,
// and unknown lines stay.
std::string commit_lines(std::string_view text) {
  std::string out;
  bool kept = false;
  // Whether a record of the commit (a file, the revision, a failure) came.
  bool record = false;
  const auto keep = [&](std::string_view line) {
    if (kept) out += '\n';
    out += line;
    kept = true;
  };
  core::utils::text::for_each_line(text, [&](std::string_view raw) {
    const std::string_view t = unicode::trim(raw);
    // The bare echoed command is dropped here; anchor_guard, which runs this function, puts it
    // back in front when it was the first line.
    if (t.empty() || core::utils::ascii_case::equals_ci(t, "svn commit")) return;
    // A failure svn reports stays where it stood.
    if (is_svn_error_line(t)) {
      record = true;
      return keep(t);
    }
    for (const auto& [prefix, code] : {std::pair<std::string_view, std::string_view>{"Sending ", "M "},
                                       {"Adding ", "A "},
                                       {"Deleting ", "D "},
                                       {"Replacing ", "R "}}) {
      if (t.starts_with(prefix)) {
        record = true;
        // "Sending        src/a.c" becomes "M src/a.c": the padding after the verb is trimmed,
        // while blanks inside the name stay.
        keep(std::string(code) + std::string(unicode::trim(t.substr(prefix.size()))));
        return;
      }
    }
    constexpr std::string_view kCommitted = "Committed revision ";
    // The size test keeps the length computed on the next line from wrapping around. "Committed
    // revision 42." gives "42", written as "r42".
    if (t.starts_with(kCommitted) && t.ends_with(".") && t.size() > kCommitted.size()) {
      const std::string_view rev = unicode::trim(t.substr(kCommitted.size(), t.size() - kCommitted.size() - 1));
      if (!rev.empty()) {
        record = true;
        keep(fmt::format("r{}", rev));
      }
      return;
    }
    // svn's progress lines of a commit; anything else (a hook's warning and
    // its output, a refusal's reason) stays as written.
    if (t.starts_with("Transmitting file data") || t == "Committing transaction...") return;
    keep(t);
  });
  // Lines were kept but none was a file, a revision or a failure, so this is probably not commit
  // output and the input is returned untouched.
  if (!kept || !record) return std::string(text);
  return out;
}

}  // namespace

std::string compact_svn_log_for_ai(std::string_view text) {
  const Span span("compact_svn_log_for_ai");
  // An empty optional compares unequal to "merge", so text without a recognised subcommand goes to
  // the log parser.
  if (svn_subcommand_from_raw(text) == "merge") {
    return core::utils::roi::prefer_non_expanding(text, compress_merge(text));
  }
  return guarded<SvnLogParser>(text);
}

std::string compact_svn_diff_for_ai(std::string_view text) {
  const Span span("compact_svn_diff_for_ai");
  return guarded<SvnDiffParser>(text);
}

std::string compact_svn_info_for_ai(std::string_view text) {
  const Span span("compact_svn_info_for_ai");
  return guarded<SvnInfoParser>(text);
}

std::string compact_svn_list_for_ai(std::string_view text) {
  const Span span("compact_svn_list_for_ai");
  return guarded<SvnListParser>(text);
}

std::string compact_svn_prop_for_ai(std::string_view text) {
  const Span span("compact_svn_prop_for_ai");
  return guarded<SvnPropParser>(text);
}

std::string compact_svn_blame_for_ai(std::string_view text) {
  const Span span("compact_svn_blame_for_ai");
  return core::utils::roi::prefer_non_expanding(text, compress_annotate(text));
}

std::string compact_svn_merge_enhanced(std::string_view text) {
  const Span span("compact_svn_merge_enhanced");
  return core::utils::roi::prefer_non_expanding(text, compress_merge(text));
}

std::string compact_svn_commit_for_ai(std::string_view text) {
  const Span span("compact_svn_commit_for_ai");
  return anchor_guard(text, commit_lines);
}

// Picks the compactor by the echoed subcommand and, when that names none of these, by the look of
// the lines. Text that fits nothing is returned as it came.
std::string compact_svn_other_for_ai(std::string_view text) {
  if (const auto sub = svn_subcommand_from_raw(text)) {
    if (*sub == "list") return compact_svn_list_for_ai(text);
    if (*sub == "info") return compact_svn_info_for_ai(text);
    if (*sub == "blame" || *sub == "annotate") return compact_svn_blame_for_ai(text);
    if (*sub == "propget" || *sub == "proplist") return compact_svn_prop_for_ai(text);
  }
  // The order decides overlaps: a verbose listing row starts with a revision number and so passes
  // the blame test as well, which is why the list test comes first.
  if (is_svn_list_block(text)) return compact_svn_list_for_ai(text);
  if (is_svn_blame_block(text)) return compact_svn_blame_for_ai(text);
  if (is_svn_prop_block(text)) return compact_svn_prop_for_ai(text);
  if (is_svn_info_block(text)) return compact_svn_info_for_ai(text);
  return std::string(text);
}

}  // namespace plovarine::plugins::vcs_svn_plugin
