// Unicode services over ICU: UTF-8 decoding, the character properties the
// engine tests for, trimming and full lower-casing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plovarine::core::utils::unicode {

// Decodes one code point at `pos`; returns it and advances `pos`. An invalid
// or truncated sequence yields U+FFFD and advances by one byte.
char32_t decode_at(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

bool is_alphabetic(char32_t cp);       // the Alphabetic property
bool is_numeric(char32_t cp);          // general categories Nd, Nl, No
bool is_white_space(char32_t cp);      // the White_Space property
inline bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

// The character at `pos` is a letter, digit or "_" (the identifier rule);
// `len` receives its byte length.
bool is_ident_char_at(std::string_view text, std::size_t pos, std::size_t& len);

// White_Space trimmed at both ends / the start / the end.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Empty or White_Space only.
bool is_blank(std::string_view text);

// Full Unicode lower-casing (root locale).
std::string to_lower(std::string_view text);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string to_valid_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The longest prefix of at most `max_bytes` bytes that ends on a character
// boundary: from `max_bytes` it steps back over continuation bytes (the
// earlier boundary), so a cut never splits a character.
std::string_view truncate_utf8_safe(std::string_view text, std::size_t max_bytes);

}  // namespace plovarine::core::utils::unicode
