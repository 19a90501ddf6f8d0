// MD5 digests (libmd underneath), for fingerprints and summary lines; not for
// anything that needs a secure hash.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace plovarine::core::utils::md5 {

using Digest = std::array<std::uint8_t, 16>;

Digest digest(std::string_view data);

// The digest as 32 lower-case hex digits.
std::string hex_digest(std::string_view data);

// Incremental form: feed pieces, then finish once.
class Md5 {
 public:
  Md5();
  void update(std::string_view data);
  Digest finish();

 private:
  alignas(8) std::array<std::uint8_t, 96> state_;  // the library's context
};

std::string to_hex(const Digest& digest);

}  // namespace plovarine::core::utils::md5
