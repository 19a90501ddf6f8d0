// Throughput of the hosting clients' AI-compact entries on about 4 MiB of
// each client's output (the generic line pass, as without route files).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "plugins/vcs_az_plugin/types.hpp"
#include "plugins/vcs_bitbucket_plugin/types.hpp"
#include "plugins/vcs_gerrit_plugin/types.hpp"
#include "plugins/vcs_gh_plugin/types.hpp"
#include "plugins/vcs_glab_plugin/types.hpp"
#include "plugins/vcs_repo_plugin/types.hpp"

namespace {

// The generators here read this constant directly instead of taking a size. Each stops after the
// row group that crosses it.
constexpr std::size_t kFourMiB = 4u << 20;

std::string gh_text() {
  std::string t = "gh pr list -R octo-org/repo --limit 100000\nID TITLE BRANCH CREATED AT\n";
  for (std::uint64_t i = 0; t.size() < kFourMiB; ++i) {
    t += fmt::format("#{} [OPEN] Fix the parser case {}  feature/parser-{}  octocat 2024-05-{:02}\n", i, i, i,
                     1 + i % 28);
    // Every seventh pull request is followed by two check rows, led by a check mark and a cross
    // written as UTF-8 bytes. The space after each mark matters: a hex escape takes in all hex
    // digits that follow it.
    if (i % 7 == 0) t += fmt::format("\xE2\x9C\x93 lint-{}  31s\n\xE2\x9C\x97 unit-{}  1m2s\n", i, i);
  }
  return t;
}

std::string glab_text() {
  std::string t = "glab mr list -R group/project\n";
  for (std::uint64_t i = 0; t.size() < kFourMiB; ++i) {
    // The three escaped bytes are a left arrow in UTF-8, between target and source branch. The
    // listing thus holds multi-byte characters in each of these rows.
    t += fmt::format("!{}  group/project!{}  Fix login flow {}  (main) \xE2\x86\x90 (feat-{})\n", i, i, i, i);
    if (i % 9 == 0) t += "Web URL: https://gitlab.com/group/project/-/merge_requests/1\n";
  }
  return t;
}

std::string az_text() {
  // The command line is wrapped in the terminal codes for bold and reset, so the entry meets
  // escape sequences before it meets the command name.
  std::string t = "\x1b[1maz repos list --project Web\x1b[0m\n[\n";
  for (std::uint64_t i = 0; t.size() < kFourMiB; ++i) {
    // The remoteUrl row has no quotes and the last object keeps its comma, so the text looks like
    // JSON but is not valid JSON. It suits a pass that goes line by line, not a parser for the
    // whole document.
    t += fmt::format("  {{\n    \"defaultBranch\": \"refs/heads/main\",\n    \"id\": \"a{}\",\n"
                     "    \"name\": \"web-{}\",\n    remoteUrl: https://dev.azure.com/o/p/_git/web-{}\n  }},\n",
                     i, i, i);
  }
  return t + "]\n";
}

std::string bb_text() {
  std::string t = "bitbucket pr list --repo ws/repo\nID TITLE AUTHOR STATE\n--------------------\n";
  for (std::uint64_t i = 0; t.size() < kFourMiB; ++i) {
    t += fmt::format("PR {} Fix login case {} alice OPEN 2024-05-31\n", i, i);
    // Every eleventh row is followed by a sentence about a merge conflict, which breaks up the
    // regular columns of the list.
    if (i % 11 == 0) t += fmt::format("Pull request #{} cannot be merged: merge conflict in src/app.py\n", i);
  }
  return t;
}

std::string gerrit_text() {
  std::string t = "gerrit query status:open project:web\n";
  for (std::uint64_t i = 0; t.size() < kFourMiB; ++i) {
    // The change id is i in eight hex digits, so change 10 is I0000000a. Each record is one
    // unindented line with its fields indented beneath it.
    t += fmt::format("change I{:08x}\n  project: web\n  owner: alice\n  subject: Fix case {}\n"
                     "  url: https://review.example.com/c/web/+/{}\n  status: NEW\n",
                     i, i, i);
  }
  return t;
}

std::string repo_text() {
  std::string t = "repo diff platform/build\n";
  for (std::uint64_t i = 0; t.size() < kFourMiB; ++i) {
    // The last row is a removed line whose own text starts with a dash. It therefore begins with
    // two dashes, one short of the mark of a file header, and must still count as content.
    t += fmt::format("project platform/p{}/\ndiff --git a/src/f{}.c b/src/f{}.c\nindex 1a..2b 100644\n"
                     "--- a/src/f{}.c\n+++ b/src/f{}.c\n@@ -1,3 +1,3 @@\n context\n-old {}\n+new {}\n"
                     "-- a removed comment\n",
                     i, i, i, i, i, i, i);
  }
  return t;
}

// All six benchmarks come through here, so their timing and byte counts are taken the same way and
// the clients can be compared.
void run_entry(benchmark::State& state, std::string (*entry)(std::string_view), const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(entry(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// The library may call this function several times while it looks for a suitable iteration count.
// The static text is generated on the first call and reused; the other five benchmarks do the same
// with their own texts.
void BM_HostingGh(benchmark::State& s) {
  static const std::string t = gh_text();
  run_entry(s, plovarine::plugins::vcs_gh_plugin::compact_gh_log_for_ai, t);
}
void BM_HostingGlab(benchmark::State& s) {
  static const std::string t = glab_text();
  run_entry(s, plovarine::plugins::vcs_glab_plugin::compact_glab_log_for_ai, t);
}
void BM_HostingAz(benchmark::State& s) {
  static const std::string t = az_text();
  run_entry(s, plovarine::plugins::vcs_az_plugin::compact_az_log_for_ai, t);
}
void BM_HostingBitbucket(benchmark::State& s) {
  static const std::string t = bb_text();
  run_entry(s, plovarine::plugins::vcs_bitbucket_plugin::compact_bitbucket_log_for_ai, t);
}
void BM_HostingGerrit(benchmark::State& s) {
  static const std::string t = gerrit_text();
  run_entry(s, plovarine::plugins::vcs_gerrit_plugin::compact_gerrit_log_for_ai, t);
}
// This text is a diff under project headings, not a listing, yet it goes to the log entry like the
// rest.
void BM_HostingRepo(benchmark::State& s) {
  static const std::string t = repo_text();
  run_entry(s, plovarine::plugins::vcs_repo_plugin::compact_repo_log_for_ai, t);
}

// The registrations are gathered here, apart from the functions, so a new client needs both its
// function above and a line in this block.
BENCHMARK(BM_HostingGh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostingGlab)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostingAz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostingBitbucket)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostingGerrit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostingRepo)->Unit(benchmark::kMillisecond);

}  // namespace
