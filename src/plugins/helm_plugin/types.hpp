// Summaries of Helm output: the first line, the release's status fields and
// error lines on one line, and the Kubernetes resources it names; output
// without status fields gets one line naming the operation's outcome.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "plugins/infra_tools_common/summary_plugin.hpp"

namespace plovarine::plugins::helm {

// Literals without one of which `detect` cannot match.
inline constexpr std::string_view kTriggerLiterals[] = {"helm install", "helm upgrade", "last deployed:", "release \""};

class HelmPlugin final : public infra_tools_common::SummaryPlugin {
 public:
  HelmPlugin() : SummaryPlugin("helm", 94) {}

  core::plugin_dispatcher::DetectResult detect(const core::text_slicer::Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
  std::string compact(std::string_view plain, const core::dictionary_engine::DictionaryEngine& dict) const override;
};

std::string compact_helm(std::string_view text);

}  // namespace plovarine::plugins::helm
