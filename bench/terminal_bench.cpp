// Terminal output through the serial road: diffs, dated listings,
// carriage-return progress, noise runs and environment listings, with blank
// lines between.
#include <benchmark/benchmark.h>

#include <string>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"

namespace {

using namespace plovarine;

// Generates terminal output in rounds of five kinds and times the serial road on it, JSON writing
// included. The counter of the round goes into names and values, so rounds resemble each other
// without being equal. The text is built once before the loop, while the pipeline and its plugins
// are built anew in each iteration and so are part of the time.
std::string terminal_output(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    // The hunk header must match the body: four context lines, one changed line and four more make
    // 9 on each side.
    text += "diff --git a/src/mod" + n + ".c b/src/mod" + n + ".c\nindex 1111111..2222222 100644\n--- a/src/mod" + n +
            ".c\n+++ b/src/mod" + n + ".c\n@@ -10,9 +10,9 @@ int f(void)\n";
    for (int c = 0; c < 4; ++c) text += " int context_" + std::to_string(c) + " = " + n + ";\n";
    text += "-  return " + n + ";\n+  return " + n + " + 1;\n";
    for (int c = 0; c < 4; ++c) text += " int after_" + std::to_string(c) + " = " + n + ";\n";
    text += "\nls -l\n";
    // The zero before the day is literal, so e may not go past 8; here it gives days 01 to 08.
    for (int e = 0; e < 8; ++e) text += "2024-01-0" + std::to_string(1 + e) + " 10:00:0" + std::to_string(e) + "   " + n + "   file_" + std::to_string(e) + ".txt\n";
    text += "\n";
    // Eleven updates from 0% to 100% are joined by carriage returns alone, so they form a single
    // line until the newline that follows.
    for (int p = 0; p <= 100; p += 10) text += "Receiving objects: " + std::to_string(p) + "%\r";
    text += "\n\n";
    for (int c = 0; c < 8; ++c) text += "Copying build/out_" + n + "_" + std::to_string(c) + ".o\n";
    text += "\nuser@host:~$ env\nAPI_TOKEN=abcdef" + n + "\nEDITOR=vim\nHOME=/home/user\n\n";
  }
  text.resize(bytes);
  return text;
}

void BM_TerminalSerialRoad(benchmark::State& state) {
  // The argument counts MiB, so 4 becomes 4194304 bytes.
  const std::string text = terminal_output(static_cast<std::size_t>(state.range(0)) << 20);
  core::compression_pipeline::PipelineConfig config;
  config.parallel_threshold = UINT64_MAX;
  for (auto _ : state) {
    core::compression_pipeline::CompressionPipeline pipeline(config, cli::app::get_plugins(),
                                                             core::metrics::MetricsCollector({}));
    benchmark::DoNotOptimize(core::compression::to_json(*pipeline.compress_str(text)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TerminalSerialRoad)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
