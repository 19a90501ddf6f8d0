// Mercurial output shapes: the echoed subcommand first, then marker text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/plugin_config_loader/types.hpp"

namespace plovarine::plugins::vcs_hg_plugin {

std::optional<std::string> hg_subcommand_from_raw(std::string_view text);
// The same read through the capabilities handed in, not the process-wide ones.
std::optional<std::string> hg_subcommand_from_raw_with(
    std::string_view text, std::span<const core::plugin_config_loader::RunRouteCapability> capabilities);

bool is_hg_log_block(std::string_view text);
bool is_hg_heads_block(std::string_view text);
bool is_hg_parents_block(std::string_view text);
bool is_hg_incoming_block(std::string_view text);
bool is_hg_outgoing_block(std::string_view text);
bool is_hg_diff_block(std::string_view text);
bool is_hg_status_block(std::string_view text);

// Route predicates of the log-family route.
bool is_hg_tag_like_block(std::string_view text);
bool is_hg_merge_like_block(std::string_view text);
bool is_hg_phase_like_block(std::string_view text);
bool is_hg_shelve_like_block(std::string_view text);
bool is_hg_backout_like_block(std::string_view text);
bool is_hg_rollback_like_block(std::string_view text);
bool is_hg_bookmarks_like_block(std::string_view text);
bool is_hg_other_like_block(std::string_view text);

// The step of the log-family route that takes a text: the first of heads,
// outgoing, incoming, parents and the eight route predicates that says yes,
// else the plain log. The subcommand is handed in (read once by the caller),
// and every marker is found in one pass over the text.
enum class HgLogFamilyStep : std::uint8_t {
  Heads,
  Outgoing,
  Incoming,
  Parents,
  Merge,
  Rollback,
  Backout,
  Shelve,
  Phase,
  Bookmarks,
  Tag,
  Other,
  Log,
};
HgLogFamilyStep hg_log_family_step(std::string_view text, const std::optional<std::string>& subcommand);

}  // namespace plovarine::plugins::vcs_hg_plugin
