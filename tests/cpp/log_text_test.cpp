/*
 * Checks the helpers that cut and shorten log text, walk its lines and read JSON values out of it.
 * Most tests run a table of inputs and wanted results through one function and print the input
 * when a case fails. Line walking is checked by joining the pieces back into the text, and break
 * counting against a plain byte count over generated data. The tests share no state, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/json_tree.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/log_text.hpp"
#include "core/utils/unicode.hpp"

namespace {

namespace jt = plovarine::core::utils::json_tree;
namespace lt = plovarine::core::utils::log_text;
namespace lw = plovarine::core::utils::line_walk;
using plovarine::core::utils::unicode::truncate_utf8_safe;

TEST(LogText, CompactSpaces) {
  // Each run of blanks becomes one space and both ends are trimmed, so a text of blanks alone ends
  // up empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"   ", ""},
      {"  a \t b\n\nc  ", "a b c"},
      {"one", "one"},
      {"x\xC2\xA0y\xE3\x80\x80z", "x y z"},  // no-break and ideographic spaces
      {"caf\xC3\xA9  bar", "caf\xC3\xA9 bar"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lt::compact_spaces(in), want) << in;
}

TEST(LogText, SplitCsvLine) {
  using Cells = std::vector<std::string>;
  // An empty line still has one empty cell, and a trailing comma opens another. Blanks around a
  // bare cell go, while a comma inside quotes belongs to the cell. A doubled quote inside quotes
  // gives one quote, and an unclosed quote runs to the end of the line.
  const std::vector<std::pair<std::string, Cells>> cases = {
      {"", {""}},
      {"a,b,", {"a", "b", ""}},
      {" a , b ", {"a", "b"}},
      {R"("x, y",z)", {"x, y", "z"}},
      {R"("say ""hi""",2)", {R"(say "hi")", "2"}},
      {R"(a"b"c)", {"abc"}},  // quotes never reach a cell on their own
      {R"("open, never closed)", {"open, never closed"}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lt::split_csv_line(in), want) << in;
}

TEST(LogText, CompactStream) {
  // Longer names keep their first two parts and eight bytes of the last:
  // "projects/p1/logs/stderr-stream" drops "logs" and cuts to "stderr-s". A leading slash makes
  // the first part empty, so "/aws/lambda/orders-handler" keeps only "/aws" before the cut. Where
  // the cut would split a character, the last part stays whole, here twelve bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"app/web", "app/web"},
      {"plain", "plain"},
      {"a/b/c", "a/b/c"},
      {"a/b/c/0123456789", "a/b/01234567"},
      {"/aws/lambda/orders-handler", "/aws/orders-h"},
      {"projects/p1/logs/stderr-stream", "projects/p1/stderr-s"},
      {"a/b/c/\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
       "a/b/\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},  // byte 9 inside a character
      {"a/b/", "a/b/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lt::compact_stream(in), want) << in;
}

TEST(LogText, SplitDateClock) {
  struct Case {
    std::string in;
    bool found;
    std::string date;
    std::string clock;
  };
  // The fraction and a "+02:00" offset are dropped, while "-07:00" stays in the clock. Nothing
  // after the "T" gives an empty clock, not a refusal. Holding a "T" is not enough: "UTC" and
  // "Tue" have one and are refused.
  const std::vector<Case> cases = {
      {"2024-01-15T10:30:00.123Z", true, "2024-01-15", "10:30:00"},
      {"2024-01-15T10:30:00+02:00", true, "2024-01-15", "10:30:00"},
      {"2024-05-01T10:00:00-07:00", true, "2024-05-01", "10:00:00-07:00"},
      {"2024-05-01T", true, "2024-05-01", ""},
      {"2024-01-15 10:30:00 UTC", false, "", ""},
      {"Tue 2024-01-15", false, "", ""},
      {"1714557600", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto got = lt::split_date_clock(c.in);
    // ASSERT leaves the test on a mismatch, so the reads of `got` below are reached only with a
    // value.
    ASSERT_EQ(got.has_value(), c.found) << c.in;
    if (!got) continue;
    EXPECT_EQ(got->date, c.date) << c.in;
    EXPECT_EQ(got->clock, c.clock) << c.in;
  }
}

TEST(LogText, TruncateUtf8Safe) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  EXPECT_EQ(truncate_utf8_safe("abc", 3), "abc");
  EXPECT_EQ(truncate_utf8_safe("abcdef", 4), "abcd");
  // The euro sign fills bytes 1 to 3. Limits 2 and 3 fall inside it, so the cut steps back to byte
  // 1; limit 4 ends just after it and keeps it.
  EXPECT_EQ(truncate_utf8_safe("a" + euro + "b", 2), "a");
  EXPECT_EQ(truncate_utf8_safe("a" + euro + "b", 3), "a");
  EXPECT_EQ(truncate_utf8_safe("a" + euro + "b", 4), "a" + euro);
  EXPECT_EQ(truncate_utf8_safe(euro, 0), "");
}

TEST(LineWalk, KeepsEveryByte) {
  const std::vector<std::string> texts = {"", "a", "a\n", "a\r\nb", "\n\n", "x\r\ny\n\r\n", "a\rb\n"};
  // A lone "\r" is part of the body, not a break, and "\r\n" is one ending of two bytes.
  for (const auto& text : texts) {
    std::string joined;
    lw::for_each_line(text, [&](const lw::Line& line) {
      joined.append(line.body).append(line.ending);
    });
    EXPECT_EQ(joined, text);
  }
  using Views = std::vector<std::string_view>;
  // An empty line between breaks counts, but the final "\n" opens no further line.
  EXPECT_EQ(lw::lines("a\r\n\nb\n"), (Views{"a", "", "b"}));
  EXPECT_EQ(lw::lines("a\rb"), (Views{"a\rb"}));
  std::vector<std::string_view> endings;
  lw::for_each_line("a\r\nb\nc", [&](const lw::Line& line) {
    endings.push_back(line.ending);
    // The second call sees two endings and returns false, so "c", whose ending is empty, is never
    // recorded.
    return endings.size() < 2;  // stops after the second line
  });
  EXPECT_EQ(endings, (Views{"\r\n", "\n"}));
}

// Counted eight bytes at a time, the breaks are those a byte-by-byte count
// finds: at every length and offset around a word, among bytes that differ
// from "\n" only in their high bit or their low bits, and past the 255 words
// a count is gathered over.
TEST(LineWalk, CountsBreaksAsEveryByteIsRead) {
  std::string text;
  // The fixed seed gives the same bytes on every run. The index comes from the higher bits, as the
  // low bits of such a generator repeat after short periods.
  std::uint64_t state = 7;
  const char bytes[] = {'\n', '\n', 'a', '\x8a', '\x0b', '\x00', '\xff', '\x0a'};
  for (int i = 0; i < 9000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    text += bytes[(state >> 40) % std::size(bytes)];
  }
  // A solid run of breaks drives a gathered count to its highest. Only the full-length piece below
  // reaches it, as the others end within the first 9000 bytes.
  text += std::string(6000, '\n');
  for (std::size_t from = 0; from < 9; ++from) {
    // The lengths 2039 to 2041 lie around 255 words of eight bytes, 2040 in all.
    for (const std::size_t len : {0ul, 1ul, 7ul, 8ul, 9ul, 63ul, 2039ul, 2040ul, 2041ul, 4095ul, text.size() - from}) {
      const std::string_view piece = std::string_view(text).substr(from, len);
      EXPECT_EQ(lw::count_breaks(piece), static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n')))
          << from << "+" << len;
    }
  }
}

TEST(JsonTree, ParseAndPick) {
  // "big" is 2^64 - 1, beyond a signed 64-bit integer, and "f" is written as a fraction;
  // integer_text refuses both.
  const auto v = jt::parse(R"( {"a":{"b":"x"},"n":503,"f":404.0,"neg":-2,"big":18446744073709551615,"t":true} )");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(jt::string_at(*v, {"a", "b"}), "x");
  EXPECT_FALSE(jt::string_at(*v, {"a"}).has_value());
  // A path that goes on below a number gives an empty result, as does one that ends on an object.
  EXPECT_FALSE(jt::string_at(*v, {"n", "x"}).has_value());
  // An empty path names the root itself; comparing addresses shows that no copy is returned.
  EXPECT_EQ(jt::member_at(*v, {}), &*v);
  EXPECT_EQ(jt::integer_text(*jt::member_at(*v, {"n"})), "503");
  EXPECT_EQ(jt::integer_text(*jt::member_at(*v, {"neg"})), "-2");
  EXPECT_FALSE(jt::integer_text(*jt::member_at(*v, {"f"})).has_value());
  EXPECT_FALSE(jt::integer_text(*jt::member_at(*v, {"big"})).has_value());
  EXPECT_EQ(jt::scalar_text(*jt::member_at(*v, {"n"})), "503");
  EXPECT_EQ(jt::scalar_text(*jt::member_at(*v, {"t"})), "true");
  EXPECT_EQ(jt::scalar_text(*jt::member_at(*v, {"a", "b"})), "x");
  EXPECT_FALSE(jt::scalar_text(*jt::member_at(*v, {"a"})).has_value());
}

TEST(JsonTree, RefusesBadAndDeepInput) {
  for (const std::string bad : {"", "{", "{\"a\":1} x", "nan", "{\"a\":\"\xFF\"}"}) {
    EXPECT_FALSE(jt::parse(bad).has_value()) << bad;
  }
  EXPECT_TRUE(jt::parse("[1]").has_value());
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The limit is inclusive: kMaxDepth brackets parse, one more is refused.
  EXPECT_TRUE(jt::parse(nested(jt::kMaxDepth)).has_value());
  EXPECT_FALSE(jt::parse(nested(jt::kMaxDepth + 1)).has_value());
  EXPECT_FALSE(jt::parse(std::string(1'000'000, '{')).has_value());
  // Brackets inside strings do not count towards the depth.
  EXPECT_TRUE(jt::parse("{\"k\":\"" + std::string(500, '[') + "\"}").has_value());
}

}  // namespace
