// Spring Boot start-up logs and the Maven downloads before them, rewritten
// line by line: download addresses and lifecycle loggers become dictionary
// identifiers, lifecycle lines lose their timestamp, level and thread, and a
// bean-initialisation message shrinks to the bean's name.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::spring_boot {

// Literals without one of which `detect` cannot match (a download line or a lifecycle line with its "---").
inline constexpr std::string_view kTriggerLiterals[] = {"Downloaded from", "Downloading from", "---"};

class SpringBootPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "spring_boot"; }
  std::uint8_t priority() const override { return 115; }
  core::plugin_dispatcher::DetectResult detect(const core::text_slicer::Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  core::plugin_dispatcher::PluginResult compress(const core::plugin_dispatcher::CompressContext& ctx) const override;
  std::string normalize(std::string_view text) const override;
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
  bool renders_line(std::string_view line, std::string_view decoded) const override;

  // The registry sets all three.
  bool compact_maven_downloads = true;
  bool compact_lifecycle_lines = true;
  bool tokenize_logger_names = true;
};

}  // namespace plovarine::plugins::spring_boot
