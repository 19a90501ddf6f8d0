// The cargo, rustc and go plugin and the .NET plugin on 4 MiB of their
// families: detect over every paragraph, compress over every paragraph, and
// the serial road over the whole text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.hpp"
#include "plugins/dotnet_plugin/types.hpp"
#include "plugins/rust_go_plugin/types.hpp"

namespace {

using namespace plovarine;

// Builds one cargo and go text and one .NET text, each at least this many bytes (4194304), and
// times three stages on both. The texts are made on first use and kept in function statics, so the
// detect, compress and serial road runs of a family read identical input. Detect and compress work
// on the paragraphs that bench::paragraphs cuts, while the serial road gets the text whole.
// Throughput for detect is counted against the full text, so blank lines between paragraphs count
// too.
constexpr std::size_t kBytes = 4u << 20;

// cargo builds with warnings and errors, cargo test runs, go test runs and a
// goroutine dump, in paragraphs.
std::string cargo_go_output() {
  std::string text;
  // The size is tested only between rounds, so the text ends on a complete round and runs past
  // kBytes by less than one round.
  for (std::size_t i = 0; text.size() < kBytes; ++i) {
    const std::string n = std::to_string(i);
    // No blank line follows these six lines, so they share a paragraph with the warning below.
    for (int c = 0; c < 6; ++c) text += "   Compiling dep" + std::to_string(c) + " v0.1." + n + " (/home/ci/work/crates/dep)\n";
    text += "warning: unused variable: `tmp" + n + "`\n  --> crates/engine/src/module_" + n + ".rs:12:9\n   |\n12 |     let tmp" +
            n + " = 3;\n   |         ^^^^ help: prefix it with an underscore\n   |\n   = note: on by default\n\n";
    // The counter appears both as the line number in the location and in the gutter of the quoted
    // source, so the two agree: round 7 gives lib.rs:7:18 and a source line starting with 7.
    text += "error[E0308]: mismatched types\n --> crates/engine/src/lib.rs:" + n + ":18\n  |\n" + n +
            " |     let a: i32 = \"one\";\n  |            ^^^^^ expected `i32`, found `&str`\n\n";
    // Rounds 0, 3, 6 and so on carry this second error, so the paragraph count differs between
    // rounds.
    if (i % 3 == 0) text += "error[E0425]: cannot find value `missing" + n + "` in this scope\n --> crates/app/src/main.rs:4:32\n\n";
    text += "running 4 tests\ntest tests::a ... ok\ntest tests::b ... ok\ntest tests::c ... ignored\ntest tests::d ... FAILED\n\n";
    text += "test result: FAILED. 2 passed; 1 failed; 1 ignored; 0 measured; 0 filtered out; finished in 0.01s\n\n";
    text += "=== RUN   TestAdd\n--- PASS: TestAdd (0.00s)\n=== RUN   TestSub" + n + "\n    calc_test.go:13: Sub(3, 2) = 5, want 1\n--- FAIL: TestSub" + n +
            " (0.00s)\nFAIL\nFAIL\texample.com/demo/calc\t0.018s\n\n";
    text += "goroutine 1 [running]:\nmain.main()\n\t/home/ci/work/project/cmd/main.go:" + n + " +0x1d\n\n";
  }
  return text;
}

// Each round adds two paragraphs: a build error with its count line, and an unhandled exception
// with three frames, the first of which has no source location. The counter varies the line
// numbers and the misspelt name.
std::string dotnet_output() {
  std::string text;
  for (std::size_t i = 0; text.size() < kBytes; ++i) {
    const std::string n = std::to_string(i);
    text += "/home/dev/src/Shop/Services/OrderService.cs(" + n + ",17):  error\tCS0103: The name 'totl" + n +
            "' does not exist in the current context [/home/dev/src/Shop/Shop.csproj]\n    1 Error(s)\n\n";
    text += "Unhandled exception. System.InvalidOperationException: Sequence contains no elements\n";
    text += "   at System.Linq.ThrowHelper.ThrowNoElementsException()\n";
    text += "   at Shop.Services.OrderService.LatestOrder(Int32 customerId) in /home/dev/src/Shop/Services/OrderService.cs:line " + n + "\n";
    text += "   at Shop.Program.<Main>$(String[] args) in /home/dev/src/Shop/Program.cs:line 14\n\n";
  }
  return text;
}

// The reference stays valid for the rest of the run, so callers can keep views into the text.
const std::string& cargo_go_text() {
  static const std::string text = cargo_go_output();
  return text;
}

const std::string& dotnet_text() {
  static const std::string text = dotnet_output();
  return text;
}

void run_detect(benchmark::State& state, const core::plugin_dispatcher::Plugin& plugin, const std::string& text) {
  // Cutting happens ahead of the loop, so the time holds detect calls and not the search for
  // paragraphs.
  const auto slices = bench::paragraphs(text);
  for (auto _ : state) {
    for (const std::string_view s : slices) {
      // A fresh slice per paragraph leaves the fields other than content at their defaults and
      // carries nothing over from the previous one.
      core::text_slicer::Slice slice;
      slice.content = s;
      benchmark::DoNotOptimize(plugin.detect(slice));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// The temporary plugin lives until run_detect returns, so the reference it is passed by holds for
// the whole loop.
void BM_RustGoDetect(benchmark::State& state) { run_detect(state, plugins::rust_go_plugin::RustGoPlugin{}, cargo_go_text()); }
void BM_RustGoCompress(benchmark::State& state) {
  bench::run_plugin_compress(state, plugins::rust_go_plugin::RustGoPlugin{}, bench::paragraphs(cargo_go_text()), cargo_go_text().size());
}
void BM_RustGoSerialRoad(benchmark::State& state) { bench::run_serial_road(state, cargo_go_text()); }

void BM_DotNetDetect(benchmark::State& state) { run_detect(state, plugins::dotnet_plugin::DotNetPlugin{}, dotnet_text()); }
void BM_DotNetCompress(benchmark::State& state) {
  bench::run_plugin_compress(state, plugins::dotnet_plugin::DotNetPlugin{}, bench::paragraphs(dotnet_text()), dotnet_text().size());
}
void BM_DotNetSerialRoad(benchmark::State& state) { bench::run_serial_road(state, dotnet_text()); }

BENCHMARK(BM_RustGoDetect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RustGoCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RustGoSerialRoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DotNetDetect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DotNetCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DotNetSerialRoad)->Unit(benchmark::kMillisecond);

}  // namespace
