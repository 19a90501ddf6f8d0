// Summaries of ansible-playbook runs: the first line, error lines with what
// follows them, one line per task naming each host under its result status,
// and the play recap.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plugins/infra_tools_common/summary_plugin.hpp"

namespace plovarine::plugins::ansible {

// Literals without one of which `detect` cannot match.
inline constexpr std::string_view kTriggerLiterals[] = {"play [", "task [", "play recap", "ansible-playbook"};

class AnsiblePlugin final : public infra_tools_common::SummaryPlugin {
 public:
  AnsiblePlugin() : SummaryPlugin("ansible", 91) {}

  core::plugin_dispatcher::DetectResult detect(const core::text_slicer::Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
  std::string compact(std::string_view plain, const core::dictionary_engine::DictionaryEngine& dict) const override;
};

std::string compact_ansible(std::string_view text);
std::string compact_ansible_syntax_error(std::string_view text);
std::string compact_ansible_hosts(std::span<const std::string> entries);
std::optional<std::string> compact_ansible_loop_item(std::string_view text);
std::optional<std::string> compact_ansible_detail(std::string_view status, std::string_view text);

}  // namespace plovarine::plugins::ansible
