// Throughput of the CVS and Bazaar log and status routes on long outputs
// shaped like the real tools' (cvs 1.12, brz 3.3): the entries as the VCS
// plugin calls them, and with a capability that routes by subcommand.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/plugin_config_loader/types.hpp"
#include "plugins/vcs_bzr_plugin/types.hpp"
#include "plugins/vcs_cvs_plugin/types.hpp"

namespace {

namespace cvs = plovarine::plugins::vcs_cvs_plugin;
namespace bzr = plovarine::plugins::vcs_bzr_plugin;
using plovarine::core::plugin_config_loader::RunRouteCapability;
// The generators treat this as a lower limit: they finish the entry that crosses it, so a text is
// slightly longer than 4 MiB and ends on a whole entry. The rates use the real text.size().
constexpr std::size_t kFourMiB = 4u << 20;

// The list is built on the first call and shared afterwards. That first call comes from inside the
// loop of run_with, so the building falls into one timed pass and later passes just fetch the
// reference.
const std::vector<RunRouteCapability>& caps() {
  static const std::vector<RunRouteCapability> c = plovarine::bench::vcs_route_caps({"cvs", "bzr"});
  return c;
}

std::string cvs_log_text(std::size_t bytes) {
  std::string text = "cvs log\n";
  for (std::uint64_t f = 0; text.size() < bytes; ++f) {
    // File 14 becomes src/module1/file14.c: the number stays unique while the directory repeats
    // every 13 files. The fixed 3 for the head matches the three revisions written below.
    text += fmt::format(
        "\nRCS file: /srv/cvs/proj/src/module{}/file{}.c,v\nWorking file: src/module{}/file{}.c\nhead: 1.{}\nbranch:\n"
        "locks: strict\naccess list:\nsymbolic names:\n\tREL_1: 1.1\nkeyword substitution: kv\n"
        "total revisions: 3;\tselected revisions: 3\ndescription:\n",
        f % 13, f, f % 13, f, 3);
    // Newest revision first, as the log prints them. r is unsigned, but the loop stops when it
    // reaches 0, before another decrement could wrap it.
    for (std::uint64_t r = 3; r >= 1; --r) {
      // f * 3 + r gives each revision its own commit id, because r stays within 1 to 3: file 2 at
      // revision 1.3 gets 1009A, and file 3 at 1.1 gets 10010A.
      text += fmt::format(
          "----------------------------\nrevision 1.{}\ndate: 2024-01-{:02} 10:00:00 +0000;  author: dev{};  "
          "state: Exp;  lines: +{} -1;  commitid: 100{}A;\nFix the handling of case {} in module {}\n",
          r, 1 + (f + r) % 28, f % 7, r, f * 3 + r, f, f % 13);
    }
    // The line of equals signs closes one file's section, where the dashed lines above merely part
    // its revisions.
    text += "=============================================================================\n";
  }
  return text;
}

std::string cvs_status_text(std::size_t bytes) {
  std::string text = "cvs status\n";
  for (std::uint64_t f = 0; text.size() < bytes; ++f) {
    // A new directory is announced before files 0, 40, 80 and so on, so file 80 is preceded by the
    // line for src/module2.
    if (f % 40 == 0) text += fmt::format("cvs status: Examining src/module{}\n", f / 40);
    // One file in nine is locally modified, the rest are up to date. Working and repository
    // revision come from the same expression, 1 + f % 5, so they agree in each entry.
    text += fmt::format(
        "===================================================================\nFile: file{}.c          \tStatus: {}\n\n"
        "   Working revision:\t1.{}\n   Repository revision:\t1.{}\t/srv/cvs/proj/src/file{}.c,v\n"
        "   Commit Identifier:\t100{}A\n   Sticky Tag:\t\t(none)\n   Sticky Date:\t\t(none)\n"
        "   Sticky Options:\t(none)\n\n",
        f, f % 9 == 0 ? "Locally Modified" : "Up-to-date", 1 + f % 5, 1 + f % 5, f, f);
  }
  return text;
}

std::string bzr_log_text(std::size_t bytes) {
  std::string text = "bzr log -v\n";
  // Revision numbers fall, as in a newest-first log. An entry takes more than 200 bytes, so 4 MiB
  // needs fewer than 21,000 of them and the unsigned r stays far from 0, where it would wrap. A
  // much larger size would need a higher start.
  for (std::uint64_t r = 200000; text.size() < bytes; --r) {
    text += fmt::format(
        "------------------------------------------------------------\nrevno: {}\ncommitter: Dev {} "
        "<dev{}@example.org>\nbranch nick: trunk\ntimestamp: Tue 2024-01-02 10:{:02}:00 +0000\nmessage:\n"
        "  Fix the parser for case {}\n  and its tests\nadded:\n  src/new{}.c\nmodified:\n  src/module{}/file{}.c\n"
        "  README.md\n",
        r, r % 7, r % 7, r % 60, r, r, r % 13, r);
  }
  return text;
}

std::string bzr_status_text(std::size_t bytes) {
  std::string text = "bzr status -S\n";
  for (std::uint64_t f = 0; text.size() < bytes; ++f) {
    // Each of the three markers fills four columns, so the paths line up. Of four files in a row
    // the first is added, the second unknown and the other two modified; file 6 gives " M
    // src/module6/File6.c".
    text += fmt::format("{}src/module{}/File{}.c\n", f % 4 == 0 ? "+N  " : f % 4 == 1 ? "?   " : " M  ", f % 13, f);
  }
  return text;
}

// The caller builds the text before this function starts, so generation is not timed. The
// temporary string a caller passes lives until the call returns, which covers the views handed to
// entry. Creating and freeing the returned string does count.
void run_entry(benchmark::State& state, std::string (*entry)(std::string_view), const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(entry(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// The bzr entries are passed here as well as the cvs ones, which compiles because their capability
// parameter is the same type as cvs::Capabilities. If either plugin changed that type, this helper
// would have to be split or made a template.
void run_with(benchmark::State& state, std::string (*entry)(std::string_view, cvs::Capabilities),
              const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(entry(text, caps()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// Calls the entry without capabilities. The benchmark after it uses identical text, so the two
// figures can be compared directly.
void BM_CvsLogRoute(benchmark::State& state) { run_entry(state, cvs::compact_cvs_log_family_for_ai, cvs_log_text(kFourMiB)); }
BENCHMARK(BM_CvsLogRoute)->Unit(benchmark::kMillisecond);

void BM_CvsLogBySubcommand(benchmark::State& state) {
  run_with(state, cvs::compact_cvs_log_family_for_ai_with, cvs_log_text(kFourMiB));
}
BENCHMARK(BM_CvsLogBySubcommand)->Unit(benchmark::kMillisecond);

void BM_CvsStatusRoute(benchmark::State& state) { run_entry(state, cvs::compact_cvs_status_for_ai, cvs_status_text(kFourMiB)); }
BENCHMARK(BM_CvsStatusRoute)->Unit(benchmark::kMillisecond);

void BM_CvsStatusBySubcommand(benchmark::State& state) {
  run_with(state, cvs::compact_cvs_status_for_ai_with, cvs_status_text(kFourMiB));
}
BENCHMARK(BM_CvsStatusBySubcommand)->Unit(benchmark::kMillisecond);

void BM_BzrLogRoute(benchmark::State& state) { run_entry(state, bzr::compact_bzr_log_family_for_ai, bzr_log_text(kFourMiB)); }
BENCHMARK(BM_BzrLogRoute)->Unit(benchmark::kMillisecond);

// The capability list holds the routes asked for under both cvs and bzr, so this entry receives
// the cvs ones along with its own.
void BM_BzrLogBySubcommand(benchmark::State& state) {
  run_with(state, bzr::compact_bzr_log_family_for_ai_with, bzr_log_text(kFourMiB));
}
BENCHMARK(BM_BzrLogBySubcommand)->Unit(benchmark::kMillisecond);

void BM_BzrStatusRoute(benchmark::State& state) { run_entry(state, bzr::compact_bzr_status_for_ai, bzr_status_text(kFourMiB)); }
BENCHMARK(BM_BzrStatusRoute)->Unit(benchmark::kMillisecond);

// Same listing as the plain status benchmark above, now with the shared capability list passed on
// each call.
void BM_BzrStatusBySubcommand(benchmark::State& state) {
  run_with(state, bzr::compact_bzr_status_for_ai_with, bzr_status_text(kFourMiB));
}
BENCHMARK(BM_BzrStatusBySubcommand)->Unit(benchmark::kMillisecond);

}  // namespace
