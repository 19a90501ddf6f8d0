// Mercurial output shapes: the echoed subcommand first, then marker text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plovarine::plugins::vcs_hg_plugin {

std::optional<std::string> hg_subcommand_from_raw(std::string_view text);
bool is_hg_log_block(std::string_view text);
bool is_hg_heads_block(std::string_view text);
bool is_hg_parents_block(std::string_view text);
bool is_hg_incoming_block(std::string_view text);
bool is_hg_outgoing_block(std::string_view text);
bool is_hg_diff_block(std::string_view text);
bool is_hg_status_block(std::string_view text);

}  // namespace plovarine::plugins::vcs_hg_plugin
