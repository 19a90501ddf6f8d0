// Reading the "|"-separated fields of a restorable marker line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plovarine::plugins::stack_trace_common {

// The pieces between the "|"s (an empty piece where two touch).
inline std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
}

// At most `max` pieces: the last one takes the rest of the text, "|" included.
inline std::vector<std::string_view> split_fields(std::string_view text, std::size_t max) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (fields.size() + 1 < max) {
    const std::size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) break;
    fields.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  fields.push_back(text.substr(start));
  return fields;
}

// Fields `first` onward joined again with "|": a message may hold "|".
inline std::string join_from(const std::vector<std::string_view>& fields, std::size_t first) {
  std::string out;
  for (std::size_t i = first; i < fields.size(); ++i) {
    if (i > first) out.push_back('|');
    out.append(fields[i]);
  }
  return out;
}

}  // namespace plovarine::plugins::stack_trace_common
