// The error a plugin's compression can end with.
#pragma once

#include <chrono>
#include <string>

namespace plovarine::core::error_isolation {

struct ExecutionError {
  enum class Kind { PluginPanic, Timeout, InvalidResult, Other };
  Kind kind = Kind::Other;
  std::chrono::nanoseconds duration{0};  // Timeout only
  std::string detail;                    // Other only

  static ExecutionError other(std::string text) { return {Kind::Other, {}, std::move(text)}; }
  static ExecutionError panic() { return {Kind::PluginPanic, {}, {}}; }
  std::string to_string() const;
};

}  // namespace plovarine::core::error_isolation
