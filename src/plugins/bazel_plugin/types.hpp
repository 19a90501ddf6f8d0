// Summaries of Bazel console output: the first line, then a version line, a
// list of query targets, or the build lines that matter (analysis and
// completion notes, built targets with their output files, test results and
// error lines), with one-line notes for sync and clean runs.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "plugins/infra_tools_common/summary_plugin.hpp"

namespace plovarine::plugins::bazel_plugin {

// Literals without one of which `detect` cannot match.
inline constexpr std::string_view kTriggerLiterals[] = {"bazel build", "bazel test", "info: analyzed",
                                                        "build completed"};

class BazelPlugin final : public infra_tools_common::SummaryPlugin {
 public:
  BazelPlugin() : SummaryPlugin("bazel", 95) {}

  core::plugin_dispatcher::DetectResult detect(const core::text_slicer::Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  std::string compact(std::string_view plain, const core::dictionary_engine::DictionaryEngine& dict) const override;
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
};

std::string compact_bazel(std::string_view text);

std::unique_ptr<core::plugin_dispatcher::Plugin> make_bazel_plugin();

}  // namespace plovarine::plugins::bazel_plugin
