// Whole-call cost of compress and decompress, as the Python entry runs them.
#include <benchmark/benchmark.h>

#include <string>

#include <tbb/task_arena.h>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/rehydration_pipeline/types.hpp"

namespace {

using namespace plovarine;

std::string compress_json(const std::string& text, core::compression_pipeline::PipelineConfig config = {}) {
  core::compression_pipeline::CompressionPipeline pipeline(std::move(config), cli::app::get_plugins(),
                                                           core::metrics::MetricsCollector({}));
  return core::compression::to_json(*pipeline.compress_str(text));
}

// The road the Python entry takes: JSON written straight from the input,
// chunk by chunk on the parallel road.
std::size_t compress_borrowed(const std::string& text) {
  core::compression_pipeline::CompressionPipeline pipeline({}, cli::app::get_plugins(),
                                                           core::metrics::MetricsCollector({}));
  return pipeline.compress_borrowed_json(text)->view().size();
}

// Varied tool output: compiler lines, log lines with timestamps, paths,
// key=value records and prose, in paragraphs of different lengths.
std::string sample_text(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    switch (i % 5) {
      case 0:
        text += "src/module_" + std::to_string(i % 97) + ".c:" + std::to_string(i) + ":7: warning: unused variable 'v" +
                std::to_string(i) + "' [-Wunused-variable]\n";
        break;
      case 1:
        text += "/usr/bin/gcc -O2 -Wall -DBUILD_ID=" + std::to_string(i) + " -c src/f" + std::to_string(i) +
                ".c -o build/f" + std::to_string(i) + ".o\n";
        break;
      case 2:
        text += "[2024-03-01T12:00:" + std::to_string(10 + i % 50) + "Z] INFO request id=" + std::to_string(i) +
                " path=/api/v1/items/" + std::to_string(i * 31) + " status=200\n";
        break;
      case 3:
        text += "    at com.example.service.Handler" + std::to_string(i % 13) + ".run(Handler.java:" +
                std::to_string(i % 400) + ")\n";
        break;
      default:
        text += "The quick brown fox " + std::to_string(i) + " jumps over the lazy dog near the río.\n";
    }
    if (i % 11 == 10) text += "\n";
  }
  text.resize(bytes);
  return text;
}

void BM_CompressShort(benchmark::State& state) {
  const std::string text = "hello";
  for (auto _ : state) benchmark::DoNotOptimize(compress_json(text));
}
BENCHMARK(BM_CompressShort);

void BM_Compress(benchmark::State& state) {
  const std::string text = sample_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(compress_json(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Compress)->Arg(1 << 10)->Arg(1 << 20);

// The serial road alone, whatever the size.
void BM_CompressSerial(benchmark::State& state) {
  const std::string text = sample_text(static_cast<std::size_t>(state.range(0)));
  core::compression_pipeline::PipelineConfig config;
  config.parallel_threshold = UINT64_MAX;
  for (auto _ : state) benchmark::DoNotOptimize(compress_json(text, config));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CompressSerial)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

// Serial against parallel road on large inputs: arg 0 the size in MiB, arg 1
// whether the parallel road may run. Peak memory: run one case alone under
// `/usr/bin/time -v`.
void BM_Road(benchmark::State& state) {
  const std::string text = sample_text(static_cast<std::size_t>(state.range(0)) << 20);
  core::compression_pipeline::PipelineConfig config;
  if (state.range(1) == 0) config.parallel_threshold = UINT64_MAX;
  for (auto _ : state) benchmark::DoNotOptimize(compress_json(text, config));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Road)
    ->ArgsProduct({{1, 8, 64}, {0, 1}})
    ->ArgNames({"MiB", "parallel"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The parallel road on 64 MiB with the pool held to `workers` threads (0:
// every CPU). The chunks follow from the input alone, so every case does the
// same work and writes the same output; the ratio of the one-worker time to
// the others is the road's speed-up (at least 5 on 8 cores).
void BM_ParallelWorkers(benchmark::State& state) {
  const std::string text = sample_text(std::size_t{64} << 20);
  const int workers = static_cast<int>(state.range(0));
  tbb::task_arena arena(workers == 0 ? tbb::task_arena::automatic : workers);
  state.counters["workers"] = arena.max_concurrency();
  for (auto _ : state) {
    arena.execute([&] { benchmark::DoNotOptimize(compress_borrowed(text)); });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParallelWorkers)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Decompress(benchmark::State& state) {
  const std::string json = compress_json(sample_text(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    core::compression::FlatTokens tokens;
    auto output = core::compression::from_json_flat(json, tokens);
    core::rehydration_pipeline::RehydrationPipeline pipeline(std::move(output->dictionary), cli::app::get_plugins(),
                                                             true);
    benchmark::DoNotOptimize(pipeline.rehydrate_flat(std::move(tokens), output->metadata, 0));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Decompress)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
