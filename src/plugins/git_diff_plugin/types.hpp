// Unified diffs in git's format: the unchanged context inside each hunk is cut
// to a fixed number of lines on each side of every change, with a note that
// counts the lines left out. File and hunk headers, changed lines and
// everything outside hunks stay. Lossy: nothing is restored on decompress.
#pragma once

#include <span>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::git_diff {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::text_slicer::Slice;

// Literals without one of which `detect` cannot match.
inline constexpr std::string_view kTriggerLiterals[] = {"diff --git", "--- a/", "+++ b/", "@@ -"};

class GitDiffPlugin : public core::plugin_dispatcher::Plugin {
 public:
  explicit GitDiffPlugin(std::size_t context_lines = 1) : context_lines_(context_lines) {}

  std::string_view name() const override { return "git_diff"; }
  std::uint8_t priority() const override { return 160; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  PluginResult compress(const CompressContext& ctx) const override;
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;

 private:
  std::size_t context_lines_;
};

// The diff with each hunk's context cut to `context_lines` around every
// change (not yet weighed against the input's length).
std::string compact_diff(std::string_view text, std::size_t context_lines);

}  // namespace plovarine::plugins::git_diff
