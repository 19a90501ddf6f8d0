// A table-driven compactor: rule sections say which stretches of the output
// matter (from a start line to an end line), which lines in them to keep or
// drop and which counters to keep. Kept lines are written tagged with their
// section's name, the counters on a "$SR|" line, or both fill a template.
// Nothing supplies sections yet: without them detection never matches and
// compression gives the text back unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"
#include "core/utils/regex.hpp"

namespace plovarine::plugins::static_rule {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::text_slicer::Slice;
using core::utils::regex::Regex;

struct AggregateRule {
  std::string key;
  std::optional<std::string> pattern;
  bool sum = false;
};

struct RuleSection {
  std::string name;
  std::string start_pattern;
  std::optional<std::string> end_pattern;
  std::optional<std::string> line_pattern;
  std::vector<std::string> keep_patterns;
  std::vector<std::string> drop_patterns;
  std::vector<AggregateRule> aggregates;
};

struct StaticRuleConfig {
  std::vector<RuleSection> sections;
  std::optional<std::string> template_;
};

struct CompiledAggregate {
  std::string key;
  std::optional<Regex> pattern;
  bool sum = false;
};

struct CompiledSection {
  std::string name;
  std::optional<Regex> start_pattern;
  std::optional<Regex> end_pattern;
  std::optional<Regex> line_pattern;
  std::vector<Regex> keep_patterns;
  std::vector<Regex> drop_patterns;
  std::vector<CompiledAggregate> aggregates;
};

// One compiled section per section, in order; a pattern that does not
// compile is absent (or left out of its list), silently.
std::vector<CompiledSection> compile_sections(const std::vector<RuleSection>& sections);

class SimpleRulePlugin : public core::plugin_dispatcher::Plugin {
 public:
  explicit SimpleRulePlugin(StaticRuleConfig config = {})
      : config_(std::move(config)), sections_(compile_sections(config_.sections)) {}

  std::string_view name() const override { return "static_rule"; }
  std::uint8_t priority() const override { return 95; }
  DetectResult detect(const Slice& slice) const override;
  bool detects_nothing() const override { return sections_.empty(); }
  PluginResult compress(const CompressContext& ctx) const override;
  // A line one of the configured sections reads: its start, end, line,
  // keep, drop or aggregate pattern matches it.
  bool owns_line(std::string_view line) const override;
  // The totals line and a section's kept line ("[name] ...").
  bool writes_line(std::string_view line) const override;

 private:
  StaticRuleConfig config_;
  std::vector<CompiledSection> sections_;
};

}  // namespace plovarine::plugins::static_rule
