// Summaries of AWS CloudFormation output: the first line, the stack events
// counted by status, the other lines folded (up to a limit), and the failure
// lines not already shown.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "plugins/infra_tools_common/summary_plugin.hpp"

namespace plovarine::plugins::cloudformation {

// Literals without one of which `detect` cannot match.
inline constexpr std::string_view kTriggerLiterals[] = {"cloudformation", "create_in_progress", "update_rollback"};

class CloudFormationPlugin final : public infra_tools_common::SummaryPlugin {
 public:
  CloudFormationPlugin() : SummaryPlugin("cloudformation", 93) {}

  core::plugin_dispatcher::DetectResult detect(const core::text_slicer::Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override { return line.starts_with("EVENTS: "); }
  std::string compact(std::string_view plain, const core::dictionary_engine::DictionaryEngine&) const override {
    return compact_cloudformation(plain);
  }

  static std::string compact_cloudformation(std::string_view text);
};

}  // namespace plovarine::plugins::cloudformation
