// The object one `compress` call works through: its settings, the shared
// state of the call, the compression roads and the pipeline's error.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/compression/types.hpp"
#include "core/dedup_engine/types.hpp"
#include "core/dictionary_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/metrics/types.hpp"
#include "core/plugin_dispatcher/types.hpp"
#include "core/stream_reader/types.hpp"
#include "core/text_slicer/types.hpp"
#include "core/timestamp_converter/types.hpp"
#include "core/utils/arena.hpp"

namespace plovarine::core::compression_pipeline {

struct ReorderConfig {
  std::uint64_t window = 100000;
  bool enabled = false;
  bool sticky_key = true;
  bool sort_groups = true;
};

struct PipelineConfig {
  std::optional<std::string> debug_audit_path;
  ReorderConfig reorder;
  std::uint64_t plugin_timeout_ms = 1000;
  dedup_engine::DedupConfig dedup;
  std::uint64_t parallel_threshold = 1048576;
  bool suppress_newline_slices = true;
  std::uint8_t slicer_mode = 1;
};

struct PipelineError {
  enum class Kind { Stream, Slicer, Dispatcher, Dictionary, Dedup, Io, Custom };
  Kind kind;
  std::string detail;
  std::string to_string() const;
};

// Which road `compress_stream` takes for an input of `len` bytes.
enum class Road { Empty, Small, Serial, Parallel };
Road choose_road(std::size_t len, const PipelineConfig& config);

class CompressionPipeline {
 public:
  CompressionPipeline(PipelineConfig config, plugin_dispatcher::PluginList plugins,
                      metrics::MetricsCollector metrics);

  tl::expected<compression::CompressionOutput, PipelineError> compress_str(std::string text);
  compression::CompressionOutput compress_stream(const stream_reader::StreamReader& reader);

  const PipelineConfig& config() const { return config_; }
  const std::shared_ptr<dictionary_manager::DictionaryManager>& dict_manager() const { return dict_manager_; }

 private:
  // What one road keeps while it runs.
  struct RoadState {
    explicit RoadState(const dedup_engine::DedupConfig& dedup) : dedup_engine(dedup) {}
    utils::arena::Arena arena;
    std::vector<compression::Token> tokens;
    std::optional<std::string> sticky;
    dedup_engine::DedupEngine dedup_engine;
  };

  compression::CompressionOutput compress_small(std::string_view text);
  compression::CompressionOutput compress_serial(std::string_view text);
  void dispatch_slice(RoadState& road, const text_slicer::Slice& slice);
  std::string_view unwrap_recursive(std::string_view text, utils::arena::Arena& arena) const;
  compression::CompressionOutput finish(std::vector<compression::Token> tokens, std::size_t len,
                                        std::uint64_t slice_count, std::chrono::steady_clock::time_point started);

  PipelineConfig config_;
  plugin_dispatcher::PluginList plugins_;
  metrics::MetricsCollector metrics_;
  std::shared_ptr<dictionary_manager::DictionaryManager> dict_manager_;
  text_slicer::TextSlicer slicer_;
  dictionary_engine::DictionaryEngine dict_engine_;
  timestamp_converter::TimestampConverter timestamps_;
};

// Joins every run of neighbouring `Text` tokens into one.
std::vector<compression::Token> merge_adjacent_tokens_static(std::vector<compression::Token> tokens);

// Sizes, estimates and ratios of a merged token list for an input of `len` bytes.
compression::CompressionMetadata compute_metadata(const std::vector<compression::Token>& merged, std::size_t len);

}  // namespace plovarine::core::compression_pipeline
