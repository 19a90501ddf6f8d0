// The eight line patterns of the web log plugin, compiled once per process
// and shared read-only by every plugin instance and thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/utils/regex.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::plugins::web_log_plugin {

struct WebPatterns {
  core::utils::regex::Regex combined;
  core::utils::regex::Regex common;
  core::utils::regex::Regex nginx_error;
  core::utils::regex::Regex uvicorn;
  core::utils::regex::Regex envoy;
  core::utils::regex::Regex alb;
  core::utils::regex::Regex stream_line;
  core::utils::regex::Regex table_row;
};

const WebPatterns& web_patterns();

// The groups of a combined or common access line (views into the line);
// referer and ua are empty for the common layout.
struct AccessLineMatch {
  std::string_view ip, time, method, path, status, bytes, referer, ua;
  std::optional<std::string_view> tail;
  friend bool operator==(const AccessLineMatch&, const AccessLineMatch&) = default;
};

enum class AccessLayout { Combined, Common };

// `combined_re` / `common_re` on a line. Lines of ASCII bytes, nearly every
// access line, are read by a direct scanner that takes exactly what the
// pattern takes (the pattern's classes are White_Space and Nd, which in
// ASCII are the six space characters and 0-9); other lines go to the pattern.
std::optional<AccessLineMatch> match_access_line(std::string_view line, AccessLayout layout);

// The pattern alone, for any line.
std::optional<AccessLineMatch> match_access_line_by_pattern(std::string_view line, AccessLayout layout);

// The scanner alone, for ASCII lines only.
std::optional<AccessLineMatch> scan_access_line_ascii(std::string_view line, AccessLayout layout);

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `needle` (lower case) occurs in `hay` ignoring ASCII case; bytes equal to
// `skip` in `hay` are passed over as if absent (0: none).
inline bool contains_ascii_ci(std::string_view hay, std::string_view needle, char skip = 0) {
  if (needle.empty()) return true;
  const char first = needle[0];
  const char first_upper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 'a' + 'A') : first;
  const auto matches_at = [&](std::size_t i) {
    std::size_t h = i;
    std::size_t k = 0;
    while (h < hay.size() && k < needle.size()) {
      if (skip != 0 && hay[h] == skip && h != i) {
        ++h;
        continue;
      }
      if (ascii_lower(hay[h]) != needle[k]) break;
      ++h;
      ++k;
    }
    return k == needle.size();
  };
  std::size_t i = 0;
  if (first != first_upper) {
    // Eight bytes at a time: a word none of whose bytes, with bit 0x20 set,
    // equals the first letter holds no candidate.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const std::uint64_t pattern = kOnes * static_cast<unsigned char>(first);
    for (; i + 8 <= hay.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, hay.data() + i, 8);
      const std::uint64_t x = (word | (kOnes * 0x20)) ^ pattern;
      if (((x - kOnes) & ~x & kHighs) == 0) continue;
      for (std::size_t k = i; k < i + 8; ++k) {
        if ((hay[k] == first || hay[k] == first_upper) && matches_at(k)) return true;
      }
    }
  }
  for (; i < hay.size(); ++i) {
    if ((hay[i] == first || hay[i] == first_upper) && matches_at(i)) return true;
  }
  return false;
}

inline bool ends_with_ascii_ci(std::string_view hay, std::string_view suffix) {
  if (suffix.size() > hay.size()) return false;
  const std::string_view tail = hay.substr(hay.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (ascii_lower(tail[i]) != suffix[i]) return false;
  }
  return true;
}

// The groups of an nginx error line (views into the line).
struct NginxErrorMatch {
  std::string_view time, level, pid, tid;
  std::optional<std::string_view> conn;  // the "*n" connection number, when the line names one
  std::string_view msg;
  friend bool operator==(const NginxErrorMatch&, const NginxErrorMatch&) = default;
};

// `nginx_error` on a line: ASCII lines by a direct scanner that takes
// exactly what the pattern takes, other lines by the pattern.
std::optional<NginxErrorMatch> match_nginx_error(std::string_view line);

// The pattern alone, for any line.
std::optional<NginxErrorMatch> match_nginx_error_by_pattern(std::string_view line);

// The scanner alone, for ASCII lines only.
std::optional<NginxErrorMatch> scan_nginx_error_ascii(std::string_view line);

// An optional "+" and ASCII digits that fit in 64 bits; nothing otherwise.
std::optional<std::uint64_t> parse_plain_u64(std::string_view s);

// White space trimmed at both ends; a text whose end bytes are ASCII and not
// space characters (nearly every log line) is returned without decoding.
inline std::string_view trim_line(std::string_view s) {
  const auto solid = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && u != ' ' && (u < '\t' || u > '\r');
  };
  if (!s.empty() && solid(s.front()) && solid(s.back())) return s;
  return core::utils::unicode::trim(s);
}

// Cheap necessary conditions tested before a pattern runs.
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The first byte could start an address of `[\da-fA-F:\.]` (a non-ASCII
// byte may begin a Unicode digit).
inline bool may_start_address(std::string_view t) {
  if (t.empty()) return false;
  const auto c = static_cast<unsigned char>(t[0]);
  return c >= 0x80 || is_ascii_digit(static_cast<char>(c)) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
         c == ':' || c == '.';
}

// The first byte could start an nginx error time: an ASCII digit, or a byte
// that may begin another script's digit.
inline bool may_start_nginx_time(std::string_view line) {
  return !line.empty() && (is_ascii_digit(line[0]) || static_cast<unsigned char>(line[0]) >= 0x80);
}

}  // namespace plovarine::plugins::web_log_plugin
