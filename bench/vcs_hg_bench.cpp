// Throughput of the Mercurial log-family, diff and status routes on a few MiB
// of output in hg's own layout (as `hg log -v`, `hg log -p` and `hg status`
// print it).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "plugins/vcs_hg_plugin/types.hpp"

namespace {

namespace hg = plovarine::plugins::vcs_hg_plugin;

// The product wraps at 64 bits and the shift leaves the upper 48, which fill exactly 12 hex
// digits, the short node form of hg. Index 0 gives 9e3779b97f4a.
std::string node_of(std::uint64_t i) {
  return fmt::format("{:012x}", ((i + 1) * 0x9E3779B97F4A7C15ull) >> 16);
}

// Day, hour and minute follow i, while weekday, month and year are fixed: index 30 gives "Tue Mar
// 03 06:30:09 2024 +0000". The weekday is not worked out from the date.
std::string date_of(std::uint64_t i) {
  return fmt::format("Tue Mar {:02} {:02}:{:02}:09 2024 +0000", 1 + i % 28, i % 24, i % 60);
}

std::string log_v_text(std::size_t bytes) {
  std::string text = "hg log -v\n";
  for (std::uint64_t i = 0; text.size() < bytes; ++i) {
    // The third placeholder takes a whole branch line, newline included, for every ninth changeset
    // and an empty string for the others, so no blank row is left where the line is absent.
    text += fmt::format(
        "changeset:   {}:{}\n{}user:        Dev {} <dev{}@example.org>\ndate:        {}\n"
        "files:       src/module{}/file{}.c docs/notes{}.md\ndescription:\nFix handling of case {} in the parser\n\n\n",
        i, node_of(i), i % 9 == 0 ? "branch:      stable\n" : "", i % 17, i % 17, date_of(i), i % 31, i % 97, i % 13,
        i);
  }
  return text;
}

std::string log_p_text(std::size_t bytes) {
  std::string text = "hg log -p\n";
  for (std::uint64_t i = 0; text.size() < bytes; ++i) {
    const std::string file = fmt::format("src/module{}/file{}.c", i % 31, i % 97);
    // Doubled braces print as single ones, which gives the C function its body. The old side of
    // the diff uses node and date of i + 1, the entry that comes next in the listing: changeset 5
    // is compared with node_of(6) and turns return 5 into return 6.
    text += fmt::format(
        "changeset:   {}:{}\nuser:        Dev {} <dev{}@example.org>\ndate:        {}\nsummary:     Fix case {}\n\n"
        "diff -r {} -r {} {}\n--- a/{}\t{}\n+++ b/{}\t{}\n@@ -1,4 +1,4 @@\n int main() {{\n-  return {};\n"
        "+  return {};\n }}\n",
        i, node_of(i), i % 17, i % 17, date_of(i), i, node_of(i + 1), node_of(i), file, file, date_of(i + 1), file,
        date_of(i), i, i + 1);
  }
  return text;
}

std::string status_text(std::size_t bytes) {
  std::string text = "hg status\n";
  for (std::uint64_t i = 0; text.size() < bytes; ++i) {
    // Indexing the literal picks one character, printed as such; row 3 gets '!'. The modulo must
    // equal the number of letters, or rows would be lost or the closing null be printed.
    text += fmt::format("{} src/module{}/file{}.c\n", "MAR!?"[i % 5], i % 31, i);
  }
  return text;
}

// The text arrives complete, so just the route and the life of its result string are timed.
void run_route(benchmark::State& state, std::string (*route)(std::string_view), const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(route(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_HgLogFamilyLogV(benchmark::State& state) {
  run_route(state, hg::compact_hg_log_family_for_ai, log_v_text(4u << 20));
}
BENCHMARK(BM_HgLogFamilyLogV)->Unit(benchmark::kMillisecond);

// The diff entry is given log -p output, so changeset headers stand between the diffs and have to
// be handled along the way.
void BM_HgDiffLogP(benchmark::State& state) { run_route(state, hg::compact_hg_diff_for_ai, log_p_text(4u << 20)); }
BENCHMARK(BM_HgDiffLogP)->Unit(benchmark::kMillisecond);

void BM_HgStatus(benchmark::State& state) { run_route(state, hg::compact_hg_status_for_ai, status_text(4u << 20)); }
BENCHMARK(BM_HgStatus)->Unit(benchmark::kMillisecond);

}  // namespace
