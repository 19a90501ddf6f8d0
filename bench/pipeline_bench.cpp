// Whole-call cost of compress and decompress, as the Python entry runs them.
#include <benchmark/benchmark.h>

#include <string>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/rehydration_pipeline/types.hpp"

namespace {

using namespace plovarine;

std::string compress_json(const std::string& text) {
  core::compression_pipeline::CompressionPipeline pipeline({}, cli::app::get_plugins(),
                                                           core::metrics::MetricsCollector({}));
  return core::compression::to_json(*pipeline.compress_str(text));
}

std::string sample_text(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += "src/module_" + std::to_string(i % 97) + ".c:" + std::to_string(i) + ": note: line " +
            std::to_string(i * 7919 % 10007) + "\n";
    if (i % 9 == 8) text += "\n";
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

void BM_Decompress(benchmark::State& state) {
  const std::string json = compress_json(sample_text(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto output = core::compression::from_json(json);
    core::rehydration_pipeline::RehydrationPipeline pipeline(output->dictionary, cli::app::get_plugins(), true);
    benchmark::DoNotOptimize(pipeline.rehydrate(*output));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Decompress)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
