#include <array>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/plugin_dispatcher/summary_result.hpp"
#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/bazel_plugin/types.hpp"

namespace plovarine::plugins::bazel_plugin {

namespace {

namespace itc = infra_tools_common;
namespace unicode = core::utils::unicode;

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

template <std::size_t N>
bool starts_with_any(std::string_view text, const std::array<std::string_view, N>& prefixes) {
  for (const auto p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 5> kInfoKept = {"info: analyzed", "info: found", "info: elapsed time",
                                                       "info: build completed", "info: build did not complete"};

// `word` stands as a status in the line: after a blank and before a blank,
// a comma or the line's end.
bool has_status(std::string_view line, std::string_view word) {
  std::size_t pos = 0;
  while ((pos = line.find(word, pos)) != std::string_view::npos) {
    const std::size_t end = pos + word.size();
    if (pos > 0 && line[pos - 1] == ' ' && (end == line.size() || line[end] == ' ' || line[end] == ',')) return true;
    pos = end;
  }
  return false;
}

// A test result: a "//" label and a status. Timed-out, flaky, incomplete and
// status-less targets are failures a reader needs as much as FAILED ones.
bool is_test_result(std::string_view t) {
  if (!t.starts_with("//")) return false;
  if (contains(t, " PASSED ") || contains(t, " FAILED ") || t.ends_with(" PASSED") || t.ends_with(" FAILED")) {
    return true;
  }
  return has_status(t, "TIMEOUT") || has_status(t, "FLAKY") || has_status(t, "INCOMPLETE") ||
         has_status(t, "NO STATUS");
}

bool is_built_target(std::string_view t) {
  return t.starts_with("Target ") && (contains(t, " up-to-date") || t.ends_with(" built"));
}

// The path of a test's log as Bazel lists it, indented under a result or
// a summary header: ".../testlogs/app/slow_test/test.log" or an attempt's
// ".../test_attempts/attempt_1.log".
bool is_test_log_pointer(std::string_view raw, std::string_view t) {
  if (raw.size() == t.size() || !t.ends_with(".log") || t.find_first_of(" \t") != std::string_view::npos) return false;
  return t.starts_with("bazel-testlogs/") || contains(t, "/testlogs/");
}

// The header of a timed-out test's summary block: "TIMEOUT: //app:slow_test
// (Summary)"; the label it names.
std::optional<std::string_view> timeout_summary_label(std::string_view t) {
  constexpr std::string_view kHead = "TIMEOUT: //";
  constexpr std::string_view kTail = " (Summary)";
  if (!t.starts_with(kHead) || !t.ends_with(kTail) || t.size() < kHead.size() + kTail.size()) return std::nullopt;
  const std::string_view label = t.substr(kHead.size() - 2, t.size() - kTail.size() - (kHead.size() - 2));
  if (label.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
  return label;
}

// A line only Bazel writes.
bool is_bazel_record(std::string_view t) {
  static constexpr std::array<std::string_view, 6> kRecords = {
      "INFO: Analyzed ", "INFO: Found ", "INFO: Elapsed time", "INFO: Build completed", "INFO: Build did not complete",
      "INFO: Invocation ID: "};
  return starts_with_any(t, kRecords) || is_built_target(t) || is_test_result(t);
}

// The rest of the first line whose trimmed form begins with `prefix`.
std::optional<std::string_view> rest_after(std::string_view text, std::string_view prefix) {
  std::optional<std::string_view> found;
  itc::for_each_line(text, [&](std::string_view raw) {
    if (found) return;
    const std::string_view t = unicode::trim(raw);
    if (t.starts_with(prefix)) found = t.substr(prefix.size());
  });
  return found;
}

std::size_t count_label_lines(std::string_view text) {
  std::size_t n = 0;
  itc::for_each_line(text, [&](std::string_view raw) { n += raw.starts_with("//") ? 1 : 0; });
  return n;
}

constexpr std::string_view kOutputHeader = "==================== Test output for ";

// The label a test result or a "Test output for" header names.
std::string_view label_of(std::string_view t) {
  const std::size_t end = t.find_first_of(" \t:");
  const std::size_t colon = t.find(':', 2);
  // A label holds one ":" between package and target; the header ends in one.
  if (colon != std::string_view::npos && colon + 1 < t.size() && t[colon + 1] != ' ' && t[colon + 1] != '\t') {
    const std::size_t after = t.find_first_of(" \t:", colon + 1);
    return t.substr(0, after);
  }
  return t.substr(0, end);
}

// The line that closes a test's output block: a long run of "=".
constexpr std::string_view kRuleStart = "========================================";
bool is_output_rule(std::string_view raw) {
  return raw.starts_with(kRuleStart) && raw.find_first_not_of('=') == std::string_view::npos;
}

// Targets whose tests passed: their printed output folds like any other
// lines. A target that failed (or is not known to have passed) keeps its
// output block as written.
// The labels of the test result lines ("//app:slow_test   TIMEOUT in 60.0s").
std::unordered_set<std::string_view> result_labels(std::string_view text) {
  std::unordered_set<std::string_view> labels;
  itc::for_each_line(text, [&](std::string_view raw) {
    const std::string_view t = unicode::trim(raw);
    if (is_test_result(t)) labels.insert(label_of(t));
  });
  return labels;
}

std::unordered_set<std::string_view> passed_targets(std::string_view text) {
  std::unordered_set<std::string_view> passed;
  std::unordered_set<std::string_view> failed;
  itc::for_each_line(text, [&](std::string_view raw) {
    const std::string_view t = unicode::trim(raw);
    if (t.starts_with("FAIL: //")) failed.insert(label_of(t.substr(6)));
    if (is_test_result(t)) (has_status(t, "PASSED") ? passed : failed).insert(label_of(t));
  });
  for (const std::string_view label : failed) passed.erase(label);
  return passed;
}

void walk_build(std::string_view text, itc::SummaryLines& out) {
  const std::unordered_set<std::string_view> passed = text.find(kOutputHeader) != std::string_view::npos
                                                          ? passed_targets(text)
                                                          : std::unordered_set<std::string_view>{};
  bool after_target = false;
  // A slice may begin inside a test's output block (a blank line in the
  // output can end the slice before): its lines up to the closing rule stay,
  // their target unknown.
  bool in_failed_output = false;
  if (const std::size_t rule = text.find(kRuleStart); rule != std::string_view::npos) {
    const std::string_view before = text.substr(0, rule);
    if (before.find(kOutputHeader) == std::string_view::npos) {
      // Only the line that holds the first run of "=" can be the first rule.
      itc::for_each_line(text, [&](std::string_view raw) {
        if (raw.data() + raw.size() < text.data() + rule) return true;
        in_failed_output = is_output_rule(raw);
        return false;
      });
    }
  }
  // A timed-out test's summary block repeats its result line and the logs
  // listed under it: it goes where that result line is in the text, and
  // stays as written where it is the only word of the timeout.
  const std::unordered_set<std::string_view> results = text.find("TIMEOUT: //") != std::string_view::npos
                                                           ? result_labels(text)
                                                           : std::unordered_set<std::string_view>{};
  bool in_timeout_block = false;
  bool after_failed_result = false;
  itc::for_each_line(text, [&](std::string_view raw) {
    const std::string_view t = unicode::trim(raw);
    // A failed test's own output, from its header to the closing rule, and
    // the pointers to its log stay as written.
    if (in_failed_output) {
      out.emplace_back(raw);
      in_failed_output = !is_output_rule(raw);
      return;
    }
    if (raw.starts_with(kOutputHeader) && !passed.contains(label_of(raw.substr(kOutputHeader.size())))) {
      out.emplace_back(raw);
      in_failed_output = true;
      return;
    }
    if (const auto label = timeout_summary_label(t)) {
      in_timeout_block = results.contains(*label);
      after_failed_result = !in_timeout_block;
      if (!in_timeout_block) out.emplace_back(raw);
      return;
    }
    if (in_timeout_block && is_test_log_pointer(raw, t)) return;
    in_timeout_block = false;
    if (t.starts_with("FAIL: //")) {
      out.emplace_back(raw);
      after_failed_result = true;
      return;
    }
    if (after_failed_result && is_test_log_pointer(raw, t)) {
      out.emplace_back(raw);
      return;
    }
    const bool result = is_test_result(t);
    after_failed_result = result && !has_status(t, "PASSED");
    // Only prefixes are tested on the lower-cased line.
    const std::string lower = unicode::to_lower(unicode::truncate_utf8_safe(t, 64));
    if (is_built_target(t)) {
      out.push_back(itc::compact_spaces(t));
      after_target = true;
      return;
    }
    if (after_target && !t.empty() && !lower.starts_with("info:")) {
      // An indented output file of the target; an unindented line ends the
      // list and is read like any other line.
      std::size_t next = 0;
      if (!raw.empty() && unicode::is_white_space(unicode::decode_at(raw, next))) {
        out.push_back(itc::compact_spaces(t));
        return;
      }
    }
    after_target = false;
    const bool keep = starts_with_any(lower, kInfoKept) || itc::contains_ascii_ci(t, "processes:") ||
                      itc::contains_ascii_ci(t, "undefined:") ||
                      lower.starts_with("build label:") || lower.starts_with("build target:") || result ||
                      itc::is_error_line(t);
    if (keep) out.push_back(itc::compact_spaces(t));
  });
}

}  // namespace

core::plugin_dispatcher::DetectResult BazelPlugin::detect(const core::text_slicer::Slice& slice) const {
  using core::utils::multi_literal::MultiLiteral;
  static const auto kPhrases = MultiLiteral::build(kTriggerLiterals, {.ascii_case_insensitive = true});
  if (!kPhrases || !kPhrases->contains_any(slice.content)) return {};
  // The phrases alone are words other tools print too: a line of Bazel's
  // own or its echoed command must be there.
  if (itc::echoes_command(slice.content, "bazel") ||
      itc::any_line(slice.content, [](std::string_view t) { return is_bazel_record(t); })) {
    return {true, 0.9f};
  }
  return {};
}

std::string BazelPlugin::compact(std::string_view plain, const core::dictionary_engine::DictionaryEngine&) const {
  return core::plugin_dispatcher::keep_foreign_lines(*this, plain, compact_bazel(plain));
}

bool BazelPlugin::owns_line(std::string_view line) const {
  const std::string_view t = unicode::trim(line);
  // The summary drops blank lines, as a list of output files ends at one.
  if (t.empty()) return true;
  // Bazel's notes and progress ("INFO: 9 processes", "Loading: 0 packages
  // loaded", "[12 / 40] Compiling ..."); an "ERROR: " stays as written.
  static constexpr std::array<std::string_view, 9> kOwn = {
      "INFO: ", "WARNING: ", "DEBUG: ", "Loading: ", "Analyzing: ", "Computing main repo mapping: ",
      "bazel-bin/", "bazel-out/", "bazel-testlogs/"};
  if (is_bazel_record(t) || starts_with_any(t, kOwn) || timeout_summary_label(t) || is_test_log_pointer(line, t)) {
    return true;
  }
  if (t.starts_with('[') && t.find(" / ") != std::string_view::npos && t.find("] ") != std::string_view::npos) {
    return t.size() > 1 && t[1] >= '0' && t[1] <= '9';
  }
  if (t.starts_with("Executed ") && t.find(" out of ") != std::string_view::npos) return true;
  // The times of a test run more than once: "Stats over 2 runs: max = 1.9s, ...".
  if (t.starts_with("Stats over ") && t.find(" runs: max = ") != std::string_view::npos) return true;
  // A label on its own, as a query lists it: "//src:server".
  return t.starts_with("//") && t.find(':') != std::string_view::npos && t.find_first_of(" \t") == std::string_view::npos;
}

bool BazelPlugin::writes_line(std::string_view line) const {
  static constexpr std::array<std::string_view, 5> kWritten = {"VER ", "TARGETS[", "TARGETS: ", "SYNC: ", "CLEAN: "};
  return starts_with_any(line, kWritten);
}

std::string compact_bazel(std::string_view text) {
  core::utils::log::Span span("compact_bazel");
  itc::SummaryLines out;
  itc::push_anchor(out, text);
  const bool version = itc::contains_ascii_ci(text, "bazel version");
  const bool query = itc::contains_ascii_ci(text, "bazel query");
  if (version) {
    if (const auto label = rest_after(text, "Build label: ")) {
      if (const auto target = rest_after(text, "Build target: ")) {
        out.push_back(fmt::format("VER {} target={}", *label, *target));
      } else {
        out.push_back(fmt::format("VER {}", *label));
      }
      return itc::fallback_if_anchor_only(std::move(out), text);
    }
  }
  if (query) {
    std::vector<std::string> targets;
    itc::for_each_line(text, [&](std::string_view raw) {
      const std::string_view t = unicode::trim(raw);
      if (t.size() >= 2 && t.starts_with("//")) targets.emplace_back(t);
    });
    if (!targets.empty()) {
      out.push_back(fmt::format("TARGETS[{}]: {}", targets.size(), itc::join(targets, ", ")));
      return itc::fallback_if_anchor_only(std::move(out), text);
    }
  }
  walk_build(text, out);
  // The anchor is the first line; the walk may keep that line too.
  if (out.size() >= 2 && out[0] == out[1]) out.erase(out.begin() + 1);
  if (out.size() < 2) {
    if (query) {
      out.push_back(fmt::format("TARGETS: {}", count_label_lines(text)));
    } else if (itc::contains_ascii_ci(text, "bazel sync")) {
      out.emplace_back("SYNC: repositories up-to-date");
    } else if (itc::contains_ascii_ci(text, "bazel clean")) {
      out.emplace_back("CLEAN: output base removed");
    } else {
      bool found = false;
      itc::for_each_line(text, [&](std::string_view raw) {
        if (!found && raw.starts_with("Build label:")) out.emplace_back(raw), found = true;
      });
    }
  }
  return itc::fallback_if_anchor_only(std::move(out), text);
}

std::unique_ptr<core::plugin_dispatcher::Plugin> make_bazel_plugin() { return std::make_unique<BazelPlugin>(); }

}  // namespace plovarine::plugins::bazel_plugin
