// SipHash-1-3 with a 64-bit result: one compression round per 8-byte block,
// three finalisation rounds. Used where a stable, well-spread 64-bit key of a
// text is needed (repeated-line keys), and under a secret key of the process
// where texts from outside are placed by their hash (a table a document
// fills must not be steered onto one run of places).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>

namespace plovarine::core::utils::siphash {

// Inline, so that a caller keying every line of its input pays no call.
namespace detail {

inline std::uint64_t load_le64(const char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

struct State {
  std::uint64_t v0, v1, v2, v3;

  State(std::uint64_t k0, std::uint64_t k1) noexcept
      : v0(k0 ^ 0x736f6d6570736575ULL),
        v1(k1 ^ 0x646f72616e646f6dULL),
        v2(k0 ^ 0x6c7967656e657261ULL),
        v3(k1 ^ 0x7465646279746573ULL) {}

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

// Takes every whole 8-byte block of `bytes` into the state; gives the rest.
inline std::string_view take_blocks(State& s, std::string_view bytes) noexcept {
  const std::size_t full = bytes.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < full; i += 8) s.block(load_le64(bytes.data() + i));
  return bytes.substr(full);
}

inline std::uint64_t load_le32(const char* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// The last `rest` (fewer than 8) bytes of the `size` bytes at `data` as a
// little-endian word. Every text that reaches here is read in at most two
// loads: one 8-byte load ending at the text's end when the text is that
// long, else two overlapping 4-byte loads, else the bytes one by one.
inline std::uint64_t tail_word(const char* data, std::size_t size, std::size_t rest) noexcept {
  if (rest == 0) return 0;
  const char* const end = data + size;
  if (size >= 8) return load_le64(end - 8) >> (64 - 8 * rest);
  const char* const p = end - rest;
  if (rest >= 4) return load_le32(p) | (load_le32(end - 4) << (8 * (rest - 4)));
  std::uint64_t word = static_cast<unsigned char>(p[0]);
  if (rest >= 2) word |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[1])) << 8;
  if (rest == 3) word |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[2])) << 16;
  return word;
}

// Fewer than 8 bytes as a little-endian word.
inline std::uint64_t load_partial(std::string_view bytes) noexcept {
  return tail_word(bytes.data(), bytes.size(), bytes.size());
}

// The last block: `word` holding `len` (fewer than 8) text bytes, the byte
// 0xFF when `terminated` (without materialising it), and the total length.
inline std::uint64_t finish_with(State& s, std::uint64_t word, std::size_t len, bool terminated,
                                 std::uint64_t total) noexcept {
  if (terminated) {
    word |= std::uint64_t{0xff} << (8 * len);
    if (++len == 8) {  // the terminator completed a block
      s.block(word);
      word = 0;
    }
  }
  s.block(word | (total << 56));
  return s.finish();
}

inline std::uint64_t hash(std::uint64_t k0, std::uint64_t k1, std::string_view bytes, bool terminated) noexcept {
  State s(k0, k1);
  const std::size_t rest = take_blocks(s, bytes).size();
  return finish_with(s, tail_word(bytes.data(), bytes.size(), rest), rest, terminated,
                     static_cast<std::uint64_t>(bytes.size()) + (terminated ? 1 : 0));
}

// The same over `head` followed by `tail`, terminated. A short tail (a line
// break) joins the last bytes of `head` in one word; a longer one goes
// through the same blocks byte by byte.
inline std::uint64_t hash_parts(std::uint64_t k0, std::uint64_t k1, std::string_view head,
                                std::string_view tail) noexcept {
  State s(k0, k1);
  const std::uint64_t total = static_cast<std::uint64_t>(head.size() + tail.size()) + 1;
  const std::size_t rest = take_blocks(s, head).size();
  if (rest + tail.size() <= 8) {
    const std::uint64_t word = tail_word(head.data(), head.size(), rest) | load_partial(tail.substr(0, 7))
                                                                                  << (8 * rest);
    if (rest + tail.size() < 8) return finish_with(s, word, rest + tail.size(), true, total);
    s.block(word | static_cast<std::uint64_t>(static_cast<unsigned char>(tail.back())) << 56);
    return finish_with(s, 0, 0, true, total);
  }
  std::uint64_t word = 0;
  std::size_t len = 0;
  for (const std::string_view part : {head.substr(head.size() - rest), tail}) {
    for (const char c : part) {
      word |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * len);
      if (++len == 8) {
        s.block(word);
        word = 0;
        len = 0;
      }
    }
  }
  return finish_with(s, word, len, true, total);
}

}  // namespace detail

// A secret key of 128 bits.
struct Key {
  std::uint64_t k0;
  std::uint64_t k1;
};

// A key drawn from the system's random source the first time it is asked
// for, the same for the rest of the process. Whatever is placed by it must
// place nothing that shows in output.
inline const Key& process_key() {
  static const Key key = [] {
    std::random_device source;
    const auto word = [&source] { return std::uint64_t{source()} << 32 | source(); };
    const std::uint64_t k0 = word();
    return Key{k0, word()};
  }();
  return key;
}

// The hash of exactly these bytes under the key (k0, k1).
inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept {
  return detail::hash(k0, k1, bytes, false);
}

// The hash of a text as a string value is hashed: its bytes followed by one
// byte 0xFF, so that "ab" + "c" and "a" + "bc" differ when texts are hashed
// one after another. One pass over the bytes, no copy.
inline std::uint64_t siphash13_str(std::uint64_t k0, std::uint64_t k1, std::string_view text) noexcept {
  return detail::hash(k0, k1, text, true);
}

// `siphash13_str` of the text `head` followed by `tail`, without joining
// them (a line and the break it is keyed with).
inline std::uint64_t siphash13_str(std::uint64_t k0, std::uint64_t k1, std::string_view head,
                                   std::string_view tail) noexcept {
  if (tail.empty()) return detail::hash(k0, k1, head, true);
  return detail::hash_parts(k0, k1, head, tail);
}

}  // namespace plovarine::core::utils::siphash
