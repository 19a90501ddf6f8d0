// Test and analysis reports a build leaves behind (JUnit XML, SARIF): a
// totals line, the failing tests or the findings, and a few short notes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::artifact_summary_plugin {

namespace pd = core::plugin_dispatcher;

enum class CaseStatus { none, failure, error, skipped };

struct JunitCase {
  std::string suite;
  std::string name;
  std::string class_name;
  std::string message;
  double time = 0.0;
  CaseStatus status = CaseStatus::none;
};

struct JunitSummary {
  std::uint64_t suites = 0, tests = 0, failures = 0, errors = 0, skipped = 0;
  double time = 0.0;
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<JunitCase> kept_cases;
};

struct SarifFinding {
  std::string level;
  std::string rule;
  std::string location;
  std::optional<std::uint64_t> line;
  std::string message;
};

struct SarifSummary {
  std::uint64_t runs = 0, results = 0, error = 0, warning = 0, note = 0, none = 0;
  std::vector<std::string> tools;
  std::uint64_t successful_invocations = 0, failed_invocations = 0;
  std::vector<std::string> failed_command_lines;
  std::map<std::string, std::uint64_t> rule_counts;
  std::vector<SarifFinding> findings;
  // Every result after the listed findings, as "rule@location[:line]".
  std::vector<std::string> more_results;
};

class ArtifactSummaryPlugin final : public pd::Plugin {
 public:
  std::string_view name() const override { return "artifact_summary"; }
  std::uint8_t priority() const override { return 55; }
  pd::DetectResult detect(const core::text_slicer::Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override;
  pd::PluginResult compress(const pd::CompressContext& ctx) const override;
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
  bool renders_line(std::string_view line, std::string_view decoded) const override;
};

// How a line of a report reads: blank; the report's own mark-up (XML tags,
// a tag's attribute line, a JSON member, element or bracket); text the
// report holds (a failure's output), which a summary keeps as written; or
// mark-up and text on one line, which a summary keeps as its text.
enum class ReportLineKind { blank, markup, text, mixed };
struct ReportLine {
  ReportLineKind kind = ReportLineKind::blank;
  // A mixed line's text: the pieces between its tags, each trimmed, joined
  // by one blank.
  std::string text;
};
ReportLine read_report_line(std::string_view line);
bool is_report_markup(std::string_view line);

std::string compact_artifact_summary(std::string_view text);
// Format tests; ASCII letter case is ignored.
bool looks_like_junit(std::string_view text);
bool looks_like_sarif(std::string_view text);
std::optional<JunitSummary> parse_junit(std::string_view text);
std::vector<std::string> render_junit_summary(const JunitSummary& summary);
std::optional<SarifSummary> parse_sarif(std::string_view text);
std::vector<std::string> render_sarif_summary(const SarifSummary& summary);

// Attribute readers over a tag's raw attribute text.
std::optional<std::string> xml_attr(std::string_view attrs, std::string_view name);
std::uint64_t attr_usize(std::string_view attrs, std::string_view name);
double attr_f64(std::string_view attrs);

std::string compact_test_name(const JunitCase& c);
std::string compact_junit_name(std::string_view text);
std::string one_line(std::string_view text);
// Cut at the last character boundary at or before `limit` bytes, plus "...".
std::string truncate(std::string_view text, std::size_t limit);

}  // namespace plovarine::plugins::artifact_summary_plugin
