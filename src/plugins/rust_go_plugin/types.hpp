// cargo, rustc and go output: compile runs, warning blocks and test runs
// folded into summary lines, rustc location and Go frame paths turned into
// dictionary identifiers, and a slice of repeated rustc error codes told as
// one statistics line. Only the path lines come back on decompress; every
// line that is not the tools' own stays as written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::rust_go_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

class RustGoPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  static constexpr std::string_view kName = "rust_go";

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return 185; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override;
  PluginResult compress(const CompressContext& ctx) const override;
  std::optional<std::string> decompress(std::string_view text, const core::plugin_dispatcher::Dictionary& dict) const override;
  std::span<const core::plugin_dispatcher::DecoderLinePrefix> decoder_line_prefixes() const override;
  bool decodes_lines_alone() const override { return true; }
  std::vector<std::string_view> next_plugins() const override { return {"smart_path"}; }
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
  std::span<const core::plugin_dispatcher::UnitGrammar* const> unit_grammars() const override;
};

// A line of cargo, rustc or go's own: one a fold may leave out or rewrite.
bool is_rust_go_record(std::string_view line);

// A line the folds write: a tagged count line or a test without a result.
bool is_rust_go_summary_line(std::string_view line);

// The whole compaction of a slice; `manager` may be null. `whole`: the
// text is the call's whole text, not a piece of it (a piece may hold part
// of a test run, which it cannot count).
std::string compress_text(std::string_view text, const core::dictionary_engine::DictionaryEngine& dict,
                          bool whole = true);

// The folding passes: compile runs, warning blocks, cargo and go test runs.
std::string apply_advanced_compression(std::string_view text, bool whole = true);

// "[ERROR_STATS] ..." plus "\n" when some rustc error code repeats; else "".
std::string extract_error_code_stats(std::string_view text);

// `stats` followed by the rewritten slice in brief: each distinct error
// (headline and first location) once, no source excerpts, no blank lines.
std::string brief_errors(std::string_view stats, std::string_view rewritten);

// cargo's step lines as it prints them, right-aligned or not:
// "Compiling name vX.Y.Z" with where it was built from in brackets or
// nothing after, and "Finished <profile> ... target(s) in <time>".
bool is_cargo_compiling_line(std::string_view line);
bool is_cargo_finished_line(std::string_view line);

// "running N tests" (further words allowed).
bool is_cargo_test_head(std::string_view line);

struct TestCounts {
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t ignored = 0;
};
std::optional<TestCounts> parse_test_result(std::string_view line);

// A line of cargo's terse progress characters ("....F.i 60/120"), trimmed.
bool is_dot_progress(std::string_view trimmed);

// An unsigned decimal: an optional "+", ASCII digits only, fitting 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view text);

std::unique_ptr<core::plugin_dispatcher::Plugin> make_rust_go_plugin();

}  // namespace plovarine::plugins::rust_go_plugin
