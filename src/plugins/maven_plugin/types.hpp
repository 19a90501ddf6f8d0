// Maven console output rewritten line by line: dependency downloads, Javadoc
// progress, javac warnings and errors and the Surefire test section fold
// into bracketed summary lines, tree lines lose their packaging word, rules
// go, and one "[MAVEN]" build-summary line closes the text.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::maven_plugin {

// What a section compactor gives back: its text and the number of lines it
// took from the start index (0: the section does not apply there).
struct Section {
  std::string text;
  std::size_t consumed = 0;
};

using Lines = std::span<const std::string_view>;

Section compress_javac_warnings(Lines lines, std::size_t start);
Section compress_javac_errors(Lines lines, std::size_t start);
// `last_tests_run` is the index of the last line holding "Tests run:" (or
// lines.size() when none does): past it no totals can be read, so the walk
// need not look for another section.
Section compress_junit_output(Lines lines, std::size_t start, std::size_t last_tests_run);
Section compress_junit_output(Lines lines, std::size_t start);

// A line of the reactor's own that opens a module or a plugin step
// ("---< group:artifact >---", "Building core 1.0", "--- plugin:goal @ core
// ---", "Skipping web", "Reactor Summary"): no folded section reads past one.
bool is_build_header(std::string_view line);

// The "[MAVEN] BUILD ..." line (with its break), or empty without a status.
std::string extract_build_summary(Lines lines);
std::string keep_maven_error_signal(std::string_view slice_text, std::string compressed);

class MavenPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "maven"; }
  std::uint8_t priority() const override { return 210; }
  core::plugin_dispatcher::DetectResult detect(const core::text_slicer::Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override;
  core::plugin_dispatcher::PluginResult compress(const core::plugin_dispatcher::CompressContext& ctx) const override;
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;

  // The rewrite itself; `ctx` supplies the dictionary for download paths.
  std::string rewrite(std::string_view text, const core::dictionary_engine::DictionaryEngine& dict) const;

  bool fold_javadoc = true;
  bool fold_downloads = true;
};

}  // namespace plovarine::plugins::maven_plugin
