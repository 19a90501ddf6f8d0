// Line walking for the log plugins: the split the log formats use (a carriage
// return before a line feed belongs to the break; text after the last line
// feed is a line only when it is not empty), with or without each line's break.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

namespace plovarine::plugins::log_lines {

// Calls fn(line, ending) for each line; `ending` is "\r\n", "\n" or "" (the
// last line without a break), so line + ending over all lines is the text.
// fn may return bool: false stops the walk.
template <class F>
void for_each_line_with_ending(std::string_view text, F&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line;
    std::string_view ending;
    if (nl == std::string_view::npos) {
      line = text.substr(pos);
      pos = text.size();
    } else {
      std::size_t end = nl;
      if (end > pos && text[end - 1] == '\r') --end;
      line = text.substr(pos, end - pos);
      ending = text.substr(end, nl + 1 - end);
      pos = nl + 1;
    }
    if constexpr (std::is_same_v<std::invoke_result_t<F&, std::string_view, std::string_view>, bool>) {
      if (!fn(line, ending)) return;
    } else {
      fn(line, ending);
    }
  }
}

// The same walk without the breaks.
template <class F>
void for_each_line(std::string_view text, F&& fn) {
  for_each_line_with_ending(text, [&](std::string_view line, std::string_view) { return fn(line); });
}

}  // namespace plovarine::plugins::log_lines
