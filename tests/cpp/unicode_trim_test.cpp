#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <unicode/uchar.h>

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
      {"\u1680\u200a\u205f\u2713\u3000\u202f", "\u2713\u3000\u202f", "\u2713"},
      {"\u200b\u2060x\u2028\u00a0", "\u200b\u2060x\u2028\u00a0", "\u200b\u2060x"},
      {"\xe2\x80 \xe2\x80", "\xe2\x80 \xe2\x80", "\xe2\x80 \xe2\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_start(c.text), c.start) << c.text;
    EXPECT_EQ(trim(c.text), c.both) << c.text;
    EXPECT_EQ(is_blank(c.text), c.both.empty()) << c.text;
  }
}

// The hand-written White_Space set is ICU's, and every member's UTF-8 form
// starts with a byte the quick test lets through.
TEST(UnicodeWhiteSpace, SameAsIcuForEveryCodePoint) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const bool icu = u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0;
    ASSERT_EQ(is_white_space(cp), icu) << static_cast<unsigned>(cp);
    if (icu && cp >= 0x80) {
      char bytes[4];
      write_utf8(cp, bytes);
      EXPECT_TRUE(may_lead_white_space(static_cast<unsigned char>(bytes[0]))) << static_cast<unsigned>(cp);
    }
  }
}

// Runs of ASCII are stepped over in words: a bad sequence is found wherever
// it falls after a run, and good ones are taken.
TEST(UnicodeValidUtf8, SequencesAfterAsciiRunsOfEveryLength) {
  const std::string_view bad[] = {"\xFF", "\xC3", "\xE2\x80", "\xED\xA0\x80", "\xC0\xAF", "\x80"};
  const std::string_view good[] = {"\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x98\x80"};
  for (std::size_t run = 0; run < 40; ++run) {
    for (std::size_t after : {0, 1, 7, 8, 9}) {
      const std::string head(run, 'a');
      const std::string tail(after, 'b');
      for (const auto seq : bad) EXPECT_FALSE(is_valid_utf8(head + std::string(seq) + tail)) << run;
      for (const auto seq : good) EXPECT_TRUE(is_valid_utf8(head + std::string(seq) + tail)) << run;
    }
    EXPECT_TRUE(is_valid_utf8(std::string(run, 'a')));
  }
}

}  // namespace
