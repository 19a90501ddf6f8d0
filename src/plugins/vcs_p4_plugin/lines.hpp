// Line helpers the Perforce parsers and compactors share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/utils/ascii_case.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/ws_scan.hpp"

namespace plovarine::plugins::vcs_p4_plugin::lines {

namespace unicode = core::utils::unicode;
namespace ci = core::utils::ascii_case;
namespace ws = core::utils::ws_scan;
constexpr auto npos = std::string_view::npos;

// Calls fn(t) for each line of `text` trimmed of white space, skipping the
// lines that are then empty.
template <class F>
void for_each_trimmed(std::string_view text, F&& fn) {
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (!t.empty()) fn(t);
  });
}

// A trimmed line echoing a p4 command.
inline bool is_echoed_command(std::string_view t) { return t.size() >= 3 && t.starts_with("p4 "); }

inline bool starts_ci(std::string_view s, std::string_view lower) {
  return s.size() >= lower.size() && ci::equals_ci(s.substr(0, lower.size()), lower);
}
inline bool ends_ci(std::string_view s, std::string_view lower) {
  return s.size() >= lower.size() && ci::equals_ci(s.substr(s.size() - lower.size()), lower);
}
inline bool has(std::string_view s, std::string_view lit) { return s.find(lit) != npos; }

// The text before the first "#" (all of it without one).
inline std::string_view hash_piece(std::string_view s) { return s.substr(0, s.find('#')); }

// Every leading and trailing `c` removed.
inline std::string_view strip_both(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// The first word of `s` (up to white space; all of it without any).
inline std::string_view first_word(std::string_view s) { return s.substr(0, ws::skip_to_white_space(s, 0)); }

// Words joined by single blanks.
inline std::string join_words(const std::vector<std::string_view>& words) {
  std::string out;
  for (const std::string_view w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

inline std::string join_rows(const std::vector<std::string>& rows) {
  std::string out;
  std::size_t n = 0;
  for (const auto& r : rows) n += r.size() + 1;
  out.reserve(n);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += '\n';
    out += rows[i];
  }
  return out;
}

// A line that reports a failure or a refusal: never read as a change,
// whatever number it names.
inline bool is_p4_failure_line(std::string_view t) {
  static constexpr std::string_view kWords[] = {
      "error",   "fatal",  "abort",   "failed", "refused",   "rejected", "denied",
      "conflict", "cannot", "can't", "could not", "unknown", "not in client view", "no such file",
  };
  for (const std::string_view w : kWords) {
    if (ci::contains_ci(t, w)) return true;
  }
  return false;
}

inline bool all_ascii_digits(std::string_view s) {
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace plovarine::plugins::vcs_p4_plugin::lines
