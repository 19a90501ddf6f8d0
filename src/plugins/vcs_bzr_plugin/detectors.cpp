/*
 * Tells log-like from status-like bzr output by asking the shared tool kit whether the subcommand
 * found in the text is in a fixed word list.
 */
#include "plugins/vcs_bzr_plugin/detectors.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_bzr_plugin {

bool bzr_subcommand_is(std::string_view text, std::initializer_list<std::string_view> words) {
  return vcs_tool_kit::subcommand_in(text, "bzr", words);
}

bool is_bzr_log_block(std::string_view text) { return bzr_subcommand_is(text, {"log", "pull", "push", "merge", "branch", "commit"}); }

bool is_bzr_status_block(std::string_view text) { return bzr_subcommand_is(text, {"status", "st", "resolve"}); }

}  // namespace plovarine::plugins::vcs_bzr_plugin
