// The serial road with log reordering on, over interleaved parallel-make output.
#include <benchmark/benchmark.h>

#include <string>

#include "cli/app/types.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/log_reorderer/types.hpp"

namespace {

using namespace plovarine;

// The target number changes with every line, so neighbours belong to different targets, as in a
// parallel make. For i = 30 the line is the compile command of src/t1/unit30.c, and i = 31 follows
// with make[2] entering its directory.
std::string interleaved_make_output(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    const std::string t = std::to_string(i % 29);
    const std::string n = std::to_string(i);
    switch (i % 5) {
      case 0:
        text += "gcc -O2 -Wall -c src/t" + t + "/unit" + n + ".c -o build/t" + t + "/unit" + n + ".o\n";
        break;
      case 1:
        text += "make[" + t + "]: Entering directory '/home/ci/src/t" + t + "'\n";
        break;
      case 2:
        text += "src/t" + t + "/unit" + n + ".c:" + n + ":9: warning: unused variable 'x' [-Wunused-variable]\n";
        break;
      case 3:
        // This shape names no target, so nothing in the line itself says which one it belongs to.
        text += "    " + n + " |   int x = compute(" + n + ");\n";
        break;
      default:
        text += "[t" + t + "] step " + n + " done\n";
    }
  }
  return text;
}

void BM_SerialRoadReordering(benchmark::State& state) {
  const std::string text = interleaved_make_output(4u << 20);
  for (auto _ : state) {
    core::compression_pipeline::PipelineConfig config;
    // The argument changes this switch alone, so the difference between the two cases is the cost
    // of reordering.
    config.reorder.enabled = state.range(0) != 0;
    config.parallel_threshold = std::uint64_t{1} << 40;  // serial either way
    core::compression_pipeline::CompressionPipeline pipeline(config, cli::app::get_plugins(),
                                                             core::metrics::MetricsCollector({}));
    benchmark::DoNotOptimize(pipeline.compress_str(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Argument 1: reordering on; 0: the same serial road without it, for comparison.
BENCHMARK(BM_SerialRoadReordering)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The reorderer alone: filing every line and releasing them all.
void BM_LogReorderer(benchmark::State& state) {
  const std::string text = interleaved_make_output(4u << 20);
  // The lines are views into text, which must stay alive and unchanged while they are used.
  // Splitting is done before the loop and is not timed.
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    // The result is used without a test for npos, which holds because the generator ends every
    // line with a newline and does not trim the text.
    const std::size_t nl = text.find('\n', pos);
    lines.emplace_back(text.data() + pos, nl - pos);
    pos = nl + 1;
  }
  std::vector<std::string_view> released;
  for (auto _ : state) {
    // A new reorderer for each iteration, so no lines are carried over from the previous pass.
    core::log_reorderer::LogReorderer reorderer({100000, true, true, true});
    for (std::string_view line : lines) reorderer.process_line(line, released);
    // Flushing after the last line is part of the measured work: it ends the pass by releasing
    // what is still held.
    benchmark::DoNotOptimize(reorderer.flush());
    // Emptied between passes so results do not pile up; the vector lives outside the loop so that
    // its storage can be reused.
    released.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LogReorderer)->Unit(benchmark::kMillisecond);

}  // namespace
