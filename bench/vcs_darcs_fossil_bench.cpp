// Throughput of the Darcs log route, the Fossil status and timeline
// compactors and both diff parsers on long outputs shaped like the real
// tools' (darcs 2.16, fossil 2.21).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/plugin_config_loader/types.hpp"
#include "plugins/vcs_darcs_plugin/types.hpp"
#include "plugins/vcs_fossil_plugin/types.hpp"

namespace {

namespace darcs = plovarine::plugins::vcs_darcs_plugin;
namespace fossil = plovarine::plugins::vcs_fossil_plugin;
using plovarine::core::plugin_config_loader::RunRouteCapability;
// Passed to each generator as the size to reach; the entry that crosses it is kept whole, so the
// texts come out a little longer.
constexpr std::size_t kFourMiB = 4u << 20;

// Built on first use and kept for the rest of the run. BM_DarcsLogRoute is the one benchmark here
// that asks for it; the other entries take the text alone.
const std::vector<RunRouteCapability>& caps() {
  static const std::vector<RunRouteCapability> c = plovarine::bench::vcs_route_caps({"darcs", "fossil"});
  return c;
}

std::string darcs_log_text(std::size_t bytes) {
  std::string text = "darcs log -s\n";
  for (std::uint64_t p = 0; text.size() < bytes; ++p) {
    // The product is kept to 64 bits, so a patch id is 24 zeros followed by up to 16 significant
    // digits. The multiplier is odd, so different p give different ids. {:2} pads the day with a
    // space, not a zero, as in "Jan  1".
    text += fmt::format(
        "patch {:040x}\nAuthor: Dev {} <dev{}@example.org>\nDate:   Mon Jan {:2} 14:32:{:02} UTC 2024\n"
        "  * Fix the parser for case {}\n    M ./src/module{}/file{}.c -2 +1\n    A ./src/new{}.c\n\n",
        p * 0x9e3779b97f4a7c15ULL, p % 7, p % 7, 1 + p % 28, p % 60, p, p % 13, p, p);
  }
  return text;
}

std::string fossil_status_text(std::size_t bytes) {
  std::string text =
      "fossil status\nrepository:   /srv/repo.fossil\nlocal-root:   /srv/w/\ncheckout:     "
      "936c870c0c702e5f7d8231572c682e91eb637723 2026-12-14 17:21:12 UTC\ntags:         trunk\n";
  // Each state is padded to ten characters and the format string adds one space, so the paths
  // start in the same column whichever state is picked. A new state needs the same padding, and
  // the modulo below has to match the length of the array.
  static constexpr const char* kStates[] = {"EDITED    ", "ADDED     ", "MISSING   ", "DELETED   ", "CONFLICT  "};
  for (std::uint64_t f = 0; text.size() < bytes; ++f) {
    text += fmt::format("{} src/module{}/file{}.c\n", kStates[f % 5], f % 13, f);
  }
  return text;
}

std::string fossil_timeline_text(std::size_t bytes) {
  std::string text = "fossil timeline -v\n";
  for (std::uint64_t e = 0; text.size() < bytes; ++e) {
    // A date heading goes before every 20 entries. Division and modulo bind before the sum, so
    // entry 40 opens day 03, and entry 560 starts again at day 01.
    if (e % 20 == 0) text += fmt::format("=== 2024-01-{:02} ===\n", 1 + e / 20 % 28);
    // The remainder is below 0xffffffffff, so the id never needs more than the ten digits it is
    // padded to: entry 1 gives 09e3779b97.
    text += fmt::format("17:21:{:02} [{:010x}] Fix the parser for case {} (user: dev{} tags: trunk)\n", e % 60,
                        e * 0x9e3779b97ULL % 0xffffffffffULL, e, e % 7);
  }
  return text;
}

// head is the echoed command line at the top. fossil_form changes the file headers alone; both
// forms share the same hunk, so the two diff parsers work on the same changes.
std::string diff_text(std::string_view head, bool fossil_form, std::size_t bytes) {
  std::string text = fmt::format("{}\n", head);
  for (std::uint64_t f = 0; text.size() < bytes; ++f) {
    if (fossil_form) {
      // The rule under the Index line is 66 equals signs, and the file headers carry neither a
      // directory prefix nor a date. The other form has both, with a tab before the date.
      text += fmt::format("Index: src/file{}.c\n{}\n--- src/file{}.c\n+++ src/file{}.c\n", f, std::string(66, '='), f, f);
    } else {
      text += fmt::format(
          "diff -rN -u old-a/src/file{}.c new-a/src/file{}.c\n--- old-a/src/file{}.c\t2024-01-02 10:00:00 +0000\n"
          "+++ new-a/src/file{}.c\t2024-01-02 10:00:01 +0000\n",
          f, f, f, f);
    }
    // The counts in the hunk header fit the rows: five old lines (three context, two removed) and
    // four new ones (three context, one added). Anyone editing the rows must keep the two numbers
    // in step. The removed row of equals signs resembles a separator but belongs to the hunk.
    text += "@@ -1,5 +1,4 @@\n Title\n-=====\n \n one\n-two\n+TWO\n";
  }
  return text;
}

// Takes a plain function pointer, so it suits entries whose one argument is the text. The byte
// rate is based on the input, not on the compacted result.
void run_entry(benchmark::State& state, std::string (*entry)(std::string_view), const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(entry(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// Has its own loop because the entry also needs the capability list, which does not fit the
// pointer type of run_entry.
void BM_DarcsLogRoute(benchmark::State& state) {
  const std::string text = darcs_log_text(kFourMiB);
  for (auto _ : state) benchmark::DoNotOptimize(darcs::compact_darcs_dispatch_with(text, caps()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DarcsLogRoute)->Unit(benchmark::kMillisecond);

void BM_FossilStatusCmd(benchmark::State& state) {
  run_entry(state, fossil::compact_fossil_status_cmd, fossil_status_text(kFourMiB));
}
BENCHMARK(BM_FossilStatusCmd)->Unit(benchmark::kMillisecond);

void BM_FossilTimeline(benchmark::State& state) {
  run_entry(state, fossil::compact_fossil_timeline, fossil_timeline_text(kFourMiB));
}
BENCHMARK(BM_FossilTimeline)->Unit(benchmark::kMillisecond);

void BM_DarcsDiffParser(benchmark::State& state) {
  run_entry(state, darcs::compact_darcs_diff_for_ai, diff_text("darcs diff", false, kFourMiB));
}
BENCHMARK(BM_DarcsDiffParser)->Unit(benchmark::kMillisecond);

void BM_FossilDiffParser(benchmark::State& state) {
  run_entry(state, fossil::compact_fossil_diff_for_ai, diff_text("fossil diff", true, kFourMiB));
}
BENCHMARK(BM_FossilDiffParser)->Unit(benchmark::kMillisecond);

}  // namespace
