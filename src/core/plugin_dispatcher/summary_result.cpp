#include "core/plugin_dispatcher/summary_result.hpp"

#include <optional>
#include <unordered_map>
#include <vector>

#include "core/plugin_dispatcher/text_result.hpp"

namespace plovarine::core::plugin_dispatcher {

namespace {

// The lines of `text`: cut at every "\n", a "\r" before it kept on its
// line; the empty rest after a final "\n" is no line, as that break is the
// slice's to keep or not.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', at)) {
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  if (at < text.size()) out.push_back(text.substr(at));
  return out;
}

// The lines joined by "\n", with a final "\n" where `slice` has one.
std::string join_lines(const std::vector<std::string_view>& lines, std::string_view slice) {
  std::string text;
  if (lines.empty()) return text;
  text.reserve(slice.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  if (slice.ends_with('\n')) text += '\n';
  return text;
}

// `written` read as a rewrite of `kept` line for line, where it has as many
// lines: each line changed into one of the plugin's own from one of its own
// stays, any other change is undone. Nothing where a line of the plugin's
// own stands in a foreign line's place: that summary added lines and left
// others out, and the walk places them.
std::optional<std::vector<std::string_view>> rewrite_in_place(const Plugin& plugin,
                                                              const std::vector<std::string_view>& kept,
                                                              const std::vector<std::string_view>& written) {
  if (kept.size() != written.size()) return std::nullopt;
  std::vector<std::string_view> out(kept);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] == written[i] || !(plugin.writes_line(written[i]) || plugin.owns_line(written[i]))) continue;
    if (!plugin.owns_line(kept[i])) return std::nullopt;
    out[i] = written[i];
  }
  return out;
}

using LineCounts = std::unordered_map<std::string_view, std::size_t>;

LineCounts count_lines(const std::vector<std::string_view>& lines) {
  LineCounts counts;
  counts.reserve(lines.size());
  for (std::string_view line : lines) ++counts[line];
  return counts;
}

}  // namespace

std::string keep_foreign_lines(const Plugin& plugin, std::string_view slice, std::string summary) {
  if (summary == slice) return summary;
  const std::vector<std::string_view> kept = split_lines(slice);
  const std::vector<std::string_view> written = split_lines(summary);
  if (auto in_place = rewrite_in_place(plugin, kept, written)) return join_lines(*in_place, slice);
  // How often each line still lies ahead in the slice: a summary line found
  // there is a copy the walk meets later; one not found is a changed copy.
  LineCounts ahead = count_lines(kept);
  // How often each line still lies ahead in the summary, counted where a
  // rewritten record first waits.
  LineCounts written_ahead;
  bool written_counted = false;

  std::vector<std::string_view> out;
  out.reserve(kept.size() + written.size());
  std::size_t k = 0;
  std::size_t w = 0;
  auto take_kept = [&] { --ahead.find(kept[k++])->second; };
  auto take_written = [&] {
    if (written_counted) --written_ahead.find(written[w])->second;
    ++w;
  };
  // The summary line at `w`, read once however many slice lines the walk
  // passes before it: a line of the plugin's summary, a record of its
  // tool (written anew where no copy lies ahead), or neither; and its count
  // of copies still ahead in the slice (none where the slice has no such line).
  std::size_t judged = written.size();
  bool summary_line = false;
  bool record = false;
  const std::size_t* copies = nullptr;
  auto judge = [&] {
    if (judged == w) return;
    judged = w;
    record = plugin.owns_line(written[w]);
    summary_line = !record && plugin.writes_line(written[w]);
    const auto it = ahead.find(written[w]);
    copies = it == ahead.end() ? nullptr : &it->second;
  };
  auto still_ahead = [&] { return copies != nullptr && *copies > 0; };
  // Whether the summary still holds `line` as written, at `w` or after.
  auto in_summary_ahead = [&](std::string_view line) {
    if (!written_counted) {
      written_counted = true;
      written_ahead = count_lines(written);
      for (std::size_t i = 0; i < w; ++i) --written_ahead.find(written[i])->second;
    }
    const auto it = written_ahead.find(line);
    return it != written_ahead.end() && it->second > 0;
  };
  // Whether the slice line at `k` is the plugin's own, read once.
  std::size_t owned_at = kept.size();
  bool owned = false;
  auto kept_owned = [&] {
    if (owned_at != k) owned_at = k, owned = plugin.owns_line(kept[k]);
    return owned;
  };
  while (k < kept.size() || w < written.size()) {
    if (k < kept.size() && w < written.size() && kept[k] == written[w]) {
      out.push_back(written[w]);
      take_written();
      take_kept();
      continue;
    }
    if (w < written.size()) judge();
    const bool own = w < written.size() && (summary_line || record);
    if (k == kept.size()) {
      if (own) out.push_back(written[w]);
      take_written();
      continue;
    }
    if (own && !still_ahead() && (summary_line || (!kept_owned() && in_summary_ahead(kept[k])))) {
      // A line of the summary's own stands where the summary puts it; a
      // record it wrote anew waits for the slice lines the summary does not
      // hold, up to the next line it kept as written.
      out.push_back(written[w]);
      take_written();
    } else if (kept_owned()) {
      take_kept();
    } else if (w == written.size() || own || still_ahead()) {
      // A foreign line the summary left out, or one before a line it kept
      // as written or a record it wrote anew: back in its place.
      out.push_back(kept[k]);
      take_kept();
    } else {
      // A changed copy of a foreign line: the line itself comes back.
      take_written();
    }
  }
  return join_lines(out, slice);
}

CompressResult summary_result(const Plugin& plugin, std::string_view slice, std::string summary) {
  summary = keep_foreign_lines(plugin, slice, std::move(summary));
  const bool lossy = summary != slice && summary.size() <= slice.size();
  CompressResult result = text_result(plugin.name(), lossy ? std::move(summary) : std::string(slice));
  result.lossy = lossy;
  return result;
}

}  // namespace plovarine::core::plugin_dispatcher
