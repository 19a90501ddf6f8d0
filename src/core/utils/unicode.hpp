// Unicode services over ICU: UTF-8 decoding, the character properties the
// engine tests for, trimming and full lower-casing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace plovarine::core::utils::unicode {

// Decodes one code point at `pos`; returns it and advances `pos`. An invalid
// or truncated sequence yields U+FFFD and advances by one byte.
char32_t decode_at(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

// The bytes of the UTF-8 form of `cp` (at most U+10FFFF); 0 for a
// surrogate, which has none.
inline std::size_t utf8_length(char32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return cp < 0x10000 ? 3 : 4;
}

// Writes the UTF-8 form of `cp` (at most U+10FFFF, not a surrogate) at
// `out`; returns where it ends. For texts written in place, a character at
// a time.
inline char* write_utf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

bool is_alphabetic(char32_t cp);       // the Alphabetic property
bool is_numeric(char32_t cp);          // general categories Nd, Nl, No
// The White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000 (a set Unicode
// keeps stable), tested without a table look-up.
constexpr bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x1680) return cp == 0x85 || cp == 0xA0;
  if (cp < 0x2000) return cp == 0x1680;
  if (cp <= 0x200A) return true;
  return cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}
// Whether a character whose UTF-8 form starts with the byte `lead` (0x80 or
// above) may be White_Space: every such character starts with C2, E1, E2 or
// E3.
constexpr bool may_lead_white_space(unsigned char lead) {
  return lead == 0xC2 || lead == 0xE1 || lead == 0xE2 || lead == 0xE3;
}
// The byte length of the White_Space character at `pos` of `text`, 0 where
// none stands there: read from the bytes, without decoding.
[[gnu::always_inline]] inline std::size_t white_space_size(std::string_view text, std::size_t pos) {
  const auto at = [&](std::size_t i) { return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0; };
  const unsigned char b = at(0);
  if (b < 0x80) return b == ' ' || (b >= 0x09 && b <= 0x0D) ? 1 : 0;
  switch (b) {
    case 0xC2:  // U+0085, U+00A0
      return at(1) == 0x85 || at(1) == 0xA0 ? 2 : 0;
    case 0xE1:  // U+1680
      return at(1) == 0x9A && at(2) == 0x80 ? 3 : 0;
    case 0xE2: {  // U+2000..U+200A, U+2028, U+2029, U+202F; U+205F
      const unsigned char c = at(2);
      if (at(1) == 0x80) return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
      return at(1) == 0x81 && c == 0x9F ? 3 : 0;
    }
    case 0xE3:  // U+3000
      return at(1) == 0x80 && at(2) == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}
inline bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

// The character at `pos` is a letter, digit or "_" (the identifier rule);
// `len` receives its byte length.
bool is_ident_char_at(std::string_view text, std::size_t pos, std::size_t& len);

namespace detail {
// The trims' scans, for a text that starts (ends) with a byte that may be
// white space.
std::string_view trim_start_scan(std::string_view text);
std::string_view trim_end_scan(std::string_view text);
inline bool is_plain_ascii(unsigned char b) { return b < 0x80 && b != ' ' && (b < 0x09 || b > 0x0D); }
}  // namespace detail

// White_Space trimmed at both ends / the start / the end. Most lines start
// and end with a byte that is no white space: told inline, without a call.
inline std::string_view trim_start(std::string_view text) {
  if (!text.empty() && detail::is_plain_ascii(static_cast<unsigned char>(text.front()))) return text;
  return detail::trim_start_scan(text);
}
inline std::string_view trim_end(std::string_view text) {
  if (!text.empty() && detail::is_plain_ascii(static_cast<unsigned char>(text.back()))) return text;
  return detail::trim_end_scan(text);
}
inline std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// Empty or White_Space only.
inline bool is_blank(std::string_view text) { return trim_start(text).empty(); }

// Full Unicode lower-casing (root locale).
std::string to_lower(std::string_view text);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string to_valid_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The longest prefix of at most `max_bytes` bytes that ends on a character
// boundary: from `max_bytes` it steps back over continuation bytes (the
// earlier boundary), so a cut never splits a character.
std::string_view truncate_utf8_safe(std::string_view text, std::size_t max_bytes);

// No byte past ASCII: such a text's characters are its bytes, so a scanner
// that reads bytes takes what a Unicode pattern would. Thirty-two bytes at
// a time, then eight.
inline bool is_ascii(std::string_view s) {
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 32 <= s.size(); i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, s.data() + i, 32);
    if (((w[0] | w[1] | w[2] | w[3]) & kHighs) != 0) return false;
  }
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if ((word & kHighs) != 0) return false;
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  }
  return true;
}

}  // namespace plovarine::core::utils::unicode
