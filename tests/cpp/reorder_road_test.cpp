// The serial road with log reordering on: every line once, grouped, and no
// line fused with another.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/compression_pipeline/types.hpp"
#include "core/rehydration_pipeline/types.hpp"

namespace {

using namespace plovarine::core;

// Splits at each '\n' and drops it. Blank lines stay as empty strings, but a closing break adds no
// element: "a\n\nb\n" and "a\n\nb" both give "a", "", "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    out.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::pair<std::string, compression::CompressionOutput> round_trip(const std::string& input, std::uint64_t window) {
  compression_pipeline::PipelineConfig config;
  config.reorder.enabled = true;
  config.reorder.window = window;
  compression_pipeline::CompressionPipeline pipeline(config, {}, metrics::MetricsCollector({}));
  auto output = pipeline.compress_str(input);
  EXPECT_TRUE(output.has_value());
  rehydration_pipeline::RehydrationPipeline back(output->dictionary, {}, false);
  auto text = back.rehydrate(*output);
  EXPECT_TRUE(text.has_value());
  // The move has to come last: rehydrate reads the output and its dictionary above.
  return {*text, std::move(*output)};
}

// Interleaved output of a parallel make: each target's lines carry its tag;
// some lines repeat; blank lines between bursts.
std::string interleaved_make_output(std::size_t bytes, bool final_break) {
  std::string text;
  // The 23 targets and 4 line kinds share no factor, so within 92 steps each target meets each
  // kind once; after that the make and status lines repeat word for word. The last step may carry
  // the text past the requested size.
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    const std::string target = std::to_string(i % 23);
    switch (i % 4) {
      case 0:
        text += "[t" + target + "] compiling unit " + std::to_string(i) + "\n";
        break;
      case 1:
        text += "make[" + target + "]: Entering directory '/src/t" + target + "'\n";
        break;
      case 2:
        text += "[t" + target + "] repeated status line\n";
        break;
      default:
        text += "    continuation of " + std::to_string(i) + "\n";
        // i % 40 == 3 implies i % 4 == 3, so this branch does see those steps: 3, 43, 83 and so on
        // each add one blank line.
        if (i % 40 == 3) text += "\n";
    }
  }
  text += "[t5] last line";
  if (final_break) text += "\n";
  return text;
}

TEST(ReorderRoadTest, GroupsAreJoinedWithoutFusingLines) {
  std::string input;
  std::string a_lines;
  std::string b_lines;
  for (int i = 0; i < 100; ++i) {
    const std::string line = (i % 2 == 0 ? "[b] line " : "[a] line ") + std::to_string(i) + " of the build\n";
    // A [b] line opens the input, yet a_lines leads in the expected text, so keeping groups in
    // first-seen order would not pass.
    input += line;
    (i % 2 == 0 ? b_lines : a_lines) += line;
  }
  // The input's unterminated last line sorts into the middle: it gets a
  // break there, and the output's new last line gets none.
  EXPECT_EQ(round_trip(input + "[a] unterminated", 100000).first,
            a_lines + "[a] unterminated\n" + b_lines.substr(0, b_lines.size() - 1));
  EXPECT_EQ(round_trip(input + "[b] terminated\n", 100000).first, a_lines + b_lines + "[b] terminated\n");
}

TEST(ReorderRoadTest, FourMebibytesEveryLineOnceAndGrouped) {
  for (bool final_break : {true, false}) {
    const std::string input = interleaved_make_output(4u << 20, final_break);
    const auto [text, output] = round_trip(input, std::uint64_t{1} << 40);
    const auto in_lines = lines_of(input);
    const auto out_lines = lines_of(text);
    // lines_of gives the same result with or without a final break, so the breaks are counted on
    // the raw text.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(input.begin(), input.end(), '\n'));
    EXPECT_EQ(output.metadata.slice_count, in_lines.size());
    // Grouping changes the order, so sorted copies are compared; a lost, doubled or fused line
    // still shows up as a difference.
    auto sorted_in = in_lines;
    auto sorted_out = out_lines;
    std::sort(sorted_in.begin(), sorted_in.end());
    std::sort(sorted_out.begin(), sorted_out.end());
    ASSERT_EQ(sorted_in, sorted_out);
    // Every make job's lines form one run.
    std::map<std::string, int> runs;
    std::string previous;
    for (const auto& line : out_lines) {
      if (!line.starts_with("make[")) {
        // Forgetting the key lets any other line end the run: make[1], a status line, then make[1]
        // again counts two runs for "make[1".
        previous.clear();
        continue;
      }
      const std::string key = line.substr(0, line.find(']'));
      if (key != previous) ++runs[key];
      previous = key;
    }
    EXPECT_EQ(runs.size(), 23u);
    for (const auto& [key, count] : runs) EXPECT_EQ(count, 1) << key;
  }
}

}  // namespace
