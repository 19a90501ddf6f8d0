// Relative timestamps of one stream or chunk: a bracketed UTC timestamp at the
// start of a line becomes the time since the first one converted, and a
// leading "[Pipeline]" tag becomes "$PL".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/compression/types.hpp"
#include "core/utils/rfc3339.hpp"

namespace plovarine::core::timestamp_converter {

class TimestampConverter {
 public:
  // Back to the initial state: no base timestamp.
  void reset() { base_.reset(); }

  // The first instant converted, when there was one.
  const std::optional<utils::rfc3339::Instant>& base() const { return base_; }
  // The base in RFC 3339 form with "+00:00", when a timestamp was converted.
  std::optional<std::string> base_rfc3339() const;

  // The line with its recognised prefixes rewritten: "[T+{}ms]" for a
  // leading bracketed timestamp, "$PL" for a "[Pipeline]" tag after it or at
  // the start. A line with neither comes back as a view of itself.
  compression::CowStr convert_line(std::string_view line);

  // The rewritten prefixes joined by one blank, and the rest of the line
  // (a view into `line`, leading white space removed); nothing when no
  // prefix is recognised. Sets the base on the first timestamp it parses.
  std::optional<std::pair<std::string, std::string_view>> extract_prefixes_and_rest(std::string_view line);

 private:
  std::optional<utils::rfc3339::Instant> base_;
};

}  // namespace plovarine::core::timestamp_converter
