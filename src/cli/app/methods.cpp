/*
 * Holds the fixed table of content plugins and turns it into live objects. Each row pairs a name
 * and a priority with a plain function pointer that builds the plugin; `get_plugins` walks the
 * rows in order and calls these, while `registry_rows` shows the table without building anything.
 * Building uses only the function pointer: the row's name and priority are not handed to the
 * plugin. The array's size is written out, so a new row needs a new count; a row removed without
 * lowering it leaves an empty row at the end, which is skipped when building.
 */
#include <array>

#include "cli/app/types.hpp"
#include "plugins/android_gradle_plugin/types.hpp"
#include "plugins/ansi_cleaner_plugin/types.hpp"
#include "plugins/ansible_plugin/types.hpp"
#include "plugins/cloud_log_plugin/types.hpp"
#include "plugins/cloudformation_plugin/types.hpp"
#include "plugins/db_log_plugin/types.hpp"
#include "plugins/dotnet_plugin/types.hpp"
#include "plugins/gcc_log_plugin/types.hpp"
#include "plugins/generic_text_plugin/types.hpp"
#include "plugins/git_diff_plugin/types.hpp"
#include "plugins/artifact_summary_plugin/types.hpp"
#include "plugins/bazel_plugin/types.hpp"
#include "plugins/ci_log_plugin/types.hpp"
#include "plugins/helm_plugin/types.hpp"
#include "plugins/java_stack_plugin/types.hpp"
#include "plugins/json_plugin/types.hpp"
#include "plugins/kubernetes_docker_plugin/types.hpp"
#include "plugins/ls_listing_plugin/types.hpp"
#include "plugins/markdown_plugin/types.hpp"
#include "plugins/maven_plugin/types.hpp"
#include "plugins/ndjson_plugin/types.hpp"
#include "plugins/node_error_plugin/types.hpp"
#include "plugins/nodejs_plugin/types.hpp"
#include "plugins/noise_filter_plugin/types.hpp"
#include "plugins/php_ruby_plugin/types.hpp"
#include "plugins/privacy_plugin/types.hpp"
#include "plugins/protobuf_plugin/types.hpp"
#include "plugins/shell_session_plugin/types.hpp"
#include "plugins/smart_code_plugin/types.hpp"
#include "plugins/smart_path_plugin/types.hpp"
#include "plugins/pulumi_plugin/types.hpp"
#include "plugins/pytest_plugin/types.hpp"
#include "plugins/python_traceback_plugin/types.hpp"
#include "plugins/rust_go_plugin/types.hpp"
#include "plugins/spring_boot_plugin/types.hpp"
#include "plugins/sql_plugin/types.hpp"
#include "plugins/static_rule_plugin/types.hpp"
#include "plugins/syslog_plugin/types.hpp"
#include "plugins/terraform_plugin/types.hpp"
#include "plugins/toml_ini_plugin/types.hpp"
#include "plugins/unity_unreal_plugin/types.hpp"
#include "plugins/vcs_plugin/types.hpp"
#include "plugins/web_log_plugin/types.hpp"
#include "plugins/webpack_vite_plugin/types.hpp"
#include "plugins/xml_html_plugin/types.hpp"
#include "plugins/xcode_log_plugin/types.hpp"
#include "plugins/yaml_plugin/types.hpp"

namespace plovarine::cli::app {

namespace {

// Maker for plugins that need no setup: P must have a default constructor and convert to the base
// as a pointer. Each instantiation is an ordinary function without state, so its address fits the
// row's function pointer, and the result has the exact return type the row asks for.
template <class P>
std::unique_ptr<core::plugin_dispatcher::Plugin> make() {
  return std::make_unique<P>();
}

// Maker for a plugin that comes from a factory function rather than a default constructor, as
// generic_text and privacy do through their `new_`. The factory is a template argument because a
// plain function pointer has no room to carry it at run time. Rows whose own function already
// returns the base pointer, such as bazel, name that function directly and need neither wrapper.
template <class P, auto make_plugin>
std::unique_ptr<core::plugin_dispatcher::Plugin> boxed() {
  // The factory runs on every call, and its result initialises a new P on the heap, so no object
  // is shared between two registries.
  return std::make_unique<P>(make_plugin());
}

// Registry order matters: candidates are gathered, unwrapping is tried and
// equal priorities are broken in this order. A row's maker is filled in when
// its plugin is built.
constexpr std::array<RegistryRow, 47> kRows = {{
    {"android_gradle", 80, make<plugins::android_gradle_plugin::AndroidGradlePlugin>},
    {"ansible", 91, make<plugins::ansible::AnsiblePlugin>},
    {"ansi_cleaner", 255, make<plugins::ansi_cleaner::AnsiCleanerPlugin>},
    {"artifact_summary", 55, make<plugins::artifact_summary_plugin::ArtifactSummaryPlugin>},
    {"bazel", 95, plugins::bazel_plugin::make_bazel_plugin},
    {"cloud_log", 41, plugins::cloud_log_plugin::make_cloud_log_plugin},
    {"cloudformation", 93, make<plugins::cloudformation::CloudFormationPlugin>},
    {"ci_log", 40, make<plugins::ci_log_plugin::CiLogPlugin>},
    {"db_log", 165, plugins::db_log_plugin::make_db_log_plugin},
    {"dotnet", 120, plugins::dotnet_plugin::make_dotnet_plugin},
    {"gcc_log", 150, plugins::gcc_log_plugin::make_gcc_log_plugin},
    {"helm", 94, make<plugins::helm::HelmPlugin>},
    {"java_stack", 86, make<plugins::java_stack_plugin::JavaStackPlugin>},
    {"json", 146, plugins::json_plugin::make_json_plugin},
    {"kubernetes_docker", 130, make<plugins::kubernetes_docker::KubernetesDockerPlugin>},
    {"ls_listing", 165, make<plugins::ls_listing::LsListingPlugin>},
    {"ndjson", 145, plugins::ndjson_plugin::make_ndjson_plugin},
    {"markdown", 110, make<plugins::markdown::MarkdownPlugin>},
    {"maven", 210, make<plugins::maven_plugin::MavenPlugin>},
    {"node_error", 85, make<plugins::node_error_plugin::NodeErrorPlugin>},
    {"nodejs", 90, make<plugins::nodejs_plugin::NodeJsPlugin>},
    {"noise_filter", 200, make<plugins::noise_filter::NoiseFilterPlugin>},
    {"generic_text", 160, boxed<plugins::generic_text::GenericTextPlugin, plugins::generic_text::GenericTextPlugin::new_>},
    {"php_ruby", 85, make<plugins::php_ruby_plugin::PhpRubyPlugin>},
    {"protobuf", 96, make<plugins::protobuf::ProtobufPlugin>},
    {"pulumi", 92, make<plugins::pulumi::PulumiPlugin>},
    {"privacy", 0, boxed<plugins::privacy::PrivacyPlugin, plugins::privacy::PrivacyPlugin::new_>},
    {"pytest", 97, make<plugins::pytest_plugin::PytestPlugin>},
    {"python_traceback", 80, make<plugins::python_traceback_plugin::PythonTracebackPlugin>},
    {"rust_go", 185, plugins::rust_go_plugin::make_rust_go_plugin},
    {"shell_session", 200, make<plugins::shell_session::ShellSessionPlugin>},
    {"smart_code", 200, make<plugins::smart_code::SmartCodePlugin>},
    {"smart_path", 250, make<plugins::smart_path::SmartPathPlugin>},
    {"spring_boot", 115, make<plugins::spring_boot::SpringBootPlugin>},
    {"sql", 110, make<plugins::sql::SqlPlugin>},
    {"static_rule", 95, make<plugins::static_rule::SimpleRulePlugin>},
    {"syslog", 160, plugins::syslog_plugin::make_syslog_plugin},
    {"terraform", 90, make<plugins::terraform::TerraformPlugin>},
    {"toml_ini", 145, plugins::toml_ini_plugin::make_toml_ini_plugin},
    {"unity_unreal", 88, plugins::unity_unreal_plugin::make_unity_unreal_plugin},
    {"web_log", 170, plugins::web_log_plugin::make_web_log_plugin},
    {"xcode_log", 195, plugins::xcode_log_plugin::make_xcode_log_plugin},
    {"webpack_vite", 82, make<plugins::webpack_vite_plugin::WebpackVitePlugin>},
    {"xml_html", 140, make<plugins::xml_html::XmlHtmlPlugin>},
    {"vcs", 150, make<plugins::vcs_plugin::VcsPlugin>},
    {"git_diff", 160, make<plugins::git_diff::GitDiffPlugin>},
    {"yaml", 145, plugins::yaml_plugin::make_yaml_plugin},
}};

}  // namespace

// The span points into a constant with static lifetime, so it may be kept for as long as the
// program runs and its rows cannot be changed through it.
std::span<const RegistryRow> registry_rows() { return kRows; }

core::plugin_dispatcher::PluginList get_plugins() {
  core::plugin_dispatcher::PluginList plugins;
  // The row count is an upper bound, since rows without a maker add nothing; the list never has to
  // grow while it is filled.
  plugins.reserve(kRows.size());
  for (const auto& row : kRows) {
    // Calling a null function pointer would be undefined, so such a row is passed over. The others
    // keep their relative order, but from there on a plugin's position in the list no longer
    // equals its row number: with row 3 null, row 4 would land at position 3. Match plugins to
    // rows by position only while every row has a maker.
    if (row.make != nullptr) plugins.push_back(row.make());
  }
  return plugins;
}

}  // namespace plovarine::cli::app
