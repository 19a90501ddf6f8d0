// A CI job as the road keeps it whole: from the runner's first line to the
// provider's verdict on the job, so that one summary reads every step and
// states the verdict that closes them.
#include <array>

#include "plugins/ci_log_plugin/types.hpp"

namespace plovarine::plugins::ci_log_plugin {

namespace {

namespace pd = core::plugin_dispatcher;

// The line past the escape sequences and blanks before its first visible
// byte (GitLab's runner opens its lines with "\x1b[0K" and colours).
std::string_view shown(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
      continue;
    }
    if (line[at] != '\x1b' || at + 1 >= line.size() || line[at + 1] != '[') break;
    std::size_t k = at + 2;
    while (k < line.size() && ((line[k] >= '0' && line[k] <= '9') || line[k] == ';')) ++k;
    if (k >= line.size() || line[k] < '@' || line[k] > '~') break;
    at = k + 1;
  }
  return pd::visible_line(line.substr(at));
}

// The first line a runner writes for a job: GitLab's runner banner,
// GitHub's runner version, Jenkins' cause.
bool opens_job(std::string_view t) {
  return t.starts_with("Running with gitlab-runner ") || t.starts_with("Current runner version: ") ||
         t.starts_with("Started by ");
}

// The line a provider ends a job with: GitLab's verdicts, Jenkins' result
// and the last line GitHub's runner writes for every job (a failed step's
// verdict stands above it, and post steps run after that).
bool closes_job(std::string_view t) {
  if (t.starts_with("Finished: ")) {
    const std::string_view word = t.substr(10);
    return word == "SUCCESS" || word == "FAILURE" || word == "UNSTABLE" || word == "ABORTED" || word == "NOT_BUILT";
  }
  return t.starts_with("ERROR: Job failed") || t.starts_with("Job succeeded") || t == "Cleaning up orphan processes";
}

class CiJob final : public pd::UnitGrammar {
 public:
  constexpr CiJob() : UnitGrammar({.first_bytes = "\x1bRCS", .after_blanks = "", .last_bytes = "", .colon_word = false}, End::closing_line, "\x1b" "EJFC") {}
  bool opens(std::string_view line, std::string_view) const override { return opens_job(shown(line)); }
  bool closes(std::string_view line) const override { return closes_job(shown(line)); }
};

constexpr CiJob kJob;
constexpr std::array<const pd::UnitGrammar*, 1> kUnits = {&kJob};

}  // namespace

std::span<const pd::UnitGrammar* const> CiLogPlugin::unit_grammars() const { return kUnits; }

}  // namespace plovarine::plugins::ci_log_plugin
