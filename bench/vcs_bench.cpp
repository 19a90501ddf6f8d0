// Version-control plugin: the whole compress road on version-control text
// (git log with stat and patch, git status, hg-style listings), and the
// plugin alone on one line-compaction slice full of paths.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/dedup_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/timestamp_converter/types.hpp"
#include "core/utils/arena.hpp"
#include "plugins/vcs_plugin/types.hpp"

namespace {

using namespace plovarine;

// 4u << 20 is 4,194,304. Both generators cut their text to exactly the size asked for, so this is
// also the byte count per pass that the two benchmarks report.
constexpr std::size_t kFourMiB = 4u << 20;

// Makes up 40 hex digits from i alone, so the same index gives the same commit id on every run and
// the input stays comparable between runs.
std::string hex40(std::size_t i) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Modulo 16 the two multipliers come down to 1 and 7, so digit k is (i + 7k) % 16: hex40(0)
  // starts 07e5c3a1, and indices 16 apart share an id. An unsigned wrap of the products would not
  // change the low four bits.
  for (std::size_t k = 0; k < 40; ++k) out += kHex[(i * 2654435761u + k * 40503u) % 16];
  return out;
}

// Blocks as a terminal shows them: each echoed command line, its output, a
// blank line between commands.
std::string vcs_text(std::size_t bytes) {
  std::string text;
  // The size is tested before a block is added, so the last block may run past bytes; the cut
  // after the loop takes the excess off again.
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    switch (i % 3) {
      case 0: {
        text += "git log --stat -p -1\ncommit " + hex40(i) + "\nAuthor: Ada Lovelace <ada@example.org>\n";
        text += "Date:   Mon Jan 15 10:30:45 2024 +0000\n\n    Fix parser edge case " + std::to_string(i) + "\n---\n";
        text += " src/parser/tokenizer.c | 4 ++--\n 1 file changed, 2 insertions(+), 2 deletions(-)\n\n";
        text += "diff --git a/src/parser/tokenizer.c b/src/parser/tokenizer.c\nindex 1a2b3c4..5d6e7f8 100644\n";
        text += "--- a/src/parser/tokenizer.c\n+++ b/src/parser/tokenizer.c\n@@ -10,7 +10,7 @@ static int next(void)\n";
        text += "     int c = read();\n-    if (c < 0) return -1;\n+    if (c <= 0) return -1;\n     return c;\n\n";
        break;
      }
      case 1:
        // i grows by 3 from one status block to the next, and 3 shares no factor with 40, so the
        // block walks through 40 modules before its paths repeat, 120 turns of the loop later.
        text += "git status\nOn branch main\nChanges not staged for commit:\n";
        text += "\tmodified:   src/module_" + std::to_string(i % 40) + "/handlers/request_handler.c\n";
        text += "\tmodified:   include/module_" + std::to_string(i % 40) + "/handlers.h\n\n";
        break;
      default:
        text += "hg status\nM src/engine/core_" + std::to_string(i % 50) + "/scheduler.c\nA docs/guide/chapter_" +
                std::to_string(i % 20) + ".md\n? build/output/tmp_" + std::to_string(i % 9) + ".log\n\n";
        break;
    }
  }
  // The loop leaves at least bytes characters, so this shrinks the text, possibly in the middle of
  // a row, and the newline then closes the cut row at exactly bytes. bytes must be at least 1:
  // with 0 the subtraction would wrap and resize would throw.
  text.resize(bytes - 1);
  text += '\n';
  return text;
}

// One slice that takes the line compaction: an hg command line and rows
// full of paths, indented and not.
std::string path_slice(std::size_t bytes) {
  std::string text = "hg status --all\n";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    // The conditional yields a plain char pointer, and two pointers cannot be added, hence the
    // std::string around the next literal. Row 1 gets five spaces and component_1, row 2 gets "M "
    // and component_2.
    text += (i % 2 ? "     " : "M ") + std::string("src/services/component_") + std::to_string(i % 300) +
            "/internal/impl_" + std::to_string(i % 17) + ".c and lib/vendor/package_" + std::to_string(i % 90) +
            "/index.js\n";
  }
  // As in vcs_text, the slice ends up exactly bytes long with a final newline, and bytes must not
  // be 0.
  text.resize(bytes - 1);
  text += '\n';
  return text;
}

void BM_VcsCompressRoad(benchmark::State& state) {
  const std::string text = vcs_text(kFourMiB);
  for (auto _ : state) {
    // The pipeline is built anew in each pass, so its construction and the fetching of the plugins
    // are part of the measured time, and nothing it gathered in one pass helps the next.
    core::compression_pipeline::CompressionPipeline pipeline(core::compression_pipeline::PipelineConfig{},
                                                             cli::app::get_plugins(),
                                                             core::metrics::MetricsCollector({}));
    benchmark::DoNotOptimize(core::compression::to_json(*pipeline.compress_str(text)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_VcsCompressRoad)->Unit(benchmark::kMillisecond);

void BM_VcsPluginLineCompaction(benchmark::State& state) {
  const std::string text = path_slice(kFourMiB);
  // Plugin, dedup engine, dictionary and arena are set up once, ahead of the timed loop. Whatever
  // state they gather therefore carries over from one pass to the next, unlike in the pipeline
  // benchmark above.
  const plugins::vcs_plugin::VcsPlugin plugin(plugins::vcs_plugin::VcsPlugin::DefaultsOnly{});
  core::dedup_engine::DedupEngine dedup{core::dedup_engine::DedupConfig{}};
  core::timestamp_converter::TimestampConverter timestamps;
  core::text_slicer::Slice slice;
  slice.content = text;
  auto manager = std::make_shared<core::dictionary_manager::DictionaryManager>();
  const auto dict = core::dictionary_engine::DictionaryEngine::with_manager(manager);
  core::utils::arena::Arena arena;
  for (auto _ : state) {
    // Detection is timed together with compression, and the byte count below counts the slice once
    // for the two calls.
    benchmark::DoNotOptimize(plugin.detect(slice));
    const core::plugin_dispatcher::CompressContext ctx{slice, dict, dedup, arena, timestamps};
    benchmark::DoNotOptimize(plugin.compress(ctx));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_VcsPluginLineCompaction)->Unit(benchmark::kMillisecond);

}  // namespace
