// repo (multi-repository tool) output rewritten into short lines for an AI
// reader (lossy; nothing restores it).
#pragma once

#include <string>
#include <string_view>

#include "plugins/vcs_hosting_kit/types.hpp"

namespace plovarine::plugins::vcs_repo_plugin {

using vcs_hosting_kit::Capabilities;

std::string compact_repo_other_for_ai(std::string_view text);
std::string compact_repo_status_for_ai(std::string_view text);
std::string compact_repo_log_for_ai(std::string_view text);
std::string compact_repo_dispatch_with(std::string_view text, Capabilities caps);

std::string compact_repo_sync(std::string_view text);
std::string compact_repo_upload(std::string_view text);
std::string compact_repo_status_cmd(std::string_view text);

}  // namespace plovarine::plugins::vcs_repo_plugin
