// The Node.js toolchain and webpack/Vite plugins on a toolchain log of a
// few MiB (installs, TypeScript, ESLint, Jest, Vitest, webpack and Vite
// builds, names varied so dedup does not fold it): each plugin's compress
// per paragraph, and the serial road over the whole log.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.hpp"
#include "plugins/nodejs_plugin/types.hpp"
#include "plugins/webpack_vite_plugin/types.hpp"

namespace {

using namespace plovarine;

// Each turn of the loop writes one complete session of all the tools, with i worked into names,
// counts and timings. The size is tested only between sessions, so the log ends on a finished one
// and may exceed the request.
std::string toolchain_log(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "> app" + n + "@1.0.0 ci\n> npm ci && npm run build\n\n";
    for (int d = 0; d < 6; ++d) {
      text += "npm WARN deprecated pkg" + n + "-" + std::to_string(d) + "@1.0." + std::to_string(d) +
              ": This module is not supported, and leaks memory.\n";
    }
    // The audited count stays one above the added count because both use i % 90: i = 95 gives 105
    // added and 106 audited.
    text += "\nadded " + std::to_string(100 + i % 90) + " packages, and audited " + std::to_string(101 + i % 90) +
            " packages in 3s\n\n" + std::to_string(i % 30) + " packages are looking for funding\n  run `npm fund` for details\n\n"
            "found 0 vulnerabilities\n\n";
    // Four errors, each in its own file, are what the "Found 4 errors in 4 files" line below
    // reports; change the bound and that text together. 10 + e appears both in the location and
    // before the quoted source line, so the two agree.
    for (int e = 0; e < 4; ++e) {
      text += "src/mod" + n + "/file" + std::to_string(e) + ".ts:" + std::to_string(10 + e) +
              ":5 - error TS2322: Type 'string' is not assignable to type 'number'.\n\n" + std::to_string(10 + e) +
              "   let v" + n + " = 'x';\n       ~~~~~\n\n";
    }
    text += "Found 4 errors in 4 files.\n\n";
    text += "/home/ci/app/src/mod" + n + "/index.js\n";
    // The seven rows match the fixed tally of 7 problems printed after them.
    for (int e = 0; e < 7; ++e) {
      text += "  " + std::to_string(e + 1) + ":5  error  'v" + n + "_" + std::to_string(e) + "' is not defined  no-undef\n";
    }
    text += "\n\u2716 7 problems (7 errors, 0 warnings)\n\n";
    text += "PASS src/mod" + n + "/a.test.js\nFAIL src/mod" + n + "/b.test.js\n  \u25cf sum case " + n +
            "\n\n    Expected: 3\n    Received: 4\n\nTest Suites: 1 failed, 1 passed, 2 total\n"
            "Tests:       1 failed, 9 passed, 10 total\nSnapshots:   0 total\nTime:        2.4 s\nRan all test suites.\n\n";
    // The index is appended to the digits of the duration, so i = 7 reads 1.27s and i = 12 reads
    // 1.212s.
    text += " \u2713 src/mod" + n + "/x.test.ts (4 tests) 12ms\n \u2717 adds case " + n +
            " (5ms)\n\n Test Files  1 failed | 1 passed (2)\n      Tests  1 failed | 4 passed (5)\n   Duration  1.2" + n +
            "s\n\n";
    // Putting i into the asset hashes makes every build's file names new; a constant hash would
    // let dedup fold the later builds.
    text += "vite v5.0.0 building for production...\n\u2713 " + std::to_string(30 + i % 40) +
            " modules transformed.\ndist/index.html                  0.46 kB\ndist/assets/index-" + n +
            "a9c2b.css   1.39 kB\ndist/assets/index-" + n + "d2a7c.js  143.40 kB\ndist/assets/vendor-" + n +
            ".js  80.10 kB\n\u2713 built in 1." + n + "s\n\n";
    text += "asset main." + n + ".js 1.2 KiB [emitted] [minimized] (name: main)\n" + std::to_string(12 + i % 9) +
            " modules\nwebpack 5.96.1 compiled successfully in " + std::to_string(300 + i % 500) + " ms\n\n";
  }
  return text;
}

// Built on the first call and then shared by all benchmarks here, so the generation is paid once.
// Its static lifetime also keeps views into the text valid for as long as any benchmark runs.
const std::string& log4() {
  static const std::string text = toolchain_log(4u << 20);
  return text;
}

void BM_NodeJsPlugin(benchmark::State& state) {
  const plugins::nodejs_plugin::NodeJsPlugin plugin;
  // Splitting happens before the measurement starts. The size handed on below is that of the whole
  // log, not the sum of the slices.
  const auto slices = bench::paragraphs(log4());
  bench::run_plugin_compress(state, plugin, slices, log4().size());
}
BENCHMARK(BM_NodeJsPlugin)->Unit(benchmark::kMillisecond);

void BM_WebpackVitePlugin(benchmark::State& state) {
  const plugins::webpack_vite_plugin::WebpackVitePlugin plugin;
  // The same log and the same split as BM_NodeJsPlugin, so the two plugins' figures can be set
  // side by side.
  const auto slices = bench::paragraphs(log4());
  bench::run_plugin_compress(state, plugin, slices, log4().size());
}
BENCHMARK(BM_WebpackVitePlugin)->Unit(benchmark::kMillisecond);

// 0: the log as the tools print it, a paragraph every few lines; 1: the same
// lines without blank lines, as a CI step log often runs.
const std::string& dense4() {
  // The lambda runs once, on the first call, and needs log4, which it builds if no earlier
  // benchmark has done so.
  static const std::string text = [] {
    std::string out;
    out.reserve(log4().size());
    for (const std::string_view para : bench::paragraphs(log4())) {
      out.append(para);
      // The newline keeps the last line of one paragraph from running into the first line of the
      // next.
      out += '\n';
    }
    return out;
  }();
  return text;
}

void BM_NodeJsToolchainSerialRoad(benchmark::State& state) {
  // Both branches are references to cached strings, so choosing one copies nothing, and dense4 is
  // built only when argument 1 asks for it.
  bench::run_serial_road(state, state.range(0) == 0 ? log4() : dense4());
}
BENCHMARK(BM_NodeJsToolchainSerialRoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
