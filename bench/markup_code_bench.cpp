// The serial road over source code, SQL and Markdown: arg 0 the kind (0
// Python source, 1 a SQL dump, 2 Markdown notes).
#include <benchmark/benchmark.h>

#include <string>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"

namespace {

using namespace plovarine;

std::string markup_or_code(int kind, std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    switch (kind) {
      case 0:
        text += "import os\n\ndef handle_request_" + n + "(request_parameter, configuration_value):\n"
                "        result_accumulator = request_parameter + configuration_value  # $cost\n"
                "        return result_accumulator\n\n";
        break;
      case 1:
        if (i % 50 == 0) text += "-- batch " + n + "\nSELECT name, age FROM users WHERE id = " + n + " AND city = 'Paris';\n";
        text += "INSERT INTO users VALUES (" + n + ", 'name" + n + "', 'person" + n + "@example.org', 3.25);\n";
        break;
      default:
        text += "# Release " + n + "\n\nSome text <!-- hidden note " + n + " -->\n- item one\n- see [docs](https://example.org/" + n +
                ")\n\n";
    }
  }
  return text;
}

void BM_MarkupCodeSerialRoad(benchmark::State& state) {
  const std::string text = markup_or_code(static_cast<int>(state.range(0)), 4 << 20);
  core::compression_pipeline::PipelineConfig config;
  config.parallel_threshold = UINT64_MAX;
  for (auto _ : state) {
    core::compression_pipeline::CompressionPipeline pipeline(config, cli::app::get_plugins(), core::metrics::MetricsCollector({}));
    benchmark::DoNotOptimize(core::compression::to_json(*pipeline.compress_str(text)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_MarkupCodeSerialRoad)->DenseRange(0, 2)->ArgName("kind")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
