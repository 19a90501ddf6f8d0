// The road over a file named at run time, for instruction counts and for the
// parallel/serial comparison on the same text:
//
//   PLOVARINE_ROAD_FILE=build/bench-data/web_log_1m.txt PLOVARINE_ROAD_CALLS=3
//   build/plovarine_bench --benchmark_filter=BM_RoadFile   (both on one line)
//
// BM_RoadFile/serial, /serial_no_plugins, /parallel and /decompress each run
// the call PLOVARINE_ROAD_CALLS times (default: Google Benchmark decides);
// BM_RoadFile/redaction_cuts finds where the parallel road's redaction cuts
// the text and reports its pieces and the largest one;
// scripts/callgrind_road.sh counts the `road_call_*` functions. Nothing is
// registered when PLOVARINE_ROAD_FILE is unset.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/rehydration_pipeline/types.hpp"
#include "core/utils/big_buffer.hpp"
#include "plugins/privacy_plugin/types.hpp"

namespace {

using namespace plovarine;

enum class Mode { Serial, SerialNoPlugins, Parallel, Decompress };

[[gnu::noinline]] core::utils::big_buffer::Text road_call_compress(const std::string& text, Mode mode) {
  core::compression_pipeline::PipelineConfig config;
  if (mode != Mode::Parallel) config.parallel_threshold = UINT64_MAX;
  auto plugins = mode == Mode::SerialNoPlugins ? core::plugin_dispatcher::PluginList{} : cli::app::get_plugins();
  core::compression_pipeline::CompressionPipeline pipeline(config, std::move(plugins),
                                                           core::metrics::MetricsCollector({}));
  // Every road as the Python entry takes it: the serial roads write their
  // JSON straight from the tokens, the parallel road per chunk.
  return std::move(*pipeline.compress_borrowed_json(text));
}

[[gnu::noinline]] std::string road_call_decompress(const std::string& json) {
  const auto output = core::compression::from_json(json);
  core::rehydration_pipeline::RehydrationPipeline pipeline(output->dictionary, cli::app::get_plugins(), true);
  return *pipeline.rehydrate(*output);
}

void run(benchmark::State& state, const std::string& text, Mode mode) {
  const std::string packed(mode == Mode::Decompress ? road_call_compress(text, Mode::Serial).view() : std::string_view());
  for (auto _ : state) {
    if (mode == Mode::Decompress) {
      benchmark::DoNotOptimize(road_call_decompress(packed));
    } else {
      benchmark::DoNotOptimize(road_call_compress(text, mode));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// The parallel road's redaction pieces of 1 MiB wanted, the cuts found in order.
void redaction_cuts(benchmark::State& state, const std::string& text) {
  const core::plugin_dispatcher::ParallelFor in_order = [](std::size_t n, const std::function<void(std::size_t)>& f) {
    for (std::size_t i = 0; i < n; ++i) f(i);
  };
  std::vector<std::size_t> cuts;
  for (auto _ : state) cuts = plugins::privacy::redaction_cuts(text, std::size_t{1} << 20, in_order);
  std::size_t last = 0;
  std::size_t largest = 0;
  for (const std::size_t cut : cuts) {
    largest = std::max(largest, cut - last);
    last = cut;
  }
  largest = std::max(largest, text.size() - last);
  state.counters["pieces"] = static_cast<double>(cuts.size() + 1);
  state.counters["largest_MiB"] = static_cast<double>(largest) / (1 << 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

const bool registered = [] {
  const char* path = std::getenv("PLOVARINE_ROAD_FILE");
  if (path == nullptr || *path == '\0') return false;
  static std::string text;
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  const char* calls = std::getenv("PLOVARINE_ROAD_CALLS");
  for (const auto& [name, mode] : {std::pair{"BM_RoadFile/serial", Mode::Serial},
                                   std::pair{"BM_RoadFile/serial_no_plugins", Mode::SerialNoPlugins},
                                   std::pair{"BM_RoadFile/parallel", Mode::Parallel},
                                   std::pair{"BM_RoadFile/decompress", Mode::Decompress}}) {
    auto* b = benchmark::RegisterBenchmark(name, [mode = mode](benchmark::State& s) { run(s, text, mode); });
    b->Unit(benchmark::kMillisecond)->UseRealTime();
    if (calls != nullptr) b->Iterations(std::atoi(calls));
  }
  benchmark::RegisterBenchmark("BM_RoadFile/redaction_cuts", [](benchmark::State& s) { redaction_cuts(s, text); })
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
