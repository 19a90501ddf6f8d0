// What the line-rewriting log plugins (database servers, syslog, cloud
// logs) share: their fixed patterns compiled once per process, the head test
// of lines that may open with a digit, the per-line rewrite that keeps every
// line's break, and the one-text result that never grows the slice.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/compression/types.hpp"
#include "core/plugin_dispatcher/text_result.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"

namespace plovarine::plugins::log_line_kit {

// The pattern held by `Pattern`, compiled on first use and shared read-only.
template <const std::string_view& Pattern>
const core::utils::regex::Regex& compiled() {
  static const core::utils::regex::Regex re{Pattern};
  return re;
}

// A line that may open with `\d`: an ASCII digit, or a byte of a non-ASCII
// character (other scripts' digits count too).
inline bool digit_head(std::string_view line) {
  if (line.empty()) return false;
  const auto c = static_cast<unsigned char>(line[0]);
  return (c >= '0' && c <= '9') || c >= 0x80;
}

// Each line as `compact(body)` gives it (an optional text), or as it came;
// every line keeps its own break, so no break is added or lost.
template <class Compact>
std::string rewrite_lines(std::string_view text, Compact&& compact) {
  std::string out;
  out.reserve(text.size());
  core::utils::line_walk::for_each_line(text, [&](const core::utils::line_walk::Line& line) {
    if (std::optional<std::string> rewritten = compact(line.body)) {
      out.append(*rewritten);
    } else {
      out.append(line.body);
    }
    out.append(line.ending);
  });
  return out;
}

using core::plugin_dispatcher::single_text_result;

}  // namespace plovarine::plugins::log_line_kit
