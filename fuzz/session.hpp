// The two calls of the Python module, made the way its entry makes them:
// default settings, a fresh plugin registry per call, a lenient rehydration.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/metrics/types.hpp"
#include "core/rehydration_pipeline/types.hpp"

namespace plovarine::fuzz {

// `compress(text)`: the output JSON, or nothing where the module raises.
// Without plugins: the engine's own road, which must round-trip as documented
// (plugins that summarise are lossy by design).
inline std::optional<std::string> compress(std::string_view text, bool with_plugins = true) {
  std::optional<core::compression::CompressionOutput> output;
  {
    core::compression_pipeline::CompressionPipeline pipeline(
        core::compression_pipeline::PipelineConfig{},
        with_plugins ? cli::app::get_plugins() : core::plugin_dispatcher::PluginList{},
        core::metrics::MetricsCollector({}));
    auto result = pipeline.compress_borrowed(text);
    if (!result) return std::nullopt;
    output = std::move(*result);
  }
  return core::compression::to_json(*output);
}

// `decompress(output_json)`: the text, or nothing where the module raises.
inline std::optional<std::string> decompress(std::string_view json, bool with_plugins = true) {
  auto output = core::compression::from_json(json);
  if (!output) return std::nullopt;
  core::rehydration_pipeline::RehydrationPipeline pipeline(
      output->dictionary, with_plugins ? cli::app::get_plugins() : core::plugin_dispatcher::PluginList{}, true);
  auto text = pipeline.rehydrate(*output);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace plovarine::fuzz
