// Path-heavy text: every file path as a readable path token of the call's
// dictionary (its directory's identifier, "/" and the file name), and in
// compiler diagnostics the source-excerpt gutter lines dropped. It claims
// almost any text with a slash or backslash, with a low confidence where the
// text looks like another tool's output, so that tool's plugin wins. The
// path tokens come back through the rehydration's identifier passes.
#pragma once

#include <span>
#include <cstdint>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::smart_path {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::text_slicer::Slice;

// Literals without one of which `detect` cannot match (a path separator).
inline constexpr std::string_view kTriggerLiterals[] = {"/", "\\"};

class SmartPathPlugin : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "smart_path"; }
  std::uint8_t priority() const override { return 250; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  PluginResult compress(const CompressContext& ctx) const override;
};

// Some line, after its leading white space, begins with "-->", "warning:",
// "note:", "help:", "error[" or "error:".
bool has_diagnostic_anchor(std::string_view text);

// The line (leading white space removed) shows the signature of output that
// a tool's own plugin handles: Go and cargo, Docker, Kubernetes, Node.js and
// its package managers, JavaScript test and build tools.
bool is_other_tool_line(std::string_view trimmed_line);

}  // namespace plovarine::plugins::smart_path
