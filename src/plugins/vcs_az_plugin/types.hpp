// Azure DevOps command-line client (az repos) output rewritten into short
// key-coded lines for an AI reader (lossy; nothing restores it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs_hosting_kit/types.hpp"

namespace plovarine::plugins::vcs_az_plugin {

using vcs_hosting_kit::Capabilities;

std::string compact_az_log_for_ai(std::string_view text);
std::string compact_az_other_for_ai(std::string_view text);
std::string compact_az_dispatch(std::string_view text);
std::string compact_az_dispatch_with(std::string_view text, Capabilities caps);

std::string compact_az_list(std::string_view text);
std::string compact_az_show(std::string_view text);
std::string compact_az_create(std::string_view text);
std::string compact_az_delete(std::string_view text);

using vcs_hosting_kit::map_az_alert;
std::optional<std::string_view> extract_az_json_string(std::string_view text, std::string_view key);
std::string abbreviate_az_url(std::string_view text);

}  // namespace plovarine::plugins::vcs_az_plugin
