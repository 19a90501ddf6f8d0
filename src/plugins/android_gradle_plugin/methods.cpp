#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/plugin_dispatcher/summary_result.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/android_gradle_plugin/types.hpp"
#include "plugins/infra_tools_common/methods.hpp"

namespace plovarine::plugins::android_gradle_plugin {

namespace {

using core::utils::regex::Regex;
using core::utils::unicode::trim;
using core::utils::unicode::trim_start;

constexpr std::array<std::string_view, 3> kTriggers = {"Task :", "android", "gradle"};

// Lines only a Gradle or Android build prints; one of them must be present
// before the plugin claims a slice, since "android" and "gradle" are words
// prose uses too.
constexpr std::array<std::string_view, 6> kRecords = {
    "> Task :", " actionable tasks:", "warn: removing resource ", "BUILD SUCCESSFUL in", "FAILURE: Build failed",
    "Gradle build daemon"};

// The lines Gradle itself writes around a run: its verdict, the sections of
// its failure report with their advice, its daemon's and deprecation notes.
constexpr std::array<std::string_view, 19> kGradleReport = {
    "BUILD SUCCESSFUL in ", "BUILD FAILED in ", "FAILURE: Build ", "* What went wrong:", "* Try:",
    "* Get more help at ", "* Exception is:", "> Run with --", "Run with --stacktrace", "> Get more help at ",
    "Deprecated Gradle features were used", "You can use '--warning-mode",
    "For more on this, please refer to ", "See https://docs.gradle.org", "Starting a Gradle Daemon",
    "Gradle build daemon", "> Configure project ",
    "Wrote HTML report to ", "Daemon will be stopped at the end of the build"};

constexpr std::string_view kResourceLiteral = "warn: removing resource ";

constexpr std::array<std::string_view, 6> kKeyInfo = {"JOB_NAME",     "WORKSPACE",   "GIT_BRANCH",
                                                      "BUILD_NUMBER", "ANDROID_HOME", "BUILD_TIMESTAMP"};

constexpr std::array<std::string_view, 17> kDiagnosticPrefixes = {
    "warning:",      "e: ",           "java.",           "org.",       "at ",
    "com.",          "Error in ",     "Signed APK:",     "Zip aligning ", "Zip aligned APK:",
    "> A failure occurred while executing ", "D8:", "Deprecated Gradle features", "You can use '--warning-mode",
    "Publishing build scan", "http://", "https://"};

constexpr std::array<std::string_view, 16> kCiPrefixes = {
    "Run ./gradlew", "$ ./gradlew", "GitHub Actions runner ", "Current runner version:",
    "Running with gitlab-runner ", "Preparing the ", "Using Docker image ", "Azure Pipelines hosted agent ",
    "Bitrise step ", "::error", "ERROR: Job failed", "Error: Process completed with exit code",
    "There were failing tests.", "See the report at:", "Buildkite agent ", "CircleCI received job "};

const Regex& resource_warning_re() {
  static const Regex re{
      R"((?P<pre>warn: removing resource )(?P<pkg>[\w\.]+):(?P<type>\w+)/(?P<name>\w+)(?P<post> without default value\.))"};
  return re;
}
const Regex& actionable_re() {
  static const Regex re{R"((?P<count>\d+)\s+(?P<label>executed|up-to-date|from cache|skipped))"};
  return re;
}

bool has(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// The note Gradle prints as a test task starts its worker: "Starting Gradle
// Test Executor 3". It tells nothing of the tests, failed or not.
bool is_test_executor_start(std::string_view t) {
  constexpr std::string_view kExecutor = "Starting Gradle Test Executor ";
  if (!t.starts_with(kExecutor)) return false;
  const std::string_view number = t.substr(kExecutor.size());
  return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
}

template <std::size_t N>
bool starts_with_any(std::string_view t, const std::array<std::string_view, N>& prefixes) {
  for (std::string_view p : prefixes)
    if (t.starts_with(p)) return true;
  return false;
}

bool is_task_line(std::string_view t) { return t.size() >= 7 && t.starts_with("> Task "); }
bool is_download_line(std::string_view t) { return t.size() >= 9 && t.starts_with("Download "); }

bool is_diagnostic_detail(std::string_view t, std::string_view lower) {
  return starts_with_any(t, kDiagnosticPrefixes) || has(t, "AssertionError") || has(t, "AssertionFailedError") ||
         has(lower, "expected") || has(lower, "unresolved reference") || has(lower, "type mismatch") ||
         has(lower, "not found");
}

bool is_ci_gradle_signal(std::string_view t, std::string_view lower) {
  return starts_with_any(t, kCiPrefixes) ||
         ((t.starts_with("Starting ") || t.starts_with("Finished ")) && has(lower, " tests on ")) ||
         has(t, " FAILED") || has(t, "FAILURE") || has(lower, "tests failed") || has(lower, "failed test") ||
         has(lower, "connectedandroidtest") || has(lower, "test report");
}

// A test the run names as failed: "Class > method FAILED".
bool is_failed_test_name(std::string_view t) { return t.ends_with(" FAILED") && has(t, " > "); }

// A line of a failed build that says why it failed.
bool is_failure_reason(std::string_view t) {
  return has(t, "Error:") || has(t, "error:") || has(t, "Exception") || has(t, "FAILED") || t.starts_with("e: ");
}

// The task a "> Task :app:compileJava ..." line names (":app:compileJava").
std::string_view task_name(std::string_view t) {
  std::string_view rest = trim_start(t.substr(6));
  return rest.substr(0, rest.find_first_of(" \t"));
}

// A line after which no task's own output follows: the build's closing
// report.
bool ends_task_output(std::string_view t) {
  return t.starts_with("FAILURE:") || t.starts_with("BUILD ") || t.starts_with("* What went wrong:") ||
         t.starts_with("* Try:") || has(t, " actionable tasks:") || t.starts_with("Deprecated Gradle features");
}

// A count a tool closes its report with: javac's "1 error" or "3 warnings",
// Gradle's "1 test completed, 1 failed" or "5 tests completed, 2 failed".
bool is_count_line(std::string_view t) {
  std::size_t k = 0;
  while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
  if (k == 0 || k >= t.size() || t[k] != ' ') return false;
  const std::string_view rest = t.substr(k + 1);
  for (std::string_view word : {"tests completed", "test completed", "errors", "error", "warnings", "warning"}) {
    if (rest.starts_with(word) && (rest.size() == word.size() || rest[word.size()] == ',')) return true;
  }
  return false;
}

// The environment-line shape: a name of ASCII capitals, digits and "_",
// then "=" and any value. Gives the name's length.
std::optional<std::size_t> env_name_length(std::string_view line) {
  std::size_t k = 0;
  while (k < line.size() && ((line[k] >= 'A' && line[k] <= 'Z') || (line[k] >= '0' && line[k] <= '9') || line[k] == '_'))
    ++k;
  if (k == 0 || k >= line.size() || line[k] != '=') return std::nullopt;
  return k;
}

// Keeps each distinct text once, in the order first met.
class UniqueLines {
 public:
  void push_unique(std::string_view text) {
    if (seen_.insert(std::string(text)).second) out_.emplace_back(text);
  }
  void push(std::string text) {
    seen_.insert(text);
    out_.push_back(std::move(text));
  }
  std::string join() const {
    std::string joined;
    for (std::size_t k = 0; k < out_.size(); ++k) {
      if (k) joined += '\n';
      joined += out_[k];
    }
    return joined;
  }

 private:
  std::vector<std::string> out_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

std::span<const std::string_view> AndroidGradlePlugin::trigger_literals() const { return kTriggers; }

core::plugin_dispatcher::DetectResult AndroidGradlePlugin::detect(const core::text_slicer::Slice& slice) const {
  const std::string_view text = slice.content;
  if (!(has(text, "Task :") || has(text, "android") || has(text, "gradle"))) return {};
  for (std::string_view record : kRecords)
    if (has(text, record)) return {true, 0.8f};
  return {};
}

core::plugin_dispatcher::PluginResult AndroidGradlePlugin::compress(
    const core::plugin_dispatcher::CompressContext& ctx) const {
  return core::plugin_dispatcher::summary_result(*this, ctx.slice.content, rewrite(ctx.slice.content));
}

bool AndroidGradlePlugin::owns_line(std::string_view line) const {
  if (env_name_length(line)) return true;
  const std::string_view t = trim(line);
  if (t.empty()) return false;
  // A task line names its task path: "> Task :app:compileJava".
  if (t.starts_with("> Task :") || t.starts_with("Download http") || starts_with_any(t, kGradleReport)) return true;
  if (is_test_executor_start(t)) return true;
  if (const std::size_t at = t.find(" actionable tasks:"); at != std::string_view::npos) {
    return at > 0 && t[at - 1] >= '0' && t[at - 1] <= '9';
  }
  return has(t, kResourceLiteral) && resource_warning_re().is_match(t);
}

bool AndroidGradlePlugin::writes_line(std::string_view line) const {
  return line.starts_with("[GRADLE] ") || line.starts_with("[RES_WARN_AGG: ") || line.starts_with("[ENV_BLOCK: ");
}

std::string AndroidGradlePlugin::rewrite(std::string_view text) {
  // A pass with nothing to fold is skipped, so such a slice keeps every byte.
  std::string a = has(text, kResourceLiteral) ? optimize_resource_warnings(text) : std::string(text);
  std::string b = optimize_generic_gradle(a);
  std::string c = has(b, "=") ? optimize_jenkins_env(b) : std::move(b);
  if (c == text) return c;
  core::utils::text::end_like(text, c);
  return core::utils::roi::prefer_non_expanding(text, std::move(c));
}

std::string optimize_resource_warnings(std::string_view text) {
  const std::vector<std::string_view> lines = core::utils::line_walk::lines(text);
  struct Warning {
    std::string_view pkg, name;
  };
  auto warning = [](std::string_view line) -> std::optional<Warning> {
    if (!has(line, kResourceLiteral)) return std::nullopt;
    auto caps = resource_warning_re().captures(line);
    if (!caps) return std::nullopt;
    return Warning{*caps->name("pkg"), *caps->name("name")};
  };
  std::string out;
  out.reserve(text.size() + 1);
  std::size_t i = 0;
  while (i < lines.size()) {
    const auto first = warning(lines[i]);
    if (!first) {
      out += lines[i];
      out += '\n';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::string_view last = first->name;
    while (j < lines.size()) {
      const auto next = warning(lines[j]);
      if (!next || next->pkg != first->pkg) break;
      last = next->name;
      ++j;
    }
    const std::size_t names = j - i;
    if (names > 5) {
      out += "[RES_WARN_AGG: warn removing resource without default value; ";
      out += first->pkg;
      out += ": [";
      out += first->name;
      out += ", ..., ";
      out += last;
      out += "] (total " + std::to_string(names) + ")]\n";
    } else {
      for (std::size_t k = i; k < j; ++k) {
        out += lines[k];
        out += '\n';
      }
    }
    i = j;
  }
  return out;
}

std::string optimize_generic_gradle(std::string_view text) {
  const std::vector<std::string_view> lines = core::utils::line_walk::lines(text);
  std::uint64_t tasks = 0, executed = 0, up_to_date = 0, from_cache = 0, skipped = 0, no_source = 0, downloads = 0;
  std::vector<std::string_view> failed;
  for (std::string_view line : lines) {
    if (!trim_start(line).starts_with("> Task ")) continue;
    ++tasks;
    const std::string_view t = trim(line);
    if (has(t, " FAILED")) {
      failed.push_back(t);
    } else if (has(t, " UP-TO-DATE")) {
      ++up_to_date;
    } else if (has(t, " FROM-CACHE")) {
      ++from_cache;
    } else if (has(t, " SKIPPED")) {
      ++skipped;
    } else if (has(t, " NO-SOURCE")) {
      ++no_source;
    } else {
      ++executed;
    }
  }
  if (tasks <= 4) return std::string(text);

  for (std::string_view line : lines) {
    const std::string_view t = trim(line);
    const std::size_t at = t.find(" actionable tasks:");
    if (at == std::string_view::npos) continue;
    std::uint64_t counts[4] = {0, 0, 0, 0};
    actionable_re().for_each_captures(t.substr(t.find(':') + 1), [&](const core::utils::regex::Captures& caps) {
      const std::string_view count = *caps.name("count");
      std::uint64_t value = 0;
      const auto [ptr, ec] = std::from_chars(count.data(), count.data() + count.size(), value);
      if (ec != std::errc{} || ptr != count.data() + count.size()) return;
      const std::string_view label = *caps.name("label");
      const int slot = label == "executed" ? 0 : label == "up-to-date" ? 1 : label == "from cache" ? 2 : 3;
      counts[slot] = value;
    });
    executed = counts[0];
    up_to_date = counts[1];
    from_cache = counts[2];
    skipped = counts[3];
    tasks = executed + up_to_date + from_cache + skipped;
    break;
  }
  for (std::string_view line : lines)
    if (is_download_line(trim_start(line))) ++downloads;

  UniqueLines out;
  bool taken = false;
  std::size_t first_task = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = trim(lines[i]);
    if (t.empty() || is_download_line(t)) continue;
    if (is_task_line(t)) {
      if (!taken) out.push_unique(t);
      first_task = i;
      break;
    }
    out.push_unique(t);
    taken = true;
  }

  std::string summary = "[GRADLE] tasks=" + std::to_string(tasks) + " executed=" + std::to_string(executed);
  auto word = [&](std::string_view key, std::uint64_t value) {
    if (value == 0) return;
    summary += ' ';
    summary += key;
    summary += '=' + std::to_string(value);
  };
  word("up_to_date", up_to_date);
  word("from_cache", from_cache);
  word("skipped", skipped);
  word("no_source", no_source);
  word("failed", failed.size());
  out.push(std::move(summary));
  if (downloads != 0) out.push("[GRADLE] downloads=" + std::to_string(downloads));

  // The tasks that failed: everything their output holds tells why (javac's
  // error with its source line, caret, "symbol:" and "location:", a failed
  // application's own message, the failing tests), so it stays as written.
  std::unordered_set<std::string_view> failed_tasks;
  for (std::string_view f : failed) failed_tasks.insert(task_name(f));

  // In a failed build every line that tells why stays: errors in any tool's
  // form (lint's "file:line: Error:", javac's "error:"), exception lines,
  // failures, and the message lines under a failing test's name.
  bool build_failed = !failed.empty();
  for (std::string_view line : lines) {
    const std::string_view t = trim(line);
    build_failed = build_failed || t.starts_with("BUILD FAILED") || t.starts_with("FAILURE:");
  }
  bool under_failed_test = false;
  bool what_went_wrong = false;
  bool in_failed_task = false;
  std::string lower;
  // The lines before the first task are the context, already written.
  for (std::size_t i = first_task; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string_view t = trim(line);
    if (is_task_line(t)) {
      // A task's lines follow its header; a failed one's header stands at
      // its own place among them.
      in_failed_task = failed_tasks.contains(task_name(t));
      if (has(t, " FAILED")) out.push_unique(line);
      under_failed_test = false;
      what_went_wrong = false;
      continue;
    }
    if (is_download_line(t)) continue;
    if (ends_task_output(t)) in_failed_task = false;
    if (in_failed_task) {
      if (!t.empty() && !is_test_executor_start(t)) out.push(std::string(line));
      continue;
    }
    // Gradle nests the causes under "* What went wrong:" by indentation,
    // with blank lines inside; the block runs to the next "* " section (or
    // the closing line) and stays as written, once per failure.
    if (t.starts_with("* What went wrong:")) {
      what_went_wrong = true;
      out.push(std::string(line));
      continue;
    }
    if (what_went_wrong && (t.starts_with("* ") || t.starts_with("BUILD ") || t.starts_with("FAILURE:"))) {
      what_went_wrong = false;
    }
    if (what_went_wrong || (!t.empty() && is_count_line(t))) {
      if (!t.empty()) out.push(std::string(line));
      continue;
    }
    if (build_failed) {
      if (under_failed_test && !t.empty() && line.size() != trim_start(line).size()) {
        out.push(std::string(t));
        continue;
      }
      under_failed_test = is_failed_test_name(t);
      // Gradle's own report lines of a failure ("1: Task failed with an
      // exception.") stay too.
      if (is_failure_reason(t) || infra_tools_common::is_failure_report(t)) {
        out.push_unique(t);
        continue;
      }
    }
    // The reason of a failed build: compiler errors.
    if (t.empty()) continue;
    const bool reason = has(t, "error: ");
    lower.assign(t);
    for (char& ch : lower) ch = core::utils::text::ascii_lower(ch);
    if (reason || t.starts_with("BUILD ") || t.starts_with("FAILURE:") || t.starts_with("* What went wrong:") ||
        t.starts_with("Execution failed") || has(t, " actionable tasks:") || t.starts_with("Gradle build daemon") ||
        is_diagnostic_detail(t, lower) || is_ci_gradle_signal(t, lower))
      out.push_unique(t);
  }
  return core::utils::roi::prefer_non_expanding(text, out.join());
}

std::string optimize_jenkins_env(std::string_view text) {
  const std::vector<std::string_view> lines = core::utils::line_walk::lines(text);
  if (lines.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 1);
  std::size_t i = 0;
  while (i < lines.size()) {
    if (!env_name_length(lines[i])) {
      out += lines[i];
      out += '\n';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < lines.size() && env_name_length(lines[j])) ++j;
    if (j - i <= 8) {
      for (std::size_t k = i; k < j; ++k) {
        out += lines[k];
        out += '\n';
      }
    } else {
      const bool whole = i == 0 && j == lines.size();
      std::string key_info;
      for (std::size_t k = i; k < j; ++k) {
        const std::string_view name = lines[k].substr(0, *env_name_length(lines[k]));
        bool key = whole;
        for (std::string_view info : kKeyInfo) key = key || name == info;
        if (!key) continue;
        if (!key_info.empty()) key_info += ", ";
        key_info += lines[k];
      }
      out += "[ENV_BLOCK: " + std::to_string(j - i) + " vars (key_info: " + key_info + ")]\n";
    }
    i = j;
  }
  return out;
}

}  // namespace plovarine::plugins::android_gradle_plugin
