/*
 * Decides whether a JSON log record reports a warning or failure, from its level, its message
 * words or an error member that holds something. The line entry point runs a cheap text test,
 * parses what passes, and lets the record test give the verdict. The text test may pass harmless
 * lines, but a line it turns away is never parsed. The tables are constant and the word matcher is
 * built once, so calls share no changing state.
 */
#include "plugins/log_line_kit/json_problem.hpp"

#include <array>
#include <string>

#include "core/utils/ascii_case.hpp"
#include "core/utils/json_tree.hpp"
#include "core/utils/multi_literal.hpp"

namespace plovarine::plugins::log_line_kit {

namespace {

namespace ascii_case = core::utils::ascii_case;
using core::utils::multi_literal::MultiLiteral;

constexpr std::array<std::string_view, 9> kLevelKeys = {"level",     "severity",  "lvl",
                                                        "loglevel",  "log_level", "levelname",
                                                        "log.level", "severitytext", "severity_text"};
// Level words by their beginnings: "warn" takes "warning", "err" "error",
// "crit" "critical".
constexpr std::array<std::string_view, 8> kProblemLevels = {"warn",  "err",   "fatal", "crit",
                                                            "alert", "emerg", "panic", "severe"};
constexpr std::array<std::string_view, 6> kMessageKeys = {"msg", "message", "@message", "log", "text", "textpayload"};
// Matched anywhere inside the message, so "fail" also takes "failed" and "failure"; "timed out"
// needs its own entry because "timeout" does not cover it.
constexpr std::array<std::string_view, 14> kFailureWords = {
    "error",   "fail",    "fatal",   "panic",   "exception", "traceback",          "killed",
    "timeout", "timed out", "refused", "denied", "crash",     "segmentation fault", "abort"};
constexpr std::array<std::string_view, 7> kErrorKeys = {"err",   "error",      "exception",  "exc_info",
                                                        "stack", "stacktrace", "stack_trace"};
// pino and bunyan write levels as numbers: 40 warn, 50 error, 60 fatal.
constexpr double kNumericWarn = 40;

// Every word a reporting record holds somewhere, in any letter case ("err"
// covers the error keys, "stack" and "exc_info" the others).
constexpr std::array<std::string_view, 21> kLineWords = {
    "warn",  "err",     "fatal",   "crit",      "alert", "emerg",    "panic",
    "severe", "fail",   "exception", "traceback", "killed", "timeout", "timed out",
    "refused", "denied", "crash",   "abort",     "stack", "exc_info", "segmentation fault"};

const MultiLiteral& line_words() {
  static const MultiLiteral m = *MultiLiteral::build(kLineWords, {.ascii_case_insensitive = true});
  return m;
}

template <std::size_t N>
bool is_one_of(std::string_view key, const std::array<std::string_view, N>& keys) {
  for (std::string_view k : keys) {
    if (ascii_case::equals_ci(key, k)) return true;
  }
  return false;
}

// Numbers count only where the caller allows them; a value that is neither string nor number is no
// problem level.
bool level_says_problem(const nlohmann::json& value, bool numeric_allowed) {
  if (value.is_string()) {
    const std::string& level = value.get_ref<const std::string&>();
    std::string_view trimmed = level;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    for (std::string_view word : kProblemLevels) {
      if (trimmed.size() >= word.size() && ascii_case::equals_ci(trimmed.substr(0, word.size()), word)) return true;
    }
    // "dpanic" does not begin with "panic", so the prefix loop misses it.
    return ascii_case::equals_ci(trimmed, "dpanic");
  }
  return numeric_allowed && value.is_number() && value.get<double>() >= kNumericWarn;
}

bool message_says_failure(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const std::string& message = value.get_ref<const std::string&>();
  for (std::string_view word : kFailureWords) {
    if (ascii_case::contains_ci(message, word)) return true;
  }
  return false;
}

// An error key alone proves nothing: null, false, 0, "", [] and {} all count as no error, so a
// record with "error": null is not reported for it.
bool carries_something(const nlohmann::json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

// A number after a `"level"` key somewhere in the line that is 40 or more.
bool numeric_level_in(std::string_view line) {
  for (std::size_t at = line.find("\"level\""); at != std::string_view::npos;
       at = line.find("\"level\"", at + 1)) {
    // Skips the seven characters of the quoted key, then blanks and colons, to reach the value.
    std::size_t i = at + 7;
    while (i < line.size() && (line[i] == ' ' || line[i] == ':')) ++i;
    std::size_t digits = 0;
    while (i + digits < line.size() && line[i + digits] >= '0' && line[i + digits] <= '9') ++digits;
    // Judges by digits without converting: 30 fails on its first digit, 50 passes, 100 passes by
    // length. A quoted level has no digits here and is left to the word test.
    if (digits >= 3 || (digits == 2 && line[i] >= '4')) return true;
  }
  return false;
}

}  // namespace

bool json_record_reports_problem(const nlohmann::json& record, bool message_words) {
  if (!record.is_object()) return false;
  for (const auto& [key, value] : record.items()) {
    // Only a key spelled "level", in any letter case, may hold a numeric level; "severity": 50
    // does not count.
    if (is_one_of(key, kLevelKeys) && level_says_problem(value, ascii_case::equals_ci(key, "level"))) return true;
    if (message_words && is_one_of(key, kMessageKeys) && message_says_failure(value)) return true;
    if (is_one_of(key, kErrorKeys) && carries_something(value)) return true;
    // A nested level such as {"log": {"level": "error"}} counts, but only as a word. A "log"
    // holding a string was tested above as a message.
    if (ascii_case::equals_ci(key, "log") && value.is_object()) {
      if (const auto* level = core::utils::json_tree::member_at(value, {"level"})) {
        if (level_says_problem(*level, false)) return true;
      }
    }
  }
  return false;
}

bool json_record_carries_error(const nlohmann::json& record) {
  if (!record.is_object()) return false;
  for (const auto& [key, value] : record.items()) {
    if (is_one_of(key, kErrorKeys) && carries_something(value)) return true;
  }
  return false;
}

bool json_line_reports_problem(std::string_view line) {
  // Any word added to the level, message or error tables must contain an entry of kLineWords, or
  // its lines are dropped here unparsed.
  if (!line_words().contains_any(line) && !numeric_level_in(line)) return false;
  const auto record = core::utils::json_tree::parse(line);
  // Text that does not parse gives false.
  return record && json_record_reports_problem(*record);
}

}  // namespace plovarine::plugins::log_line_kit
