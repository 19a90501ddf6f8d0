#include "cli/app/types.hpp"

namespace plovarine::cli::app {

core::plugin_dispatcher::PluginList get_plugins() {
  core::plugin_dispatcher::PluginList plugins;
  // Content plugins enter here, in registry order, as they are built.
  return plugins;
}

}  // namespace plovarine::cli::app
