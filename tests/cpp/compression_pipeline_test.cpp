#include <gtest/gtest.h>

#include <string>

#include "core/compression_pipeline/types.hpp"
#include "core/rehydration_pipeline/types.hpp"

namespace {

using namespace plovarine::core;
using compression::Token;
using compression_pipeline::CompressionPipeline;
using compression_pipeline::PipelineConfig;
using compression_pipeline::Road;

std::string rehydrate(const compression::CompressionOutput& out) {
  rehydration_pipeline::RehydrationPipeline p(out.dictionary, {}, true);
  return *p.rehydrate(out);
}

compression::CompressionOutput compress(const std::string& text, PipelineConfig config = {}) {
  CompressionPipeline pipeline(config, {}, metrics::MetricsCollector({}));
  return *pipeline.compress_str(text);
}

std::string paragraphs(const std::string& sep) {
  std::string text;
  for (int p = 0; p < 30; ++p) {
    if (p > 0) text += sep;
    for (int i = 0; i < 4; ++i) text += "paragraph " + std::to_string(p) + " line " + std::to_string(i) + "\n";
    text.pop_back();
  }
  return text;
}

TEST(CompressionPipelineRoad, ChosenBySizeAndSettings) {
  PipelineConfig defaults;
  EXPECT_EQ(choose_road(0, defaults), Road::Empty);
  EXPECT_EQ(choose_road(1, defaults), Road::Small);
  EXPECT_EQ(choose_road(2047, defaults), Road::Small);
  EXPECT_EQ(choose_road(2048, defaults), Road::Serial);
  EXPECT_EQ(choose_road(1048575, defaults), Road::Serial);
  EXPECT_EQ(choose_road(1048576, defaults), Road::Parallel);
  PipelineConfig zero;
  zero.parallel_threshold = 0;
  EXPECT_EQ(choose_road(2048, zero), Road::Parallel);
  EXPECT_EQ(choose_road(2047, zero), Road::Small);
  PipelineConfig reorder;
  reorder.reorder.enabled = true;
  EXPECT_EQ(choose_road(64 << 20, reorder), Road::Serial);
}

TEST(CompressionPipelineRoad, SlicerSettingsKeepEveryLineBreak) {
  struct Case {
    std::uint8_t mode;
    bool suppress;
  } cases[] = {{1, true}, {1, false}, {0, true}, {0, false}};
  const std::string bodies[] = {paragraphs("\n\n") + "\n", paragraphs("\n\n\n"), "\n" + paragraphs("\n\n") + "\n\n"};
  for (const auto& c : cases) {
    for (const auto& text : bodies) {
      PipelineConfig config;
      config.slicer_mode = c.mode;
      config.suppress_newline_slices = c.suppress;
      const auto out = compress(text, config);
      EXPECT_EQ(rehydrate(out), text) << "mode " << int(c.mode) << " suppress " << c.suppress;
    }
  }
}

TEST(CompressionPipelineRoad, MergedTokensAndMetadata) {
  std::vector<Token> tokens;
  tokens.push_back(Token::text("a"));
  tokens.push_back(Token::text("b"));
  tokens.push_back(Token::dict_ref("$M1"));
  tokens.push_back(Token::text("c"));
  tokens.push_back(Token::marker(compression::MarkerKind::LogLine, "xy"));
  tokens.push_back(Token::text(""));
  tokens.push_back(Token::text("defgh"));
  const auto merged = compression_pipeline::merge_adjacent_tokens_static(std::move(tokens));
  ASSERT_EQ(merged.size(), 5u);
  EXPECT_EQ(merged[0].str(), "ab");
  EXPECT_EQ(merged[4].str(), "defgh");
  EXPECT_TRUE(compression_pipeline::merge_adjacent_tokens_static({}).empty());

  const auto meta = compression_pipeline::compute_metadata(merged, 14);
  EXPECT_EQ(meta.compressed_size, 2u + 3u + 1u + 6u + 5u);
  EXPECT_EQ(meta.compressed_tokens, 0u + 1u + 0u + 2u + 1u);
  EXPECT_EQ(meta.original_tokens, 3u);
  EXPECT_EQ(meta.token_savings, 0u);  // never below zero
  EXPECT_FLOAT_EQ(meta.compression_ratio, 17.0f / 14.0f);
  EXPECT_FLOAT_EQ(meta.token_ratio, 4.0f / 3.0f);
}

}  // namespace
