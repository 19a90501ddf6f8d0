// GitHub command-line client output rewritten into short key-coded lines
// for an AI reader (lossy; nothing restores it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs_hosting_kit/types.hpp"

namespace plovarine::plugins::vcs_gh_plugin {

using vcs_hosting_kit::Capabilities;

std::string compact_gh_log_for_ai(std::string_view text);
std::string compact_gh_other_for_ai(std::string_view text);
std::string compact_gh_dispatch(std::string_view text);
// The dispatcher reading the command line through the given capabilities.
std::string compact_gh_dispatch_with(std::string_view text, Capabilities caps);

std::string compact_gh_pr_list(std::string_view text);
std::string compact_gh_issue_list(std::string_view text);
std::string compact_gh_pr_create(std::string_view text);
std::string compact_gh_issue_create(std::string_view text);
std::string compact_gh_pr_merge(std::string_view text);
std::string compact_gh_run_list(std::string_view text);
std::string compact_gh_run_view(std::string_view text);
std::string compact_gh_api(std::string_view text);
std::string compact_gh_auth(std::string_view text);

std::optional<std::string> compact_gh_kv(std::string_view line);
std::optional<std::string> parse_gh_pr_row(std::string_view line);
std::optional<std::string_view> extract_gh_json(std::string_view text, std::string_view key);
std::string compact_gh_result(std::string_view line);
std::string abbreviate_gh_url(std::string_view text);

}  // namespace plovarine::plugins::vcs_gh_plugin
