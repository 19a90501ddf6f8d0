// `compress` of every committed fixture under 50 KB, made the way the Python
// module makes the call (default settings, a fresh pipeline and plugin
// registry per call, the JSON written). Small tool outputs are the common
// case, so the per-call floor matters as much as the road's throughput.
//
// Each iteration compresses every fixture once, timing each call; the
// counters give the median and the 90th percentile over the fixtures of
// each one's fastest call, in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/metrics/types.hpp"
#include "core/utils/unicode.hpp"

namespace {

using namespace plovarine;

constexpr std::uintmax_t kMaxFixtureBytes = 50 * 1024;

// The texts the module could be handed: files under the limit that are UTF-8.
std::vector<std::string> small_fixtures() {
  std::vector<std::string> texts;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(PLOVARINE_FIXTURES_DIR)) {
    if (entry.is_regular_file() && entry.file_size() < kMaxFixtureBytes) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    if (core::utils::unicode::is_valid_utf8(text)) texts.push_back(std::move(text));
  }
  return texts;
}

std::string compress_call(const std::string& text) {
  std::optional<core::compression::CompressionOutput> output;
  {
    core::compression_pipeline::CompressionPipeline pipeline(core::compression_pipeline::PipelineConfig{},
                                                             cli::app::get_plugins(),
                                                             core::metrics::MetricsCollector({}));
    auto result = pipeline.compress_borrowed(text);
    if (result) output = std::move(*result);
  }
  return output ? core::compression::to_json(*output) : std::string();
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

void BM_FixtureCompress(benchmark::State& state) {
  static const std::vector<std::string> texts = small_fixtures();
  std::vector<double> best(texts.size(), std::numeric_limits<double>::infinity());
  std::size_t bytes = 0;
  for (const auto& t : texts) bytes += t.size();
  for (auto _ : state) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(compress_call(texts[i]));
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      best[i] = std::min(best[i], took.count());
    }
  }
  state.counters["fixtures"] = static_cast<double>(texts.size());
  state.counters["median_ms"] = quantile(best, 0.5);
  state.counters["p90_ms"] = quantile(best, 0.9);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_FixtureCompress)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
