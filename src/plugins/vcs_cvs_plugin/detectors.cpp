/*
 * Sorts blocks of CVS output into a log-like and a status-like group by matching the subcommand
 * that vcs_tool_kit::subcommand_in looks for against fixed word lists.
 */
#include "plugins/vcs_cvs_plugin/detectors.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_cvs_plugin {

bool cvs_subcommand_is(std::string_view text, std::initializer_list<std::string_view> words) {
  return vcs_tool_kit::subcommand_in(text, "cvs", words);
}

bool is_cvs_log_block(std::string_view text) { return cvs_subcommand_is(text, {"log", "commit", "history", "tag", "annotate"}); }

bool is_cvs_status_block(std::string_view text) { return cvs_subcommand_is(text, {"status", "update", "edit"}); }

}  // namespace plovarine::plugins::vcs_cvs_plugin
