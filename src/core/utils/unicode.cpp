/*
 * Decodes, classifies, trims, lower-cases and checks UTF-8 text, with ICU supplying the decoding
 * and the property tables. The identifier test, the lower-casing and both validity functions step
 * through text with `decode_at`, which moves at least one byte, so their loops end on malformed
 * input too. A failed decode shows as U+FFFD together with a step of one byte. The trim scans skip
 * decoding and match white space on raw bytes. Nothing is shared between calls.
 */
#include "core/utils/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstring>
#include <vector>

namespace plovarine::core::utils::unicode {

char32_t decode_at(std::string_view text, std::size_t& pos) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  auto i = static_cast<int32_t>(pos);
  UChar32 c = 0;
  U8_NEXT(s, i, len, c);
  // U8_NEXT may have moved `i` past several bytes of a broken sequence. That offset is dropped and
  // `pos` moves by one, so E2 82 before an "A" gives two U+FFFD and then the "A".
  if (c < 0) {
    pos += 1;
    return U'\uFFFD';
  }
  pos = static_cast<std::size_t>(i);
  return static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t cp) {
  char buf[4];
  int32_t i = 0;
  UBool err = false;
  // `err` is set for a surrogate or a value above U+10FFFF; U+FFFD is then appended in its place.
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), i, 4, static_cast<UChar32>(cp), err);
  if (err) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(buf, static_cast<std::size_t>(i));
}

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  // Other number kinds count beside decimal digits: U+00BD (one half) is in No and passes.
  const auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_ident_char_at(std::string_view text, std::size_t pos, std::size_t& len) {
  // `pos` must lie inside `text`, as the byte is read unchecked.
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    len = 1;
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  std::size_t next = pos;
  const char32_t cp = decode_at(text, next);
  len = next - pos;
  return is_alphanumeric(cp) && !(cp == U'\uFFFD' && len == 1);
}

namespace detail {

std::string_view trim_start_scan(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // An ASCII byte is a whole code point: tested without decoding.
    if (const auto b = static_cast<unsigned char>(text[pos]); b < 0x80) {
      if (b != ' ' && (b < 0x09 || b > 0x0D)) break;
      ++pos;
      continue;
    }
    const std::size_t n = white_space_size(text, pos);
    if (n == 0) break;
    pos += n;
  }
  return text.substr(pos);
}

std::string_view trim_end_scan(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    if (const auto b = static_cast<unsigned char>(text[end - 1]); b < 0x80) {
      if (b != ' ' && (b < 0x09 || b > 0x0D)) break;
      --end;
      continue;
    }
    // A White_Space character beyond ASCII takes two bytes (C2 xx) or
    // three (whose middle byte is no C2): at most one of these reads holds.
    if (end >= 2 && white_space_size(text.substr(0, end), end - 2) == 2) {
      // For "a" and U+3000 (61 E3 80 80) the two-byte read at offset 2 meets 80, which leads
      // nothing, and the three-byte read at offset 1 matches, leaving "a".
      end -= 2;
    } else if (end >= 3 && white_space_size(text.substr(0, end), end - 3) == 3) {
      end -= 3;
    } else {
      break;
    }
  }
  return text.substr(0, end);
}

}  // namespace detail


std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  out.reserve(text.size());
  if (ascii) {
    for (char c : text) out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
    return out;
  }
  // Convert to UTF-16, lower-case with the root locale, convert back.
  std::vector<UChar> src;
  src.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const UChar32 cp = static_cast<UChar32>(decode_at(text, pos));
    // UTF-16 holds a code point above U+FFFF as a surrogate pair, so one character may fill two
    // units.
    if (cp > 0xFFFF) {
      src.push_back(U16_LEAD(cp));
      src.push_back(U16_TRAIL(cp));
    } else {
      src.push_back(static_cast<UChar>(cp));
    }
  }
  std::vector<UChar> dst(src.size() * 3 + 8);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(),
                           static_cast<int32_t>(src.size()), "", &status);
  // On overflow ICU returns the length it needs, so the second call fits exactly. The missing
  // terminator is then only a warning, which U_FAILURE lets pass.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dst.resize(static_cast<std::size_t>(n));
    status = U_ZERO_ERROR;
    n = u_strToLower(dst.data(), n, src.data(), static_cast<int32_t>(src.size()), "", &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  for (int32_t i = 0; i < n;) {
    UChar32 cp = 0;
    U16_NEXT(dst.data(), i, n, cp);
    append_utf8(out, static_cast<char32_t>(cp));
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[pos]);
    if (c < 0x80) {
      // Runs of ASCII go eight bytes at a time.
      ++pos;
      // Copied with memcpy since `pos` need not be aligned. A word with no high bit set is eight
      // ASCII bytes; a shorter tail goes through the outer loop.
      std::uint64_t word;
      while (pos + 8 <= bytes.size() && (std::memcpy(&word, bytes.data() + pos, 8), (word & kHighs) == 0)) pos += 8;
      continue;
    }
    std::size_t next = pos;
    const char32_t cp = decode_at(bytes, next);
    // A genuine U+FFFD in the input takes three bytes (EF BF BD), so the length tells it from a
    // failed decode.
    if (cp == U'\uFFFD' && next - pos == 1) return false;
    pos = next;
  }
  return true;
}

std::string to_valid_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t next = pos;
    const char32_t cp = decode_at(bytes, next);
    if (cp == U'\uFFFD' && next - pos == 1) {
      // One replacement per bad byte: a lone E2 82 grows from two bytes to six, past the reserved
      // size.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(pos, next - pos));
    }
    pos = next;
  }
  return out;
}

std::string_view truncate_utf8_safe(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // `text[end]` is readable here because the text is longer than `max_bytes`. With 61 C3 A9 and a
  // limit of 2, A9 is a continuation byte, so `end` drops to 1 and only 61 is kept.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) --end;
  return text.substr(0, end);
}

}  // namespace plovarine::core::utils::unicode
