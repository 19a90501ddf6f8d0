// Summaries of Terraform output: the first line, the plan counts, one line
// per resource change with a one-letter action, error lines, and how many
// values are known only after apply; plan-less output gets one status line.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "plugins/infra_tools_common/summary_plugin.hpp"

namespace plovarine::plugins::terraform {

// Literals without one of which `detect` cannot match.
inline constexpr std::string_view kTriggerLiterals[] = {"terraform will perform", "terraform plan", "terraform apply", "plan:"};

class TerraformPlugin final : public infra_tools_common::SummaryPlugin {
 public:
  TerraformPlugin() : SummaryPlugin("terraform", 90) {}

  core::plugin_dispatcher::DetectResult detect(const core::text_slicer::Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
  std::string compact(std::string_view plain, const core::dictionary_engine::DictionaryEngine& dict) const override {
    return compact_terraform(plain, dict);
  }

  static std::string compact_terraform(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine);
};

}  // namespace plovarine::plugins::terraform
