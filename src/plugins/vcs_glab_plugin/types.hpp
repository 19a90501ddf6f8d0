// GitLab command-line client output rewritten into short key-coded lines
// for an AI reader (lossy; nothing restores it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plugins/vcs_hosting_kit/types.hpp"

namespace plovarine::plugins::vcs_glab_plugin {

using vcs_hosting_kit::Capabilities;

std::string compact_glab_log_for_ai(std::string_view text);
std::string compact_glab_other_for_ai(std::string_view text);
std::string compact_glab_dispatch(std::string_view text);
// The capabilities arrive as an argument here, while the one-argument form has no way to receive
// them; a caller holding its own set has to use this form.
std::string compact_glab_dispatch_with(std::string_view text, Capabilities caps);

std::string compact_glab_mr_list(std::string_view text);
std::string compact_glab_mr_view(std::string_view text);
std::string compact_glab_mr_create(std::string_view text);
std::string compact_glab_issue_list(std::string_view text);
std::string compact_glab_issue_view(std::string_view text);
std::string compact_glab_issue_create(std::string_view text);

// Returns an owned string, so the result stays valid after the line is gone. An absent result is
// distinct from an empty string.
std::optional<std::string> compact_glab_view_kv(std::string_view line);
// The id comes back as a view that owns no characters, so the buffer it points into must outlive
// the result.
std::optional<std::string_view> parse_glab_mr_id(std::string_view line);
bool is_glab_view_noise(std::string_view line);
bool is_glab_table_header(std::string_view line);
bool is_glab_desc_boundary(std::string_view line);
bool line_has_preserved_keyword(std::string_view line);

}  // namespace plovarine::plugins::vcs_glab_plugin
