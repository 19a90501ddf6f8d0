// Web access logs: detection and compression of the web log plugin over a
// few MiB of combined lines, the serial road on them, and decompress of text
// without any web log line.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/rehydration_pipeline/types.hpp"
#include "plugins/web_log_plugin/types.hpp"

namespace {

using namespace plovarine;

// Combined lines with request-time tails and mixed statuses, every line
// different (so dedup leaves them to the plugin), in paragraphs of 40.
std::string access_log(std::size_t bytes) {
  // Agents, paths and statuses are all picked by the same index from lists of 5, 6 and 8, so their
  // combination comes round again only after 120 lines.
  constexpr std::array<const char*, 5> agents = {
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
      "curl/8.4.0", "python-requests/2.31.0", "kube-probe/1.28",
      "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)"};
  constexpr std::array<const char*, 6> paths = {"/api/v1/items/", "/api/v1/orders/", "/static/app.js?v=",
                                                "/healthz?t=", "/login?next=", "/.env?x="};
  constexpr std::array<int, 8> statuses = {200, 200, 200, 201, 304, 404, 500, 200};
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    // 37 shares no factor with 300, so all 300 values turn up before one repeats: 0, 37, 74 and so
    // on.
    const std::size_t client = i * 37 % 300;  // a few hundred clients
    // The index doubles as a clock in seconds: i = 3661 is stamped 01:01:01. 7919 shares no factor
    // with 100000, so the number after the path stays unique for 100000 lines, more than 4 MiB
    // holds; i = 1 asks for /api/v1/orders/7919 with status 200 and size 201.
    text += fmt::format("{}.{}.{}.{} - - [10/Oct/2023:{:02}:{:02}:{:02} +0000] \"GET {}{} HTTP/1.1\" {} {} \"{}\" \"{}\" 0.{:03}\n",
                        client % 3 == 0 ? 10 : 172, client % 11, client % 17, client, (i / 3600) % 24, (i / 60) % 60, i % 60, paths[i % paths.size()],
                        i * 7919 % 100000, statuses[i % statuses.size()], 200 + i % 5000,
                        i % 3 == 0 ? "-" : "https://example.com/page", agents[i % agents.size()], i % 1000);
    // The extra newline after i = 39, 79 and so on makes the empty line that ends a paragraph; the
    // last paragraph may be shorter.
    if (i % 40 == 39) text += "\n";
  }
  return text;
}

// Built on the first call and kept until the program ends, so the benchmarks that call it read the
// same bytes.
const std::string& log_4mib() {
  static const std::string text = access_log(4 << 20);
  return text;
}

void BM_WebLogDetect(benchmark::State& state) {
  // The text is generated and split before the loop, so neither is timed.
  const auto slices = bench::paragraphs(log_4mib());
  const plugins::web_log_plugin::WebLogPlugin plugin;
  for (auto _ : state) {
    for (const std::string_view s : slices) {
      core::text_slicer::Slice slice;
      slice.content = s;
      benchmark::DoNotOptimize(plugin.detect(slice));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log_4mib().size()));
}
BENCHMARK(BM_WebLogDetect)->Unit(benchmark::kMillisecond);

void BM_WebLogCompress(benchmark::State& state) {
  const plugins::web_log_plugin::WebLogPlugin plugin;
  bench::run_plugin_compress(state, plugin, bench::paragraphs(log_4mib()), log_4mib().size());
}
BENCHMARK(BM_WebLogCompress)->Unit(benchmark::kMillisecond);

void BM_WebLogSerialRoad(benchmark::State& state) {
  core::compression_pipeline::PipelineConfig config;
  // The largest 64-bit value puts the threshold far above the 4 MiB text, which keeps the run on
  // the serial road.
  config.parallel_threshold = UINT64_MAX;
  for (auto _ : state) {
    // A new pipeline with a newly built registry per iteration carries nothing over from the last
    // one, so the time covers building the plugins as well as compressing and writing the JSON.
    core::compression_pipeline::CompressionPipeline pipeline(config, cli::app::get_plugins(),
                                                             core::metrics::MetricsCollector({}));
    benchmark::DoNotOptimize(core::compression::to_json(*pipeline.compress_str(log_4mib())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log_4mib().size()));
}
BENCHMARK(BM_WebLogSerialRoad)->Unit(benchmark::kMillisecond);

// The same road with no plugin registered, for comparison.
void BM_WebLogSerialRoadNoPlugins(benchmark::State& state) {
  core::compression_pipeline::PipelineConfig config;
  config.parallel_threshold = UINT64_MAX;
  for (auto _ : state) {
    // With an empty plugin list, the gap to the benchmark above holds both the building of the
    // plugins and their work.
    core::compression_pipeline::CompressionPipeline pipeline(config, {}, core::metrics::MetricsCollector({}));
    benchmark::DoNotOptimize(core::compression::to_json(*pipeline.compress_str(log_4mib())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log_4mib().size()));
}
BENCHMARK(BM_WebLogSerialRoadNoPlugins)->Unit(benchmark::kMillisecond);

// Text with no web log line: decompress must stay one search.
void BM_WebLogDecompressPlain(benchmark::State& state) {
  std::string text;
  for (std::size_t i = 0; text.size() < (4u << 20); ++i) {
    text += fmt::format("line {} of ordinary build output: compiling module_{}.o\n", i, i % 97);
  }
  // One plugin and one dictionary serve all iterations, so building them is not timed.
  const plugins::web_log_plugin::WebLogPlugin plugin;
  const core::dictionary_engine::Dictionary dict;
  for (auto _ : state) benchmark::DoNotOptimize(plugin.decompress(text, dict));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WebLogDecompressPlain)->Unit(benchmark::kMillisecond);

}  // namespace
