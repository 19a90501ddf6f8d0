// Whether one JSON log record reports a warning or a failure, for the plugins
// that shorten or reshape streams of such records: those records are never
// the ones left out or cut down to their message.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace plovarine::plugins::log_line_kit {

// The record's level or severity says warn, error, fatal or critical (as a
// word, or as pino's and bunyan's numbers 40 and up), it carries an error
// object or a stack, or (with `message_words`) its message holds a failure
// word.
bool json_record_reports_problem(const nlohmann::json& record, bool message_words = true);

// The record carries an error object or a stack (a member such as "err",
// "error", "exception" or "stack" that is not empty).
bool json_record_carries_error(const nlohmann::json& record);

// The same for one line that holds a JSON object. A line without any of the
// words such a record needs is rejected before it is read.
bool json_line_reports_problem(std::string_view line);

}  // namespace plovarine::plugins::log_line_kit
