// Subversion output shapes: the echoed subcommand first, then a line test.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_svn_plugin {

std::optional<std::string> svn_subcommand_from_raw(std::string_view text);
// Also true for the echoed subcommands merge, commit, switch, import, propset and relocate, not
// just for log.
bool is_svn_log_block(std::string_view text);
bool is_svn_info_block(std::string_view text);
// One line ending in "/" is enough when the subcommand does not decide.
bool is_svn_list_block(std::string_view text);
bool is_svn_prop_block(std::string_view text);
bool is_svn_blame_block(std::string_view text);
// Rests on the subcommand alone, so status rows without their echoed command give false.
bool is_svn_status_block(std::string_view text);

// The same with the subcommand read through given run-route capabilities.
std::optional<std::string> svn_subcommand_from_raw(std::string_view text, vcs_tool_kit::RouteCapabilities caps);
// The capabilities affect the subcommand lookup; the line tests that follow are the same as in the
// overload without them.
bool is_svn_log_block(std::string_view text, vcs_tool_kit::RouteCapabilities caps);
bool is_svn_info_block(std::string_view text, vcs_tool_kit::RouteCapabilities caps);
bool is_svn_list_block(std::string_view text, vcs_tool_kit::RouteCapabilities caps);
bool is_svn_prop_block(std::string_view text, vcs_tool_kit::RouteCapabilities caps);
bool is_svn_blame_block(std::string_view text, vcs_tool_kit::RouteCapabilities caps);
bool is_svn_status_block(std::string_view text, vcs_tool_kit::RouteCapabilities caps);

}  // namespace plovarine::plugins::vcs_svn_plugin
