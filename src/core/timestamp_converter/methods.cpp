/*
 * Rewrites the head of a line in two passes, first the timestamp and then the tag, the second
 * working on what the first left over. convert_line glues the resulting prefixes and remainder
 * into a new text, or hands the input back when neither pass matched. The base instant is the only
 * state kept between calls, so results depend on the order in which lines arrive.
 */
#include <fmt/format.h>

#include "core/timestamp_converter/types.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::timestamp_converter {
namespace {

// A timestamp prefix is "[" + at most 28 bytes + "]", so the closing
// bracket stands at index 29 at the latest.
constexpr std::size_t kMinTimestampLine = 20;
constexpr std::size_t kLastCloseIndex = 29;
constexpr std::string_view kPipelineTag = "[Pipeline]";
constexpr std::string_view kPipelineShort = "$PL";

}  // namespace

std::optional<std::string> TimestampConverter::base_rfc3339() const {
  if (!base_) return std::nullopt;
  return utils::rfc3339::format_utc(*base_);
}

std::optional<std::pair<std::string, std::string_view>> TimestampConverter::extract_prefixes_and_rest(
    std::string_view line) {
  if (line.empty()) return std::nullopt;

  std::string prefixes;
  std::string_view rest = line;

  if (line.size() >= kMinTimestampLine && line.front() == '[') {
    // The search stops at index 29, so the candidate has at most 28 bytes and, with an added "Z",
    // 29: it fits the 30-byte buffer.
    const std::size_t close = line.substr(0, kLastCloseIndex + 1).find(']');
    if (close != std::string_view::npos) {
      const std::string_view candidate = line.substr(1, close - 1);
      const bool has_t = candidate.find('T') != std::string_view::npos;
      const bool has_sep = candidate.find_first_of(":-") != std::string_view::npos;
      // Finding a "T" also proves the candidate is not empty, which back() below relies on.
      if (has_t && has_sep) {
        // A timestamp without an offset is read as UTC; one with a numeric
        // offset gets a "Z" after it and so does not parse.
        char buffer[kLastCloseIndex + 1];
        candidate.copy(buffer, candidate.size());
        std::size_t len = candidate.size();
        if (candidate.back() != 'Z') buffer[len++] = 'Z';
        if (auto instant = utils::rfc3339::parse(std::string_view(buffer, len))) {
          // Set before the subtraction, so the first timestamp is measured against itself.
          if (!base_) base_ = *instant;
          fmt::format_to(std::back_inserter(prefixes), "[T+{}ms]", utils::rfc3339::millis_between(*base_, *instant));
          rest = utils::unicode::trim_start(line.substr(close + 1));
        }
      }
    }
  }

  // Tests the remainder, so a bracketed head that did not parse hides a tag behind it.
  if (rest.starts_with(kPipelineTag)) {
    if (!prefixes.empty()) prefixes += ' ';
    prefixes += kPipelineShort;
    rest = utils::unicode::trim_start(rest.substr(kPipelineTag.size()));
  }

  if (prefixes.empty()) return std::nullopt;
  return std::pair{std::move(prefixes), rest};
}

compression::CowStr TimestampConverter::convert_line(std::string_view line) {
  auto found = extract_prefixes_and_rest(line);
  if (!found) return compression::CowStr::borrowed(line);
  auto& [text, rest] = *found;
  // A line of prefixes alone gets no trailing blank: "[Pipeline]" gives "$PL", "[Pipeline] run"
  // gives "$PL run".
  if (!rest.empty()) {
    text.reserve(text.size() + 1 + rest.size());
    text += ' ';
    text += rest;
  }
  return compression::CowStr::owned(std::move(text));
}

}  // namespace plovarine::core::timestamp_converter
