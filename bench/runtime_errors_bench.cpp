// Stack traces and test runs: each plugin's compress over the paragraphs of
// a 4 MiB log of its family (traces between log lines, names varied), and
// the serial road on the mixed log.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "plugins/java_stack_plugin/types.hpp"
#include "plugins/node_error_plugin/types.hpp"
#include "plugins/php_ruby_plugin/types.hpp"
#include "plugins/pytest_plugin/types.hpp"
#include "plugins/python_traceback_plugin/types.hpp"

namespace {

using namespace plovarine;

// Generates four synthetic logs and times compression over them. A family number ties everything
// together: 0 is Python tracebacks, 1 Java, 2 Node, and other values fall to pytest result lines.
// The same number picks the log in log_of, the template argument of BM_Compress and the range of
// the serial road. Text depends only on the loop counter, so each run sees the same bytes. The
// logs are built once and shared by the benchmarks.
std::string family_log(int family, std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += fmt::format("2024-05-01 12:{:02}:{:02} INFO worker-{} handled request {}\n", i / 60 % 60, i % 60, i % 7, i);
    // Only counters divisible by 5 get past this line, so four plain log lines separate two
    // traces.
    if (i % 5 != 0) continue;
    switch (family) {
      case 0:
        text += fmt::format(
            "Traceback (most recent call last):\n  File \"/srv/app/svc{}/handlers.py\", line {}, in handle\n"
            "    run(req)\n  File \"/srv/app/svc{}/core.py\", line {}, in run\n    step()\nMod{}Error: failed {}\n",
            i % 9, i % 400, i % 9, i % 300, i % 13, i);
        break;
      case 1:
        text += fmt::format(
            "Exception in thread \"pool-{}\" java.lang.IllegalStateException: bad {}\n"
            "\tat com.acme.svc{}.Handler.handle(Handler.java:{})\n\tat com.acme.svc{}.Core.run(Core.java:{})\n"
            "Caused by: java.io.IOException: io {}\n\tat com.acme.io.Reader.read(Reader.java:{})\n",
            i % 5, i, i % 9, i % 400, i % 9, i % 300, i, i % 50);
        break;
      case 2:
        text += fmt::format(
            "TypeError: Cannot read properties of undefined (reading 'f{}')\n"
            "    at handle{} (/srv/web/src/routes/r{}.js:{}:{})\n    at run (/srv/web/src/core.js:{}:7)\n",
            i % 31, i % 17, i % 9, i % 400, i % 80, i % 300);
        break;
      default:
        // The counter is a multiple of 5 here, so FAILED comes at 0, 55, 110 and so on, one result
        // line in eleven.
        text += fmt::format("tests/unit/test_m{}.py::test_case_{} {}\n", i % 9, i, i % 11 == 0 ? "FAILED" : "PASSED");
        break;
    }
    if (i % 20 == 0) text += "\n";
  }
  return text;
}

// The first call builds all four logs, whichever family it asks for, and later calls return
// references into the same vector. The index is not checked, so family must be 0 to 3.
const std::string& log_of(int family) {
  static const std::vector<std::string> logs = {family_log(0, 4 << 20), family_log(1, 4 << 20),
                                                family_log(2, 4 << 20), family_log(3, 4 << 20)};
  return logs[static_cast<std::size_t>(family)];
}

template <class P, int Family>
void BM_Compress(benchmark::State& state) {
  const P plugin;
  bench::run_plugin_compress(state, plugin, bench::paragraphs(log_of(Family)), log_of(Family).size());
}
BENCHMARK(BM_Compress<plugins::python_traceback_plugin::PythonTracebackPlugin, 0>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<plugins::java_stack_plugin::JavaStackPlugin, 1>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<plugins::node_error_plugin::NodeErrorPlugin, 2>)->Unit(benchmark::kMillisecond);
// Family 0 is the Python log, so this plugin runs over tracebacks of another language.
BENCHMARK(BM_Compress<plugins::php_ruby_plugin::PhpRubyPlugin, 0>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<plugins::pytest_plugin::PytestPlugin, 3>)->Unit(benchmark::kMillisecond);

void BM_RuntimeErrorsSerialRoad(benchmark::State& state) {
  const int family = static_cast<int>(state.range(0));
  core::compression_pipeline::PipelineConfig config;
  config.parallel_threshold = UINT64_MAX;
  for (auto _ : state) {
    // A new pipeline and plugin list per iteration keep one pass from feeding the next, and their
    // construction counts in the measured time.
    core::compression_pipeline::CompressionPipeline pipeline(config, cli::app::get_plugins(),
                                                             core::metrics::MetricsCollector({}));
    benchmark::DoNotOptimize(core::compression::to_json(*pipeline.compress_str(log_of(family))));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log_of(family).size()));
}
// Both ends are included, giving one run for each of the four families.
BENCHMARK(BM_RuntimeErrorsSerialRoad)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
