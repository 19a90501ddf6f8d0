// Whole tool runs of 100 KB and 10 MB through the road, for the growth of
// the cost with a run's size: bytes per second, and the peak memory the
// call added (`peak_rss_growth_mib`, read from getrusage, so run one case
// per process for a clean figure). The runs are made once by
//
//   /usr/bin/python3 bench/data/make_runs.py build/bench-data
//
// (files run_<family>_<size>k.txt); PLOVARINE_RUNS_DIR names another
// directory. Instructions per byte come from callgrind on the same files:
//
//   bash scripts/callgrind_road.sh build/bench-data/run_pytest_100k.txt build/bench-data/run_pytest_10240k.txt
//
// Nothing is registered for a file that is missing.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/app/types.hpp"
#include "core/compression_pipeline/types.hpp"

namespace {

using namespace plovarine;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void compress_run(benchmark::State& state, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  const long before = peak_rss_kib();
  for (auto _ : state) {
    core::compression_pipeline::CompressionPipeline pipeline({}, cli::app::get_plugins(),
                                                             core::metrics::MetricsCollector({}));
    benchmark::DoNotOptimize(pipeline.compress_borrowed_json(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["input_mib"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["peak_rss_growth_mib"] = static_cast<double>(peak_rss_kib() - before) / 1024;
}

const bool registered = [] {
  const char* dir = std::getenv("PLOVARINE_RUNS_DIR");
  const std::string base = dir != nullptr ? dir : "build/bench-data";
  for (const char* family : {"pytest", "go", "cargo", "make", "tsc"}) {
    for (const char* size : {"100k", "10240k"}) {
      const std::string path = base + "/run_" + family + "_" + size + ".txt";
      if (!std::ifstream(path).good()) continue;
      benchmark::RegisterBenchmark((std::string("BM_LargeRun/") + family + "/" + size).c_str(),
                                   [path](benchmark::State& state) { compress_run(state, path); })
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
