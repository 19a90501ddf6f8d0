/*
 * Turns a fault inside a plugin into an error value and a log line, so that the caller can go on.
 * The exception's text goes to the log alone; the returned error carries just its kind.
 */
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/error_isolation/executor.hpp"
#include "core/error_isolation/types.hpp"
#include "core/utils/log.hpp"

namespace plovarine::core::error_isolation {

namespace {
constexpr std::string_view kTarget = "plovarine::core::error_isolation::methods";
}

std::string ExecutionError::to_string() const {
  switch (kind) {
    case Kind::PluginPanic:
      return "E_EXECUTION_PLUGIN_PANIC";
    case Kind::Timeout:
      // fmt's chrono support prints the count with its unit: 1500 nanoseconds give
      // "E_EXECUTION_TIMEOUT:1500ns".
      return fmt::format("E_EXECUTION_TIMEOUT:{}", duration);
    case Kind::InvalidResult:
      return "E_EXECUTION_INVALID_RESULT";
    case Kind::Other:
      break;
  }
  return fmt::format("E_EXECUTION_OTHER:{}", detail);
}

plugin_dispatcher::PluginResult SafeExecutor::catch_panic(const plugin_dispatcher::Plugin& plugin,
                                                          const plugin_dispatcher::CompressContext& ctx) const {
  if (!catch_faults) return plugin.compress_with_context(ctx);
  std::string message;
  try {
    return plugin.compress_with_context(ctx);
  } catch (const std::exception& e) {
    // Copied, because the exception may be destroyed when the handler ends, and the logging comes
    // after it.
    message = e.what();
  } catch (...) {
    message = "<non-string panic payload>";
  }
  utils::log::error(kTarget, fmt::format("E_EXECUTION_PLUGIN_PANIC: {}", message));
  return tl::unexpected(ExecutionError::panic());
}

void log_contained_fault(std::string_view plugin, std::string_view what, std::string_view message) {
  utils::log::error(kTarget, fmt::format("plugin '{}' fault in {}: {}", plugin, what, message));
}

}  // namespace plovarine::core::error_isolation
