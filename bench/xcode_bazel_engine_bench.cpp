// The xcodebuild, Bazel and game-engine log plugins on 4 MiB of their
// families: detect over every paragraph, compress over every paragraph, and
// the serial road over the whole text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.hpp"
#include "plugins/bazel_plugin/types.hpp"
#include "plugins/unity_unreal_plugin/types.hpp"
#include "plugins/xcode_log_plugin/types.hpp"

namespace {

using namespace plovarine;

// This is a lower bound: the generators test it before each block, so a text ends on a whole block
// and may run over by less than one.
constexpr std::size_t kBytes = 4u << 20;

// Build steps with their directory changes, tool lines and response files,
// probe runs and compiler errors.
std::string xcode_output() {
  const std::string dd = "/Users/dev/Library/Developer/Xcode/DerivedData/App-abcdefghijklmnop/Build";
  // Written once, ahead of the loop; its blank line makes it a paragraph apart from the build
  // steps.
  std::string text = "Command line invocation:\n    /Applications/Xcode.app/Contents/Developer/usr/bin/xcodebuild -scheme App build\n\n";
  for (std::size_t i = 0; text.size() < kBytes; ++i) {
    // The block number goes into most paths below, so blocks share their shape and long prefixes
    // but are not copies of each other.
    const std::string n = std::to_string(i);
    text += "ProcessInfoPlistFile " + dd + "/Products/Debug/App" + n + ".app/Info.plist /Users/dev/src/App/Info" + n +
            ".plist (in target 'App' from project 'App')\n    cd /Users/dev/src/App\n";
    text += "    Using response file: " + dd + "/Intermediates.noindex/App.build/App-" + n + ".resp\n";
    text += "    /Applications/Xcode.app/Contents/Developer/Toolchains/XcodeDefault.xctoolchain/usr/bin/clang -x objective-c "
            "-fobjc-arc -O0 -c /Users/dev/src/App/f" + n + ".m -o " + dd + "/f" + n + ".o\n";
    // The same line twice in a row, and again in every block: the only lines here that repeat back
    // to back.
    text += "clang -v -E -x c /dev/null\nclang -v -E -x c /dev/null\n";
    text += "/Users/dev/src/App/f" + n + ".m:14:5: error: use of undeclared identifier 'x" + n + "'\n";
    // The second newline closes the block, so each build step becomes one paragraph for the
    // per-paragraph benchmarks.
    text += "    /usr/bin/touch -c " + dd + "/Products/Debug/App.app\n\n";
  }
  return text;
}

// Each block is one whole Bazel run of 14 lines ending in a blank line. Eight lines carry the
// block number and six (such as the timing and process counts) are the same in every block, so the
// text mixes fresh labels with exact repeats. Built and failed targets, and passed and timed-out
// tests, all occur in each block.
std::string bazel_output() {
  std::string text;
  for (std::size_t i = 0; text.size() < kBytes; ++i) {
    const std::string n = std::to_string(i);
    text += "$ bazel test --keep_going //pkg" + n + "/...\nINFO: Analyzed 14 targets (42 packages loaded).\nINFO: Found 9 targets...\n";
    text += "Target //pkg" + n + ":core up-to-date:\n  bazel-bin/pkg" + n + "/libcore.a\n  bazel-bin/pkg" + n + "/libcore.so\n";
    text += "Target //pkg" + n + ":client failed to build\nLoading: 3 packages loaded\nINFO: From Testing //pkg" + n + ":t\n";
    text += "INFO: Elapsed time: 7.8s, Critical Path: 6.2s\nINFO: 57 processes: 12 internal, 45 linux-sandbox.\n";
    text += "//pkg" + n + ":core_test                                 PASSED in 0.4s\n";
    text += "//pkg" + n + ":slow_test                                 TIMEOUT in 60.0s\n";
    text += "INFO: Build completed, 1 test FAILED, 57 total actions\n\n";
  }
  return text;
}

std::string engine_output() {
  std::string text;
  for (std::size_t i = 0; text.size() < kBytes; ++i) {
    const std::string n = std::to_string(i);
    text += "LogHAL: Linux File Platform Physical Memory: 31.25 GB\n";
    // Eight load lines differing in one digit and sharing the block number: block 5 runs from A0_5
    // to A7_5.
    for (int a = 0; a < 8; ++a) text += "LogUObject: Loading Object /Game/Maps/A" + std::to_string(a) + "_" + n + ".uasset\n";
    // The last four digits run from 1000 to 9999 (i = 0 gives 1000, i = 8999 gives 9999), never
    // fewer or more, so the identifier keeps a fixed width of 32 hexadecimal digits.
    text += "LogCook: Display: Cooked package 7F3A9C21B4E04D5A8C6E2F1B0A9D" + std::to_string(1000 + i % 9000) +
            " saved to /home/dev/Projects/Game/Saved/Cooked/Linux/Game/Content/Maps/A" + n + ".umap\n";
    text += "LogCook: Error: Package /Game/Props/Crate" + n + " failed to cook\n\n";
  }
  return text;
}

// Each family's text is built on the first call to its own function and then kept, so a run
// filtered to one family does not generate the other two.
const std::string& xcode_text() {
  static const std::string text = xcode_output();
  return text;
}
const std::string& bazel_text() {
  static const std::string text = bazel_output();
  return text;
}
const std::string& engine_text() {
  static const std::string text = engine_output();
  return text;
}

// Taking the plugin by its base type lets one body serve all three families. Callers pass a
// temporary, which lives until this call returns, so the reference must not be kept beyond it.
void detect_each(benchmark::State& state, const core::plugin_dispatcher::Plugin& plugin, const std::string& text) {
  const auto pieces = bench::paragraphs(text);
  for (auto _ : state) {
    for (const std::string_view p : pieces) {
      core::text_slicer::Slice slice;
      slice.content = p;
      benchmark::DoNotOptimize(plugin.detect(slice));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// The plugin is named by type because it is built here, so P must have a default constructor. The
// temporary lasts for the whole call.
template <class P>
void compress_each(benchmark::State& state, const std::string& text) {
  bench::run_plugin_compress(state, P{}, bench::paragraphs(text), text.size());
}

// The text is an argument, so it is generated before the callee starts its loop and its cost stays
// out of the timing. The same holds for the benchmarks below.
void BM_XcodeDetect(benchmark::State& s) { detect_each(s, plugins::xcode_log_plugin::XcodeLogPlugin{}, xcode_text()); }
void BM_XcodeCompress(benchmark::State& s) { compress_each<plugins::xcode_log_plugin::XcodeLogPlugin>(s, xcode_text()); }
void BM_XcodeSerialRoad(benchmark::State& s) { bench::run_serial_road(s, xcode_text()); }
void BM_BazelDetect(benchmark::State& s) { detect_each(s, plugins::bazel_plugin::BazelPlugin{}, bazel_text()); }
void BM_BazelCompress(benchmark::State& s) { compress_each<plugins::bazel_plugin::BazelPlugin>(s, bazel_text()); }
void BM_BazelSerialRoad(benchmark::State& s) { bench::run_serial_road(s, bazel_text()); }
void BM_EngineDetect(benchmark::State& s) {
  detect_each(s, plugins::unity_unreal_plugin::UnityUnrealPlugin{}, engine_text());
}
void BM_EngineCompress(benchmark::State& s) {
  compress_each<plugins::unity_unreal_plugin::UnityUnrealPlugin>(s, engine_text());
}
void BM_EngineSerialRoad(benchmark::State& s) { bench::run_serial_road(s, engine_text()); }

BENCHMARK(BM_XcodeDetect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XcodeCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XcodeSerialRoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BazelDetect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BazelCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BazelSerialRoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineDetect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineSerialRoad)->Unit(benchmark::kMillisecond);

}  // namespace
