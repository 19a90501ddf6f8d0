// The serial road over generic log text, with the redactor and the generic
// text fallback registered: arg 0 the size in MiB, arg 1 whether every 50th
// line carries a word that wakes the redactor's rules ("token", "password").
#include <benchmark/benchmark.h>

#include <string>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "plugins/privacy_plugin/types.hpp"

namespace {

using namespace plovarine;

std::string generic_log(std::size_t bytes, bool trigger_words) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (trigger_words && i % 50 == 49) {
      text += (i % 100 == 49) ? "refreshing the session token for worker " : "password accepted for worker ";
      text += std::to_string(i % 64) + "\n";
      continue;
    }
    switch (i % 4) {
      case 0:
        text += "2024-05-01 10:" + std::to_string(10 + i % 50) + ":0" + std::to_string(i % 10) + " worker " +
                std::to_string(i % 64) + " picked up job " + std::to_string(i) + "\n";
        break;
      case 1:
        text += "  reading /var/lib/app/data/shard_" + std::to_string(i % 128) + "/part-" + std::to_string(i) +
                ".bin\t(" + std::to_string(i * 7 % 9000) + " kB)  \n";
        break;
      case 2:
        text += "retrying connection to the upstream service\n";
        break;
      default:
        text += "Processed batch " + std::to_string(i) + " of the nightly import; all rows valid.\n";
    }
    if (i % 13 == 12) text += "\n";
  }
  text.resize(bytes);
  return text;
}

void BM_GenericTextSerialRoad(benchmark::State& state) {
  const std::string text = generic_log(static_cast<std::size_t>(state.range(0)) << 20, state.range(1) != 0);
  core::compression_pipeline::PipelineConfig config;
  config.parallel_threshold = UINT64_MAX;
  for (auto _ : state) {
    core::compression_pipeline::CompressionPipeline pipeline(config, cli::app::get_plugins(),
                                                             core::metrics::MetricsCollector({}));
    benchmark::DoNotOptimize(core::compression::to_json(*pipeline.compress_str(text)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_GenericTextSerialRoad)->Args({4, 0})->Args({4, 1})->Unit(benchmark::kMillisecond);

// The whole-text redaction alone.
void BM_RedactWholeText(benchmark::State& state) {
  const std::string text = generic_log(static_cast<std::size_t>(state.range(0)) << 20, state.range(1) != 0);
  const auto redactor = plugins::privacy::PrivacyPlugin::base();
  for (auto _ : state) benchmark::DoNotOptimize(redactor.redact_if_changed(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RedactWholeText)->Args({4, 0})->Args({4, 1})->Unit(benchmark::kMillisecond);

// The whole-text redaction of one line of arg 0 MiB thick with words its
// rules look for (arg 1 = 0), or of a one-line JSON answer whose records
// hold members named like secrets (arg 1 = 1): as fast per byte as short
// lines, not slower with the line's length.
void BM_RedactLongLine(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += state.range(1) == 0 ? std::string("password=1 eyJa apiKey=\"x\" <db_password> Bearer token: ")
                                : "{\"id\": " + std::to_string(i) + ", \"token_count\": 17, \"api_key_id\": \"k" +
                                      std::to_string(i) + "\"},";
  }
  const auto redactor = plugins::privacy::PrivacyPlugin::base();
  for (auto _ : state) benchmark::DoNotOptimize(redactor.redact_if_changed(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RedactLongLine)->Args({1, 0})->Args({4, 0})->Args({4, 1})->Unit(benchmark::kMillisecond);

}  // namespace
