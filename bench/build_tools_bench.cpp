// Maven and Gradle builds: each plugin's detect and compress over the
// paragraphs of a 3 MiB build log of its family (modules, downloads,
// warnings, test sections and task runs, names varied), and the serial road
// on the same logs.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "plugins/android_gradle_plugin/types.hpp"
#include "plugins/maven_plugin/types.hpp"

namespace {

using namespace plovarine;

// Adds one module per pass until the text reaches `bytes`, so the result ends up longer than asked
// by part of the last module plus the footer. Every varied value comes from the counter `m`, so
// the same size gives the same text on each run.
std::string maven_log(std::size_t bytes) {
  std::string text = "[INFO] Scanning for projects...\n";
  for (std::size_t m = 0; text.size() < bytes; ++m) {
    text += fmt::format(
        "[INFO] \n[INFO] ----------------------< org.example:module{} >----------------------\n"
        "[INFO] Building module{} 1.{}\n[INFO] --------------------------------[ jar ]---------------------------------\n",
        m, m, m % 10);
    // Neighbouring modules fetch overlapping libraries at different versions: module 0 asks for
    // lib0 to lib3 and module 1 for lib1 to lib4, so lib1 appears first as version 1 and then as
    // version 0. A whole line comes back after 50 modules.
    for (std::size_t d = 0; d < 4; ++d)
      text += fmt::format("Downloading from central: https://repo.maven.apache.org/maven2/org/lib{}/lib{}/{}/lib{}-{}.jar\n",
                          m % 50 + d, m % 50 + d, d, m % 50 + d, d);
    text += fmt::format(
        "[INFO] --- maven-compiler-plugin:3.10.1:compile (default-compile) @ module{} ---\n"
        "[INFO] Compiling {} source files to /home/dev/build/module{}/target/classes\n",
        m, 10 + m % 40, m);
    for (std::size_t w = 0; w < 3; ++w)
      text += fmt::format("[WARNING] /home/dev/build/module{}/src/main/java/A{}.java:[{},{}] unchecked conversion\n", m,
                          w, 10 + w, 5 + m % 7);
    // Modules 0, 9, 18 and so on add an error whose second line is indented and lacks the "[INFO]"
    // style prefix, so the log also holds a message that runs over two lines.
    if (m % 9 == 0)
      text += fmt::format("[ERROR] /home/dev/build/module{}/src/main/java/B.java:[{},9] cannot find symbol\n"
                          "  symbol:   class Helper{}\n",
                          m, m % 300, m);
    // The test count is passed twice so that the class line and the results line agree: module 5
    // reports 8 in both.
    text += fmt::format(
        "[INFO] \n[INFO] -------------------------------------------------------\n[INFO]  T E S T S\n"
        "[INFO] -------------------------------------------------------\n[INFO] Running org.example.Module{}Test\n"
        "[INFO] Tests run: {}, Failures: 0, Errors: 0, Skipped: 0, Time elapsed: 0.{} s - in org.example.Module{}Test\n"
        "[INFO] \n[INFO] Results:\n[INFO] \n[INFO] Tests run: {}, Failures: 0, Errors: 0, Skipped: 0\n[INFO] \n",
        m, 3 + m % 20, m % 1000, m, 3 + m % 20);
    // This is the only place that makes an empty line, since the "[INFO] " lines still hold their
    // prefix. `bench::paragraphs` therefore cuts after modules 0, 3, 6 and so on, and a full slice
    // after the first holds three modules.
    if (m % 3 == 0) text += "\n";
  }
  text += "[INFO] BUILD SUCCESS\n[INFO] Total time:  42.1 s\n";
  return text;
}

// Works like `maven_log`, but its lines are short and carry no common prefix.
std::string gradle_log(std::size_t bytes) {
  std::string text = "Starting a Gradle Daemon (subsequent builds will be faster)\n";
  for (std::size_t m = 0; text.size() < bytes; ++m) {
    // The suffix depends on the module and not on the task, so all seven tasks of modules 0, 4, 8
    // and so on are up to date together.
    for (const char* task : {"compileJava", "processResources", "classes", "compileTestJava", "testClasses", "test", "jar"})
      text += fmt::format("> Task :module{}:{}{}\n", m, task, m % 4 == 0 ? " UP-TO-DATE" : "");
    text += fmt::format("Download https://repo.maven.apache.org/maven2/org/lib{}/lib{}-1.{}.jar\n", m % 60, m % 60, m % 9);
    if (m % 7 == 0) text += fmt::format("w: /home/dev/build/module{}/src/A.kt: (3, 4): Parameter 'x' is never used\n", m);
    if (m % 11 == 0) text += fmt::format("e: /home/dev/build/module{}/src/B.kt: (9, 1): Unresolved reference: f{}\n", m, m);
    // Empty lines follow modules 0, 5, 10 and so on, which gives slices of five modules after the
    // first.
    if (m % 5 == 0) text += "\n";
  }
  text += "BUILD SUCCESSFUL in 1m 2s\n412 actionable tasks: 300 executed, 112 up-to-date\n";
  return text;
}

// Both logs are built on the first call and live until the program ends, so views cut from them
// stay valid. `family` is 0 for Maven and 1 for Gradle; the index is not checked, so a new family
// needs its own entry in the vector.
const std::string& log_of(int family) {
  static const std::vector<std::string> logs = {maven_log(3 << 20), gradle_log(3 << 20)};
  return logs[static_cast<std::size_t>(family)];
}

// `Family` must name the log that belongs to `P`. The log is built and cut before the timed loop,
// so neither cost is measured.
template <class P, int Family>
void BM_BuildDetect(benchmark::State& state) {
  const P plugin;
  const auto slices = bench::paragraphs(log_of(Family));
  for (auto _ : state) {
    for (const std::string_view s : slices) {
      core::text_slicer::Slice slice;
      slice.content = s;
      benchmark::DoNotOptimize(plugin.detect(slice));
    }
  }
  // The rate counts the full log, including the blank lines that the slices leave out.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log_of(Family).size()));
}
BENCHMARK(BM_BuildDetect<plugins::maven_plugin::MavenPlugin, 0>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildDetect<plugins::android_gradle_plugin::AndroidGradlePlugin, 1>)->Unit(benchmark::kMillisecond);

// The slices are a temporary that lasts until the call returns, and they point into the static
// log.
template <class P, int Family>
void BM_BuildCompress(benchmark::State& state) {
  const P plugin;
  bench::run_plugin_compress(state, plugin, bench::paragraphs(log_of(Family)), log_of(Family).size());
}
BENCHMARK(BM_BuildCompress<plugins::maven_plugin::MavenPlugin, 0>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildCompress<plugins::android_gradle_plugin::AndroidGradlePlugin, 1>)->Unit(benchmark::kMillisecond);

void BM_BuildSerialRoad(benchmark::State& state) { bench::run_serial_road(state, log_of(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_BuildSerialRoad)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
