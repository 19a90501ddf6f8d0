/*
 * Computes MD5 digests by running libmd's init, update and final calls over a context kept as raw
 * bytes in Md5, so the header names no libmd type.
 */
#include "core/utils/md5.hpp"

#include <md5.h>


namespace plovarine::core::utils::md5 {

namespace {

// A larger context would make MD5Init write past state_.
static_assert(sizeof(MD5_CTX) <= 96, "the context must fit the facade's storage");

MD5_CTX* ctx(std::array<std::uint8_t, 96>& state) { return reinterpret_cast<MD5_CTX*>(state.data()); }

}  // namespace

Md5::Md5() : state_{} { MD5Init(ctx(state_)); }

void Md5::update(std::string_view data) {
  MD5Update(ctx(state_), reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// Nothing here initialises the context again, so another digest needs a new Md5.
Digest Md5::finish() {
  Digest out{};
  MD5Final(out.data(), ctx(state_));
  return out;
}

Digest digest(std::string_view data) {
  Md5 h;
  h.update(data);
  return h.finish();
}

std::string to_hex(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (std::uint8_t b : digest) {
    // High nibble first: 0x3f gives "3f".
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::string hex_digest(std::string_view data) { return to_hex(digest(data)); }

}  // namespace plovarine::core::utils::md5
