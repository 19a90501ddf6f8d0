// Perforce output shapes: the echoed subcommand first, then a line test.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/plugin_config_loader/types.hpp"

namespace plovarine::plugins::vcs_p4_plugin {

using Capabilities = std::span<const core::plugin_config_loader::RunRouteCapability>;

bool p4_subcommand_is(std::string_view text, std::string_view subcommand);
// The same over given capabilities instead of the process-wide ones.
bool p4_subcommand_is_with(std::string_view text, std::string_view subcommand, Capabilities capabilities);

bool is_p4_add_block(std::string_view text);
bool is_p4_edit_block(std::string_view text);
bool is_p4_delete_block(std::string_view text);
bool is_p4_copy_block(std::string_view text);
bool is_p4_move_block(std::string_view text);
bool is_p4_sync_block(std::string_view text);
bool is_p4_tag_block(std::string_view text);
bool is_p4_info_block(std::string_view text);
bool is_p4_fstat_block(std::string_view text);
bool is_p4_files_block(std::string_view text);
bool is_p4_opened_block(std::string_view text);
bool is_p4_labels_block(std::string_view text);
bool is_p4_changes_block(std::string_view text);
bool is_p4_filelog_block(std::string_view text);
bool is_p4_revert_block(std::string_view text);
bool is_p4_resolve_block(std::string_view text);
bool is_p4_shelve_block(std::string_view text);
bool is_p4_unshelve_block(std::string_view text);
bool is_p4_context_diff_block(std::string_view text);

// The shape each block test applies after its subcommand test; the
// dispatchers read the subcommand once and ask these.
enum class P4Shape : std::uint8_t {
  Add, Edit, Delete, Copy, Move, Sync, Tag, Info, Fstat, Files, Opened, Labels, Changes, Filelog, Revert, Resolve,
  Shelve, Unshelve, ContextDiff,
};
bool p4_shape_holds(P4Shape shape, std::string_view text);
// The subcommand word of a shape's block test ("" for the context diff).
std::string_view p4_shape_subcommand(P4Shape shape);

// The echoed p4 subcommand of a text, read once (process-wide capabilities,
// or given ones).
struct P4Command {
  std::optional<std::string> sub;
  static P4Command of(std::string_view text);
  static P4Command of_with(std::string_view text, Capabilities capabilities);
  bool is(std::string_view word) const { return sub && *sub == word; }
  // The block test of `shape`: its subcommand, else its shape.
  bool block(P4Shape shape, std::string_view text) const {
    const std::string_view word = p4_shape_subcommand(shape);
    return (!word.empty() && is(word)) || p4_shape_holds(shape, text);
  }
};

}  // namespace plovarine::plugins::vcs_p4_plugin
