// Loops the benchmarks share: the whole serial road to JSON, and one
// plugin's compress over a list of slices with a fresh dictionary.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/dedup_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/plugin_config_loader/types.hpp"
#include "core/plugin_dispatcher/types.hpp"
#include "core/timestamp_converter/types.hpp"
#include "core/utils/arena.hpp"

namespace plovarine::bench {

// One "vcs" run-route capability naming `keywords`, for the routes that
// dispatch by subcommand.
inline std::vector<core::plugin_config_loader::RunRouteCapability> vcs_route_caps(
    std::vector<std::string> keywords) {
  core::plugin_config_loader::RunRouteCapability cap;
  cap.name = "vcs";
  cap.route.command_keywords = std::move(keywords);
  cap.route.route_group = "vcs";
  return {cap};
}

// The text cut at blank lines, as the paragraph road would slice it.
inline std::vector<std::string_view> paragraphs(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find("\n\n", pos);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

// Times compressing `text` on the serial road with every plugin registered.
inline void run_serial_road(benchmark::State& state, const std::string& text) {
  core::compression_pipeline::PipelineConfig config;
  config.parallel_threshold = UINT64_MAX;
  for (auto _ : state) {
    core::compression_pipeline::CompressionPipeline pipeline(config, cli::app::get_plugins(), core::metrics::MetricsCollector({}));
    benchmark::DoNotOptimize(core::compression::to_json(*pipeline.compress_str(text)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// Times `plugin.compress_with_context` over every slice, a fresh dictionary
// per iteration; `bytes` is what one iteration reads.
inline void run_plugin_compress(benchmark::State& state, const core::plugin_dispatcher::Plugin& plugin,
                                const std::vector<std::string_view>& slices, std::size_t bytes) {
  core::dedup_engine::DedupEngine dedup{core::dedup_engine::DedupConfig{}};
  core::utils::arena::Arena arena;
  core::timestamp_converter::TimestampConverter timestamps;
  for (auto _ : state) {
    const auto dict = core::dictionary_engine::DictionaryEngine::with_manager(
        std::make_shared<core::dictionary_manager::DictionaryManager>());
    for (const std::string_view s : slices) {
      core::text_slicer::Slice slice;
      slice.content = s;
      const core::plugin_dispatcher::CompressContext ctx{slice, dict, dedup, arena, timestamps};
      benchmark::DoNotOptimize(plugin.compress_with_context(ctx));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

}  // namespace plovarine::bench
