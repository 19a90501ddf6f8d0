// Classing bytes into up to eight groups by two 16-entry tables, one read
// with the byte's low nibble and one with its high nibble: a byte stands
// for the groups whose bits both tables give it (more groups take more
// pairs of tables, each read with the same nibbles). The literal searches use
// it to find, 32 positions at a time, where a literal of some group may
// start.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace plovarine::core::utils::nibble_groups {

// Whether the CPU runs the 32-wide form; asked once per process.
inline bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") != 0;
  return yes;
}

// The low and high nibbles of 32 bytes, split once for as many pairs of
// tables as a search looks them up in (sixteen groups take two pairs).
struct Nibbles {
  __m256i low;
  __m256i high;
};

__attribute__((target("avx2"), always_inline)) inline Nibbles nibbles_of(__m256i bytes) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  return {_mm256_and_si256(bytes, nibble), _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble)};
}

// The groups each of 32 bytes may stand for, given the two tables repeated
// in both halves of `low` and `high`.
__attribute__((target("avx2"), always_inline)) inline __m256i groups_of(const Nibbles& n, __m256i low, __m256i high) {
  return _mm256_and_si256(_mm256_shuffle_epi8(low, n.low), _mm256_shuffle_epi8(high, n.high));
}

__attribute__((target("avx2"), always_inline)) inline __m256i groups_of(__m256i bytes, __m256i low, __m256i high) {
  return groups_of(nibbles_of(bytes), low, high);
}

}  // namespace plovarine::core::utils::nibble_groups

#endif
