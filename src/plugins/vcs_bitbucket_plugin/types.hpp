// Bitbucket command-line client output rewritten into short key-coded lines
// for an AI reader (lossy; nothing restores it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs_hosting_kit/types.hpp"

namespace plovarine::plugins::vcs_bitbucket_plugin {

using vcs_hosting_kit::Capabilities;

std::string compact_bitbucket_log_for_ai(std::string_view text);
std::string compact_bitbucket_other_for_ai(std::string_view text);
std::string compact_bb_dispatch(std::string_view text);
std::string compact_bb_dispatch_with(std::string_view text, Capabilities caps);

std::string compact_bb_pr_list(std::string_view text);
std::string compact_bb_pr_view(std::string_view text);
std::string compact_bb_pr_create(std::string_view text);
std::string compact_bb_issue_list(std::string_view text);

std::optional<std::string> compact_bb_view_kv(std::string_view line);
bool is_bb_table_header(std::string_view line);

}  // namespace plovarine::plugins::vcs_bitbucket_plugin
