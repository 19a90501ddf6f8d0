// CI job logs: a job's step structure, counters and first error in a few
// record lines; the per-line timestamps and "[Pipeline] " prefixes of CI log
// downloads removed before any input is sliced; and a short CI log split into
// its scaffolding (summarised) and the job's own output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::ci_log_plugin {

namespace pd = core::plugin_dispatcher;

// One step of a job.
struct CiStep {
  std::string name;
  std::uint64_t lines = 0;
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::uint64_t tests_passed = 0;
  std::uint64_t tests_failed = 0;
  bool failed = false;
};

class CiLogPlugin final : public pd::Plugin {
 public:
  std::string_view name() const override { return "ci_log"; }
  std::uint8_t priority() const override { return 40; }
  pd::DetectResult detect(const core::text_slicer::Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override;
  pd::PluginResult compress(const pd::CompressContext& ctx) const override;
  std::optional<std::string> unwrap(std::string_view text) const override;
  std::optional<std::pair<std::string, std::string>> peel_document(std::string_view text) const override;
  // A job is summarised whole, step by step.
  bool reads_across_commands() const override { return true; }
  // The lines a summary stands for: step markers and ends and the
  // providers' scaffolding (never a verdict, an annotation or a tool's line).
  bool owns_line(std::string_view line) const override;
  // The summary's own records.
  bool writes_line(std::string_view line) const override;
};

// The summary of one job's ANSI-free log (no final line break).
std::string compact_ci_log(std::string_view text);
// Which lines of the log follow the summary's records as written.
enum class Repeat {
  output,               // every line but the provider's scaffolding
  failure_reports,      // failure reports only
  scaffolding_reports,  // failure reports on CI scaffolding lines only (the
                        // other lines come back as written elsewhere)
};

// The same; with `failed_elsewhere` (a failure line of the job that `text`
// does not hold) the status never reads success.
std::string compact_ci_job(std::string_view text, bool failed_elsewhere, Repeat repeat);

// The step a header line opens. Lines other output writes as well ("--- ",
// "+++ ", "Run ") open one only in a log of the provider that writes them
// (`provider` as the summary names it); without one, the log's provider is
// taken as unknown.
std::optional<std::string> parse_step_name(std::string_view line, std::string_view provider);
std::optional<std::string> parse_step_name(std::string_view line);
std::string clean_step_name(std::string_view name);
bool is_step_end(std::string_view line);
std::size_t push_step(std::vector<CiStep>& steps, std::string_view name);
std::optional<std::string_view> extract_service_value(std::string_view line, std::string_view key);
// The last digit run (fitting 64 bits) before the first occurrence of
// `keyword` (lower case, matched in either case) that has one.
std::optional<std::uint64_t> parse_count_before_keyword(std::string_view text, std::string_view keyword);
// At most 64 characters: longer texts keep 61 and gain "...".
std::string truncate(std::string_view text);
bool is_ci_skin_marker(std::string_view line);

}  // namespace plovarine::plugins::ci_log_plugin
