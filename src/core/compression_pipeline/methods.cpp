#include <algorithm>

#include <fmt/format.h>

#include "core/compression_pipeline/types.hpp"
#include "core/utils/log.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::compression_pipeline {

using compression::CompressionMetadata;
using compression::CompressionOutput;
using compression::Token;
using compression::TokenKind;
using stream_reader::SliceInput;
using stream_reader::StreamReader;
using text_slicer::Slice;

namespace {

// Inputs below this size are neither chunked nor deduplicated.
constexpr std::size_t kSmallInputLimit = 2048;

struct TokenCost {
  std::uint64_t bytes;
  std::uint64_t tokens;
};

TokenCost token_cost(const Token& token) {
  const std::uint64_t len = token.str().size();
  switch (token.kind) {
    case TokenKind::Text:
      return {len, len / 4};
    case TokenKind::DictRef:
      return {len, 1};
    case TokenKind::Marker:
      return {len + 4, 2};
  }
  return {len, len / 4};
}

float ratio(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 1.0f;
  return static_cast<float>(part) / static_cast<float>(whole);
}

}  // namespace

std::string PipelineError::to_string() const {
  switch (kind) {
    case Kind::Stream:
      return fmt::format("E_PIPELINE_STREAM:{}", detail);
    case Kind::Slicer:
      return fmt::format("E_PIPELINE_SLICER:{}", detail);
    case Kind::Dispatcher:
      return fmt::format("E_PIPELINE_DISPATCHER:{}", detail);
    case Kind::Dictionary:
      return fmt::format("E_PIPELINE_DICTIONARY:{}", detail);
    case Kind::Dedup:
      return fmt::format("E_PIPELINE_DEDUP:{}", detail);
    case Kind::Io:
      return fmt::format("E_PIPELINE_IO:{}", detail);
    case Kind::Custom:
      break;
  }
  return fmt::format("E_PIPELINE_CUSTOM:{}", detail);
}

Road choose_road(std::size_t len, const PipelineConfig& config) {
  if (len == 0) return Road::Empty;
  if (len < kSmallInputLimit) return Road::Small;
  const std::uint64_t threshold = config.parallel_threshold == 0 ? 1 : config.parallel_threshold;
  if (len >= threshold && !config.reorder.enabled) return Road::Parallel;
  return Road::Serial;
}

CompressionPipeline::CompressionPipeline(PipelineConfig config, plugin_dispatcher::PluginList plugins,
                                         metrics::MetricsCollector metrics)
    : config_(std::move(config)),
      plugins_(std::move(plugins)),
      metrics_(std::move(metrics)),
      dict_manager_(std::make_shared<dictionary_manager::DictionaryManager>()),
      slicer_(text_slicer::TextSlicer::with_dict_manager(config_.suppress_newline_slices, config_.slicer_mode,
                                                         dict_manager_)),
      dict_engine_(dictionary_engine::DictionaryEngine::with_manager(dict_manager_)) {}

tl::expected<CompressionOutput, PipelineError> CompressionPipeline::compress_str(std::string text) {
  const auto reader = StreamReader::from_str_owned(std::move(text));
  return compress_stream(reader);
}

CompressionOutput CompressionPipeline::compress_stream(const StreamReader& reader) {
  const std::string_view text = reader.text();
  metrics_.start_module("compression_pipeline");
  CompressionOutput output;
  switch (choose_road(text.size(), config_)) {
    case Road::Empty:
    case Road::Serial:
    case Road::Parallel:  // chunks run one after another until the worker pool takes them
      output = compress_serial(text);
      break;
    case Road::Small:
      output = compress_small(text);
      break;
  }
  metrics_.end_module("compression_pipeline");
  return output;
}

CompressionOutput CompressionPipeline::compress_small(std::string_view text) {
  const auto started = std::chrono::steady_clock::now();
  timestamps_.reset();
  RoadState road(config_.dedup);
  metrics_.start_module("plugin_dispatcher");

  // The whole text, unwrapped, is one slice.
  const std::string_view body = road.arena.copy(unwrap_recursive(text, road.arena));
  Slice slice;
  slice.content = body;
  slice.id = slicer_.take_slice_id();
  slice.start_offset = 0;
  slice.start_line = 1;
  slice.end_line = 1;
  slice.set_flags(text_slicer::detect_and_add_special_content(body, slicer_.dict_manager().get()));
  slice.slice_type = text_slicer::SliceType::Line;
  dispatch_slice(road, slice);

  metrics_.end_module("plugin_dispatcher");
  return finish(std::move(road.tokens), text.size(), 1, started);
}

CompressionOutput CompressionPipeline::compress_serial(std::string_view text) {
  const auto started = std::chrono::steady_clock::now();
  timestamps_.reset();
  RoadState road(config_.dedup);
  metrics_.start_module("plugin_dispatcher");

  const auto whole = StreamReader::from_str_view(text);
  const bool line_mode = config_.slicer_mode == 0;
  const bool break_slices = !config_.suppress_newline_slices;
  std::uint64_t line_count = 0;
  std::vector<Slice> slices;
  // Line numbers whose line was not followed by a break: at most one per chunk.
  std::vector<std::size_t> unterminated;
  auto followed_by_break = [&](std::size_t line_no) {
    return std::find(unterminated.begin(), unterminated.end(), line_no) == unterminated.end();
  };
  const Token newline = Token::text_view("\n");

  // Every line break of the input reaches the tokens exactly once: inside a
  // paragraph's text, after a slice whose last line had one, or for a blank
  // line that makes no slice.
  auto emit_slices = [&](bool current_line_blank, bool current_followed, std::size_t current_line) {
    for (std::size_t i = 0; i < slices.size(); ++i) {
      const Slice& slice = slices[i];
      dispatch_slice(road, slice);
      if (line_mode) {
        if (followed_by_break(slice.end_line)) road.tokens.push_back(newline);
        continue;
      }
      const bool is_break_slice = break_slices && slice.slice_type == text_slicer::SliceType::Line &&
                                  !slice.content.empty() && slice.content.find_first_not_of('\n') == std::string_view::npos;
      if (is_break_slice) continue;
      const bool break_slice_follows = i + 1 < slices.size() && break_slices &&
                                       slices[i + 1].slice_type == text_slicer::SliceType::Line &&
                                       slices[i + 1].content == "\n\n";
      if (!break_slice_follows && followed_by_break(slice.end_line)) road.tokens.push_back(newline);
    }
    slices.clear();
    if (!line_mode && current_line_blank && !break_slices && current_followed && current_line != 0) {
      road.tokens.push_back(newline);
    }
  };

  for (const SliceInput& chunk : whole.split_for_parallel(1)) {
    const std::string_view chunk_text = unwrap_recursive(chunk.content, road.arena);
    const auto reader = StreamReader::from_str_view(chunk_text);
    auto lines = reader.iter_lines();
    while (auto line = lines.next()) {
      ++line_count;
      const bool has_break = line->start_offset + line->content.size() < chunk_text.size();
      const std::size_t line_no = chunk.start_line - 1 + line->start_line;
      if (!has_break) unterminated.push_back(line_no);
      // Repeated lines become dictionary references here once the dedup engine exists.
      const SliceInput input{line->content, chunk.start_offset + line->start_offset, line_no, chunk.source};
      slicer_.push_slices_by_mode(input, slices);
      emit_slices(utils::unicode::is_blank(line->content), has_break, line_no);
    }
  }
  slices = slicer_.flush();
  emit_slices(false, false, 0);

  metrics_.end_module("plugin_dispatcher");
  return finish(std::move(road.tokens), text.size(), line_count, started);
}

void CompressionPipeline::dispatch_slice(RoadState& road, const Slice& slice) {
  // No plugin takes a slice yet: it passes through as its text.
  road.tokens.push_back(Token::text_view(slice.content).into_owned());
}

std::string_view CompressionPipeline::unwrap_recursive(std::string_view text, utils::arena::Arena&) const {
  return text;
}

CompressionOutput CompressionPipeline::finish(std::vector<Token> tokens, std::size_t len, std::uint64_t slice_count,
                                              std::chrono::steady_clock::time_point started) {
  CompressionOutput output;
  output.tokens = merge_adjacent_tokens_static(std::move(tokens));
  output.metadata = compute_metadata(output.tokens, len);
  output.metadata.slice_count = slice_count;
  output.metadata.processing_time_ms = static_cast<compression::u128>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  output.metadata.base_timestamp = timestamps_.base_rfc3339();
  output.dictionary = dict_manager_ ? dict_manager_->snapshot() : dictionary_engine::Dictionary::new_();
  return output;
}

CompressionMetadata compute_metadata(const std::vector<Token>& merged, std::size_t len) {
  CompressionMetadata meta;
  for (const auto& token : merged) {
    const auto cost = token_cost(token);
    meta.compressed_size += cost.bytes;
    meta.compressed_tokens += cost.tokens;
  }
  meta.original_size = len;
  meta.original_tokens = len / 4;
  meta.token_savings =
      meta.original_tokens > meta.compressed_tokens ? meta.original_tokens - meta.compressed_tokens : 0;
  meta.compression_ratio = ratio(meta.compressed_size, meta.original_size);
  meta.token_ratio = ratio(meta.compressed_tokens, meta.original_tokens);
  return meta;
}

std::vector<Token> merge_adjacent_tokens_static(std::vector<Token> tokens) {
  std::vector<Token> merged;
  merged.reserve(tokens.size());
  std::size_t i = 0;
  while (i < tokens.size()) {
    if (!tokens[i].is_text() || i + 1 >= tokens.size() || !tokens[i + 1].is_text()) {
      merged.push_back(std::move(tokens[i]));
      ++i;
      continue;
    }
    // A run of texts: size it once, then join.
    std::size_t end = i;
    std::size_t total = 0;
    while (end < tokens.size() && tokens[end].is_text()) total += tokens[end++].str().size();
    std::string joined;
    joined.reserve(total);
    for (; i < end; ++i) joined += tokens[i].str();
    merged.push_back(Token::text(std::move(joined)));
  }
  return merged;
}

}  // namespace plovarine::core::compression_pipeline
