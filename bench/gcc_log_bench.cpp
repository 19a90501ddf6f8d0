// The build log plugin on a realistic C/C++ build: detection and compaction
// per paragraph, the serial road over the whole log, and one very long
// compile line.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "plugins/gcc_log_plugin/methods.hpp"

namespace {

using namespace plovarine;
namespace gcc = plugins::gcc_log_plugin;

// Gives one compiler command ending in a newline, with `flags` options before the fixed tail.
// Callers use 32 for ordinary lines and 8 for the pieces of the very long one.
std::string compile_line(std::size_t i, std::size_t flags) {
  std::string line = "/usr/bin/c++ -DPROJECT_VERSION=\\\"1.2." + std::to_string(i % 7) + "\\\"";
  for (std::size_t f = 0; f < flags; ++f) {
    // The options go round in four kinds, so 32 flags give eight of each. Include paths and
    // defines differ by number, while the system include repeats word for word.
    switch (f % 4) {
      case 0: line += " -I/home/ci/work/project/third_party/lib" + std::to_string(f) + "/include"; break;
      case 1: line += " -DFEATURE_" + std::to_string(f) + "=1"; break;
      // Only f = 2, 6, 10 and so on get here, so testing `f % 8` alternates the two: 2 gives
      // "all", 6 gives "extra", 10 gives "all" again.
      case 2: line += " -W" + std::string(f % 8 == 2 ? "all" : "extra"); break;
      default: line += " -isystem /usr/include/x86_64-linux-gnu/c++/12"; break;
    }
  }
  line += " -O2 -g -std=c++20 -o CMakeFiles/core.dir/src/module_" + std::to_string(i % 50) +
          ".cpp.o -c /home/ci/work/project/src/core/module_" + std::to_string(i % 50) + ".cpp\n";
  return line;
}

// A build log of about `bytes` bytes in paragraphs: CMake configuration,
// make directory lines, ninja progress, long compile lines, warnings with
// their source excerpts (some repeated), an error, and an nm dump.
std::string build_log(std::size_t bytes) {
  std::string text =
      "-- The C compiler identification is GNU 12.2.0\n-- The CXX compiler identification is GNU 12.2.0\n"
      "-- Detecting CXX compiler ABI info - done\n-- Check for working CXX compiler: /usr/bin/c++ - skipped\n"
      "-- Configuring done\n-- Generating done\n-- Build files have been written to: /home/ci/work/project/build\n\n";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "make[2]: Entering directory '/home/ci/work/project/build/src/core'\n";
    // The step runs from 1 to 400 and then starts again, so it never passes the total however long
    // the log grows.
    text += "[" + std::to_string(i % 400 + 1) + "/400] Building CXX object src/core/CMakeFiles/core.dir/module_" + n +
            ".cpp.o\n";
    text += compile_line(i, 32);
    for (int w = 0; w < 5; ++w) {
      text += "/home/ci/work/project/src/core/module_" + std::to_string(i % 50) + ".cpp:" + std::to_string(10 + w) +
              ":9: warning: unused variable 'tmp" + std::to_string(w % 2) + "' [-Wunused-variable]\n";
      text += "   " + std::to_string(10 + w) + " |     int tmp" + std::to_string(w % 2) + " = compute(value, " + n +
              ");\n";
      text += "      |         ^~~~\n";
    }
    // Units 4, 13, 22 and so on fail, each with its own identifier, so these errors do not repeat.
    if (i % 9 == 4) {
      text += "/home/ci/work/project/src/core/module_" + n + ".cpp:42:5: error: 'undeclared_" + n +
              "' was not declared in this scope\n   42 |     undeclared_" + n + "();\n      |     ^~~~~~~~~~~\n";
      text += "make[2]: *** [src/core/CMakeFiles/core.dir/build.make:76: module_" + n + ".cpp.o] Error 1\n";
    }
    text += "make[2]: Leaving directory '/home/ci/work/project/build/src/core'\n\n";
    // After every 25 units comes a symbol table of 40 rows in a paragraph of its own. The
    // addresses end in 10000 to 10624, always five digits, so the columns stay aligned.
    if (i % 25 == 24) {
      for (int s = 0; s < 40; ++s) {
        text += "00000000000" + std::to_string(10000 + s * 16) + (s % 3 == 0 ? " t " : " T ") + "symbol_" +
                std::to_string(s) + "_of_" + n + "\n";
      }
      text += "\n";
    }
  }
  return text;
}

// Cuts at blank lines but, unlike `bench::paragraphs`, keeps the newline that ends the last line:
// "a\n\nb" gives "a\n" and "b". Without a further blank line the rest becomes the last slice and
// `start` passes the end, which stops the loop. The views borrow `text`, which must outlive them.
std::vector<std::string_view> paragraphs(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\n\n", start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

constexpr std::size_t kLogBytes = 3u << 20;

// One slice object serves all paragraphs and only its content changes, so building slices is not
// part of the measured time.
void BM_GccLogDetect(benchmark::State& state) {
  const std::string text = build_log(kLogBytes);
  const auto parts = paragraphs(text);
  const gcc::GccLogPlugin plugin;
  core::text_slicer::Slice slice;
  for (auto _ : state) {
    for (std::string_view p : parts) {
      slice.content = p;
      benchmark::DoNotOptimize(plugin.detect(slice));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GccLogDetect)->Unit(benchmark::kMillisecond);

void BM_GccLogCompress(benchmark::State& state) {
  const std::string text = build_log(kLogBytes);
  const auto parts = paragraphs(text);
  for (auto _ : state) {
    // A new dictionary for each pass keeps entries of the last pass from making the next one
    // cheaper. It is shared by all paragraphs within a pass, as they belong to one log.
    const auto engine =
        core::dictionary_engine::DictionaryEngine::with_manager(std::make_shared<core::dictionary_manager::DictionaryManager>());
    for (std::string_view p : parts) benchmark::DoNotOptimize(gcc::compress_text(p, engine, nullptr));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GccLogCompress)->Unit(benchmark::kMillisecond);

// The whole call on the serial road; arg 1 runs it with the build log
// plugin, arg 0 without it (the engine's own share, for comparison).
void BM_GccLogSerialRoad(benchmark::State& state) {
  const std::string text = build_log(kLogBytes);
  core::compression_pipeline::PipelineConfig config;
  // The largest possible threshold keeps a log of this size off the parallel road.
  config.parallel_threshold = UINT64_MAX;
  for (auto _ : state) {
    // The pipeline takes the list over, so each pass needs a new one. Making and filtering it is
    // therefore timed in both cases.
    auto plugins = cli::app::get_plugins();
    if (state.range(0) == 0) {
      std::erase_if(plugins, [](const auto& p) { return p->name() == gcc::GccLogPlugin::kName; });
    }
    core::compression_pipeline::CompressionPipeline pipeline(config, std::move(plugins),
                                                             core::metrics::MetricsCollector({}));
    benchmark::DoNotOptimize(core::compression::to_json(*pipeline.compress_str(text)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GccLogSerialRoad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One compile line of `range(0)` bytes: the time per byte stays flat.
void BM_GccLogLongCompileLine(benchmark::State& state) {
  std::string line;
  // Joins commands until there are at least `range(0)` bytes, so the resize below can only cut and
  // never pads with null characters.
  for (std::size_t i = 0; line.size() < static_cast<std::size_t>(state.range(0)); ++i) line += compile_line(i, 8);
  // Each command ends in a newline, which has to become a space for the text to count as one line.
  for (char& c : line) {
    if (c == '\n') c = ' ';
  }
  // Cuts to the exact size, possibly in the middle of an option, so that the byte count reported
  // at the end is what was read.
  line.resize(static_cast<std::size_t>(state.range(0)));
  const auto engine =
      core::dictionary_engine::DictionaryEngine::with_manager(std::make_shared<core::dictionary_manager::DictionaryManager>());
  for (auto _ : state) benchmark::DoNotOptimize(gcc::compress_text(line, engine, nullptr));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_GccLogLongCompileLine)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20);

}  // namespace
