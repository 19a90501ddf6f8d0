// Walking a text line by line while keeping each line's ending, so that a
// decoder can rewrite the lines it owns and copy every other byte as it came.
//
// Lines are cut at "\n"; a "\r" directly before it belongs to the ending;
// the text after the last "\n" is a line (with an empty ending) only when it
// is not empty. Body plus ending over all lines gives back the whole text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace plovarine::core::utils::line_walk {

struct Line {
  std::string_view body;    // without its line break
  std::string_view ending;  // "\n", "\r\n", or "" for a last line without one
};

// The line that starts at `pos` and whose "\n" is at `nl` (npos: it has
// none); `pos` moves past it. The caller finds `nl` as suits its text.
inline Line take_line(std::string_view text, std::size_t& pos, std::size_t nl) {
  Line line;
  if (nl == std::string_view::npos) {
    line.body = text.substr(pos);
    pos = text.size();
  } else {
    std::size_t body_end = nl;
    if (body_end > pos && text[body_end - 1] == '\r') --body_end;
    line.body = text.substr(pos, body_end - pos);
    line.ending = text.substr(body_end, nl + 1 - body_end);
    pos = nl + 1;
  }
  return line;
}

// Calls fn(const Line&) for each line in order; fn returns void, or bool
// where false stops the walk.
template <class F>
void for_each_line(std::string_view text, F&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Line line = take_line(text, pos, text.find('\n', pos));
    if constexpr (std::is_same_v<std::invoke_result_t<F&, const Line&>, bool>) {
      if (!std::invoke(fn, static_cast<const Line&>(line))) return;
    } else {
      std::invoke(fn, static_cast<const Line&>(line));
    }
  }
}

// `text` cut into consecutive pieces, each ending just after the first "\n"
// at or past `size` bytes into it (the last piece takes what is left), so
// that work on a long text can be shared without splitting a line.
inline std::vector<std::string_view> line_pieces(std::string_view text, std::size_t size) {
  std::vector<std::string_view> out;
  std::size_t begin = 0;
  do {
    std::size_t end = size < text.size() - begin ? text.find('\n', begin + size) : std::string_view::npos;
    end = end == std::string_view::npos ? text.size() : end + 1;
    out.push_back(text.substr(begin, end - begin));
    begin = end;
  } while (begin < text.size());
  return out;
}

// The number of "\n" in `text`, eight bytes at a time: a long text's line
// count without a loop over every byte.
inline std::size_t count_breaks(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
  constexpr std::uint64_t kLanes = 0x00ff00ff00ff00ffULL;
  const char* p = text.data();
  std::size_t left = text.size();
  std::size_t count = 0;
  while (left >= 8) {
    // Each byte of `found` counts the breaks met in its place, at most 255.
    std::uint64_t found = 0;
    const std::size_t words = std::min<std::size_t>(left / 8, 255);
    for (std::size_t i = 0; i < words; ++i, p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t x = word ^ (kOnes * '\n');
      // A byte's high bit is clear exactly where `x` has a zero byte.
      const std::uint64_t nonzero = ((x & kLow7) + kLow7) | x;
      found += (~nonzero & ~kLow7) >> 7;
    }
    left -= words * 8;
    const std::uint64_t pairs = (found & kLanes) + ((found >> 8) & kLanes);
    count += static_cast<std::size_t>((pairs * 0x0001000100010001ULL) >> 48);
  }
  for (; left > 0; ++p, --left) count += *p == '\n' ? 1 : 0;
  return count;
}

// The line bodies alone: the usual "lines" of a log text.
inline std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_line(text, [&](const Line& line) { out.push_back(line.body); });
  return out;
}

}  // namespace plovarine::core::utils::line_walk
