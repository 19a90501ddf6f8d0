// The MD5 facade against the RFC 1321 test suite.
#include <gtest/gtest.h>

#include <string>

#include "core/utils/md5.hpp"

namespace {

using namespace plovarine::core::utils;

TEST(Md5Test, KnownDigests) {
  // At 80 bytes the last case is longer than MD5's 64-byte block, so it alone makes the digest
  // carry its state into a second block.
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {std::string(80, '1').replace(0, 80, "12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, hex] : cases) EXPECT_EQ(md5::hex_digest(input), hex) << input;
  // Two updates must hash like one: the split after "message " may not change the digest.
  md5::Md5 pieces;
  pieces.update("message ");
  pieces.update("digest");
  EXPECT_EQ(md5::to_hex(pieces.finish()), "f96b697d7cb7938d525a2f31aaf161d0");
}

}  // namespace
