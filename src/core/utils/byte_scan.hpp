// Finding one byte in a text, sixteen bytes compared at a time where SSE2 is
// at hand and inlined into the caller: a scan over a byte that a text holds
// every few dozen bytes costs no library call per occurrence.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plovarine::core::utils::byte_scan {

// The offset of the first `byte` at or after `from`, or `npos`.
inline std::size_t find(std::string_view text, char byte, std::size_t from) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t pos = from;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(byte);
  const auto hits = [&](std::size_t at) {
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), wanted)));
  };
  for (; pos + 32 <= size; pos += 32) {
    const std::uint64_t found = hits(pos) | static_cast<std::uint64_t>(hits(pos + 16)) << 16;
    if (found != 0) return pos + static_cast<std::size_t>(std::countr_zero(found));
  }
  for (; pos + 16 <= size; pos += 16) {
    if (const std::uint32_t found = hits(pos)) return pos + static_cast<std::size_t>(std::countr_zero(found));
  }
#endif
  for (; pos < size; ++pos) {
    if (data[pos] == byte) return pos;
  }
  return std::string_view::npos;
}

// The offset of the first of `a`, `b` and `c` at or after `from`, or `npos`.
inline std::size_t find_any(std::string_view text, char a, char b, char c, std::size_t from) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t pos = from;
#if defined(__SSE2__)
  const __m128i wa = _mm_set1_epi8(a);
  const __m128i wb = _mm_set1_epi8(b);
  const __m128i wc = _mm_set1_epi8(c);
  for (; pos + 16 <= size; pos += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    const __m128i any =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, wa), _mm_cmpeq_epi8(bytes, wb)), _mm_cmpeq_epi8(bytes, wc));
    if (const auto found = static_cast<std::uint32_t>(_mm_movemask_epi8(any))) {
      return pos + static_cast<std::size_t>(std::countr_zero(found));
    }
  }
#endif
  for (; pos < size; ++pos) {
    if (data[pos] == a || data[pos] == b || data[pos] == c) return pos;
  }
  return std::string_view::npos;
}

}  // namespace plovarine::core::utils::byte_scan
