// SipHash-1-3: known values, the one-pass terminated form against the
// materialised terminator at every tail length, and keyed hashing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/utils/siphash.hpp"

namespace {

using plovarine::core::utils::siphash::siphash13;
using plovarine::core::utils::siphash::siphash13_str;

std::string cycle_bytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 7 + 3) % 256));
  return s;
}

// Reference values from CPython 3.11 (siphash13) with PYTHONHASHSEED=0,
// i.e. both key halves zero: hash(b"TEXT\xff") and hash(b"TEXT").
TEST(SipHashTest, ZeroKeyVectors) {
  struct Case {
    std::string text;
    std::uint64_t terminated;  // text + 0xFF
    std::uint64_t plain;       // text alone (0 where CPython special-cases "")
  };
  const Case cases[] = {
      {"", 0x30406ea523c53defULL, 0},
      {"hello", 0xe037876b880b8ed9ULL, 0xe2e77b41cb4e1f9eULL},
      {"a repeated line\n", 0x51d606c93e0be56fULL, 0xdc32faf3f7b7aa58ULL},
      {"1234567", 0xb9a4f30e757fe044ULL, 0xa33d651594fdae81ULL},  // terminator completes a block
      {"12345678", 0x40cc4e544a5af2cdULL, 0x3489982430560a87ULL},
      {"123456789012345", 0x2ce65c932bd5eff4ULL, 0x43699fe13351339fULL},
      {"1234567890123456", 0xaf1a5c0309851124ULL, 0xd011ef4294227dbfULL},
      {cycle_bytes(1000), 0x6a72c0b64631bc74ULL, 0},
      {std::string(1000, 'x'), 0x3327a3f3e3de2491ULL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size() <= 20 ? c.text : std::to_string(c.text.size()) + " bytes");
    EXPECT_EQ(siphash13_str(0, 0, c.text), c.terminated);
    if (c.plain != 0) {
      EXPECT_EQ(siphash13(0, 0, c.text), c.plain);
    }
  }
}

// The terminated form never copies the text; it must agree with hashing
// the text with a real 0xFF byte appended, whatever the tail length.
TEST(SipHashTest, TerminatedFormMatchesAppendedByte) {
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string text = cycle_bytes(n);
    EXPECT_EQ(siphash13_str(0, 0, text), siphash13(0, 0, text + '\xff')) << n << " bytes";
    EXPECT_EQ(siphash13_str(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, text),
              siphash13(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, text + '\xff'))
        << n << " bytes, keyed";
  }
}

// A text hashed in two parts gives the hash of the joined text, wherever
// the cut falls against the 8-byte blocks.
TEST(SipHashTest, TwoPartsMatchTheJoinedText) {
  const std::string text = cycle_bytes(40);
  for (std::size_t n = 0; n <= text.size(); ++n) {
    for (std::size_t cut = 0; cut <= n; ++cut) {
      const std::string_view whole = std::string_view(text).substr(0, n);
      EXPECT_EQ(siphash13_str(1, 2, whole.substr(0, cut), whole.substr(cut)), siphash13_str(1, 2, whole))
          << n << " bytes cut at " << cut;
    }
  }
}

// CPython with PYTHONHASHSEED=1 derives the key (k0, k1) below from its
// seeded generator; its hash(b"TEXT") values check both key halves.
TEST(SipHashTest, KeyedVectors) {
  constexpr std::uint64_t k0 = 0xaed66ce184be2329ULL;
  constexpr std::uint64_t k1 = 0xebe9bbf1f1499052ULL;
  EXPECT_EQ(siphash13(k0, k1, "hello"), 0xe83d39dd9f7ed1ceULL);
  EXPECT_EQ(siphash13(k0, k1, "12345678"), 0x06f07c60efe2bad9ULL);
  EXPECT_EQ(siphash13(k0, k1, "abcdefghijklmnopqrstuvwxyz"), 0x587042e6c9932b76ULL);
  EXPECT_NE(siphash13(k0, k1, "hello"), siphash13(k1, k0, "hello"));
}

}  // namespace
