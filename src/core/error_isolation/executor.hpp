// Runs one plugin so that nothing it does can fail the call.
#pragma once

#include <chrono>
#include <string_view>
#include <utility>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::core::error_isolation {

struct SafeExecutor {
  // Stored for completeness; no plugin call is ever timed against it.
  std::chrono::nanoseconds time_budget{std::chrono::milliseconds(1000)};
  bool catch_faults = true;

  // The plugin's `compress_with_context`; with `catch_faults` on, an
  // exception escaping the plugin is logged and becomes `PluginPanic`.
  plugin_dispatcher::PluginResult catch_panic(const plugin_dispatcher::Plugin& plugin,
                                              const plugin_dispatcher::CompressContext& ctx) const;
};

// Runs `fn`; an exception escaping it is logged under `what` and `fallback`
// is returned. `plugin` is the plugin's name, or the plugin itself, whose
// name is then asked for only when there is a fault to log.
template <typename T, typename Fn>
T contain_fault(std::string_view plugin, std::string_view what, T fallback, Fn&& fn);
template <typename T, typename Fn>
T contain_fault(const plugin_dispatcher::Plugin& plugin, std::string_view what, T fallback, Fn&& fn);

void log_contained_fault(std::string_view plugin, std::string_view what, std::string_view message);

namespace detail {
template <typename T, typename Name, typename Fn>
T contain_fault_named(const Name& name, std::string_view what, T fallback, Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    log_contained_fault(name(), what, e.what());
  } catch (...) {
    log_contained_fault(name(), what, "<non-string panic payload>");
  }
  return fallback;
}
}  // namespace detail

template <typename T, typename Fn>
T contain_fault(std::string_view plugin, std::string_view what, T fallback, Fn&& fn) {
  return detail::contain_fault_named([plugin] { return plugin; }, what, std::move(fallback), std::forward<Fn>(fn));
}

template <typename T, typename Fn>
T contain_fault(const plugin_dispatcher::Plugin& plugin, std::string_view what, T fallback, Fn&& fn) {
  return detail::contain_fault_named([&plugin] { return plugin.name(); }, what, std::move(fallback),
                                     std::forward<Fn>(fn));
}

}  // namespace plovarine::core::error_isolation
