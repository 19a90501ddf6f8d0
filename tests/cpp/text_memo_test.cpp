#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utils/text_memo.hpp"

namespace {

using plovarine::core::utils::text_memo::TextMemo;

// Keys of every length around the hash's word sizes, near-copies of each
// other, many enough that the table grows several times: each is made
// once, and each look-up gives its own key's value.
TEST(TextMemo, MakesEachKeyOnceAcrossGrowth) {
  std::vector<std::string> keys;
  for (std::size_t len = 0; len <= 20; ++len) {
    for (char last = 'a'; last <= 'z'; ++last) {
      std::string key(len, 'x');
      if (len > 0) key.back() = last;
      if (len == 0 && last != 'a') continue;
      keys.push_back(key);
    }
  }
  for (int i = 0; i < 2000; ++i) keys.push_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));

  TextMemo<std::string> memo;
  std::size_t made = 0;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& key : keys) {
      const std::string& value = memo.get(key, [&] {
        ++made;
        return "<" + key + ">";
      });
      ASSERT_EQ(value, "<" + key + ">");
    }
  }
  EXPECT_EQ(made, keys.size());
  EXPECT_EQ(memo.size(), keys.size());
}

}  // namespace
