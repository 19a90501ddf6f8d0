// Pieces of a text as slices may cut it, for checks that compare what is
// known of a whole text with a second look at its pieces: each line, runs of
// up to three lines, each also from the middle of its first line and without
// its last byte. Shared by the privacy tests and the redaction fuzz target.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace plovarine::testing {

// Calls `fn(from, to)` for every piece [from, to) of `text`.
template <class F>
void for_each_piece(std::string_view text, F&& fn) {
  std::vector<std::size_t> starts = {0};
  for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
    starts.push_back(nl + 1);
  }
  starts.push_back(text.size());
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    for (std::size_t k = i + 1; k < starts.size() && k <= i + 3; ++k) {
      for (const std::size_t from : {starts[i], (starts[i] + starts[i + 1]) / 2}) {
        for (const std::size_t to : {starts[k], starts[k] > from + 1 ? starts[k] - 1 : starts[k]}) fn(from, to);
      }
    }
  }
}

}  // namespace plovarine::testing
