#include "core/utils/unicode.hpp"
#include "plugins/vcs_p4_plugin/detectors.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_p4_plugin {

namespace unicode = core::utils::unicode;
using vcs_tool_kit::any_line;

bool p4_subcommand_is(std::string_view t, std::string_view subcommand) {
  return vcs_tool_kit::subcommand_in(t, "p4", {subcommand});
}

bool is_p4_opened_block(std::string_view t) {
  if (p4_subcommand_is(t, "opened")) return true;
  return any_line(t, [](std::string_view line) {
    std::string_view s = unicode::trim(line);
    if (s.starts_with("... ")) s.remove_prefix(4);
    return s.starts_with("//") && s.find('#') != std::string_view::npos &&
           (s.find(" edit ") != std::string_view::npos || s.find(" add ") != std::string_view::npos ||
            s.find(" delete ") != std::string_view::npos);
  });
}

bool is_p4_changes_block(std::string_view t) {
  if (p4_subcommand_is(t, "changes")) return true;
  return any_line(t, [](std::string_view line) {
    const std::string_view s = unicode::trim(line);
    return s.starts_with("Change ") && s.find(" on ") != std::string_view::npos &&
           s.find(" by ") != std::string_view::npos;
  });
}

bool is_p4_labels_block(std::string_view t) {
  if (p4_subcommand_is(t, "labels")) return true;
  return any_line(t, [](std::string_view line) {
    const std::string_view s = unicode::trim(line);
    return s.starts_with("Label ") && s.find("by") != std::string_view::npos;
  });
}

bool is_p4_fstat_block(std::string_view t) {
  if (p4_subcommand_is(t, "fstat")) return true;
  return any_line(t, [](std::string_view line) { return unicode::trim(line).starts_with("... depotFile"); });
}

bool is_p4_info_block(std::string_view t) {
  if (p4_subcommand_is(t, "info")) return true;
  return any_line(t, [](std::string_view line) {
    const std::string_view s = unicode::trim_start(line);
    return s.starts_with("User name:") || s.starts_with("Client name:") || s.starts_with("Server address:");
  });
}

}  // namespace plovarine::plugins::vcs_p4_plugin
