// RFC 3339 date-times: parsing with any offset to a UTC instant with
// nanoseconds, and the UTC form written with "+00:00".
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace plovarine::core::utils::rfc3339 {

// A UTC instant: whole seconds since the epoch and nanoseconds within the
// second. During a leap second (":60") `nanos` runs from 1'000'000'000 up,
// on top of the second ":59", so that differences still come out right and
// formatting writes ":60" back.
struct Instant {
  std::chrono::sys_seconds seconds{};
  std::uint32_t nanos = 0;

  friend bool operator==(const Instant&, const Instant&) = default;
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

enum class ParseError : std::uint8_t {
  Syntax,      // not of the form date "T" time offset
  OutOfRange,  // a field outside its range (month 13, February 30, hour 24, ...)
};

// Parses "YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)" in full. Also
// accepted: "t" or one blank for "T", "z" for "Z", second 60, any number of
// fraction digits (beyond nine they are dropped).
tl::expected<Instant, ParseError> parse(std::string_view text);

// "YYYY-MM-DDThh:mm:ss[.fff|.ffffff|.fffffffff]+00:00", the fraction only
// when there is one, with the fewest of 3, 6 or 9 digits that hold it exactly.
std::string format_utc(const Instant& instant);

// `to` minus `from` in whole milliseconds, truncated toward zero.
std::int64_t millis_between(const Instant& from, const Instant& to);

}  // namespace plovarine::core::utils::rfc3339
