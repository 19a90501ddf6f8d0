/*
 * Sorts Fossil output by its subcommand through one helper that fixes the tool name for
 * vcs_tool_kit; undo, stash, merge and sync count as log output here.
 */
#include "plugins/vcs_fossil_plugin/detectors.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_fossil_plugin {

bool fossil_subcommand_is(std::string_view text, std::initializer_list<std::string_view> words) {
  return vcs_tool_kit::subcommand_in(text, "fossil", words);
}

bool is_fossil_log_block(std::string_view text) { return fossil_subcommand_is(text, {"log", "timeline", "undo", "stash", "merge", "sync"}); }

bool is_fossil_status_block(std::string_view text) { return fossil_subcommand_is(text, {"status", "changes"}); }

}  // namespace plovarine::plugins::vcs_fossil_plugin
