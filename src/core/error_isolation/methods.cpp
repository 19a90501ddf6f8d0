#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/error_isolation/types.hpp"

namespace plovarine::core::error_isolation {

std::string ExecutionError::to_string() const {
  switch (kind) {
    case Kind::PluginPanic:
      return "E_EXECUTION_PLUGIN_PANIC";
    case Kind::Timeout:
      return fmt::format("E_EXECUTION_TIMEOUT:{}", duration);
    case Kind::InvalidResult:
      return "E_EXECUTION_INVALID_RESULT";
    case Kind::Other:
      break;
  }
  return fmt::format("E_EXECUTION_OTHER:{}", detail);
}

}  // namespace plovarine::core::error_isolation
