#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/dictionary_manager/types.hpp"
#include "plugins/generic_text_plugin/types.hpp"

namespace {

using namespace plovarine;
using plugins::generic_text::GenericTextOptions;
using plugins::generic_text::GenericTextPlugin;

struct Env {
  std::shared_ptr<core::dictionary_manager::DictionaryManager> manager =
      std::make_shared<core::dictionary_manager::DictionaryManager>();
  core::dictionary_engine::DictionaryEngine dict = core::dictionary_engine::DictionaryEngine::with_manager(manager);
  core::dedup_engine::DedupEngine dedup{{}};

  std::string run(const GenericTextPlugin& plugin, std::string_view text) {
    const auto r = plugins::generic_text::compress_generic_text(plugin, text, dict, dedup);
    EXPECT_EQ(r.tokens.size(), 1u);
    EXPECT_EQ(r.plugin_name, "generic_text");
    EXPECT_FALSE(r.metadata.has_value());
    return std::string(r.tokens.at(0).str());
  }
};

TEST(GenericText, TidiesFoldsAndMarks) {
  const GenericTextPlugin plugin;
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Step 1.\tprepare  \t\n\n\n\nStep 2. build\n2024-05-01 10:00:01.250 worker started\n10:00:02 retry\n"
       "10:00:03 retry\n10:00:04 retry\n",
       "Step 1. prepare\n\nStep 2. build\n[T] worker started\n[T] retry \u00D73\n"},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\nb", "a\nb"},
      {"x\n\n\n\ny\n", "x\n\ny\n"},
      {"x\n  \n\t\ny", "x\n\ny"},
      {"x\n\u00A0 \n\n", "x\n\u00A0\n"},  // a written blank line keeps what trimming spaces and tabs left
      {"a\tb  \t", "a b"},
      // Indentation stays as written: a recipe's tab, a trace's "\t... 8 more".
      {"foo: foo.o\n\t$(CC) -o $@ $^\n", "foo: foo.o\n\t$(CC) -o $@ $^\n"},
      {"Caused by: java.io.IOException: gone\n\t... 8 more\n \tx\ty\n",
       "Caused by: java.io.IOException: gone\n\t... 8 more\n \tx y\n"},
      {"09:00:01 ping\n09:00:02 ping\n09:00:03 ping", "[T] ping \u00D73"},
      {"same line\n\nsame line\n", "same line\n\nsame line\n"},
      {"progress 50%\r", "progress 50%"},
      {"fetch 10%\rfetch 80%\rfetch done\n", "fetch done\n"},
      {"a\r\r\nb", "a\nb"},
      {"a\na", "a \u00D72"},  // longer than the input, returned all the same
      {"12:00:00", "[T] "},
      // A time goes whole, with its zone, or stays: one that runs on is no time.
      {"2024-05-01T10:00:01Z up", "[T] up"},
      {"2024-01-15T10:23:47.540+01:00 ERROR boom", "[T] ERROR boom"},
      {"2024-01-15 10:23:47 +0100 msg", "[T] msg"},
      {"10:23:47-05 up\n12:00:00: done", "[T] up\n[T] : done"},
      {"10:23:47abc up\n10:23:47.5.6 up\n10:23:47+1x", "10:23:47abc up\n10:23:47.5.6 up\n10:23:47+1x"},
      {"1:2:3 not a time", "1:2:3 not a time"},
      // another script's digits read as digits; a sign before a time is no time
      {"\u0661\u0662:\u0660\u0660:\u0660\u0660 up", "[T] up"},
      {"\u2713 12:00:00 up", "\u2713 12:00:00 up"},
      {"\x1b[31mred\x1b[0m [32mkept", "red [32mkept"},
      {"", ""},
      {"\n", "\n"},
  };
  Env env;
  for (const auto& c : cases) EXPECT_EQ(env.run(plugin, c.in), c.out) << c.in;
}

// A unified diff must still apply: the lines its headers count stay as
// written (tabs, trailing blanks, blank context, equal neighbours); the
// lines around it are tidied as ever.
TEST(GenericText, UnifiedDiffLinesStayAsWritten) {
  const GenericTextPlugin plugin;
  const std::string diff =
      "--- a.txt\t2024-01-15 10:23:47.000000000 +0100\n"
      "+++ b.txt\t2024-01-15 10:23:48.000000000 +0100\n"
      "@@ -1,3 +1,5 @@\n"
      " keep\tme  \n"
      "+\n"
      "+\n"
      " \n"
      " \n"
      "-gone\n"
      "\\ No newline at end of file\n";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {diff, diff},
      // After the counted lines the text is no diff any more.
      {diff + "x\t \nx\n", diff + "x \u00D72\n"},
      {"@@ -3 +3 @@ f()\n-a  \n+a\n+b\n+b\n", "@@ -3 +3 @@ f()\n-a  \n+a\n+b \u00D72\n"},
      // No hunk header, no diff: "+" lines are lines like any other.
      {"+ item\n+ item\n--- a\n+++ b\n", "+ item \u00D72\n--- a\n+++ b\n"},
      {"@@ -x +1 @@\n+a\n+a\n", "@@ -x +1 @@\n+a \u00D72\n"},
  };
  Env env;
  for (const auto& c : cases) EXPECT_EQ(env.run(plugin, c.in), c.out) << c.in;
}

TEST(GenericText, DetectClaimsAnythingNotBlank) {
  const GenericTextPlugin plugin;
  core::text_slicer::Slice slice;
  for (std::string_view blank : {"", " \t\r\n", "\u3000\u00A0"}) {
    slice.content = blank;
    EXPECT_FALSE(plugin.detect(slice).matched);
  }
  slice.content = "  x ";
  const auto d = plugin.detect(slice);
  EXPECT_TRUE(d.matched);
  EXPECT_EQ(d.confidence, 0.11f);
  EXPECT_EQ(plugin.decompressed("a ×2", core::dictionary_engine::Dictionary::new_()), "a ×2");
}

TEST(GenericText, SwitchesTheRegistryLeavesOff) {
  const std::string long_line = "a line that is longer than twenty-three bytes";
  Env env;
  const GenericTextPlugin noise({.drop_noise_lines = true});
  EXPECT_EQ(env.run(noise, "=====\n- - -\nDone.\n...\n45% ====>\n[=====>   ] 45%\n100%\n"),
            "Done.\n[=====>   ] 45%\n");

  const GenericTextPlugin macros({.macro_long_lines = true});
  EXPECT_EQ(env.run(macros, long_line + "\nshort\n"), "$M1\nshort\n");
  EXPECT_EQ(env.manager->get_or_add_macro(long_line), "$M1");

  const GenericTextPlugin dedup({.cross_slice_dedup = true});
  const std::string other = "another line long enough to be remembered";
  EXPECT_EQ(env.run(dedup, other + "\n"), other + "\n");
  EXPECT_EQ(env.run(dedup, "x\n" + other), "x\n$M2");
  // Everything off: the text stays, only escapes and the line rule apply.
  const GenericTextPlugin off({false, false, false, false, false, false, false, false});
  EXPECT_EQ(env.run(off, "a\t \r\n\n\n10:00:00 b\nb\nb"), "a\t \n\n\n10:00:00 b\nb\nb");
}

TEST(GenericText, NoiseLines) {
  struct Case {
    std::string_view line;
    bool noise;
  } cases[] = {{"=====", true},       {"- - -", true},  {"...", true},   {"100%", true},         {"45% ====>", true},
               {"  ·· ~~ ", true},    {"", false},      {"  ", false},   {"[=====>   ] 45%", false},
               {"Done.", false},      {"45", false},    {"12-3", false}};
  for (const auto& c : cases) EXPECT_EQ(plugins::generic_text::is_noise_line(c.line), c.noise) << c.line;
}

TEST(GenericText, CollapseRepeatLines) {
  using V = std::vector<std::string>;
  EXPECT_EQ(plugins::generic_text::collapse_repeat_lines({"a", "a", "b", "a", "a", "a"}),
            (V{"a \u00D72", "b", "a \u00D73"}));
  EXPECT_EQ(plugins::generic_text::collapse_repeat_lines({}), V{});
}

}  // namespace
