/*
 * Runs SimpleRulePlugin's detection and compression on short texts and compares exact confidences
 * and output. Most cases start from one shared section and change a few of its fields. The
 * compression helper builds a new plugin and harness for each call, so no counter or dictionary
 * entry carries over from one expectation to the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugin_harness.hpp"
#include "plugins/static_rule_plugin/types.hpp"

namespace {

using namespace plovarine::plugins::static_rule;
using plovarine::testing::PluginHarness;

// An aggregate without a pattern counts the section's lines; one with a pattern adds up what its
// first group captures.
RuleSection build_section() {
  RuleSection s;
  s.name = "build";
  s.start_pattern = "^BEGIN";
  s.end_pattern = "^END";
  s.drop_patterns = {"^debug"};
  s.aggregates = {{"errors", std::nullopt, false}, {"bytes", R"(bytes=(\S+))", true}};
  return s;
}

std::string compress_with(StaticRuleConfig config, std::string_view text) {
  const SimpleRulePlugin plugin(std::move(config));
  PluginHarness h;
  return h.compress(plugin, text);
}

TEST(StaticRule, EmptyConfigNeverMatchesAndKeepsText) {
  const SimpleRulePlugin plugin;
  PluginHarness h;
  EXPECT_FALSE(h.detect(plugin, "BEGIN\nanything\n").matched);
  const auto slice = PluginHarness::slice_of("BEGIN\nx\n");
  plovarine::core::dictionary_engine::DictionaryEngine dict;
  plovarine::core::dedup_engine::DedupEngine dedup{plovarine::core::dedup_engine::DedupConfig{}};
  plovarine::core::utils::arena::Arena arena;
  plovarine::core::timestamp_converter::TimestampConverter ts;
  const auto result = plugin.compress({slice, dict, dedup, arena, ts});
  // Stops the test here on failure, since the lines below dereference the result.
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->plugin_name.has_value());
  EXPECT_EQ(result->tokens.at(0).value.view(), "BEGIN\nx\n");
}

TEST(StaticRule, Detect) {
  RuleSection broken = build_section();
  broken.start_pattern = "(";  // does not compile: absent
  // "[" does not compile either, but "keep me" beside it still works. A keep match gives 0.45 on
  // any line, a start match 0.75.
  broken.keep_patterns = {"keep me", "["};
  const SimpleRulePlugin plugin({{broken, build_section()}, std::nullopt});
  PluginHarness h;
  EXPECT_EQ(h.detect(plugin, "x\nkeep me\n").confidence, 0.45f);
  EXPECT_EQ(h.detect(plugin, "BEGIN\nx\n").confidence, 0.75f);
  EXPECT_EQ(h.detect(plugin, "BEGIN\nkeep me\n").confidence, 0.45f);  // sections in order
  EXPECT_FALSE(h.detect(plugin, "x\nBEGIN\n").matched);  // "^" anchors at the slice start
  EXPECT_FALSE(h.detect(plugin, "nothing").matched);
}

TEST(StaticRule, SectionsCountersAndOutput) {
  // "debug noise" is dropped from the output yet counted, so errors is 3 + 2 = 5. The pattern
  // captures "12x" and "-" whole; neither is an integer, so bytes stays 10 + 32 = 42.
  const std::string text =
      "before\nBEGIN\nbytes=10 ok\ndebug noise\nbytes=32 done\nEND\nafter\nBEGIN\nbytes=12x\nbytes=-\n";
  // first run: 3 looked-at lines, sums 10 and 32; the reopened section adds 2 lines and no sums
  EXPECT_EQ(compress_with({{build_section()}, std::nullopt}, text),
            "$SR|bytes=42 errors=5\n[build] bytes=10 ok\n[build] bytes=32 done\n[build] bytes=12x\n[build] bytes=-");
  RuleSection tail = build_section();
  tail.name = "tail";
  tail.start_pattern = "^after";
  // With no end pattern the section runs to the end of the text, past the second BEGIN.
  tail.end_pattern = std::nullopt;
  tail.aggregates.clear();
  tail.keep_patterns = {"bytes"};
  // sections see the lines independently, output section by section
  EXPECT_EQ(compress_with({{tail, tail}, std::nullopt}, text),
            "[tail] bytes=12x\n[tail] bytes=-\n[tail] bytes=12x\n[tail] bytes=-");
  // nothing written, nothing counted: the text as it came
  EXPECT_EQ(compress_with({{tail}, std::nullopt}, "no start\n"), "no start\n");
}

TEST(StaticRule, SumsWrapAndTemplates) {
  RuleSection s = build_section();
  // Both input lines start with "debug", so only the counter line is left to compare.
  s.aggregates = {{"n", R"(n=([+-]?\d+))", true}};
  EXPECT_EQ(compress_with({{s}, std::nullopt}, "BEGIN\ndebug n=9223372036854775807\ndebug n=1\n"),
            "$SR|n=-9223372036854775808");
  // The second number does not fit in 64 bits and is skipped, leaving 5.
  EXPECT_EQ(compress_with({{s}, std::nullopt}, "BEGIN\ndebug n=+5\ndebug n=99999999999999999999\n"), "$SR|n=5");
  EXPECT_EQ(compress_with({{s}, std::string("{body} | n={n} {other}")}, "BEGIN\nline n=2\n"),
            "[build] line n=2 | n=2 {other}");
  RuleSection plain = build_section();
  plain.aggregates.clear();
  // With no aggregates {errors} names no counter, so it stays as literal text.
  EXPECT_EQ(compress_with({{plain}, std::string("<{body}> {errors}")}, "BEGIN\na\n"), "<[build] a> {errors}");
}

}  // namespace
