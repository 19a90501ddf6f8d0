/*
 * Turns date-time text into an Instant and an Instant back into text. parse moves one cursor
 * through the text with read_digits and expect, checks the ranges, folds second 60 into the
 * nanoseconds and takes the offset away to reach UTC. format_utc undoes that folding before it
 * writes, and millis_between subtracts two instants. The functions share no state, so calls need
 * no order.
 */
#include "core/utils/rfc3339.hpp"

#include <fmt/format.h>

namespace plovarine::core::utils::rfc3339 {
namespace {

using namespace std::chrono;

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// Reads a fixed number of ASCII digits at `pos`; false when one is missing.
bool read_digits(std::string_view text, std::size_t& pos, int count, int& out) {
  if (pos + static_cast<std::size_t>(count) > text.size()) return false;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[pos + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // Cursor and result change only once every digit has passed, so a failed read leaves both as
  // they were.
  pos += static_cast<std::size_t>(count);
  out = value;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

tl::expected<Instant, ParseError> parse(std::string_view text) {
  const auto syntax = tl::unexpected(ParseError::Syntax);
  const auto range = tl::unexpected(ParseError::OutOfRange);
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;

  if (!read_digits(text, pos, 4, y) || !expect(text, pos, '-') || !read_digits(text, pos, 2, mo) ||
      !expect(text, pos, '-') || !read_digits(text, pos, 2, d)) {
    return syntax;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return syntax;
  ++pos;
  if (!read_digits(text, pos, 2, h) || !expect(text, pos, ':') || !read_digits(text, pos, 2, mi) ||
      !expect(text, pos, ':') || !read_digits(text, pos, 2, s)) {
    return syntax;
  }

  std::uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    // The first digit counts tenths of a second: .25 gives 2 * 100,000,000 + 5 * 10,000,000 =
    // 250,000,000. With at most nine digits counting, the sum stays below one second.
    std::uint32_t scale = kNanosPerSecond / 10;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
      scale /= 10;  // digits past the ninth add nothing
      ++pos;
    }
    if (pos == first) return syntax;
  }

  int offset_seconds = 0;
  if (pos >= text.size()) return syntax;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!read_digits(text, pos, 2, oh) || !expect(text, pos, ':') || !read_digits(text, pos, 2, om)) return syntax;
    if (oh > 23 || om > 59) return range;
    offset_seconds = sign * (oh * 3600 + om * 60);
  } else {
    return syntax;
  }
  // Text left over after the offset is a syntax error, reported ahead of a bad date or time of
  // day.
  if (pos != text.size()) return syntax;

  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() knows month lengths and leap years, so 2023-02-29 fails here.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return range;

  // A leap second is second 59 plus one more second of nanoseconds.
  if (s == 60) {
    // 23:59:60.5 becomes second 59 with 1,500,000,000 nanoseconds, which still fits 32 unsigned
    // bits.
    s = 59;
    nanos += kNanosPerSecond;
  }
  const sys_seconds local = sys_days{date} + hours{h} + minutes{mi} + seconds{s};
  // A positive offset means local time is ahead of UTC, hence the subtraction: 12:00:00+02:00
  // becomes 10:00:00.
  return Instant{local - seconds{offset_seconds}, nanos};
}

std::string format_utc(const Instant& instant) {
  // floor rounds down before 1970 too: -1 second falls on day -1 at 23:59:59, where truncation
  // would give day 0 and a negative time.
  const sys_days day_point = floor<days>(instant.seconds);
  const year_month_day date{day_point};
  const hh_mm_ss<seconds> tod{instant.seconds - day_point};

  std::uint32_t nanos = instant.nanos;
  // Kept apart from tod, whose seconds stop at 59, so that it can reach 60.
  long long sec = tod.seconds().count();
  if (nanos >= kNanosPerSecond) {  // leap second
    nanos -= kNanosPerSecond;
    ++sec;
  }

  std::string out;
  out.reserve(40);
  const int y = static_cast<int>(date.year());
  // An offset can push a four-digit year out of range: 0000-01-01T00:00:00+01:00 lies in year -1,
  // written -0001.
  if (y < 0) {
    fmt::format_to(std::back_inserter(out), "-{:04}", -y);
  } else if (y > 9999) {
    fmt::format_to(std::back_inserter(out), "+{}", y);
  } else {
    fmt::format_to(std::back_inserter(out), "{:04}", y);
  }
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<unsigned>(date.month()),
                 static_cast<unsigned>(date.day()), tod.hours().count(), tod.minutes().count(), sec);
  if (nanos != 0) {
    // 250,000,000 gives .250, 1,500,000 gives .001500 and 1,500 gives .000001500.
    if (nanos % 1'000'000 == 0) {
      fmt::format_to(std::back_inserter(out), ".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      fmt::format_to(std::back_inserter(out), ".{:06}", nanos / 1'000);
    } else {
      fmt::format_to(std::back_inserter(out), ".{:09}", nanos);
    }
  }
  out += "+00:00";
  return out;
}

// Nanos are widened to a signed type before subtracting, since an unsigned difference would wrap
// when `from` has the larger part.
std::int64_t millis_between(const Instant& from, const Instant& to) {
  // Ten thousand years of nanoseconds exceed 64 bits; the millisecond result does not.
  const __int128 diff = static_cast<__int128>((to.seconds - from.seconds).count()) * kNanosPerSecond +
                        (static_cast<__int128>(to.nanos) - static_cast<__int128>(from.nanos));
  return static_cast<std::int64_t>(diff / 1'000'000);  // division truncates toward zero
}

}  // namespace plovarine::core::utils::rfc3339
