// Throughput of the Subversion log, diff, status and blame entries on 4 MiB
// of svn 1.14's own output (entries of a scratch repository, repeated).
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "plugins/vcs_svn_plugin/types.hpp"

namespace {

namespace svn = plovarine::plugins::vcs_svn_plugin;

// The unit starts with a dashed rule and has none at its end, so when it is repeated the rule of
// the next copy closes the last message. The line counts in the headers, 1 and 2, match the
// messages and must be changed along with them.
constexpr std::string_view kLogEntry =
    "------------------------------------------------------------------------\n"
    "r12 | carol | 2024-01-13 10:12:00 +0000 (Sat, 13 Jan 2024) | 1 line\n"
    "Changed paths:\n"
    "   M /trunk/src/main.c\n"
    "\n"
    "Other edit\n"
    "------------------------------------------------------------------------\n"
    "r8 | grace | 2024-01-09 10:08:00 +0000 (Tue, 09 Jan 2024) | 2 lines\n"
    "Changed paths:\n"
    "   M /trunk/src/main.c\n"
    "   A /trunk/lib/z.c (from /trunk/lib/x.c:7)\n"
    "\n"
    "Edit by grace\n"
    "second line of the message\n";

// Both hunk headers agree with their rows: four lines on each side in the first file, seven in the
// second. The removed row of equals signs and the added row of dashes resemble separators but are
// file content.
constexpr std::string_view kDiffFile =
    "Index: docs/guide.md\n"
    "===================================================================\n"
    "--- docs/guide.md\t(revision 13)\n"
    "+++ docs/guide.md\t(working copy)\n"
    "@@ -1,4 +1,4 @@\n"
    " Guide\n"
    "-=====\n"
    "+-----\n"
    " \n"
    " Read me.\n"
    "Index: src/main.c\n"
    "===================================================================\n"
    "--- src/main.c\t(revision 13)\n"
    "+++ src/main.c\t(working copy)\n"
    "@@ -2,7 +2,7 @@\n"
    " trunk side\n"
    " from wc2\n"
    " changed by erin\n"
    "-changed by grace\n"
    "+edited line\n"
    " line 6 by bob\n"
    " line 7 by bob\n"
    " line 8 by bob\n";

// The state letter is followed by seven spaces, so a path starts in the ninth column. Five
// different letters occur, and M comes twice.
constexpr std::string_view kStatusRows =
    "M       config.yml\n"
    "M       docs/guide.md\n"
    "A       docs/new.txt\n"
    "?       build/out.o\n"
    "!       lib/gone.c\n"
    "C       src/main.c\n";

// The revision is right-aligned in six columns and the author in eleven, then one space leads to
// the text. New rows must keep these widths to stay in the shape of the others.
constexpr std::string_view kBlameRows =
    "     3        bob line 1 by bob\n"
    "    11      alice trunk side\n"
    "    12      carol from wc2\n"
    "     6       erin changed by erin\n"
    "     8      grace changed by grace\n"
    "     3        bob line 6 by bob\n";

// Whole copies of unit are added until 4 MiB is reached, so no entry is cut and the result may run
// over by less than one copy. unit must not be empty, or the loop would never end.
std::string four_mib(std::string_view head, std::string_view unit) {
  std::string text(head);
  while (text.size() < (4u << 20)) text += unit;
  return text;
}

// A template rather than a function pointer, so it takes the lambda of the status benchmark as
// well as plain functions and does not fix the return type of the entry.
template <class Entry>
void run_entry(benchmark::State& state, Entry entry, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(entry(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_SvnLogForAi(benchmark::State& state) {
  run_entry(state, svn::compact_svn_log_for_ai, four_mib("svn log -v\n", kLogEntry));
}
BENCHMARK(BM_SvnLogForAi)->Unit(benchmark::kMillisecond);

void BM_SvnDiffForAi(benchmark::State& state) {
  run_entry(state, svn::compact_svn_diff_for_ai, four_mib("svn diff\n", kDiffFile));
}
BENCHMARK(BM_SvnDiffForAi)->Unit(benchmark::kMillisecond);

void BM_SvnStatusParser(benchmark::State& state) {
  // The lambda adapts a call with two arguments to the one that run_entry makes. It creates a new
  // parser in each pass, so nothing carries over from the last one, and that construction is timed
  // too.
  run_entry(
      state, [](std::string_view t) { return svn::process_parser(svn::SvnStatusParser{}, t); },
      four_mib("svn status\n", kStatusRows));
}
BENCHMARK(BM_SvnStatusParser)->Unit(benchmark::kMillisecond);

// The echoed command names the file, because the blame rows themselves hold a revision, an author
// and the line but no path.
void BM_SvnBlameForAi(benchmark::State& state) {
  run_entry(state, svn::compact_svn_blame_for_ai, four_mib("svn blame src/main.c\n", kBlameRows));
}
BENCHMARK(BM_SvnBlameForAi)->Unit(benchmark::kMillisecond);

}  // namespace
