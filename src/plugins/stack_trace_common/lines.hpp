// Line helpers of the folding passes: every pass reads lines by the shared
// rule (a "\r" before "\n" dropped, no empty last line) and writes each line
// with "\n".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/utils/text_utils.hpp"

namespace plovarine::plugins::stack_trace_common {

inline bool contains(std::string_view line, std::string_view needle) {
  return line.find(needle) != std::string_view::npos;
}

inline void write_line(std::string& out, std::string_view line) {
  out.append(line);
  out.push_back('\n');
}

inline std::vector<std::string_view> split_lines(std::string_view input) {
  std::vector<std::string_view> lines;
  core::utils::text::for_each_line(input, [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

}  // namespace plovarine::plugins::stack_trace_common
