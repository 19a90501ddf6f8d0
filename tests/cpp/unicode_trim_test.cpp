#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/utils/unicode.hpp"

namespace {

using namespace plovarine::core::utils::unicode;

// White space is the Unicode White_Space set, ASCII or not; other control
// bytes and undecodable bytes are not.
TEST(UnicodeTrim, WhiteSpaceAtEitherEnd) {
  const struct {
    std::string text;
    std::string start;
    std::string both;
  } cases[] = {
      {"", "", ""},
      {" \t\n\v\f\r", "", ""},
      {"  a b  ", "a b  ", "a b"},
      {"\u00a0\u3000a\u0085", "a\u0085", "a"},
      {" \u2003 x\t\u2029", "x\t\u2029", "x"},
      {std::string("\x1c a \x1f", 5), std::string("\x1c a \x1f", 5), std::string("\x1c a \x1f", 5)},
      {std::string(" \0a\0 ", 5), std::string("\0a\0 ", 4), std::string("\0a\0", 3)},
      {" \xff x \xc2", "\xff x \xc2", "\xff x \xc2"},
      {"\u00e9 ", "\u00e9 ", "\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_start(c.text), c.start) << c.text;
    EXPECT_EQ(trim(c.text), c.both) << c.text;
    EXPECT_EQ(is_blank(c.text), c.both.empty()) << c.text;
  }
}

}  // namespace
