#include <array>

#include "cli/app/types.hpp"
#include "plugins/generic_text_plugin/types.hpp"
#include "plugins/privacy_plugin/types.hpp"

namespace plovarine::cli::app {

namespace {

template <class P, auto make_plugin>
std::unique_ptr<core::plugin_dispatcher::Plugin> boxed() {
  return std::make_unique<P>(make_plugin());
}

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
    {"json", 146, nullptr},
    {"kubernetes_docker", 130, nullptr},
    {"ls_listing", 165, nullptr},
    {"ndjson", 145, nullptr},
    {"markdown", 110, nullptr},
    {"maven", 210, nullptr},
    {"node_error", 85, nullptr},
    {"nodejs", 90, nullptr},
    {"noise_filter", 200, nullptr},
    {"generic_text", 160, boxed<plugins::generic_text::GenericTextPlugin, plugins::generic_text::GenericTextPlugin::new_>},
    {"php_ruby", 85, nullptr},
    {"protobuf", 96, nullptr},
    {"pulumi", 92, nullptr},
    {"privacy", 0, boxed<plugins::privacy::PrivacyPlugin, plugins::privacy::PrivacyPlugin::new_>},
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
    {"toml_ini", 145, nullptr},
    {"unity_unreal", 88, nullptr},
    {"web_log", 170, nullptr},
    {"xcode_log", 195, nullptr},
    {"webpack_vite", 82, nullptr},
    {"xml_html", 140, nullptr},
    {"vcs", 150, nullptr},
    {"git_diff", 160, nullptr},
    {"yaml", 145, nullptr},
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
