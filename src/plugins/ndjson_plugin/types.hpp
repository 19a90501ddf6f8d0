// Streams of one JSON object per line: go test event streams become a
// per-package summary, other streams keep their first and last five lines
// and every record between them that reports a warning or a failure.
#pragma once

#include <span>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::ndjson_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::Dictionary;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

struct GoTestEvent {
  std::optional<std::string> time;
  std::string action;
  std::optional<std::string> package;
  std::optional<std::string> test;
  std::optional<std::string> output;
  std::optional<double> elapsed;
};

enum class TestStatus : std::uint8_t { Passed, Failed, Skipped };

struct TestInfo {
  std::string name;
  TestStatus status = TestStatus::Passed;
  std::optional<double> elapsed;
  std::vector<std::string> output;
};

struct PackageInfo {
  std::string name;
  std::map<std::string, TestInfo> tests;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  // The package's run failed outside any test's own result: a package-level
  // "fail" event, or output holding "panic:" or "FAIL".
  bool run_failed = false;
  // Output lines holding "panic:", trimmed, in arrival order.
  std::vector<std::string> panics;

  void update_test(const std::string& test, TestStatus status, std::optional<double> elapsed);
  void add_test_output(const std::string& test, std::string line);
};

using Packages = std::map<std::string, PackageInfo>;

// The detection test: at least two non-blank lines, four in five of them
// objects.
bool is_ndjson(std::string_view text);
bool is_go_test_json(std::string_view text);
// One event per line that holds an object that reads as an event. With
// `others`, every other line (blank ones too) is collected there, as written.
std::vector<GoTestEvent> parse_go_test_events(std::string_view text,
                                              std::vector<std::string_view>* others = nullptr);
// One object read as an event: nothing for a repeated key, a wrong type or
// no "Action".
std::optional<GoTestEvent> read_go_test_event(std::string_view object_text);

// Literals without one of which `detect` cannot match.
inline constexpr std::string_view kTriggerLiterals[] = {"{"};

class NdjsonPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::size_t max_output_lines = 10;
  bool go_test_summary = true;
  bool include_test_output = false;

  std::string_view name() const override { return "ndjson"; }
  std::uint8_t priority() const override { return 145; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  PluginResult compress(const CompressContext& ctx) const override;
  // A record of the stream: one complete JSON object on its line.
  bool owns_line(std::string_view line) const override;
  // The truncation note and the lines of the go test summary.
  bool writes_line(std::string_view line) const override;

  Packages aggregate_go_test_events(const std::vector<GoTestEvent>& events) const;
  std::string render_go_test_summary(const Packages& packages, const core::dictionary_engine::DictionaryEngine& engine) const;
  std::string compress_generic_ndjson(std::string_view text) const;
};

std::unique_ptr<core::plugin_dispatcher::Plugin> make_ndjson_plugin();

}  // namespace plovarine::plugins::ndjson_plugin
