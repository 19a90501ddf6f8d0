// The plugin registry: every content plugin, in one fixed order.
#pragma once

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::cli::app {

// Builds the registry afresh: the plugins that exist, in registry order.
core::plugin_dispatcher::PluginList get_plugins();

}  // namespace plovarine::cli::app
