// The closing line that the stack-trace plugins write under a folded slice:
// "[SUMMARY] {total} exceptions: {count} {name}, ..." ordered by count,
// highest first, ties by name in byte order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace plovarine::plugins::stack_trace_common {

// Nothing when no name was counted; otherwise the line with its "\n".
inline std::string exception_summary_line(const std::map<std::string, std::uint64_t>& counts) {
  if (counts.empty()) return {};
  std::vector<std::pair<std::string_view, std::uint64_t>> entries(counts.begin(), counts.end());
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::uint64_t sum = 0;
  for (const auto& entry : entries) sum += entry.second;
  std::string out = fmt::format("[SUMMARY] {} exceptions: ", sum);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(fmt::format("{} {}", entries[i].second, entries[i].first));
  }
  out.push_back('\n');
  return out;
}

}  // namespace plovarine::plugins::stack_trace_common
