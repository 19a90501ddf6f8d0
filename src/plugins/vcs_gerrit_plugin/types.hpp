// Gerrit output (its command interface, and git push to a review server)
// rewritten into short lines for an AI reader (lossy; nothing restores it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugins/vcs_hosting_kit/types.hpp"

namespace plovarine::plugins::vcs_gerrit_plugin {

using vcs_hosting_kit::Capabilities;

std::string compact_gerrit_log_for_ai(std::string_view text);
std::string compact_gerrit_other_for_ai(std::string_view text);
std::string compact_gerrit_dispatch_with(std::string_view text, Capabilities caps);

std::string compact_gerrit_query(std::string_view text);
std::string compact_gerrit_review(std::string_view text);
std::string compact_gerrit_checkout(std::string_view text);
std::string compact_gerrit_push(std::string_view text);

bool is_gerrit_noise(std::string_view line);
void flush_change(std::vector<std::string>& out, std::vector<std::string>& parts);

}  // namespace plovarine::plugins::vcs_gerrit_plugin
