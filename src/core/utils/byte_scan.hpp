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
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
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

#if defined(__SSE2__)
// The ASCII letters, digits and "_" among the 16 bytes at `p`, one bit each.
inline std::uint32_t ascii_word_bits(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed compares: bytes from 0x80 on are negative and fall in no range;
  // a letter of either case is one between "a" and "z" once bit 5 is set.
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
  const __m128i under = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(digit, letter), under)));
}
#endif

// The end of the run of ASCII letters, digits and "_" at `from`: the offset
// of the first other byte at or after it, or the size.
inline std::size_t ascii_word_end(std::string_view text, std::size_t from) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t pos = from;
#if defined(__SSE2__)
  if (size >= 16) {
    for (; pos + 16 <= size; pos += 16) {
      const std::uint32_t word = ascii_word_bits(data + pos);
      if (word != 0xFFFFU) return pos + static_cast<std::size_t>(std::countr_one(word));
    }
    if (pos >= size) return size;
    // The last bytes: the 16 that end the text, from `pos` on (the bits
    // shifted in past the end are zero, so the run stops there).
    const std::size_t back = size - 16;
    return pos + static_cast<std::size_t>(std::countr_one(ascii_word_bits(data + back) >> (pos - back)));
  }
#endif
  for (; pos < size; ++pos) {
    const char c = data[pos];
    const char folded = static_cast<char>(c | 0x20);
    if (!((c >= '0' && c <= '9') || (folded >= 'a' && folded <= 'z') || c == '_')) return pos;
  }
  return size;
}

// The bytes equal to `a`, to `b` and to `c` among the 64 at `p` (all of
// them readable), one bit each: bit i stands for p[i]. A caller that needs
// several bytes' places in a short text (a line's end and its separators)
// reads it once.
struct Bits64x3 {
  std::uint64_t a = 0, b = 0, c = 0;
};

inline Bits64x3 match_bits64(const char* p, char a, char b, char c) {
  Bits64x3 out;
#if defined(__SSE2__)
  const __m128i wa = _mm_set1_epi8(a);
  const __m128i wb = _mm_set1_epi8(b);
  const __m128i wc = _mm_set1_epi8(c);
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const int shift = 16 * i;
    out.a |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wa)))) << shift;
    out.b |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wb)))) << shift;
    out.c |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wc)))) << shift;
  }
#else
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (p[i] == a) out.a |= bit;
    if (p[i] == b) out.b |= bit;
    if (p[i] == c) out.c |= bit;
  }
#endif
  return out;
}

#if defined(__x86_64__) || defined(__i386__)
// The bytes of the 64 at `lo` and `hi` (32 each) equal to `wanted`.
__attribute__((target("avx2"), always_inline)) inline std::uint64_t equal_bits64_avx2(__m256i lo, __m256i hi,
                                                                                       __m256i wanted) {
  const auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, wanted)));
  const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, wanted)));
  return static_cast<std::uint64_t>(low) | static_cast<std::uint64_t>(high) << 32;
}

// `match_bits64` thirty-two bytes a step, for a caller that has made sure
// the processor has AVX2 (`nibble_groups::has_avx2`) and is compiled for it.
__attribute__((target("avx2"), always_inline)) inline Bits64x3 match_bits64_avx2(const char* p, char a, char b,
                                                                                  char c) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  Bits64x3 out;
  out.a = equal_bits64_avx2(lo, hi, _mm256_set1_epi8(a));
  out.b = equal_bits64_avx2(lo, hi, _mm256_set1_epi8(b));
  out.c = equal_bits64_avx2(lo, hi, _mm256_set1_epi8(c));
  return out;
}
#endif

}  // namespace plovarine::core::utils::byte_scan
