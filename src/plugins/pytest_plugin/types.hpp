// A pytest run as a short summary: first line, the "collected" line, one
// "PYTEST: " counts line, notes on workers, JUnit reports and coverage, and
// the failing tests with the first lines of their details (lossy). Lines
// that pytest did not write itself (source lines of a failure, what a test
// printed, a crash's report) stay as written, in their order.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "plugins/infra_tools_common/summary_plugin.hpp"

namespace plovarine::plugins::pytest_plugin {

class PytestPlugin final : public infra_tools_common::SummaryPlugin {
 public:
  PytestPlugin() : SummaryPlugin("pytest", 97) {}

  core::plugin_dispatcher::DetectResult detect(const core::text_slicer::Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override;
  std::string compact(std::string_view plain, const core::dictionary_engine::DictionaryEngine& dict) const override;
  std::string compact_piece(std::string_view plain, const core::dictionary_engine::DictionaryEngine& dict,
                            bool whole) const override;
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;
  std::span<const core::plugin_dispatcher::UnitGrammar* const> unit_grammars() const override;
};

// Each run in the text that opens in it and closes in it (or, in a whole
// text, stops in it) becomes its summary; the rest stays as written.
std::string compact_pytest(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine,
                           bool whole = true);
std::string compact_test_id(std::string_view test_id, const core::dictionary_engine::DictionaryEngine& engine);

}  // namespace plovarine::plugins::pytest_plugin
