// The serial road over source code, SQL and Markdown: arg 0 the kind (0
// Python source, 1 a SQL dump, 2 Markdown notes).
#include <benchmark/benchmark.h>

#include "bench_support.hpp"

#include <string>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/dictionary_engine/types.hpp"
#include "plugins/markdown_plugin/types.hpp"
#include "plugins/smart_code_plugin/types.hpp"
#include "plugins/sql_plugin/types.hpp"

namespace {

using namespace plovarine;

// Adds whole records until the size is reached, so the text may run slightly over. A kind other
// than 0 or 1 yields Markdown.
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
        // A comment and a SELECT come before every fiftieth INSERT (i = 0, 50, 100 and so on), so
        // long runs of similar rows are broken by other statements.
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
  // The text is complete before run_serial_road is entered, being its argument.
  bench::run_serial_road(state, markup_or_code(static_cast<int>(state.range(0)), 4 << 20));
}
BENCHMARK(BM_MarkupCodeSerialRoad)->DenseRange(0, 2)->ArgName("kind")->Unit(benchmark::kMillisecond)->UseRealTime();

// The plugins' own rewriting over the same texts as one slice, without the
// road around them.
void BM_MarkupCodePluginsAlone(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string text = markup_or_code(kind, 4 << 20);
  // The plugins and the engine are made once, outside the loop, so that just the rewriting is
  // timed.
  const plugins::sql::SqlPlugin sql;
  const plugins::markdown::MarkdownPlugin markdown;
  const core::dictionary_engine::DictionaryEngine engine;
  for (auto _ : state) {
    // Exactly one of the three branches runs for a registered kind, pairing each text with the
    // plugin written for it. The order must match the switch in markup_or_code; swapping kinds in
    // one place would time a plugin on a foreign language.
    if (kind == 0) benchmark::DoNotOptimize(plugins::smart_code::SmartCodePlugin::compact(text, engine));
    if (kind == 1) benchmark::DoNotOptimize(sql.shorten(text));
    if (kind == 2) benchmark::DoNotOptimize(markdown.strip(text));
  }
  // Uses the real text size, which may be a little above 4 MiB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_MarkupCodePluginsAlone)->DenseRange(0, 2)->ArgName("kind")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
