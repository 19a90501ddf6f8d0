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

// A mapping given back is kept and met again by the next buffer: one of the
// same size or smaller takes it cut to size, a larger one takes its pages
// into a larger mapping, and nothing kept is left over to hold memory.
TEST(BigBuffer, MappingsGivenBackAreTakenAgainWhateverTheNextSize) {
  const std::size_t page = big_buffer::kHugeFrom;
  std::vector<big_buffer::Bytes> earlier;  // holds what earlier tests left kept
  while (big_buffer::spare_bytes() > 0) earlier.emplace_back(page);
  for (const std::size_t next : {4 * page, 2 * page + 1, 6 * page}) {
    char* first = nullptr;
    {
      big_buffer::Bytes bytes(4 * page);
      first = bytes.get();
      std::memset(first, 'x', 4 * page);
    }
    EXPECT_EQ(big_buffer::spare_bytes(), 4 * page);
    big_buffer::Bytes again(next);
    EXPECT_EQ(big_buffer::spare_bytes(), 0u) << next;
    if (next <= 4 * page) {
      EXPECT_EQ(again.get(), first) << next;
    }
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(again.get()) % big_buffer::kHugePage, 0u) << next;
    std::memset(again.get(), 'y', next);
    EXPECT_EQ(again.get()[0], 'y');
    EXPECT_EQ(again.get()[next - 1], 'y');
  }
}

TEST(BigBuffer, SparesStayWithinTheirLimit) {
  std::vector<big_buffer::Bytes> held;
  const std::size_t each = big_buffer::kSpareLimit / 3 + big_buffer::kHugeFrom;
  for (int i = 0; i < 4; ++i) held.emplace_back(each);
  held.clear();
  EXPECT_LE(big_buffer::spare_bytes(), big_buffer::kSpareLimit);
  EXPECT_GT(big_buffer::spare_bytes(), 0u);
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
