// Relative timestamps and the pipeline tag, and the RFC 3339 reading and
// writing underneath them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/timestamp_converter/types.hpp"
#include "core/utils/rfc3339.hpp"

namespace {

using plovarine::core::timestamp_converter::TimestampConverter;
namespace rfc3339 = plovarine::core::utils::rfc3339;

// Copies the text out, because the result is a temporary and may only be a view of the line.
std::string convert(TimestampConverter& c, std::string_view line) { return std::string(c.convert_line(line).view()); }

// A failed parse is recorded and a default instant returned, so the caller's remaining checks
// still run. A fatal assertion is not possible here, as those need a function returning void.
rfc3339::Instant instant(std::string_view text) {
  auto parsed = rfc3339::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(rfc3339::Instant{});
}

// ------------------------------------------------------------------ offsets

TEST(TimestampConverterTest, OffsetsFromTheFirstConvertedTimestamp) {
  // One converter serves the whole table, so the order of the rows matters: the second row sets
  // the base and the later ones are measured from it.
  TimestampConverter c;
  EXPECT_EQ(c.base_rfc3339(), std::nullopt);
  // The "+" is fixed text and a negative number brings its own sign, hence "T+-1000ms". Fractions
  // of a millisecond are cut toward zero: 1.5 ms earlier gives -1, not -2. The row a day later
  // gives 24 * 3600 * 1000 = 86400000.
  const std::pair<std::string, std::string> cases[] = {
      {"[Pipeline] before any timestamp", "$PL before any timestamp"},
      {"[2024-01-15T10:30:00Z] Build started", "[T+0ms] Build started"},
      {"[2024-01-15T10:30:01.500Z] Done", "[T+1500ms] Done"},
      {"[2024-01-15T10:29:59Z] late line", "[T+-1000ms] late line"},
      {"[2024-01-15T10:30:00.0012345Z] 1.2345 ms later", "[T+1ms] 1.2345 ms later"},
      {"[2024-01-15T10:29:59.9985Z] 1.5 ms earlier", "[T+-1ms] 1.5 ms earlier"},
      {"[2024-01-15T10:30:00.0009Z] under a millisecond", "[T+0ms] under a millisecond"},
      {"[2024-01-16T10:30:00] no offset, a day on", "[T+86400000ms] no offset, a day on"},
      {"[2024-01-15T10:30:00Z] \t  several blanks", "[T+0ms] several blanks"},
      {"[2024-01-15T10:30:00Z]", "[T+0ms]"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(convert(c, in), out) << in;
  // Still the first timestamp converted, although two later rows carried earlier ones.
  EXPECT_EQ(c.base_rfc3339(), "2024-01-15T10:30:00+00:00");
}

TEST(TimestampConverterTest, TimestampWithoutOffsetIsUtcAndTagFollows) {
  TimestampConverter c;
  EXPECT_EQ(convert(c, "[2024-01-15T10:30:00] [Pipeline] Step 1"), "[T+0ms] $PL Step 1");
  EXPECT_EQ(c.base_rfc3339(), "2024-01-15T10:30:00+00:00");
  // Uses the base set by convert_line above, two seconds before. Both prefixes come back joined by
  // one blank, and the blanks before the rest are dropped.
  auto parts = c.extract_prefixes_and_rest("[2024-01-15T10:30:02Z]   [Pipeline]   Step 2");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->first, "[T+2000ms] $PL");
  EXPECT_EQ(parts->second, "Step 2");
}

TEST(TimestampConverterTest, PipelineTag) {
  TimestampConverter c;
  // One blank separates the tag from what follows, whether the line had none, as in "[Pipeline]x",
  // or several; with nothing left after the tag no blank is added. The match is case-sensitive and
  // tried only at the very start of the line.
  const std::pair<std::string, std::string> cases[] = {
      {"[Pipeline] Step 1", "$PL Step 1"},
      {"[Pipeline]", "$PL"},
      {"[Pipeline]   ", "$PL"},
      {"[Pipeline]x", "$PL x"},
      {"[Pipeline]\u3000\u00a0wide blanks", "$PL wide blanks"},  // White_Space beyond ASCII
      {"[Pipeline] [2024-01-15T10:30:00Z] x", "$PL [2024-01-15T10:30:00Z] x"},
      {"[pipeline] x", "[pipeline] x"},
      {" [Pipeline] x", " [Pipeline] x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(convert(c, in), out) << in;
  EXPECT_EQ(c.base(), std::nullopt);  // the timestamp after the tag is not read
}

// Lines whose start is not a convertible timestamp come back untouched, as
// views of themselves, and leave the base unset.
TEST(TimestampConverterTest, LinesLeftAlone) {
  const std::string lines[] = {
      "",
      "plain text line without any prefix",
      "[2024-01-15T10:30:00+02:00] x",      // numeric offset: "Z" appended after it
      "[2024-01-15T10:30:00-05:00] x",
      "[2024-01-15 10:30:00] x",            // no "T"
      "x [2024-01-15T10:30:00Z] y",         // not at the start
      "2024-01-15T10:30:00Z x",             // not bracketed
      "[2024-13-15T10:30:00Z] bad month",
      "[2024-02-30T10:30:00Z] bad day",
      "[2024-01-15T24:00:00Z] bad hour",
      "[2024-01-15T10:30Z] short form",     // no seconds
      "[2024-01-15T10:30:00.123456789Z] x", // "]" at index 31
      "[2024-01-15T10:30:00Z x",            // no closing bracket
      "[Build] [2024-01-15T10:30:00Z] x",   // first "]" closes another tag
      "[TTTTTTTTTTTTTTTTTTTT] x",           // neither ":" nor "-"
      "[2024-01-15T10:30Z]",                // 19 bytes: only the tag is looked for
      "[INFO 2024-01-15T10:30:00Z] x",
  };
  for (const std::string& line : lines) {
    // A new converter for each line, so that a base set by mistake is blamed on the line that set
    // it.
    TimestampConverter c;
    const auto out = c.convert_line(line);
    EXPECT_FALSE(out.is_owned()) << line;
    // The same address, not just equal text: a line left alone is not copied, so the result is
    // usable only while the line lives.
    EXPECT_EQ(out.view().data(), line.data()) << line;
    EXPECT_EQ(c.extract_prefixes_and_rest(line), std::nullopt) << line;
    // Checked after both calls, so it covers convert_line and extract_prefixes_and_rest alike.
    EXPECT_EQ(c.base(), std::nullopt) << line;
  }
}

// The opening bracket is index 0, so 28 bytes inside put the closing one at 29. A time to the
// second takes 19 of them and the point one more, which leaves room for eight digits, or seven and
// a "Z".
TEST(TimestampConverterTest, ClosingBracketAtIndex29AtTheLatest) {
  TimestampConverter c;
  // 28 bytes between the brackets: converted.
  EXPECT_EQ(convert(c, "[2024-01-15T10:30:00.12345678] x"), "[T+0ms] x");
  // 1.1234567 s less 0.12345678 s is 0.99999992 s, which is cut to 999 ms rather than rounded to
  // 1000.
  EXPECT_EQ(convert(c, "[2024-01-15T10:30:01.1234567Z] y"), "[T+999ms] y");
  // 29 bytes: left alone.
  EXPECT_EQ(convert(c, "[2024-01-15T10:30:00.123456789] z"), "[2024-01-15T10:30:00.123456789] z");
  // The line just left alone did not touch the base, which still comes from the first line; its
  // eight digits are padded to nine.
  EXPECT_EQ(c.base_rfc3339(), "2024-01-15T10:30:00.123456780+00:00");
}

// The fraction is written with 0, 3, 6 or 9 digits, the first width that loses nothing: .5 becomes
// .500, .1234 needs six and becomes .123400, and .000 vanishes.
TEST(TimestampConverterTest, BaseIsReportedWithTheFewestFractionDigits) {
  const std::pair<std::string, std::string> cases[] = {
      {"[2024-01-15T10:30:00Z] x", "2024-01-15T10:30:00+00:00"},
      {"[2024-01-15T10:30:00.5Z] x", "2024-01-15T10:30:00.500+00:00"},
      {"[2024-01-15T10:30:00.000Z] x", "2024-01-15T10:30:00+00:00"},
      {"[2024-01-15T10:30:00.1234Z] x", "2024-01-15T10:30:00.123400+00:00"},
      {"[2024-01-15T10:30:00.000001Z] x", "2024-01-15T10:30:00.000001+00:00"},
      {"[2024-01-15T10:30:00.0000001Z] x", "2024-01-15T10:30:00.000000100+00:00"},
      {"[2024-01-15T10:30:00.98765432]", "2024-01-15T10:30:00.987654320+00:00"},
  };
  for (const auto& [line, base] : cases) {
    TimestampConverter c;
    // Called only for its side effect of setting the base; the converted text is not needed.
    c.convert_line(line);
    EXPECT_EQ(c.base_rfc3339(), base) << line;
  }
}

TEST(TimestampConverterTest, BaseIsKeptUntilReset) {
  TimestampConverter c;
  convert(c, "[2024-01-15T10:30:00Z] a");
  // More than a year before the base, yet it does not replace it.
  convert(c, "[2023-01-01T00:00:00Z] b");
  EXPECT_EQ(c.base_rfc3339(), "2024-01-15T10:30:00+00:00");
  c.reset();
  EXPECT_EQ(c.base_rfc3339(), std::nullopt);
  // The same line as before the reset now sets the base itself, so its offset is zero.
  EXPECT_EQ(convert(c, "[2023-01-01T00:00:00Z] b"), "[T+0ms] b");
  EXPECT_EQ(c.base_rfc3339(), "2023-01-01T00:00:00+00:00");
}

// ------------------------------------------------------------------ RFC 3339

TEST(TimestampConverterRfc3339Test, OffsetsNameTheSameInstant) {
  const rfc3339::Instant utc = instant("2024-01-15T10:30:00Z");
  EXPECT_EQ(instant("2024-01-15T12:30:00+02:00"), utc);
  // A negative offset is added back to reach UTC: 05:00 plus 5:30 is 10:30.
  EXPECT_EQ(instant("2024-01-15T05:00:00-05:30"), utc);
  EXPECT_EQ(instant("2024-01-15t10:30:00z"), utc);
  EXPECT_EQ(instant("2024-01-15 10:30:00Z"), utc);
  EXPECT_EQ(instant("2024-01-15T10:30:00+00:00"), utc);
  EXPECT_EQ(instant("2024-01-15T10:30:00-00:00"), utc);
  // Across a day and a year boundary.
  EXPECT_EQ(rfc3339::format_utc(instant("2024-01-01T01:00:00+02:00")), "2023-12-31T23:00:00+00:00");
  // Before 1970 the fraction still counts forward from its second, so this instant, one
  // millisecond short of the epoch, must keep 23:59:59 and .999.
  EXPECT_EQ(rfc3339::format_utc(instant("1969-12-31T23:59:59.999Z")), "1969-12-31T23:59:59.999+00:00");
}

// Syntax means the text has the wrong shape; OutOfRange means the shape is right but a field
// cannot hold that value. Second 61 is refused while 60 is accepted as a leap second, and hour 24
// is refused both in the time and in the offset.
TEST(TimestampConverterRfc3339Test, Refusals) {
  const std::pair<std::string, rfc3339::ParseError> cases[] = {
      {"2024-01-15T10:30:00", rfc3339::ParseError::Syntax},            // no offset
      {"2024-01-15T10:30:00+02:00Z", rfc3339::ParseError::Syntax},     // offset then "Z"
      {"2024-01-15T10:30:00ZZ", rfc3339::ParseError::Syntax},
      {"2024-01-15T10:30:00+0200", rfc3339::ParseError::Syntax},
      {"2024-01-15T10:30:00.Z", rfc3339::ParseError::Syntax},          // empty fraction
      {"2024-1-15T10:30:00Z", rfc3339::ParseError::Syntax},
      {"24-01-15T10:30:00Z", rfc3339::ParseError::Syntax},
      {"2024-01-15T10:30Z", rfc3339::ParseError::Syntax},
      {"2024-01-15_10:30:00Z", rfc3339::ParseError::Syntax},
      {"2024-01-15T10:30:00Z ", rfc3339::ParseError::Syntax},
      {"", rfc3339::ParseError::Syntax},
      {"2023-02-29T00:00:00Z", rfc3339::ParseError::OutOfRange},
      {"2024-00-10T00:00:00Z", rfc3339::ParseError::OutOfRange},
      {"2024-04-31T00:00:00Z", rfc3339::ParseError::OutOfRange},
      {"2024-01-15T24:00:00Z", rfc3339::ParseError::OutOfRange},
      {"2024-01-15T10:60:00Z", rfc3339::ParseError::OutOfRange},
      {"2024-01-15T10:30:61Z", rfc3339::ParseError::OutOfRange},
      {"2024-01-15T10:30:00+24:00", rfc3339::ParseError::OutOfRange},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = rfc3339::parse(text);
    // Fatal, because error() may only be read when there is no value.
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
  // The counterpart of the refused 2023-02-29: the day exists in a leap year.
  EXPECT_TRUE(rfc3339::parse("2024-02-29T00:00:00Z").has_value());
}

TEST(TimestampConverterRfc3339Test, FractionsAndLeapSecond) {
  EXPECT_EQ(instant("2024-01-15T10:30:00.123456789999Z").nanos, 123456789u);  // extra digits dropped
  EXPECT_EQ(instant("2024-01-15T10:30:00.1Z").nanos, 100000000u);
  // The leap second keeps its own notation when written back, but the count of time has no slot
  // for it: 23:59:60.5 lies 1.5 s after 23:59:59 and therefore only 0.5 s before 00:00:01. The two
  // results add up to the 2000 ms between those seconds when no leap second is counted.
  const rfc3339::Instant leap = instant("2016-12-31T23:59:60.5Z");
  EXPECT_EQ(rfc3339::format_utc(leap), "2016-12-31T23:59:60.500+00:00");
  EXPECT_EQ(rfc3339::millis_between(instant("2016-12-31T23:59:59Z"), leap), 1500);
  EXPECT_EQ(rfc3339::millis_between(leap, instant("2017-01-01T00:00:01Z")), 500);
}

TEST(TimestampConverterRfc3339Test, MillisecondsTruncateTowardZeroOverAnyRange) {
  const rfc3339::Instant a = instant("2024-01-15T10:30:00Z");
  EXPECT_EQ(rfc3339::millis_between(a, instant("2024-01-15T10:30:00.0019Z")), 1);
  EXPECT_EQ(rfc3339::millis_between(a, instant("2024-01-15T10:29:59.9981Z")), -1);
  // The widest span of four-digit years: 3652425 days of 86400 s, less one nanosecond, which
  // truncates to ...999 ms. In nanoseconds the span is about 3.2e20 and would overflow 64 bits, so
  // it cannot be held as one such count.
  const rfc3339::Instant first = instant("0000-01-01T00:00:00Z");
  const rfc3339::Instant last = instant("9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(rfc3339::millis_between(first, last), 315569519999999LL);
  EXPECT_EQ(rfc3339::millis_between(last, first), -315569519999999LL);
  EXPECT_EQ(rfc3339::format_utc(first), "0000-01-01T00:00:00+00:00");
  EXPECT_EQ(rfc3339::format_utc(last), "9999-12-31T23:59:59.999999999+00:00");
  // The offset moves the instant an hour back, out of year 0, and the writer then puts a sign
  // before four digits.
  EXPECT_EQ(rfc3339::format_utc(instant("0000-01-01T00:00:00+01:00")), "-0001-12-31T23:00:00+00:00");
}

}  // namespace
