// The bump arena: what it hands out stays intact and aligned across block
// changes, whatever the sizes asked.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/utils/arena.hpp"

namespace {

using plovarine::core::utils::arena::Arena;

struct alignas(32) Wide {
  std::uint64_t a;
  std::uint64_t b;
};

TEST(ArenaTest, CopiesAndObjectsSurviveLaterAllocations) {
  Arena arena;
  std::vector<std::string> texts;
  std::vector<std::string_view> copies;
  std::vector<const Wide*> wides;
  // Sizes that straddle block ends, one far larger than any block so far,
  // and objects that need more alignment than the texts around them.
  for (std::size_t i = 0; i < 3000; ++i) {
    const std::size_t size = i == 1500 ? 100000 : (i * 37) % 301;
    texts.push_back(std::string(size, static_cast<char>('a' + i % 26)));
    copies.push_back(i % 2 == 0 ? arena.copy(texts.back()) : arena.copy(texts.back().substr(0, size / 2),
                                                                         texts.back().substr(size / 2)));
    if (i % 7 == 0) wides.push_back(arena.make<Wide>(i, ~i));
  }
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(copies[i], texts[i]) << i;
  for (std::size_t j = 0; j < wides.size(); ++j) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wides[j]) % alignof(Wide), 0u);
    EXPECT_EQ(wides[j]->a, j * 7);
    EXPECT_EQ(wides[j]->b, ~(j * 7));
  }
  EXPECT_TRUE(arena.copy("").empty());
  EXPECT_EQ(arena.copy("", "tail"), "tail");
}

}  // namespace
