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
constexpr std::array<std::string_view, 9> kFailedStatus = {
    "process completed with exit code 1", "error: job failed", "finished: failure", "failed", "exited with code 1",
    "exit status 1", "travis job failed", "buildstatus status='failure'", "status='failure'"};
// The success phrases other than the bare word "success", which also occurs
// in "successfully" and so says nothing about the job once it has failed.
constexpr std::array<std::string_view, 6> kSuccessStatus = {
    "process completed with exit code 0", "finished: success", "job succeeded", "travis job succeeded",
    "buildstatus status='success'", "status='success'"};
constexpr std::array<std::string_view, 4> kJobFailurePhrases = {"##[error]", "error: job failed", "finished: failure",
                                                                "finished: unstable"};
constexpr std::array<std::string_view, 3> kExitCodePhrases = {"exit code", "exited with code", "exit status"};
constexpr std::array<std::string_view, 2> kUnstableStatus = {"finished: unstable", "unstable"};
constexpr std::array<std::string_view, 2> kCanceledStatus = {"canceled", "cancelled"};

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
  kFailedClass = 1u << 6,
  kSuccessClass = 1u << 7,
  kSuccessWordClass = 1u << 8,
  kUnstableClass = 1u << 9,
  kCanceledClass = 1u << 10,
  kJobMarkClass = 1u << 11,
  kExitCodeClass = 1u << 12,
  kTestResultClass = 1u << 13,
  kAllClasses = (1u << 14) - 1,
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
    add(kFailedStatus, kFailedClass);
    add(kSuccessStatus, kSuccessClass);
    add(std::array<std::string_view, 1>{"success"}, kSuccessWordClass);
    add(kUnstableStatus, kUnstableClass);
    add(kCanceledStatus, kCanceledClass);
    add(kJobFailurePhrases, kJobMarkClass);
    add(kExitCodePhrases, kExitCodeClass);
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

std::optional<Status> line_status(std::uint64_t classes, bool errors_seen) {
  if (classes & kFailedClass) return Status::failed;
  if ((classes & kSuccessClass) || (!errors_seen && (classes & kSuccessWordClass))) return Status::success;
  if (classes & kUnstableClass) return Status::unstable;
  if (classes & kCanceledClass) return Status::canceled;
  return std::nullopt;
}

// A number right after `at` (blanks allowed before it) that is not zero.
bool nonzero_number_at(std::string_view t, std::size_t at) {
  while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) ++at;
  if (at < t.size() && t[at] == '-') return at + 1 < t.size() && is_digit(t[at + 1]);
  for (; at < t.size() && is_digit(t[at]); ++at) {
    if (t[at] != '0') return true;
  }
  return false;
}

// `phrase` (lower case) somewhere in `t`, ASCII case ignored, followed by a
// number other than zero.
bool phrase_with_nonzero_code(std::string_view t, std::string_view phrase) {
  for (std::size_t at = find_ci(t, phrase); at != std::string_view::npos;) {
    if (nonzero_number_at(t, at + phrase.size())) return true;
    const std::size_t next = find_ci(t.substr(at + 1), phrase);
    at = next == std::string_view::npos ? next : at + 1 + next;
  }
  return false;
}

// How a line that ends a job badly says so: a provider's error annotation,
// its failed-job line, or a command's non-zero exit code. Such a line marks
// the job failed whatever success a later line reports.
std::optional<Status> job_failure(std::string_view t) {
  static const MultiLiteral marks = build_ci(kJobFailurePhrases);
  static const MultiLiteral codes = build_ci(kExitCodePhrases);
  std::optional<Status> found;
  marks.for_each_match(t, [&](const core::utils::multi_literal::Match& m) {
    found = kJobFailurePhrases[m.literal] == "finished: unstable" ? Status::unstable : Status::failed;
    return *found == Status::unstable;  // a failure outranks an unstable build
  });
  if (found == Status::failed || !codes.contains_any(t)) return found;
  for (std::string_view phrase : kExitCodePhrases) {
    if (phrase_with_nonzero_code(t, phrase)) return Status::failed;
  }
  return found;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A line that ends the job badly (see job_failure), read only where one of
// its phrases occurs.
std::optional<Status> job_failure(std::string_view t, std::uint64_t classes) {
  if (!(classes & (kJobMarkClass | kExitCodeClass))) return std::nullopt;
  return job_failure(t);
}

// go test's own failure lines: a failed test, a failed package.
bool is_go_test_failure(std::string_view t) { return t.starts_with("--- FAIL:") || t.starts_with("FAIL\t"); }

// Whether a line the summary reads counts as an error; `ends_badly` is
// job_failure's answer for it.
bool counts_as_error(std::string_view t, std::uint64_t classes, std::optional<Status> ends_badly) {
  if (!((classes & kErrorClass) || ends_badly == Status::failed || is_go_test_failure(t))) return false;
  return !((classes & kZeroClass) && has_zero_phrase(t));
}

// Whether a line counts as an error, `ends_badly` being job_failure's
// answer for it; for a line the summary does not read.
bool is_error_record(std::string_view t, std::optional<Status> ends_badly) {
  static const MultiLiteral errors = build_ci(kErrorPhrases);
  if (!(ends_badly == Status::failed || is_go_test_failure(t) || errors.contains_any(t))) return false;
  return !has_zero_phrase(t);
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
  return {true, 0.94f};
}

pd::PluginResult CiLogPlugin::compress(const pd::CompressContext& ctx) const {
  const std::string_view slice = ctx.slice.content;
  const std::string plain = core::utils::strip_ansi(slice);
  std::string out = itc::keep_error_signal(slice, compact_ci_log(plain));
  out = core::utils::roi::prefer_non_expanding(slice, std::move(out));
  core::utils::text::end_like(slice, out);
  return itc::single_text_result(std::move(out), name());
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
    if (first || is_step_end(t) || parse_step_name(t, provider) || is_ci_skin_marker(t)) {
      envelope.push_back(line);
    } else {
      body.push_back(raw);
      if (!body_errors) {
        const std::optional<Status> ends_badly = job_failure(t);
        if (ends_badly) body_fails = true;
        body_errors = is_error_record(t, ends_badly);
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
  return std::pair{std::move(summary), join(body)};
}

// ---- compaction ----

std::string compact_ci_log(std::string_view text) { return compact_ci_job(text, false, Repeat::failed_steps); }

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
  std::size_t current = 0;
  bool in_step = false;
  Status status = Status::unknown;
  // Set by a line that ends the job badly: no later success undoes it.
  bool job_failed = false;
  std::uint64_t errors = 0, warn = 0, art = 0, cache = 0, retry = 0;
  std::optional<std::string> first_error;
  const char* first_error_line = nullptr;
  // The content lines, each with its segment (a run of lines between two
  // step headers or ends) and whether it is a failure report.
  struct ContentLine {
    std::string_view line;
    std::size_t segment;
    bool report;
  };
  std::vector<ContentLine> content;
  // A segment's step, whether a line of it counted an error, and for the
  // shared "job" step the step run last before it.
  struct Segment {
    std::size_t step;
    bool failing;
    std::size_t after;
  };
  std::vector<Segment> segments;
  bool segment_open = false;
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t job_step = kNone;
  std::size_t last_named = kNone;

  itc::for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty()) return;
    // A closing line first: "##[section]Finishing:" would otherwise read as
    // a header and count each task twice.
    if (is_step_end(t)) {
      in_step = false;
      segment_open = false;
      return;
    }
    if (auto name = parse_step_name(t, provider)) {
      current = step_named(*name);
      last_named = current;
      in_step = true;
      segment_open = false;
      return;
    }
    if (!in_step) current = job_step = step_named("job");
    if (!segment_open) {
      segments.push_back({current, false, current == job_step ? last_named : kNone});
      segment_open = true;
    }
    CiStep& step = steps[current];
    ++step.lines;
    const std::uint64_t classes = line_classes(t);
    const std::optional<Status> ends_badly = job_failure(t, classes);
    // A line the summary never repeats is not looked at for a report. A
    // line that fails the job is one in any words ("Finished: FAILURE").
    const bool reportable = repeat != Repeat::scaffolding_reports || is_ci_skin_marker(t);
    content.push_back(
        {line, segments.size() - 1, reportable && (ends_badly == Status::failed || itc::is_failure_report(t))});
    if (const auto result = (classes & kTestResultClass) ? parse_test_results(t) : std::nullopt) {
      step.tests_passed = result->passed;
      step.tests_failed = result->failed;
      if (result->failed > 0) {
        step.failed = true;
        segments.back().failing = true;
        ++errors;
        if (!first_error) {
          first_error = fmt::format("s={} msg=test failed: passed={} failed={}", step.name, result->passed,
                                    result->failed);
          first_error_line = t.data();
        }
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
    if (counts_as_error(t, classes, ends_badly)) {
      ++errors;
      ++step.errors;
      step.failed = true;
      segments.back().failing = true;
      if (!first_error) {
        first_error = fmt::format("s={} msg={}", step.name, error_message(t));
        first_error_line = t.data();
      }
    }
    if (const auto s = line_status(classes, errors > 0); s && !(job_failed && *s == Status::success)) {
      status = *s;
      if (*s == Status::failed) step.failed = true;
    }
    if (ends_badly) {
      job_failed = true;
      status = *ends_badly;
      if (*ends_badly == Status::failed) step.failed = true;
    }
  });
  if (status == Status::unknown) status = errors > 0 ? Status::failed : Status::success;
  if (failed_elsewhere && status == Status::success) status = Status::failed;

  itc::SummaryLines lines;
  itc::push_anchor(lines, text);
  lines.push_back(fmt::format("CI|SUMMARY|provider={} status={} steps={} errors={} warn={} art={} cache={} retry={}",
                              provider, status_word(status), steps.size(), errors, warn, art, cache, retry));
  // Failed steps take places first (a job stops at its failing step, after
  // any number of steps with warnings), then the other steps: a step the job
  // ran is named even where another failed, so no step reads as absent. The
  // lines keep step-list order.
  std::vector<bool> listed(steps.size(), false);
  std::size_t taken = 0;
  const auto take = [&](auto&& pred) {
    for (std::size_t i = 0; i < steps.size() && taken < 6; ++i) {
      if (!listed[i] && pred(steps[i])) {
        listed[i] = true;
        ++taken;
      }
    }
  };
  take([](const CiStep& s) { return s.failed; });
  take([](const CiStep& s) { return s.errors > 0 || s.warnings > 0; });
  take([](const CiStep&) { return true; });
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (!listed[i]) continue;
    const CiStep& s = steps[i];
    std::string row = fmt::format("CI|STEP|n={} st={} l={} e={} w={}", s.name, s.failed ? "failed" : "ok", s.lines,
                                  s.errors, s.warnings);
    if (s.tests_passed > 0 || s.tests_failed > 0) row += fmt::format(" t={} f={}", s.tests_passed, s.tests_failed);
    lines.push_back(std::move(row));
  }
  if (first_error) lines.push_back("!CI|ERROR|" + *first_error);
  // A failed job keeps the lines of each failed step as written: the
  // reason is in them. The shared "job" step keeps only its runs that
  // failed; where a failure there (a failed-job line after the last step
  // closed) follows steps none of which failed, the step run last before
  // it is the one that failed.
  std::vector<bool> kept(segments.size(), false);
  if (errors > 0 && repeat == Repeat::failed_steps) {
    std::vector<bool> step_failed(steps.size(), false);
    bool named_failed = false;
    for (const Segment& seg : segments) {
      if (seg.failing && seg.step != job_step) named_failed = step_failed[seg.step] = true;
    }
    if (!named_failed) {
      for (const Segment& seg : segments) {
        if (seg.failing && seg.after != kNone) {
          step_failed[seg.after] = true;
          break;
        }
      }
    }
    for (std::size_t k = 0; k < segments.size(); ++k) {
      kept[k] = segments[k].failing || (segments[k].step != job_step && step_failed[segments[k].step]);
    }
  }
  for (const ContentLine& c : content) {
    if (kept[c.segment]) {
      lines.emplace_back(c.line);
    } else if (c.report) {
      const std::string_view t = unicode::trim(c.line);
      if (t.data() != first_error_line) lines.emplace_back(t);
    }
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
