/*
 * Tells log-like and status-like Darcs output apart by the subcommand that vcs_tool_kit finds in
 * the text; both block tests go through one helper that fixes the tool name.
 */
#include "plugins/vcs_darcs_plugin/detectors.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_darcs_plugin {

bool darcs_subcommand_is(std::string_view text, std::initializer_list<std::string_view> words) {
  return vcs_tool_kit::subcommand_in(text, "darcs", words);
}

bool is_darcs_log_block(std::string_view text) { return darcs_subcommand_is(text, {"log", "record", "amend", "obliterate", "changes"}); }

bool is_darcs_status_block(std::string_view text) { return darcs_subcommand_is(text, {"status", "whatsnew"}); }

}  // namespace plovarine::plugins::vcs_darcs_plugin
