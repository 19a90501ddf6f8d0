// Throughput of the git log and status entries on long history and status listings, and
// the cost of the short-hash map over a long reflog.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "plugins/vcs_git_plugin/types.hpp"

namespace {

namespace git = plovarine::plugins::vcs_git_plugin;

// Using i + 1 keeps the first hash from starting with zeros. The result has 16 + 16 + 8 = 40
// digits, the length of a git hash.
std::string hash_of(std::uint64_t i) {
  const std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
  // The last eight digits are i itself, so hashes differ for as long as i fits 32 bits. For i = 0
  // the text is 9e3779b97f4a7c15, then 9e3779b9249b9580, then eight zeros.
  return fmt::format("{:016x}{:016x}{:08x}", x, x ^ 0x5bd1e995ull, static_cast<unsigned>(i));
}

// `git log --stat` in git's own layout: header, author, date, message, stat rows.
std::string log_stat_text(std::size_t bytes) {
  std::string text = "git log --stat\n";
  for (std::uint64_t i = 0; text.size() < bytes; ++i) {
    // The moduli differ from field to field, so authors, days and paths repeat at different
    // distances, while the hash and the case number are new in each commit.
    text += fmt::format(
        "commit {}\nAuthor: Dev {} <dev{}@example.org>\nDate:   Mon Jan {} 10:{:02}:00 2024 +0100\n\n"
        "    Fix handling of case {} in the parser\n\n src/module{}/file{}.c | {} +++--\n"
        " docs/notes{}.md      |   2 +-\n 2 files changed, {} insertions(+), 3 deletions(-)\n\n",
        hash_of(i), i % 17, i % 17, 1 + i % 28, i % 60, i, i % 31, i % 97, 5 + i % 9, i % 13, 3 + i % 9);
  }
  return text;
}

std::string status_text(std::size_t bytes) {
  std::string text = "git status\nOn branch main\nChanges not staged for commit:\n"
                     "  (use \"git add <file>...\" to update what will be committed)\n";
  for (std::uint64_t i = 0; text.size() < bytes; ++i) {
    text += fmt::format("\tmodified:   src/module{}/file{}.c\n", i % 31, i);
    // Rows 0, 7, 14 and so on are followed by a deleted file, so the parser meets two kinds of
    // change mixed together instead of in separate runs.
    if (i % 7 == 0) text += fmt::format("\tdeleted:    old/part{}.rs\n", i);
  }
  return text;
}

// entry is called through a pointer with the finished text, and DoNotOptimize keeps the compiler
// from dropping a result nobody reads.
void run_entry(benchmark::State& state, std::string (*entry)(std::string_view), const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(entry(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_GitLogEnhancedStat(benchmark::State& state) {
  run_entry(state, git::compact_git_log_enhanced, log_stat_text(4u << 20));
}
BENCHMARK(BM_GitLogEnhancedStat)->Unit(benchmark::kMillisecond);

void BM_GitStatusForAi(benchmark::State& state) {
  run_entry(state, git::compact_git_status_for_ai, status_text(4u << 20));
}
BENCHMARK(BM_GitStatusForAi)->Unit(benchmark::kMillisecond);

void BM_GitShortestPrefixMap(benchmark::State& state) {
  std::vector<std::string> hashes;
  // The hashes are made before timing starts; range(0) is the Arg given at the registration,
  // 200,000. No byte count is set here, so the benchmark reports time without a throughput.
  for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(state.range(0)); ++i) hashes.push_back(hash_of(i));
  for (auto _ : state) benchmark::DoNotOptimize(git::build_shortest_unique_prefix_map(hashes));
}
BENCHMARK(BM_GitShortestPrefixMap)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
