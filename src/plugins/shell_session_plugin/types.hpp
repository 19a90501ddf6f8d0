// Terminal transcripts: cut into one block per command (each block opens with
// its prompt line), the output of a few noisy commands folded (copy and
// download progress, archive extraction lists, wide listings) and
// secret-looking environment values masked. Each block goes on to the
// plugins named by `next_plugins`. Nothing is restored on decompress.
#pragma once

#include <span>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::shell_session {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::text_slicer::Slice;

enum class CommandType : std::uint8_t {
  Other,
  EnvListing,
  DirListing,
  Robocopy,
  Download,
  Xcopy,
  Tree,
  ProcessList,
  Top,
  Find,
  Archive,
  DiskUsage,
};

class ShellSessionPlugin : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "shell_session"; }
  std::uint8_t priority() const override { return 200; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override;
  PluginResult compress(const CompressContext& ctx) const override;
  std::vector<std::string_view> next_plugins() const override;
  // A block goes to a follower only where that follower claims it: a
  // cargo error block is no Terraform plan.
  bool next_plugins_detect() const override { return true; }
  // A transcript is cut into its commands here.
  bool reads_across_commands() const override { return true; }
  // A line the blocks fold, drop or mask: a progress row or a redrawn
  // progress line, an extracted archive member, a listing's row, a
  // variable whose value is a secret, an empty prompt, a directory
  // summary.
  bool owns_line(std::string_view line) const override;
  // The blocks' counts, the skipped empty prompts, a masked value, a
  // listing's row with its blanks folded, a progress line's last state.
  bool writes_line(std::string_view line) const override;
};

// The class of a command line whose prompt is already removed.
CommandType parse_command_type(std::string_view command);

// The transcript as blocks: text before the first prompt, then one block per
// command, each opening with its prompt line.
std::vector<std::string> compress_shell_session_blocks(std::string_view text);

}  // namespace plovarine::plugins::shell_session
