// Darcs output seen by its echoed command line alone: log-like and
// status-like subcommands. Nothing holds wherever no run-route files exist.
#pragma once

#include <initializer_list>
#include <string_view>

namespace plovarine::plugins::vcs_darcs_plugin {

bool darcs_subcommand_is(std::string_view text, std::initializer_list<std::string_view> words);
bool is_darcs_log_block(std::string_view text);
bool is_darcs_status_block(std::string_view text);

}  // namespace plovarine::plugins::vcs_darcs_plugin
