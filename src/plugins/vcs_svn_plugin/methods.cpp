// The Subversion record driver, the merge and annotate summaries, and the
// entries the VCS plugin calls while its AI-compact switch is on.
#include <fmt/format.h>

#include <algorithm>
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
  const auto doc = parser.parse(text);
  if (!doc) return std::string(text);
  std::string out;
  for (const auto& r : doc->records) {
    r.render_into(out);
    out += '\n';
  }
  const std::string_view t = unicode::trim(out);
  if (t.empty()) return std::string(text);
  if (t.size() == out.size()) return out;
  return std::string(t);
}

std::string anchor_guard(std::string_view text, const std::function<std::string(std::string_view)>& compactor) {
  const std::string_view anchor = vcs_tool_kit::first_non_blank_line_trimmed(text);
  std::string r = compactor(text);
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

std::string compress_merge(std::string_view text) {
  const Span span("compress_merge");
  const auto [first, rest] = split_first_line(text);
  std::optional<std::string> range;
  std::uint64_t updated = 0;
  std::uint64_t conflicts = 0;
  // Conflict lines and svn's own failure lines, in input order.
  std::vector<std::string> kept;
  core::utils::text::for_each_line(rest, [&](std::string_view raw) {
    const std::string_view t = unicode::trim(raw);
    if (t.size() <= 1) return;
    constexpr std::string_view kHead = "--- Merging r";
    constexpr std::string_view kThrough = " through r";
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
    if (t.starts_with("--- Recording mergeinfo") || t.starts_with("Summary of conflicts:") ||
        t.starts_with("Text conflicts:")) {
      return;
    }
    if (t.starts_with("U ")) {
      ++updated;
    } else if (t.starts_with("C ")) {
      std::string_view line = raw;
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      kept.emplace_back(line);
      ++conflicts;
    } else if (is_svn_error_line(t)) {
      kept.emplace_back(t);
    }
  });
  std::string out(first);
  out += '\n';
  if (range || updated > 0 || conflicts > 0) {
    out += fmt::format("[MERGE] {}: {} updated, {} conflicts\n", range ? *range : "merge", updated, conflicts);
  }
  for (const auto& k : kept) {
    out += k;
    out += '\n';
  }
  return std::string(unicode::trim(out));
}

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
    const std::size_t e1 = ws::skip_to_white_space(t, 0);
    const std::size_t s2 = ws::skip_white_space(t, e1);
    if (e1 == 0 || s2 >= t.size()) return;
    const std::size_t e2 = ws::skip_to_white_space(t, s2);
    ++lines;
    key.assign("r");
    key += t.substr(0, e1);
    key += " @";
    key += t.substr(s2, e2 - s2);
    ++counts[key];
  });
  if (lines <= 20) return std::string(text);

  std::vector<std::string_view> contributors;
  contributors.reserve(counts.size());
  for (const auto& [k, n] : counts) {
    const std::size_t at = k.find('@');
    const std::string_view after = std::string_view(k).substr(at + 1);
    contributors.push_back(after.substr(0, after.find('@')));
  }
  std::sort(contributors.begin(), contributors.end());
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
  std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(shown), rows.end(),
                    [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });

  std::string out(first);
  out += '\n';
  out += fmt::format("[ANNOTATE] {} lines ({} contributors: {})\n", lines, contributors.size(), list);
  for (std::size_t i = 0; i < shown; ++i) out += fmt::format("{} ({} lines)\n", rows[i].first, rows[i].second);
  if (rows.size() > 10) out += fmt::format("... and {} more contributors\n", rows.size() - 10);
  for (const std::string_view e : errors) {
    out += e;
    out += '\n';
  }
  return std::string(unicode::trim(out));
}

// ---------------------------------------------------------------- entries

namespace {

template <class Parser>
std::string guarded(std::string_view text) {
  return anchor_guard(text, [](std::string_view t) { return process_parser(Parser{}, t); });
}

std::string commit_lines(std::string_view text) {
  std::string out;
  bool kept = false;
  const auto keep = [&](std::string_view line) {
    if (kept) out += '\n';
    out += line;
    kept = true;
  };
  core::utils::text::for_each_line(text, [&](std::string_view raw) {
    const std::string_view t = unicode::trim(raw);
    if (t.empty() || core::utils::ascii_case::equals_ci(t, "svn commit")) return;
    // A failure svn reports stays where it stood.
    if (is_svn_error_line(t)) return keep(t);
    for (const auto& [prefix, code] : {std::pair<std::string_view, std::string_view>{"Sending ", "M "},
                                       {"Adding ", "A "},
                                       {"Deleting ", "D "}}) {
      if (t.starts_with(prefix)) {
        keep(std::string(code) + std::string(unicode::trim(t.substr(prefix.size()))));
        return;
      }
    }
    constexpr std::string_view kCommitted = "Committed revision ";
    if (t.starts_with(kCommitted) && t.ends_with(".") && t.size() > kCommitted.size()) {
      const std::string_view rev = unicode::trim(t.substr(kCommitted.size(), t.size() - kCommitted.size() - 1));
      if (!rev.empty()) keep(fmt::format("r{}", rev));
    }
  });
  if (!kept) return std::string(text);
  return out;
}

}  // namespace

std::string compact_svn_log_for_ai(std::string_view text) {
  const Span span("compact_svn_log_for_ai");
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

std::string compact_svn_other_for_ai(std::string_view text) {
  if (const auto sub = svn_subcommand_from_raw(text)) {
    if (*sub == "list") return compact_svn_list_for_ai(text);
    if (*sub == "info") return compact_svn_info_for_ai(text);
    if (*sub == "blame" || *sub == "annotate") return compact_svn_blame_for_ai(text);
    if (*sub == "propget" || *sub == "proplist") return compact_svn_prop_for_ai(text);
  }
  if (is_svn_list_block(text)) return compact_svn_list_for_ai(text);
  if (is_svn_blame_block(text)) return compact_svn_blame_for_ai(text);
  if (is_svn_prop_block(text)) return compact_svn_prop_for_ai(text);
  if (is_svn_info_block(text)) return compact_svn_info_for_ai(text);
  return std::string(text);
}

}  // namespace plovarine::plugins::vcs_svn_plugin
