#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "core/utils/ascii_case.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/ci_log_plugin/types.hpp"
#include "plugins/infra_tools_common/methods.hpp"
#include "plugins/infra_tools_common/summary_plugin.hpp"

namespace plovarine::plugins::ci_log_plugin {

namespace {

namespace itc = infra_tools_common;
namespace unicode = core::utils::unicode;
using core::utils::ascii_case::find_ci;
using core::utils::multi_literal::MultiLiteral;

// Any of these (ASCII case ignored) somewhere in a slice makes it a CI log
// candidate.
constexpr std::array<std::string_view, 24> kDetectPhrases = {
    "::group::",        "::endgroup::",     "::error",          "running with gitlab-runner",
    "section_start:",   "section_end:",     "[pipeline]",       "##[section]",
    "##[error]",        "circleci",         "buildkite-agent",  "##teamcity[",
    "travis_fold:",     "travis_time:",     "travis job",       "[ci]",
    "[vira-va]",        "### step:",        ">>> [",            "process completed with exit code",
    "finished: failure", "finished: unstable", "error: job failed", "exited with code"};

// The provider of a log that names none.
constexpr std::string_view kUnknownProvider = "ci";

struct ProviderRow {
  std::string_view provider;
  std::array<std::string_view, 6> phrases;
};

// GitHub's downloaded logs write "##[group]" and "##[error]" as Azure's do;
// a step named "Run …" (a command or an action) is GitHub's own.
constexpr std::array<ProviderRow, 10> kProviders = {{
    {"github_actions", {"github actions", "::group::", "::error", "gh run view", "##[group]run ", "run actions/"}},
    {"gitlab_ci", {"running with gitlab-runner", "section_start:"}},
    {"jenkins", {"[pipeline]", "finished: failure", "jenkins"}},
    {"azure_pipelines", {"##[section]", "##[error]", "azure pipelines"}},
    {"circleci", {"circleci", "circleci received exit code"}},
    {"buildkite", {"buildkite-agent", "buildkite", "^^^ +++"}},
    {"act", {"act -j", "[build/"}},
    {"teamcity", {"##teamcity["}},
    {"travis_ci", {"travis_fold:", "travis_time:", "travis job"}},
    {"custom_ci", {"[vira-va]", "### step:", ">>> [", "[ci]"}},
}};

constexpr std::array<std::string_view, 8> kCachePhrases = {
    "restore cache", "restoring cache", "saving cache", "save cache", "cache hit", "cache miss",
    "setting up build cache", "store cache"};
constexpr std::array<std::string_view, 8> kArtifactPhrases = {
    "uploading artifact", "uploading artifacts", "download artifact", "downloading artifact", "store_artifacts",
    "artifacts uploaded", "publish artifacts", "publishing artifacts"};
constexpr std::array<std::string_view, 4> kRetryPhrases = {"retrying", "re-running", "job retry", "retry attempt"};
constexpr std::array<std::string_view, 5> kWarningPhrases = {"::warning", "##[warning]", "warning:", "warn ",
                                                            "status='warning'"};
constexpr std::array<std::string_view, 7> kZeroPhrases = {"failures: 0", "failure: 0", "errors: 0", "failed: 0",
                                                         "0 failed",    "0 failures", "0 errors"};
constexpr std::array<std::string_view, 14> kErrorPhrases = {
    "::error",          "##[error]",   "error:",            "failed",         "failure",
    "exception",        "exited with code", "exit code 1",  "finished: failure", "buildproblem",
    "status='error'",   "status='failure'", "errored",      "the command"};
// The runner's own lines in a GitLab job: the executor, the checkout, the
// cache and artifact transfers and the stage banners it writes around the
// job's script. The summary stands for them; the script's output stays.
constexpr std::array<std::string_view, 27> kGitlabRunnerLines = {
    "Preparing the \"",          "Using Docker executor",    "Using docker image",
    "Pulling docker image",      "Using Kubernetes",         "Using Shell",
    "Preparing environment",     "Running on ",              "Getting source from Git repository",
    "Fetching changes",          "Initialized empty Git repository", "Reinitialized existing Git repository",
    "Created fresh repository.", "Skipping Git submodules setup", "Restoring cache",
    "Checking cache for",        "Successfully extracted cache", "Downloading cache",
    "Executing \"step_script\" stage", "Executing \"build_script\" stage", "Running after_script",
    "Running after script...",   "Saving cache",             "Creating cache",
    "Created cache",             "Uploading artifacts",      "Cleaning up project directory and file based variables"};

constexpr std::array<std::string_view, 21> kSkinPrefixes = {
    "::", "##[", "section_start:", "section_end:", "##teamcity[", "travis_fold:", "travis_time:", "[pipeline]",
    "finished:", "process completed with exit code", "error: script returned", "error: job failed",
    "running with gitlab-runner", "runner image:", "preparing workflow directory", "### step:", ">>> [",
    "[ci] step:", "[vira-va]", "circleci", "buildkite-agent"};

template <std::size_t N>
MultiLiteral build_ci(const std::array<std::string_view, N>& words) {
  return *MultiLiteral::build(std::span<const std::string_view>(words), {.ascii_case_insensitive = true});
}

const MultiLiteral& detect_phrases() {
  static const MultiLiteral m = build_ci(kDetectPhrases);
  return m;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && core::utils::ascii_case::equals_ci(text.substr(0, prefix.size()), prefix);
}

std::string_view detect_provider(std::string_view text) {
  struct Table {
    std::vector<std::string_view> words;
    std::vector<std::size_t> rows;
  };
  static const Table table = [] {
    Table t;
    for (std::size_t r = 0; r < kProviders.size(); ++r) {
      for (std::string_view p : kProviders[r].phrases) {
        if (p.empty()) continue;
        t.words.push_back(p);
        t.rows.push_back(r);
      }
    }
    return t;
  }();
  static const MultiLiteral matcher =
      *MultiLiteral::build(std::span<const std::string_view>(table.words), {.ascii_case_insensitive = true});
  std::size_t best = kProviders.size();
  matcher.for_each_match(text, [&](const core::utils::multi_literal::Match& m) {
    best = std::min(best, table.rows[m.literal]);
    return best != 0;
  });
  return best < kProviders.size() ? kProviders[best].provider : kUnknownProvider;
}

// Whether a bare "Run …" line opens a step in a log of `provider`: GitHub's
// (and its local runner's), and a log whose provider nothing names.
bool runs_are_steps(std::string_view provider) {
  return provider == "github_actions" || provider == "act" || provider == kUnknownProvider;
}

// A zero count ("0 failed", "errors: 0") whose "0" is a number of its own.
bool has_zero_phrase(std::string_view t) {
  static const MultiLiteral m = build_ci(kZeroPhrases);
  bool found = false;
  m.for_each_match(t, [&](const core::utils::multi_literal::Match& hit) {
    const std::string_view word = kZeroPhrases[hit.literal];
    const bool digit_before = word.front() == '0' && hit.start > 0 && is_digit(t[hit.start - 1]);
    const bool digit_after = word.back() == '0' && hit.end < t.size() && is_digit(t[hit.end]);
    found = !digit_before && !digit_after;
    return !found;
  });
  return found;
}

struct TestResult {
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
};

std::optional<TestResult> parse_test_results(std::string_view t) {
  const std::size_t at = find_ci(t, "test result:");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = t.substr(at + 12);
  const auto passed = parse_count_before_keyword(rest, "passed");
  if (!passed) return std::nullopt;
  return TestResult{*passed, parse_count_before_keyword(rest, "failed").value_or(0)};
}

std::string error_message(std::string_view t) {
  std::string msg(t);
  for (std::string_view marker : {"::error::", "##[error]", "ERROR:", "Error:"}) {
    core::utils::text::replace_all(msg, marker, "");
  }
  if (const auto value = extract_service_value(msg, "text")) msg = std::string(*value);
  if (const std::size_t colons = msg.find("::"); colons != std::string::npos) msg.erase(0, colons + 2);
  return truncate(itc::compact_spaces(msg));
}

enum class Status { unknown, failed, success, unstable, canceled };

std::string_view status_word(Status s) {
  switch (s) {
    case Status::failed: return "failed";
    case Status::success: return "success";
    case Status::unstable: return "unstable";
    case Status::canceled: return "canceled";
    case Status::unknown: break;
  }
  return "unknown";
}

// The phrase lists a content line is tested against, found in one scan:
// each bit says that some phrase of its list occurs in the line.
enum LineClass : std::uint64_t {
  kCacheClass = 1u << 0,
  kArtifactClass = 1u << 1,
  kRetryClass = 1u << 2,
  kWarningClass = 1u << 3,
  kZeroClass = 1u << 4,
  kErrorClass = 1u << 5,
  kTestResultClass = 1u << 6,
  kAllClasses = (1u << 7) - 1,
};

struct LineScan {
  MultiLiteral matcher;
  std::vector<std::uint64_t> masks;
};

const LineScan& line_scan() {
  static const LineScan scan = [] {
    std::vector<std::string_view> words;
    std::vector<std::uint64_t> bits;
    const auto add = [&](auto const& list, std::uint64_t bit) {
      for (std::string_view w : list) {
        words.push_back(w);
        bits.push_back(bit);
      }
    };
    add(kCachePhrases, kCacheClass);
    add(kArtifactPhrases, kArtifactClass);
    add(kRetryPhrases, kRetryClass);
    add(kWarningPhrases, kWarningClass);
    add(kZeroPhrases, kZeroClass);
    add(kErrorPhrases, kErrorClass);
    add(std::array<std::string_view, 1>{"test result:"}, kTestResultClass);
    MultiLiteral m =
        *MultiLiteral::build(std::span<const std::string_view>(words), {.ascii_case_insensitive = true});
    std::vector<std::uint64_t> masks = m.state_masks(bits);
    return LineScan{std::move(m), std::move(masks)};
  }();
  return scan;
}

std::uint64_t line_classes(std::string_view t) {
  const LineScan& scan = line_scan();
  return scan.matcher.union_of(t, scan.masks, kAllClasses);
}

// The exit code a provider's line gives after `at`: a few words ("code",
// "exit status"), blanks and quotes may come first. Success for 0,
// failure for any other number, nothing when no number follows.
std::optional<Status> exit_code_after(std::string_view t, std::size_t at) {
  const std::size_t stop = std::min(t.size(), at + 24);
  while (at < stop && !is_digit(t[at]) && t[at] != '-') ++at;
  if (at >= stop) return std::nullopt;
  if (t[at] == '-') return at + 1 < t.size() && is_digit(t[at + 1]) ? std::optional(Status::failed) : std::nullopt;
  bool nonzero = false;
  for (; at < t.size() && is_digit(t[at]); ++at) nonzero = nonzero || t[at] != '0';
  return nonzero ? Status::failed : Status::success;
}

int severity(Status s) {
  switch (s) {
    case Status::unknown: return 0;
    case Status::success: return 1;
    case Status::unstable: return 2;
    case Status::canceled: return 3;
    case Status::failed: return 4;
  }
  return 0;
}

bool mentions_cancel(std::string_view t) {
  return find_ci(t, "canceled") != std::string_view::npos || find_ci(t, "cancelled") != std::string_view::npos;
}

// The provider's own verdict that a line (trimmed) gives on a command, a
// step or the whole job: GitLab's failed-job and succeeded-job lines,
// GitHub's and Azure's error annotations, Jenkins' "Finished:" and
// "script returned exit code", TeamCity's build status and problems, and
// the exit-code lines of GitHub, CircleCI, Travis and Buildkite. Words in
// a tool's own output ("failed", "ERROR", "success") are no verdict.
std::optional<Status> provider_verdict(std::string_view t, std::string_view provider) {
  // A provider's phrase in another provider's log is output (a job that
  // prints a Jenkins log); a log naming no provider takes any.
  const auto by = [provider](std::initializer_list<std::string_view> providers) {
    if (provider == kUnknownProvider || provider == "custom_ci") return true;
    return std::find(providers.begin(), providers.end(), provider) != providers.end();
  };
  if (t.size() < 9) return std::nullopt;
  switch (t.front()) {
    case '#':
      if (t.starts_with("##[error]") && by({"github_actions", "azure_pipelines", "act"})) return mentions_cancel(t) ? Status::canceled : Status::failed;
      if (t.starts_with("##teamcity[") && by({"teamcity"})) {
        if (t.starts_with("##teamcity[buildProblem")) return Status::failed;
        if (find_ci(t, "status='failure'") != std::string_view::npos ||
            find_ci(t, "status='error'") != std::string_view::npos) {
          return Status::failed;
        }
        if (t.starts_with("##teamcity[buildStatus") && find_ci(t, "status='success'") != std::string_view::npos) {
          return Status::success;
        }
      }
      return std::nullopt;
    case ':':
      if (t.starts_with("::error") && by({"github_actions", "act"})) return Status::failed;
      return std::nullopt;
    case 'E':
      if (t.starts_with("ERROR: Job failed") && by({"gitlab_ci"})) return mentions_cancel(t) ? Status::canceled : Status::failed;
      if (t.starts_with("ERROR: script returned exit code") && by({"jenkins"})) return exit_code_after(t, 32);
      if (t.starts_with("Error: Process completed with exit code") && by({"github_actions", "act"})) return exit_code_after(t, 39);
      if ((t.starts_with("Exited with code") || t.starts_with("Exited with status")) && by({"circleci", "buildkite"})) return exit_code_after(t, 16);
      return std::nullopt;
    case 'J':
      if (t.starts_with("Job succeeded") && by({"gitlab_ci"})) return Status::success;
      return std::nullopt;
    case 'F': {
      if (!t.starts_with("Finished: ") || !by({"jenkins"})) return std::nullopt;
      const std::string_view word = t.substr(10);
      if (word.starts_with("SUCCESS")) return Status::success;
      if (word.starts_with("FAILURE")) return Status::failed;
      if (word.starts_with("UNSTABLE")) return Status::unstable;
      if (word.starts_with("ABORTED") || word.starts_with("NOT_BUILT")) return Status::canceled;
      return std::nullopt;
    }
    case 'P':
      if (t.starts_with("Process completed with exit code") && by({"github_actions", "act"})) return exit_code_after(t, 32);
      return std::nullopt;
    case 'C':
      if (t.starts_with("CircleCI received exit code") && by({"circleci"})) return exit_code_after(t, 27);
      // The runner's last line of every job: a job that reaches it with no
      // failure verdict above passed (GitHub writes none for a step that
      // did).
      if (t == "Cleaning up orphan processes" && by({"github_actions", "act"})) return Status::success;
      return std::nullopt;
    case 'D':
      if (t.starts_with("Done. Your build exited with") && by({"travis_ci"})) return exit_code_after(t, 28);
      return std::nullopt;
    case 'T':
      if (t.starts_with("The command ") && by({"travis_ci"})) {
        const std::size_t at = t.rfind(" exited with ");
        if (at != std::string_view::npos) return exit_code_after(t, at + 13);
      }
      return std::nullopt;
    default:
      // Buildkite writes its command's exit behind a mark: "🚨 Error: The
      // command exited with status 1".
      if (const std::size_t at = t.find("Error: The command exited with status");
          at != std::string_view::npos && at < 8 && by({"buildkite"})) {
        return exit_code_after(t, at + 37);
      }
      return std::nullopt;
  }
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// go test's own failure lines: a failed test, a failed package.
bool is_go_test_failure(std::string_view t) { return t.starts_with("--- FAIL:") || t.starts_with("FAIL\t"); }

// Whether a line the summary reads counts as an error; `verdict` is the
// provider's verdict on it.
bool counts_as_error(std::string_view t, std::uint64_t classes, std::optional<Status> verdict) {
  if (!((classes & kErrorClass) || verdict == Status::failed || is_go_test_failure(t))) return false;
  return !((classes & kZeroClass) && has_zero_phrase(t));
}

// Whether a line counts as an error, `verdict` being the provider's
// verdict on it; for a line the summary does not read.
bool is_error_record(std::string_view t, std::optional<Status> verdict) {
  static const MultiLiteral errors = build_ci(kErrorPhrases);
  if (!(verdict == Status::failed || is_go_test_failure(t) || errors.contains_any(t))) return false;
  return !has_zero_phrase(t);
}

// A step the provider runs after a failure as well as after success (its
// clean-up, GitLab's after_script and on-failure uploads, Jenkins' post
// actions, GitHub's and Azure's post steps): a job's failure is never its.
bool is_post_step(std::string_view name) {
  for (std::string_view p : {"after_script", "cleanup", "archive_cache", "upload_artifacts", "Post ", "Post-job",
                             "Declarative: Post Actions", "Finalize Job", "Complete job"}) {
    if (name.starts_with(p)) return true;
  }
  return name.ends_with("_on_failure");
}

// A line GitLab's runner writes around the job's script (see
// kGitlabRunnerLines), with the runner's name line and its checkout line.
bool is_gitlab_runner_line(std::string_view t) {
  for (std::string_view p : kGitlabRunnerLines) {
    if (t.starts_with(p)) return true;
  }
  return (t.starts_with("on ") && t.find(", system ID: ") != std::string_view::npos) ||
         (t.starts_with("Checking out ") && t.find(" as detached HEAD") != std::string_view::npos);
}

// CI scaffolding the summary stands for: step headers and ends, the
// providers' own bookkeeping lines. A verdict, an annotation and a
// command a provider echoes are none of it.
bool is_scaffolding(std::string_view t, std::string_view provider) {
  if (provider == "gitlab_ci" && is_gitlab_runner_line(t)) return true;
  if (!is_ci_skin_marker(t)) return false;
  if (t.starts_with("::") || t.starts_with("##[")) {
    return t.starts_with("::group::") || t.starts_with("::endgroup::") || t.starts_with("##[group]") ||
           t.starts_with("##[endgroup]") || t.starts_with("##[section]");
  }
  return !provider_verdict(t, kUnknownProvider) && !starts_with_ci(t, "error:") && !starts_with_ci(t, "process completed");
}

// A provider's command line: "::name::" or "::name …" (a GitHub workflow
// command), "##[name]" (a logging command); not any line that opens with
// "::" or "##[" (a batch comment, stray bytes).
bool is_command_record(std::string_view t) {
  const bool colons = t.starts_with("::");
  std::size_t i = colons ? 2 : 3;
  const std::size_t start = i;
  while (i < t.size() && (is_ascii_letter(t[i]) || t[i] == '-')) ++i;
  if (i == start || i >= t.size()) return false;
  return colons ? t[i] == ' ' || t.substr(i).starts_with("::") : t[i] == ']';
}

// A record that only a CI provider writes: a step header or end, or
// scaffolding (not a diff's "--- ", a shell's "Run ").
bool is_ci_record(std::string_view t) {
  if (t.starts_with("--- ") || t.starts_with("+++ ") || t.starts_with("Run ")) return false;
  if (t.starts_with("::") || t.starts_with("##[")) return is_command_record(t);
  return is_step_end(t) || is_ci_skin_marker(t) || parse_step_name(t).has_value();
}

// After "--- " or "+++ ": a go test result ("--- FAIL: TestX (0.00s)") or
// a diff's file header ("a/…", "b/…", "/dev/null", a path, a tab and a
// time), which open no step.
bool is_test_result_or_diff_file(std::string_view rest) {
  for (std::string_view p : {"FAIL:", "PASS:", "SKIP:", "BENCH:", "a/", "b/", "/dev/null"}) {
    if (rest.starts_with(p)) return true;
  }
  return rest.find('\t') != std::string_view::npos;
}

// The bytes a CI timestamp prefix takes at the start of `piece`: four digits,
// "-", and a "T" at most 20 bytes before the first "Z", which a space follows.
std::size_t timestamp_prefix(std::string_view piece) {
  if (piece.size() <= 4 || !is_digit(piece[0]) || !is_digit(piece[1]) || !is_digit(piece[2]) ||
      !is_digit(piece[3]) || piece[4] != '-') {
    return 0;
  }
  const std::size_t z = piece.find('Z');
  if (z == std::string_view::npos || z + 1 >= piece.size() || piece[z + 1] != ' ') return 0;
  const std::size_t from = z > 20 ? z - 20 : 0;
  if (piece.substr(from, z - from).find('T') == std::string_view::npos) return 0;
  return z + 2;
}

constexpr std::string_view kPipelinePrefix = "[Pipeline] ";

// The words a provider's verdict on a job opens with (`provider_verdict`
// reads the line whole).
constexpr std::array<std::string_view, 16> kVerdictLeads = {
    "##[error]",           "##teamcity[build",   "::error",          "ERROR: Job failed",
    "ERROR: script returned exit code", "Error: Process completed with exit code", "Exited with code",
    "Exited with status",  "Job succeeded",      "Finished: ",       "Process completed with exit code",
    "CircleCI received exit code", "Done. Your build exited with", "The command ",
    "Error: The command exited with status", "Cleaning up orphan processes"};

// Whether a line of `text` is the provider's own verdict on the job. A
// job's status comes from nothing else: a piece of a job without it (cut
// before the verdict, or a command's output in a step) states none.
bool holds_verdict(std::string_view text) {
  static const MultiLiteral leads =
      *MultiLiteral::build(std::span<const std::string_view>(kVerdictLeads), {});
  std::optional<std::string_view> provider;
  bool found = false;
  std::size_t checked_to = 0;
  leads.for_each_match(text, [&](const core::utils::multi_literal::Match& hit) {
    if (hit.start < checked_to) return true;
    const std::size_t nl = text.rfind('\n', hit.start);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::size_t end = std::min(text.find('\n', hit.start), text.size());
    checked_to = end;
    std::string_view line = text.substr(start, end - start);
    std::string plain;
    if (line.find('\x1b') != std::string_view::npos) {
      plain = core::utils::strip_ansi(line);
      line = plain;
    }
    if (!provider) provider = detect_provider(text);
    found = provider_verdict(unicode::trim(line), *provider).has_value();
    return !found;
  });
  return found;
}

std::optional<std::string> strip_line_prefixes(std::string_view text, bool pipeline, std::size_t from = 0);
std::size_t first_prefixed_line(std::string_view text);

}  // namespace

// ---- detect / compress / decompress ----

std::span<const std::string_view> CiLogPlugin::trigger_literals() const { return kDetectPhrases; }

pd::DetectResult CiLogPlugin::detect(const core::text_slicer::Slice& slice) const {
  // A job's summary is written only from the whole job: a piece of it (cut
  // at a blank line, say) cannot tell whether a later piece fails the job.
  if (slice.partial) return {};
  // A bounded head: the first 40 lines or 4 KiB.
  std::string_view head = slice.content.substr(0, 4096);
  std::size_t pos = 0;
  for (int n = 0; n < 40 && pos < head.size(); ++n) {
    const std::size_t nl = head.find('\n', pos);
    pos = nl == std::string_view::npos ? head.size() : nl + 1;
  }
  head = head.substr(0, pos);
  if (!detect_phrases().contains_any(head)) return {};
  if (!itc::any_line(head, is_ci_record)) return {};
  if (!holds_verdict(slice.content)) return {};
  return {true, 0.94f};
}

pd::PluginResult CiLogPlugin::compress(const pd::CompressContext& ctx) const {
  const std::string_view slice = ctx.slice.content;
  const std::string plain = core::utils::strip_ansi(slice);
  std::string out = itc::keep_error_signal(slice, compact_ci_log(plain));
  out = core::utils::roi::prefer_non_expanding(slice, std::move(out));
  core::utils::text::end_like(slice, out);
  const bool summary = out != slice;
  pd::PluginResult result = itc::single_text_result(std::move(out), name());
  if (result) result->lossy = summary;
  return result;
}

bool CiLogPlugin::owns_line(std::string_view line) const {
  const std::string_view t = unicode::trim(line);
  if (t.empty()) return false;
  return is_step_end(t) || parse_step_name(t).has_value() || parse_step_name(t, "buildkite").has_value() ||
         is_scaffolding(t, "gitlab_ci");
}

bool CiLogPlugin::writes_line(std::string_view line) const {
  return line.starts_with("CI|SUMMARY|") || line.starts_with("CI|STEP|") || line.starts_with("!CI|ERROR|");
}

std::optional<std::string> CiLogPlugin::unwrap(std::string_view text) const {
  // Every prefix needs "Z " (a timestamp) or "[Pipeline] ": the first line
  // that has one is found from those literals, and a text where no line
  // has one is passed over without a line walk.
  const std::size_t first = first_prefixed_line(text);
  if (first == std::string_view::npos) return std::nullopt;
  // Only a CI log loses its line prefixes: the same timestamps lead the lines
  // of database, system and application logs, whose plugins read them.
  static const MultiLiteral gate = [] {
    std::vector<std::string_view> words(kDetectPhrases.begin(), kDetectPhrases.end());
    words.push_back("##[");  // GitHub's downloaded logs: "##[group]", "##[endgroup]"
    return *MultiLiteral::build(std::span<const std::string_view>(words), {.ascii_case_insensitive = true});
  }();
  if (!gate.contains_any(text)) return std::nullopt;
  return strip_line_prefixes(text, true, first);
}

namespace {

// The bytes a line's CI prefix takes: its timestamp and, with `pipeline`,
// the "[Pipeline] " after it.
std::size_t prefix_cut(std::string_view piece, bool pipeline) {
  std::size_t cut = timestamp_prefix(piece);
  if (pipeline && piece.size() - cut >= kPipelinePrefix.size() && piece.substr(cut).starts_with(kPipelinePrefix)) {
    cut += kPipelinePrefix.size();
  }
  return cut;
}

// Where the first line with a prefix (`prefix_cut` with "[Pipeline] ")
// starts, or npos. Such a line holds "Z " (its timestamp's) or opens with
// "[Pipeline] ": only the lines holding one of them are read.
std::size_t first_prefixed_line(std::string_view text) {
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t z = text.find("Z ");
  std::size_t pipe = text.find(kPipelinePrefix);
  while (z != npos || pipe != npos) {
    const std::size_t at = std::min(z, pipe);
    const std::size_t start = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == npos ? text.size() : nl;
    if (prefix_cut(text.substr(start, end - start), true) > 0) return start;
    if (nl == npos) break;
    if (z != npos && z < nl) z = text.find("Z ", nl + 1);
    if (pipe != npos && pipe < nl) pipe = text.find(kPipelinePrefix, nl + 1);
  }
  return npos;
}

// `text` with each line's CI timestamp taken off and, with `pipeline`, the
// "[Pipeline] " after it; absent when no line had one. `from` starts a line
// that no line before has a prefix.
std::optional<std::string> strip_line_prefixes(std::string_view text, bool pipeline, std::size_t from) {
  std::optional<std::string> out;
  std::size_t start = from;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view piece = text.substr(start, end - start);
    const std::size_t cut = prefix_cut(piece, pipeline);
    if (cut > 0 && !out) {
      out.emplace();
      out->reserve(text.size());
      out->append(text.substr(0, start));
    }
    if (out) {
      out->append(piece.substr(cut));
      if (nl != std::string_view::npos) out->push_back('\n');
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> CiLogPlugin::peel_document(std::string_view input) const {
  // A downloaded log has a time before every line: off first, or no line
  // would read as a step header or scaffolding. ("[Pipeline] " stays: it
  // marks Jenkins' scaffolding.)
  const std::optional<std::string> unwrapped =
      input.find("Z ") == std::string_view::npos ? std::nullopt : strip_line_prefixes(input, false);
  const std::string_view text = unwrapped ? std::string_view(*unwrapped) : input;
  const std::string_view provider = detect_provider(text);
  std::vector<std::string_view> envelope;
  std::vector<std::string_view> body;
  // A failed job may say so in the body ("Error: Process completed with
  // exit code 2."): the envelope's summary must not read as a success then.
  bool body_fails = false;
  // Where the body holds an error line, the summary counts the whole job:
  // the envelope alone would show its failing step with no error.
  bool body_errors = false;
  // A CI summary needs a CI log's own records: a JSON log or any other
  // text the content analyzer took for one is no job.
  bool has_record = false;
  // A step header met after some of the body.
  bool step_after_body = false;
  bool in_settings = false;
  bool first = true;
  // Body lines keep a "\r" before their break: the body is output, passed on
  // as written.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view raw = text.substr(start, end - start);
    const std::string_view line = raw.ends_with('\r') ? raw.substr(0, raw.size() - 1) : raw;
    const std::string_view t = unicode::trim(line);
    if (!has_record && is_ci_record(t)) has_record = true;
    const bool header = !first && parse_step_name(t, provider).has_value();
    // A GitHub step's settings ("with:", "env:" and their indented values,
    // "shell: …") and the runner's own lines are scaffolding too.
    const bool setting = t == "with:" || t == "env:" || t.starts_with("shell: ");
    in_settings = setting ? t != "shell: " : in_settings && line.starts_with("  ") && !header;
    if (first || header || setting || in_settings || is_step_end(t) || is_ci_skin_marker(t) ||
        is_scaffolding(t, provider)) {
      envelope.push_back(line);
      if (header && !body.empty()) step_after_body = true;
    } else {
      // The body is read as one text: the output of two steps in it would
      // reach one plugin, whose summary would read past its own step.
      if (step_after_body) return std::nullopt;
      body.push_back(raw);
      if (!body_errors) {
        const std::optional<Status> verdict = provider_verdict(t, provider);
        if (verdict == Status::failed) body_fails = true;
        body_errors = is_error_record(t, verdict);
      }
    }
    first = false;
    start = end + 1;
  }
  if (body.empty() || !has_record) return std::nullopt;
  const auto join = [](const std::vector<std::string_view>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out.push_back('\n');
      out.append(lines[i]);
    }
    return out;
  };
  // The body comes back as written: the summary does not repeat its lines.
  std::string summary;
  if (body_errors) {
    const bool escaped = text.find('\x1b') != std::string_view::npos;
    const std::string stripped = escaped ? core::utils::strip_ansi(text) : std::string();
    summary = compact_ci_job(escaped ? std::string_view(stripped) : text, false, Repeat::scaffolding_reports);
  } else {
    summary = compact_ci_job(join(envelope), body_fails, Repeat::failure_reports);
  }
  // The body is the text's last part: it ends with a break where the text did.
  std::string body_text = join(body);
  if (input.ends_with('\n')) body_text.push_back('\n');
  return std::pair{std::move(summary), std::move(body_text)};
}

// ---- compaction ----

std::string compact_ci_log(std::string_view text) { return compact_ci_job(text, false, Repeat::output); }

std::string compact_ci_job(std::string_view text, bool failed_elsewhere, Repeat repeat) {
  const std::string_view provider = detect_provider(text);
  std::vector<CiStep> steps;
  // Step look-up by name: a log may name thousands of steps.
  std::unordered_map<std::string, std::size_t> step_index;
  const auto step_named = [&](std::string_view name) {
    const auto [it, added] = step_index.try_emplace(std::string(name), steps.size());
    if (added) steps.push_back(CiStep{.name = std::string(name)});
    return it->second;
  };
  // GitHub (and Azure) close a step's group after its command and settings:
  // the step's output follows the group's end. Another provider's end
  // closes the step.
  const bool output_after_group = provider == "github_actions" || provider == "azure_pipelines" ||
                                  provider == "act" || provider == kUnknownProvider;
  std::size_t current = 0;
  bool in_step = false;
  Status status = Status::unknown;
  // Set by the provider's failure verdict.
  bool job_failed = false;
  std::uint64_t errors = 0, warn = 0, art = 0, cache = 0, retry = 0;
  // The first error line of the job, of each step, and the first failure
  // verdict: the error shown is the failed step's.
  struct ErrorLine {
    std::string text;
    const char* at = nullptr;
  };
  std::optional<ErrorLine> first_error, first_verdict;
  std::vector<std::optional<ErrorLine>> step_error;
  const auto note_error = [&](std::size_t step_at, std::string_view t, std::string text) {
    if (step_error.size() <= step_at) step_error.resize(step_at + 1);
    if (!step_error[step_at]) step_error[step_at] = ErrorLine{text, t.data()};
    if (!first_error) first_error = ErrorLine{std::move(text), t.data()};
  };
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t job_step = kNone;
  // The step that ran last before a failure verdict of the job's own (one
  // outside every step), and whether a step failed by a verdict in it.
  std::size_t last_run = kNone;
  std::size_t failed_after = kNone;
  bool job_failure_seen = false;
  // Output of the job's own since the last step header.
  bool job_output = false;
  bool step_verdict = false;
  // The lines the summary is followed by, as written: with `Repeat::output`
  // every line but the provider's scaffolding, else the failure reports.
  std::vector<std::string_view> kept;
  bool anchor_seen = false;

  itc::for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty()) {
      if (repeat == Repeat::output && anchor_seen) kept.push_back(line);
      return;
    }
    // The first line stands at the summary's head.
    const bool anchor = !anchor_seen;
    anchor_seen = true;
    // A closing line first: "##[section]Finishing:" would otherwise read as
    // a header and count each task twice.
    if (is_step_end(t)) {
      const bool group_end = t == "::endgroup::" || t.starts_with("##[endgroup]");
      if (!(group_end && output_after_group)) in_step = false;
      return;
    }
    if (auto name = parse_step_name(t, provider)) {
      current = step_named(*name);
      in_step = true;
      if (current != job_step && !is_post_step(steps[current].name)) last_run = current;
      job_output = false;
      return;
    }
    if (!in_step) current = job_step = step_named("job");
    CiStep& step = steps[current];
    ++step.lines;
    const std::uint64_t classes = line_classes(t);
    const std::optional<Status> verdict = provider_verdict(t, provider);
    const bool scaffolding = is_scaffolding(t, provider);
    if (current == job_step && !anchor && !scaffolding && !verdict) job_output = true;
    if (repeat == Repeat::output) {
      if (!anchor && !scaffolding) kept.push_back(line);
    } else {
      // A line the summary never repeats is not looked at for a report. A
      // verdict line is one in any words ("Finished: FAILURE").
      const bool reportable = repeat != Repeat::scaffolding_reports || is_ci_skin_marker(t);
      if (reportable && (verdict == Status::failed || itc::is_failure_report(t))) kept.push_back(t);
    }
    if (verdict) {
      if (*verdict == Status::failed) {
        job_failed = true;
        if (!first_verdict) first_verdict = ErrorLine{error_message(t), t.data()};
        if (current == job_step) {
          // After the steps with no output of the job's own (GitLab's and
          // Jenkins' closing verdicts), the step run last failed; after
          // commands run outside any step (Travis' script), the job did.
          if (!job_failure_seen) failed_after = job_output ? kNone : last_run;
          job_failure_seen = true;
        } else {
          step.failed = true;
          step_verdict = true;
        }
      }
      // The gravest verdict stands: no later success undoes a failure, a
      // cancellation or an unstable build.
      if (severity(*verdict) > severity(status)) status = *verdict;
    }
    if (const auto result = (classes & kTestResultClass) ? parse_test_results(t) : std::nullopt) {
      step.tests_passed = result->passed;
      step.tests_failed = result->failed;
      if (result->failed > 0) {
        ++errors;
        note_error(current, t,
                   fmt::format("s={} msg=test failed: passed={} failed={}", step.name, result->passed, result->failed));
      }
      return;
    }
    if (classes & kCacheClass) ++cache;
    if (classes & kArtifactClass) ++art;
    if (classes & kRetryClass) ++retry;
    if (classes & kWarningClass) {
      ++warn;
      ++step.warnings;
    }
    if (counts_as_error(t, classes, verdict)) {
      ++errors;
      ++step.errors;
      note_error(current, t, fmt::format("s={} msg={}", step.name, error_message(t)));
    }
  });
  // A failure the job reports after its steps (GitLab's "ERROR: Job
  // failed", Jenkins' "Finished: FAILURE") is the failure of the step it
  // ran last, a clean-up step aside, unless a step failed by its own
  // verdict; with no step at all, it is the job's.
  std::size_t failed_step = kNone;
  if (job_failed && !step_verdict) {
    failed_step = failed_after != kNone ? failed_after : job_step;
    if (failed_step != kNone) steps[failed_step].failed = true;
  }
  for (std::size_t i = 0; i < steps.size() && failed_step == kNone; ++i) {
    if (steps[i].failed) failed_step = i;
  }
  // The error shown: the failed step's first error line, else the verdict
  // that failed it, else the job's first error line.
  std::optional<ErrorLine> shown = first_error;
  if (failed_step != kNone) {
    if (failed_step < step_error.size() && step_error[failed_step]) {
      shown = step_error[failed_step];
    } else if (first_verdict) {
      shown = ErrorLine{fmt::format("s={} msg={}", steps[failed_step].name, first_verdict->text), first_verdict->at};
    }
  }
  // Where the provider gives no verdict, nothing failed (GitHub writes
  // none for a step that passed).
  if (status == Status::unknown) status = failed_elsewhere ? Status::failed : Status::success;
  if (failed_elsewhere && status == Status::success) status = Status::failed;

  itc::SummaryLines lines;
  itc::push_anchor(lines, text);
  lines.push_back(fmt::format("CI|SUMMARY|provider={} status={} steps={} errors={} warn={} art={} cache={} retry={}",
                              provider, status_word(status), steps.size(), errors, warn, art, cache, retry));
  // Every step is named, in the order the job ran them: the summary stands
  // for their markers.
  for (const CiStep& s : steps) {
    std::string row = fmt::format("CI|STEP|n={} st={} l={} e={} w={}", s.name, s.failed ? "failed" : "ok", s.lines,
                                  s.errors, s.warnings);
    if (s.tests_passed > 0 || s.tests_failed > 0) row += fmt::format(" t={} f={}", s.tests_passed, s.tests_failed);
    lines.push_back(std::move(row));
  }
  if (shown) lines.push_back("!CI|ERROR|" + shown->text);
  for (const std::string_view k : kept) {
    if (repeat != Repeat::output && shown && k.data() == shown->at) continue;
    lines.emplace_back(k);
  }
  return itc::fallback_if_anchor_only(std::move(lines), text);
}

std::optional<std::string> parse_step_name(std::string_view line) { return parse_step_name(line, kUnknownProvider); }

std::optional<std::string> parse_step_name(std::string_view t, std::string_view provider) {
  t = unicode::trim(t);
  if (t.starts_with("::group::") || t.starts_with("##[group]")) return clean_step_name(t.substr(9));
  if (t.starts_with("##[section]Starting:")) return clean_step_name(t.substr(20));
  if (t.starts_with("##[section]")) return clean_step_name(t.substr(11));
  // Buildkite's own markers; elsewhere such a line is output: a .NET trace's
  // "--- End of inner exception stack trace ---", a report's rule.
  if (provider == "buildkite" && (t.starts_with("--- ") || t.starts_with("+++ ")) && !t.ends_with(" ---") &&
      !is_test_result_or_diff_file(t.substr(4))) {
    return clean_step_name(t.substr(4));
  }
  if (t.starts_with("[Pipeline] { (")) {
    std::string_view rest = t.substr(14);
    while (rest.ends_with(')')) rest.remove_suffix(1);
    return clean_step_name(rest);
  }
  if (t.starts_with("section_start:")) {
    // GitLab hides the marker behind "\r" and an escape, then shows a
    // heading: the section's own name is the marker's, "…:name[options]".
    const std::string_view marker = t.substr(0, t.find_first_of("\r\x1b"));
    const std::size_t bracket = marker.find(']');
    if (bracket != std::string_view::npos) {
      const std::string_view after = unicode::trim(marker.substr(bracket + 1));
      if (!after.empty()) return clean_step_name(after);
    }
    const std::size_t c1 = marker.find(':');
    const std::size_t c2 = marker.find(':', c1 + 1);
    if (c2 != std::string_view::npos) {
      std::string_view third = marker.substr(c2 + 1);
      third = third.substr(0, third.find(':'));
      return clean_step_name(third.substr(0, third.find('[')));
    }
  }
  if (t.starts_with("##teamcity[blockOpened")) {
    if (const auto v = extract_service_value(t, "name")) return clean_step_name(*v);
  }
  if (t.starts_with("##teamcity[compilationStarted")) {
    const auto v = extract_service_value(t, "compiler");
    return v ? clean_step_name(fmt::format("compile {}", *v)) : std::string("compile");
  }
  if (t.starts_with("travis_fold:start:")) return clean_step_name(t.substr(18));
  for (std::string_view marker : {"### Step:", "[ci] step:", "[VIRA-VA] STEP "}) {
    if (const std::size_t at = t.find(marker); at != std::string_view::npos) {
      return clean_step_name(t.substr(at + marker.size()));
    }
  }
  if (t.starts_with(">>> [")) {
    const std::string_view rest = t.substr(5);
    if (const std::size_t close = rest.find(']'); close != std::string_view::npos) {
      return clean_step_name(rest.substr(0, close));
    }
  }
  // A step GitHub shows as "Run …": not in another provider's log, whose
  // output may say "Run tests".
  if (t.starts_with("Run ") && t.size() <= 119 && runs_are_steps(provider)) {
    std::string_view rest = t;
    while (rest.starts_with("Run ")) rest.remove_prefix(4);
    return clean_step_name(rest);
  }
  return std::nullopt;
}

std::string clean_step_name(std::string_view name) {
  const std::string spaced = itc::compact_spaces(name);
  std::string_view v = spaced;
  constexpr std::string_view kEdge = "\"'():[]";
  while (!v.empty() && kEdge.find(v.front()) != std::string_view::npos) v.remove_prefix(1);
  while (!v.empty() && kEdge.find(v.back()) != std::string_view::npos) v.remove_suffix(1);
  if (v.empty()) return "step";
  return truncate(v);
}

bool is_step_end(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  if (t.empty()) return false;
  // Every closing record opens with one of five bytes.
  switch (t.front()) {
    case ':': return t == "::endgroup::";
    case '[': return t == "[Pipeline] }";
    case 's': return t.starts_with("section_end:");
    case 't': return t.starts_with("travis_fold:end:");
    case '#':
      for (std::string_view p : {"##[endgroup]", "##teamcity[blockClosed", "##teamcity[compilationFinished",
                                 "##[section]Finishing:"}) {
        if (t.starts_with(p)) return true;
      }
      return false;
    default: return false;
  }
}

std::size_t push_step(std::vector<CiStep>& steps, std::string_view name) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].name == name) return i;
  }
  steps.push_back(CiStep{.name = std::string(name)});
  return steps.size() - 1;
}

std::optional<std::string_view> extract_service_value(std::string_view line, std::string_view key) {
  std::string needle(key);
  needle += "='";
  const std::size_t at = line.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + needle.size();
  const std::size_t close = line.find('\'', from);
  if (close == std::string_view::npos) return std::nullopt;
  return line.substr(from, close - from);
}

std::optional<std::uint64_t> parse_count_before_keyword(std::string_view text, std::string_view keyword) {
  // One pass: remember the last digit run that fits 64 bits, and answer at
  // the first occurrence of the keyword that has one before it.
  std::optional<std::uint64_t> last;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_digit(text[i])) {
      std::uint64_t value = 0;
      bool fits = true;
      for (; i < text.size() && is_digit(text[i]); ++i) {
        const std::uint64_t d = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) fits = false;
        if (fits) value = value * 10 + d;
      }
      if (fits) last = value;
      continue;
    }
    if (starts_with_ci(text.substr(i), keyword)) {
      if (last) return last;
      i += keyword.size();
      continue;
    }
    ++i;
  }
  return std::nullopt;
}

std::string truncate(std::string_view text) {
  std::size_t chars = 0;
  std::size_t cut = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == 61) cut = i;
    ++chars;
  }
  if (chars <= 64) return std::string(text);
  return std::string(text.substr(0, cut)) + "...";
}

bool is_ci_skin_marker(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  if (t.size() < 2) return false;
  // The prefixes are lower case: the first byte settles most of them.
  const char first = core::utils::text::ascii_lower(t.front());
  for (std::string_view p : kSkinPrefixes) {
    if (p.front() == first && starts_with_ci(t, p)) return true;
  }
  return false;
}

}  // namespace plovarine::plugins::ci_log_plugin
