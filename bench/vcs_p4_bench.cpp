// Throughput of the Perforce dispatchers on long outputs of their commands,
// and of the VCS plugin with the AI-compact switch on over p4 slices.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "bench_support.hpp"
#include "plugins/vcs_p4_plugin/types.hpp"
#include "plugins/vcs_plugin/types.hpp"

namespace {

namespace p4 = plovarine::plugins::vcs_p4_plugin;
// Used as the size for the single-command texts and as the total length of the mixed text in the
// plugin benchmark, whose blocks are far smaller.
constexpr std::size_t kFourMiB = 4u << 20;

std::string opened_text(std::size_t bytes) {
  std::string text = "p4 opened\n";
  for (std::uint64_t i = 0; text.size() < bytes; ++i) {
    // Every third file is in the default change and the others name a numbered one; the inner
    // format call builds that part first. Row 10 reads file10.c#2 - add change 10.
    text += fmt::format("//depot/main/src/module{}/file{}.c#{} - {} {} (text)\n", i % 31, i, 1 + i % 9,
                        i % 5 == 0 ? "add" : "edit", i % 3 == 0 ? "default change" : fmt::format("change {}", i));
  }
  return text;
}

std::string fstat_text(std::size_t bytes) {
  std::string text = "p4 fstat //depot/main/...\n";
  for (std::uint64_t i = 0; text.size() < bytes; ++i) {
    // headRev and haveRev use the same expression, so each file is synced to its newest revision.
    // The blank line at the end separates the records.
    text += fmt::format(
        "... depotFile //depot/main/src/file{}.c\n... clientFile /home/u/ws/main/src/file{}.c\n... isMapped \n"
        "... headAction edit\n... headType text\n... headTime {}\n... headRev {}\n... headChange {}\n"
        "... haveRev {}\n\n",
        i, i, 1705312272 + i, 1 + i % 9, 10000 + i, 1 + i % 9);
  }
  return text;
}

// Output no shape test claims: the other dispatcher asks every test.
std::string unclaimed_text(std::size_t bytes) {
  std::string text = "p4 reconcile\n";
  for (std::uint64_t i = 0; text.size() < bytes; ++i) {
    // Each row differs in its path and number, so no two lines of the listing are equal.
    text += fmt::format("/home/u/ws/main/src/file{}.c - no file(s) to reconcile, unchanged since sync {}\n", i, i);
  }
  return text;
}

std::string changes_text(std::size_t bytes) {
  std::string text = "p4 changes //depot/main/...\n";
  for (std::uint64_t i = 0; text.size() < bytes; ++i) {
    // Change numbers fall as in a newest-first list. A row is longer than 60 bytes, so 4 MiB takes
    // fewer than 70,000 rows and 90000 - i stays positive; a larger text needs a higher start,
    // since i is unsigned. Every fourth change is marked pending.
    text += fmt::format("Change {} on 2024/01/{:02} by user{}@ws{} {}'Fix handling of case {} '\n", 90000 - i,
                        1 + i % 28, i % 17, i % 5, i % 4 == 0 ? "*pending* " : "", i);
  }
  return text;
}

std::string describe_text(std::size_t bytes) {
  std::string text = "p4 describe -du 12345\nChange 12345 by alice@ws on 2024/01/15 10:11:12\n\n\tBig change\n\n"
                     "Affected files ...\n\n";
  // The file list has 2,000 rows whatever bytes says, more than 70,000 characters in all. The size
  // is tested only for the difference sections that follow, so a small bytes yields the list and
  // no sections.
  for (std::uint64_t i = 0; i < 2000; ++i) text += fmt::format("... //depot/main/src/file{}.c#{} edit\n", i, 1 + i % 9);
  text += "\nDifferences ...\n\n";
  for (std::uint64_t i = 0; text.size() < bytes; ++i) {
    // Each side of the hunk has three lines, two of context and one changed, which agrees with the
    // 3 in both ranges of its header.
    text += fmt::format("==== //depot/main/src/file{}.c#{} (text) ====\n\n@@ -{},3 +{},3 @@\n context line\n"
                        "-old line {}\n+new line {}\n context line\n\n",
                        i, 1 + i % 9, i, i, i, i);
  }
  return text;
}

// The conversion from std::string to the view that entry takes copies nothing, so the cost per
// pass is that of the dispatcher.
void run_entry(benchmark::State& state, std::string (*entry)(std::string_view), const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(entry(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_P4StatusOpened(benchmark::State& state) { run_entry(state, p4::compact_p4_status_for_ai, opened_text(kFourMiB)); }
BENCHMARK(BM_P4StatusOpened)->Unit(benchmark::kMillisecond);

void BM_P4OtherFstat(benchmark::State& state) { run_entry(state, p4::compact_p4_other_for_ai, fstat_text(kFourMiB)); }
BENCHMARK(BM_P4OtherFstat)->Unit(benchmark::kMillisecond);

// Goes through the same dispatcher as the fstat benchmark, so the two show a recognised shape
// against one that falls through.
void BM_P4OtherUnclaimed(benchmark::State& state) {
  run_entry(state, p4::compact_p4_other_for_ai, unclaimed_text(kFourMiB));
}
BENCHMARK(BM_P4OtherUnclaimed)->Unit(benchmark::kMillisecond);

void BM_P4LogFamilyChanges(benchmark::State& state) {
  run_entry(state, p4::compact_p4_log_family_for_ai, changes_text(kFourMiB));
}
BENCHMARK(BM_P4LogFamilyChanges)->Unit(benchmark::kMillisecond);

void BM_P4Describe(benchmark::State& state) {
  run_entry(state, p4::compact_p4_describe_for_ai, describe_text(kFourMiB));
}
BENCHMARK(BM_P4Describe)->Unit(benchmark::kMillisecond);

// The plugin with the switch on over slices of p4 output, each with its
// echoed command line.
void BM_P4PluginAiCompact(benchmark::State& state) {
  std::string text;
  std::vector<std::string_view> slices;
  // Offsets are kept while the text grows, because appending can move its buffer and would leave
  // earlier views dangling.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  const std::string blocks[] = {opened_text(6000), changes_text(6000), fstat_text(6000), describe_text(6000)};
  for (std::size_t i = 0; text.size() < kFourMiB; ++i) {
    const std::size_t at = text.size();
    // The four blocks are added in turn until the text reaches 4 MiB, so slices of opened,
    // changes, fstat and describe output alternate.
    text += blocks[i % 4];
    spans.emplace_back(at, text.size() - at);
  }
  // The views are made once text is complete. They point into it, so it must stay unchanged until
  // the run is over.
  for (const auto& [at, n] : spans) slices.push_back(std::string_view(text).substr(at, n));
  const plovarine::plugins::vcs_plugin::VcsPlugin plugin(plovarine::plugins::vcs_plugin::VcsPlugin::DefaultsOnly{});
  // The object needs a name: an unnamed temporary would be destroyed at the end of this statement,
  // before the run below begins.
  plovarine::plugins::vcs_plugin::ScopedVcsAiCompact ai(true, 0);
  // The slices follow one another without gaps or overlap, so text.size() is also the sum of their
  // lengths and the right byte count for one pass.
  plovarine::bench::run_plugin_compress(state, plugin, slices, text.size());
}
BENCHMARK(BM_P4PluginAiCompact)->Unit(benchmark::kMillisecond);

}  // namespace
