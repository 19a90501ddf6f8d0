// The plugin registry: every content plugin, in one fixed order.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::cli::app {

struct RegistryRow {
  std::string_view name;
  std::uint8_t priority;
  // Builds the plugin; null while the plugin does not exist yet.
  std::unique_ptr<core::plugin_dispatcher::Plugin> (*make)();
};

// The 47 rows in registry order.
std::span<const RegistryRow> registry_rows();

// Builds the registry afresh: the plugins that exist, in registry order.
core::plugin_dispatcher::PluginList get_plugins();

}  // namespace plovarine::cli::app
