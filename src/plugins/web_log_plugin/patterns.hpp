// The eight line patterns of the web log plugin, compiled once per process
// and shared read-only by every plugin instance and thread.
#pragma once

#include "core/utils/regex.hpp"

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

}  // namespace plovarine::plugins::web_log_plugin
