// Summaries of Pulumi output: the first line, "Resources:" headings and
// error lines, the counts of creates, updates and deletes, and one line per
// resource step; output without these gets one status line.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "plugins/infra_tools_common/summary_plugin.hpp"

namespace plovarine::plugins::pulumi {

// Literals without one of which `detect` cannot match.
inline constexpr std::string_view kTriggerLiterals[] = {"previewing update", "updating (", "pulumi:pulumi:stack", "pulumi up"};

class PulumiPlugin final : public infra_tools_common::SummaryPlugin {
 public:
  PulumiPlugin() : SummaryPlugin("pulumi", 92) {}

  core::plugin_dispatcher::DetectResult detect(const core::text_slicer::Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
  std::string compact(std::string_view plain, const core::dictionary_engine::DictionaryEngine& dict) const override {
    return compact_pulumi(plain, dict);
  }

  static std::string compact_pulumi(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine);
};

}  // namespace plovarine::plugins::pulumi
