#include <array>

#include "cli/app/types.hpp"
#include "plugins/json_plugin/types.hpp"
#include "plugins/ndjson_plugin/types.hpp"
#include "plugins/toml_ini_plugin/types.hpp"
#include "plugins/yaml_plugin/types.hpp"

namespace plovarine::cli::app {

namespace {

// Registry order matters: candidates are gathered, unwrapping is tried and
// equal priorities are broken in this order. A row's maker is filled in when
// its plugin is built.
constexpr std::array<RegistryRow, 47> kRows = {{
    {"android_gradle", 80, nullptr},
    {"ansible", 91, nullptr},
    {"ansi_cleaner", 255, nullptr},
    {"artifact_summary", 55, nullptr},
    {"bazel", 95, nullptr},
    {"cloud_log", 41, nullptr},
    {"cloudformation", 93, nullptr},
    {"ci_log", 40, nullptr},
    {"db_log", 165, nullptr},
    {"dotnet", 120, nullptr},
    {"gcc_log", 150, nullptr},
    {"helm", 94, nullptr},
    {"java_stack", 86, nullptr},
    {"json", 146, plugins::json_plugin::make_json_plugin},
    {"kubernetes_docker", 130, nullptr},
    {"ls_listing", 165, nullptr},
    {"ndjson", 145, plugins::ndjson_plugin::make_ndjson_plugin},
    {"markdown", 110, nullptr},
    {"maven", 210, nullptr},
    {"node_error", 85, nullptr},
    {"nodejs", 90, nullptr},
    {"noise_filter", 200, nullptr},
    {"generic_text", 160, nullptr},
    {"php_ruby", 85, nullptr},
    {"protobuf", 96, nullptr},
    {"pulumi", 92, nullptr},
    {"privacy", 0, nullptr},
    {"pytest", 97, nullptr},
    {"python_traceback", 80, nullptr},
    {"rust_go", 185, nullptr},
    {"shell_session", 200, nullptr},
    {"smart_code", 200, nullptr},
    {"smart_path", 250, nullptr},
    {"spring_boot", 115, nullptr},
    {"sql", 110, nullptr},
    {"static_rule", 95, nullptr},
    {"syslog", 160, nullptr},
    {"terraform", 90, nullptr},
    {"toml_ini", 145, plugins::toml_ini_plugin::make_toml_ini_plugin},
    {"unity_unreal", 88, nullptr},
    {"web_log", 170, nullptr},
    {"xcode_log", 195, nullptr},
    {"webpack_vite", 82, nullptr},
    {"xml_html", 140, nullptr},
    {"vcs", 150, nullptr},
    {"git_diff", 160, nullptr},
    {"yaml", 145, plugins::yaml_plugin::make_yaml_plugin},
}};

}  // namespace

std::span<const RegistryRow> registry_rows() { return kRows; }

core::plugin_dispatcher::PluginList get_plugins() {
  core::plugin_dispatcher::PluginList plugins;
  plugins.reserve(kRows.size());
  for (const auto& row : kRows) {
    if (row.make != nullptr) plugins.push_back(row.make());
  }
  return plugins;
}

}  // namespace plovarine::cli::app
