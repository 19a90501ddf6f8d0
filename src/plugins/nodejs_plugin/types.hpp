// Node.js toolchain output (package installs, the TypeScript compiler,
// ESLint, webpack, Jest and Vitest): each recognised section folds into a
// few tagged summary lines; every other line passes through, and so does a
// line inside a section that is no record of the tool (a source excerpt, a
// blank line). Lossy: the summaries are not expanded back, only path
// identifiers come back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::nodejs_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

using Lines = std::span<const std::string_view>;

// A compactor's replacement text (ending with "\n") and the lines it covers.
using Compacted = std::optional<std::pair<std::string, std::size_t>>;

// What a compactor gives, plus how far it read: a run that gave nothing is
// not started again on the lines it already read, which keeps the walk linear.
struct Attempt {
  Compacted result;
  std::size_t read = 0;  // lines examined from the start line
  bool failures = false;  // the summary counts failed tests
};

class NodeJsPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "nodejs"; }
  std::uint8_t priority() const override { return 90; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override;
  PluginResult compress(const CompressContext& ctx) const override;
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
  std::span<const core::plugin_dispatcher::UnitGrammar* const> unit_grammars() const override;
};

// A line one of the section compactors may leave out or rewrite: a record
// of a package install, tsc, ESLint, webpack, Jest or Vitest.
bool is_toolchain_record(std::string_view line);

// A line the compactors write: a tagged summary line or a note.
bool is_summary_line(std::string_view line);

// The slice with every recognised section folded; each written line ends
// with "\n".
std::string apply_advanced_compression(std::string_view text);

Attempt pnpm_install(Lines lines);
Attempt yarn_install(Lines lines);
Attempt npm_install(Lines lines);
Attempt tsc_output(Lines lines);
Attempt eslint_output(Lines lines);
Attempt webpack_output(Lines lines);
Attempt jest_output(Lines lines);
Attempt vitest_output(Lines lines);

inline Compacted compress_pnpm_install(Lines lines) { return pnpm_install(lines).result; }
inline Compacted compress_yarn_install(Lines lines) { return yarn_install(lines).result; }
inline Compacted compress_npm_install(Lines lines) { return npm_install(lines).result; }
inline Compacted compress_tsc_output_v2(Lines lines) { return tsc_output(lines).result; }
inline Compacted compress_eslint_output(Lines lines) { return eslint_output(lines).result; }
inline Compacted compress_webpack_output(Lines lines) { return webpack_output(lines).result; }
inline Compacted compress_jest_output(Lines lines) { return jest_output(lines).result; }
inline Compacted compress_vitest_output(Lines lines) { return vitest_output(lines).result; }

// pnpm's own deprecation record ("WARN  deprecated glob@7.2.3: …", "WARN  3
// deprecated subdependencies found: …"), not an application's log line that
// says some option "is deprecated" after its WARN level.
bool is_pnpm_deprecation(std::string_view line);

// The closing note of a failed test run ("FAIL  Tests failed. Watching for
// file changes..."): it repeats what a test summary already counts.
bool is_failed_run_note(std::string_view trimmed);

// The text opens with a character of general category Nd, Nl or No.
bool starts_with_numeric(std::string_view text);

// An ESLint message under its file ("12:5  error  ...  no-unused-vars"),
// trimmed.
bool is_eslint_message(std::string_view trimmed);
// ESLint's file line: the absolute path of a linted file, whatever its
// extension (.js, .ts, .jsx, .vue, ...), above the file's first message.
bool is_eslint_file_line(std::string_view line, std::string_view next);

// "✓ 12 tests passed": a Vitest summary mark followed by a number.
bool is_vitest_summary_line(std::string_view line);

}  // namespace plovarine::plugins::nodejs_plugin
