// Subversion output shapes: the echoed subcommand first, then a line test.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plovarine::plugins::vcs_svn_plugin {

std::optional<std::string> svn_subcommand_from_raw(std::string_view text);
bool is_svn_log_block(std::string_view text);
bool is_svn_info_block(std::string_view text);
bool is_svn_list_block(std::string_view text);
bool is_svn_prop_block(std::string_view text);
bool is_svn_blame_block(std::string_view text);
bool is_svn_status_block(std::string_view text);

}  // namespace plovarine::plugins::vcs_svn_plugin
