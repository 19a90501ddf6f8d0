// Gradle and Android build output: resource-removal warnings of one package
// fold into one line, a task run shrinks to a task summary plus the lines
// that carry a signal, and long blocks of CI environment lines fold away.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::android_gradle_plugin {

std::string optimize_resource_warnings(std::string_view text);
std::string optimize_generic_gradle(std::string_view text);
std::string optimize_jenkins_env(std::string_view text);

class AndroidGradlePlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "android_gradle"; }
  std::uint8_t priority() const override { return 80; }
  core::plugin_dispatcher::DetectResult detect(const core::text_slicer::Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override;
  core::plugin_dispatcher::PluginResult compress(const core::plugin_dispatcher::CompressContext& ctx) const override;
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;

  // The three passes and the guard, on the slice text.
  static std::string rewrite(std::string_view text);
};

}  // namespace plovarine::plugins::android_gradle_plugin
