// Path scanning, the inline path dictionary and the path tree on build and
// status output.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/dictionary_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/path_compressor/types.hpp"
#include "core/path_optimizer/types.hpp"
#include "core/tree_restructure/types.hpp"

namespace {

using namespace plovarine::core;

// Compiler and linker lines with absolute include paths, object files and
// diagnostics, as a parallel make prints them.
std::string path_heavy_build_log(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i % 211);
    switch (i % 4) {
      case 0:
        text += "/usr/bin/g++ -I/usr/include/qt6/QtCore -I/home/ci/work/project/include -c /home/ci/work/project/src/mod" +
                n + "/file" + n + ".cpp -o build/obj/mod" + n + "/file" + n + ".o\n";
        break;
      case 1:
        text += "/home/ci/work/project/src/mod" + n + "/file" + n + ".cpp:" + std::to_string(i % 900) +
                ":5: warning: unused parameter 'x' [-Wunused-parameter]\n";
        break;
      case 2:
        // This line carries no number, so it is repeated word for word every fourth line.
        text += "In file included from /usr/include/c++/12/bits/stl_algo.h:61,\n";
        break;
      default:
        text += "[" + std::to_string(i % 100) + "%] Linking CXX shared library lib/libmod" + n + ".so\n";
    }
  }
  // Cuts the text to exactly the size asked for, which may leave the last line incomplete. The
  // loop has already reached that size, so resize never pads with null characters.
  text.resize(bytes);
  return text;
}

void BM_ReplacePathsInTextScoped(benchmark::State& state) {
  const std::string text = path_heavy_build_log(4u << 20);
  for (auto _ : state) {
    // A new manager and engine for each iteration make every pass start from an empty dictionary;
    // their construction is timed along with the replacement.
    const auto engine = dictionary_engine::DictionaryEngine::with_manager(
        std::make_shared<dictionary_manager::DictionaryManager>());
    auto out = path_compressor::replace_paths_in_text_scoped(text, engine);
    benchmark::DoNotOptimize(out.view().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplacePathsInTextScoped)->Unit(benchmark::kMillisecond);

// Ten thousand status lines over a few dozen directories.
std::string status_lines(std::size_t count) {
  std::string text;
  // Each status is three characters wide, so the paths all start in the same column.
  const char* status[] = {"M  ", " M ", "A  ", "?? ", "D  "};
  for (std::size_t i = 0; i < count; ++i) {
    text += status[i % 5];
    // i = 42 gives status "A  " and src/components/module5/sub2/file42.ts. The status and the sub
    // directory both follow i % 5, so files in one directory share a status; the file number is
    // unique.
    text += "src/components/module" + std::to_string(i % 37) + "/sub" + std::to_string(i % 5) + "/file" +
            std::to_string(i) + ".ts\n";
  }
  return text;
}

void BM_OptimizePathBlocks(benchmark::State& state) {
  // The added last line defines a path entry that no status line refers to, so the optimizer also
  // meets an unused definition.
  const std::string text = status_lines(10000) + "paths: $P999=unused/dir\n";
  const auto options = path_optimizer::current_path_dictionary_options();
  for (auto _ : state) benchmark::DoNotOptimize(path_optimizer::optimize_path_dictionary_blocks_with_options(text, options));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OptimizePathBlocks)->Unit(benchmark::kMillisecond);

void BM_RestructureAsTree(benchmark::State& state) {
  const std::string text = status_lines(10000);
  // Options are fetched once, which leaves only the restructuring in the loop.
  const auto options = tree_restructure::git_tree_options();
  for (auto _ : state) benchmark::DoNotOptimize(tree_restructure::restructure_as_tree(text, options));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RestructureAsTree)->Unit(benchmark::kMillisecond);

}  // namespace
