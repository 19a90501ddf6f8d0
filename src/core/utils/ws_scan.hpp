// Stepping over runs of Unicode white space (and of everything else) in
// UTF-8 text, byte offsets in and out. Lets a line parser cut the fields of a
// line a pattern has already accepted without running the pattern's
// sub-match engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utils/unicode.hpp"

namespace plovarine::core::utils::ws_scan {

// 1 for the bytes a line whose trimmed start is one of `words` may begin
// with: each word's first byte, ASCII white space and every non-ASCII byte
// (Unicode white space, which a trim also steps over). A line starting with
// any other byte can be turned away before it is trimmed.
template <std::size_t N>
constexpr std::array<std::uint8_t, 256> may_start_trimmed(const std::array<std::string_view, N>& words) {
  std::array<std::uint8_t, 256> t{};
  for (std::string_view w : words) t[static_cast<unsigned char>(w[0])] = 1;
  for (const char c : std::string_view(" \t\n\v\f\r")) t[static_cast<unsigned char>(c)] = 1;
  for (unsigned c = 0x80; c < 256; ++c) t[c] = 1;
  return t;
}

// Whether the character at `pos` is White_Space; `len` receives its length.
inline bool white_space_at(std::string_view text, std::size_t pos, std::size_t& len) {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    len = 1;
    return c == ' ' || (c >= '\t' && c <= '\r');
  }
  std::size_t next = pos;
  const char32_t cp = unicode::decode_at(text, next);
  len = next - pos;
  return unicode::is_white_space(cp);
}

// The first offset at or after `pos` that is not white space.
inline std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  std::size_t len = 0;
  while (pos < text.size() && white_space_at(text, pos, len)) pos += len;
  return pos;
}

// The first offset at or after `pos` that is white space (or the end).
inline std::size_t skip_to_white_space(std::string_view text, std::size_t pos) {
  std::size_t len = 0;
  while (pos < text.size() && !white_space_at(text, pos, len)) pos += len;
  return pos;
}

// The offset after the one character at `pos`.
inline std::size_t skip_char(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return pos;
  std::size_t len = 0;
  white_space_at(text, pos, len);
  return pos + len;
}

}  // namespace plovarine::core::utils::ws_scan
