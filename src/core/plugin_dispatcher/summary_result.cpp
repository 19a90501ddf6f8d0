#include "core/plugin_dispatcher/summary_result.hpp"

#include <unordered_map>
#include <vector>

#include "core/plugin_dispatcher/text_result.hpp"

namespace plovarine::core::plugin_dispatcher {

namespace {

// The lines of `text` as the engine's check reads them: cut at every "\n",
// with the (possibly empty) rest after the last one as a line of its own.
std::vector<std::string_view> check_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', at)) {
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  out.push_back(text.substr(at));
  return out;
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t size) {
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

// A rewrite line for line: each line changed into one of the plugin's own
// from one of its own stays; any other change is undone.
std::string rewrite_in_place(const Plugin& plugin, const std::vector<std::string_view>& kept,
                             const std::vector<std::string_view>& written) {
  std::vector<std::string_view> out(kept);
  std::size_t size = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] != written[i] && plugin.owns_line(kept[i]) &&
        (plugin.writes_line(written[i]) || plugin.owns_line(written[i]))) {
      out[i] = written[i];
    }
    size += out[i].size() + 1;
  }
  return join_lines(out, size);
}

}  // namespace

std::string keep_foreign_lines(const Plugin& plugin, std::string_view slice, std::string_view summary) {
  const std::vector<std::string_view> kept = check_lines(slice);
  const std::vector<std::string_view> written = check_lines(summary);
  if (kept.size() == written.size()) return rewrite_in_place(plugin, kept, written);
  // How often each line still lies ahead in the slice: a summary line found
  // there is a copy the walk meets later; one not found is a changed copy.
  std::unordered_map<std::string_view, std::size_t> ahead;
  ahead.reserve(kept.size());
  for (std::string_view line : kept) ++ahead[line];

  std::vector<std::string_view> out;
  out.reserve(kept.size() + written.size());
  std::size_t k = 0;
  std::size_t w = 0;
  auto take_kept = [&] { --ahead.find(kept[k++])->second; };
  auto still_ahead = [&](std::string_view line) {
    const auto it = ahead.find(line);
    return it != ahead.end() && it->second > 0;
  };
  while (k < kept.size() || w < written.size()) {
    if (k < kept.size() && w < written.size() && kept[k] == written[w]) {
      out.push_back(written[w++]);
      take_kept();
    } else if (w < written.size() && (plugin.writes_line(written[w]) || plugin.owns_line(written[w])) &&
               (k == kept.size() || !still_ahead(written[w]))) {
      // A line of the plugin's own, written where the summary puts it; one
      // the slice holds further on waits for the lines before it.
      out.push_back(written[w++]);
    } else if (k < kept.size() && plugin.owns_line(kept[k])) {
      take_kept();
    } else if (k < kept.size() && (w == written.size() || still_ahead(written[w]))) {
      // A foreign line the summary left out, or one before a line it kept
      // as written: back in its place.
      out.push_back(kept[k]);
      take_kept();
    } else {
      ++w;
    }
  }
  return join_lines(out, slice.size());
}

CompressResult summary_result(const Plugin& plugin, std::string_view slice, std::string summary) {
  if (summary != slice) summary = keep_foreign_lines(plugin, slice, summary);
  const bool lossy = summary != slice && summary.size() <= slice.size();
  CompressResult result = text_result(plugin.name(), lossy ? std::move(summary) : std::string(slice));
  result.lossy = lossy;
  return result;
}

}  // namespace plovarine::core::plugin_dispatcher
