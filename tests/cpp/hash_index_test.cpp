// The flat hash index: entries under one hash come back in insertion order,
// across growth and a reserve made after entries were filed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/utils/hash_index.hpp"

namespace {

using plovarine::core::utils::hash_index::HashIndex;

TEST(HashIndex, EqualHashesKeepInsertionOrderAcrossGrowthAndReserve) {
  std::vector<int> values(600);
  for (int i = 0; i < 600; ++i) values[static_cast<std::size_t>(i)] = i;
  HashIndex<int> index;
  // Three values a hash, so probe runs are long and cross the table's end.
  for (std::size_t i = 0; i < 300; ++i) index.insert(i / 3 * 0x9E3779B97F4A7C15ULL, &values[i]);
  index.reserve(2000);
  for (std::size_t i = 300; i < values.size(); ++i) index.insert(i / 3 * 0x9E3779B97F4A7C15ULL, &values[i]);
  ASSERT_EQ(index.size(), values.size());
  for (std::size_t h = 0; h < 200; ++h) {
    const std::uint64_t hash = h * 0x9E3779B97F4A7C15ULL;
    EXPECT_EQ(index.find_first(hash), &values[h * 3]);
    EXPECT_EQ(index.find(hash, [](const int& v) { return v % 3 == 2; }), &values[h * 3 + 2]);
  }
  EXPECT_EQ(index.find_first(12345), nullptr);
}

}  // namespace
