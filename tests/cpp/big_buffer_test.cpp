// Large buffers come from mappings of their own: what is written there
// stays, across growth through the size where that starts and across moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/utils/arena.hpp"
#include "core/utils/big_buffer.hpp"

namespace {

namespace big_buffer = plovarine::core::utils::big_buffer;

TEST(BigBuffer, BytesOnEitherSideOfTheMappedSizeHoldWhatIsWritten) {
  for (const std::size_t size : {std::size_t{2}, big_buffer::kHugeFrom - 1, big_buffer::kHugeFrom,
                                 3 * big_buffer::kHugeFrom + 17}) {
    big_buffer::Bytes bytes(size);
    std::memset(bytes.get(), 'x', size);
    bytes.get()[size - 1] = 'y';
    if (size >= big_buffer::kHugeFrom) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.get()) % big_buffer::kHugePage, 0u) << size;
    }
    big_buffer::Bytes moved = std::move(bytes);
    EXPECT_EQ(bytes.get(), nullptr);
    EXPECT_EQ(moved.get()[0], 'x');
    EXPECT_EQ(moved.get()[size - 1], 'y');
    moved = big_buffer::Bytes();
    EXPECT_EQ(moved.get(), nullptr);
  }
  EXPECT_EQ(big_buffer::Bytes(0).get(), nullptr);
}

TEST(BigBuffer, VectorKeepsItsElementsWhileGrowingIntoMappedStorage) {
  std::vector<std::uint64_t, big_buffer::Allocator<std::uint64_t>> values;
  const std::size_t count = 3 * big_buffer::kHugeFrom / sizeof(std::uint64_t);
  for (std::size_t i = 0; i < count; ++i) values.push_back(i * 0x9E3779B97F4A7C15ULL);
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(values[i], i * 0x9E3779B97F4A7C15ULL) << i;
}

TEST(BigBuffer, ArenaCopiesLargerThanAMappedBlockSurvive) {
  plovarine::core::utils::arena::Arena arena;
  const std::string small(1000, 's');
  const std::string large(5 * big_buffer::kHugeFrom + 3, 'L');
  const std::string_view a = arena.copy(small);
  const std::string_view b = arena.copy(large);
  const std::string_view c = arena.copy(small, large);
  EXPECT_EQ(a, small);
  EXPECT_EQ(b, large);
  EXPECT_EQ(c, small + large);
}

TEST(BigBuffer, TextWrittenInPlaceReadsAsTheSameTextHeldAsAString) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{5}, big_buffer::Text::kTextBytesFrom + 9}) {
    std::string expected(size, 'a');
    for (std::size_t i = 0; i < size; i += 97) expected[i] = static_cast<char>('b' + i % 20);
    auto written = big_buffer::Text::with_size(size);
    if (size > 0) std::memcpy(written.data(), expected.data(), size);
    const big_buffer::Text held(expected);
    EXPECT_EQ(written.view(), expected) << size;
    EXPECT_TRUE(written == held) << size;
    big_buffer::Text moved = std::move(written);
    EXPECT_EQ(moved.view(), expected) << size;
  }
}

}  // namespace
