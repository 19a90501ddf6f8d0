/*
 * Computes keyed 64-bit SipHash-1-3 values of text held in one piece or two. Both routes start a
 * fresh State from the key, feed it 8-byte words through block, close with a word that carries the
 * leftover bytes and the length, and return finish. The same byte sequence gives the same hash by
 * either route. All state is local to a call, so concurrent calls do not affect each other.
 */
#include "core/utils/siphash.hpp"

#include <bit>
#include <cstring>

namespace plovarine::core::utils::siphash {
namespace {

// memcpy allows an address of any alignment, and the swap makes big-endian machines produce the
// same hashes as little-endian ones.
inline std::uint64_t load_le64(const char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The four constants differ, so the words start out different even when k0 equals k1. Call finish
// once, after the last block, because it changes the state.
struct State {
  std::uint64_t v0, v1, v2, v3;

  State(std::uint64_t k0, std::uint64_t k1) noexcept
      : v0(k0 ^ 0x736f6d6570736575ULL),
        v1(k1 ^ 0x646f72616e646f6dULL),
        v2(k0 ^ 0x6c7967656e657261ULL),
        v3(k1 ^ 0x7465646279746573ULL) {}

  // Each step uses results of earlier ones; changing the order or a rotation changes the hashes.
  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  // The word enters v3 before the round and v0 after it; both are part of the algorithm.
  void block(std::uint64_t m) noexcept {
    v3 ^= m;
    round();
    v0 ^= m;
  }

  std::uint64_t finish() noexcept {
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

// Hashes `bytes`, followed by the byte 0xFF when `terminated`, without
// materialising the extra byte.
inline std::uint64_t hash(std::uint64_t k0, std::uint64_t k1, std::string_view bytes, bool terminated) noexcept {
  State s(k0, k1);
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  // Rounds down to a multiple of 8: 13 bytes give 8 here and leave 5 for the tail.
  const std::size_t full = n & ~std::size_t{7};
  for (std::size_t i = 0; i < full; i += 8) s.block(load_le64(p + i));

  // The tail: up to 7 text bytes, then the terminator when asked for.
  std::uint64_t tail = 0;
  std::size_t tail_len = n - full;
  for (std::size_t i = 0; i < tail_len; ++i) {
    // Without the unsigned char step, a byte from 0x80 up could be sign-extended over the higher
    // bytes.
    tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[full + i])) << (8 * i);
  }
  if (terminated) {
    // tail_len is at most 7 here, so the shift never exceeds 56.
    tail |= std::uint64_t{0xff} << (8 * tail_len);
    ++tail_len;
    if (tail_len == 8) {  // the terminator completed a block
      s.block(tail);
      tail = 0;
    }
  }
  const std::uint64_t total = static_cast<std::uint64_t>(n) + (terminated ? 1 : 0);
  // At most 7 bytes remain in the tail, leaving the top byte for the length modulo 256: a total of
  // 300 stores 44. This block is added even when the tail is empty.
  s.block(tail | (total << 56));
  return s.finish();
}

// The same over `head` followed by `tail` and the terminator: the blocks of
// `head` straight from its bytes, the rest through one 8-byte carry.
inline std::uint64_t hash_parts(std::uint64_t k0, std::uint64_t k1, std::string_view head,
                                std::string_view tail) noexcept {
  State s(k0, k1);
  const char* p = head.data();
  const std::size_t full = head.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < full; i += 8) s.block(load_le64(p + i));
  std::uint64_t carry = 0;
  std::size_t carried = 0;
  auto push = [&](unsigned char byte) {
    carry |= static_cast<std::uint64_t>(byte) << (8 * carried);
    // Flushing at 8 keeps carried between 0 and 7 from one push to the next.
    if (++carried == 8) {
      s.block(carry);
      carry = 0;
      carried = 0;
    }
  };
  for (std::size_t i = full; i < head.size(); ++i) push(static_cast<unsigned char>(p[i]));
  for (const char c : tail) push(static_cast<unsigned char>(c));
  // With 13 head bytes and 2 tail bytes, the carry holds 7, this byte completes the block, and the
  // last word holds only the length, 16.
  push(0xff);
  const std::uint64_t total = static_cast<std::uint64_t>(head.size() + tail.size() + 1);
  s.block(carry | (total << 56));
  return s.finish();
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept {
  return hash(k0, k1, bytes, false);
}

std::uint64_t siphash13_str(std::uint64_t k0, std::uint64_t k1, std::string_view text) noexcept {
  return hash(k0, k1, text, true);
}

std::uint64_t siphash13_str(std::uint64_t k0, std::uint64_t k1, std::string_view head,
                            std::string_view tail) noexcept {
  // An empty tail gives the same hash either way; this route skips the byte-by-byte carry.
  if (tail.empty()) return hash(k0, k1, head, true);
  return hash_parts(k0, k1, head, tail);
}

}  // namespace plovarine::core::utils::siphash
