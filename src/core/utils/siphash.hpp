// SipHash-1-3 with a 64-bit result: one compression round per 8-byte block,
// three finalisation rounds. Used where a stable, well-spread 64-bit key of a
// text is needed (repeated-line keys).
#pragma once

#include <cstdint>
#include <string_view>

namespace plovarine::core::utils::siphash {

// The hash of exactly these bytes under the key (k0, k1).
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept;

// The hash of a text as a string value is hashed: its bytes followed by one
// byte 0xFF, so that "ab" + "c" and "a" + "bc" differ when texts are hashed
// one after another. One pass over the bytes, no copy.
std::uint64_t siphash13_str(std::uint64_t k0, std::uint64_t k1, std::string_view text) noexcept;

// `siphash13_str` of the text `head` followed by `tail`, without joining
// them (a line and the break it is keyed with).
std::uint64_t siphash13_str(std::uint64_t k0, std::uint64_t k1, std::string_view head, std::string_view tail) noexcept;

}  // namespace plovarine::core::utils::siphash
