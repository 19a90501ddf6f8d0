// Field helpers shared by the log plugins (web access, cloud, database,
// syslog): white-space compaction, CSV cells, log-stream shortening and the
// date/clock split of ISO 8601 timestamps.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plovarine::core::utils::log_text {

// The White_Space-separated words of the text joined by one space (leading
// and trailing white space gone).
std::string compact_spaces(std::string_view text);

// The cells of one CSV line. Outside quotes a double quote opens them and a
// comma ends the cell; inside, two double quotes give one and a single one
// closes them. Each cell is trimmed; the last cell is always added, so ""
// gives one empty cell and "a,b," three.
std::vector<std::string> split_csv_line(std::string_view line);

// A log stream or resource path shortened: with three or more "/"-separated
// pieces (empty ones count), the first, the second and the last cut to its
// first 8 bytes, joined by "/"; the last piece stays whole when it has at
// most 8 bytes or its ninth byte is inside a character. Fewer pieces: the
// text unchanged.
std::string compact_stream(std::string_view stream);

// The parts of an ISO 8601 timestamp around its "T".
struct DateClock {
  std::string_view date;   // the text before the "T"
  std::string_view clock;  // after it, up to the first "+", "." or "Z"; may be empty
};

// The separator is the first "T" directly after an ASCII digit, so the "T"
// of " UTC" or of a day name never splits a text. Nothing without one.
std::optional<DateClock> split_date_clock(std::string_view text);

}  // namespace plovarine::core::utils::log_text
