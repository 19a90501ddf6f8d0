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

// Log output is tidied: a time or a level opens the lines below, or they
// report progress.
TEST(GenericText, TidiesFoldsAndMarksLogOutput) {
  const GenericTextPlugin plugin;
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"INFO Step 1.\tprepare  \t\n\n\n\nINFO Step 2. build\n2024-05-01 10:00:01.250 worker started\n10:00:02 retry\n"
       "10:00:03 retry\n10:00:04 retry\n",
       "INFO Step 1. prepare\n\nINFO Step 2. build\n[T] worker started\n[T] retry \u00D73\n"},
      {"INFO a\r\nINFO b\r\n", "INFO a\nINFO b\n"},
      {"ERROR x\n\n\n\nERROR y\n", "ERROR x\n\nERROR y\n"},
      {"WARN: x\n  \n\t\nWARN: y", "WARN: x\n\nWARN: y"},
      // a written blank line keeps what trimming spaces and tabs left
      {"[info] x\n\u00A0 \n\n[info] y", "[info] x\n\u00A0\n[info] y"},
      {"error: a\tb  \t", "error: a b"},
      {"09:00:01 ping\n09:00:02 ping\n09:00:03 ping", "[T] ping \u00D73"},
      {"same line\n\nsame line\n", "same line\n\nsame line\n"},
      {"progress 50%\r", "progress 50%"},
      {"fetch 10%\rfetch 80%\rfetch done\n", "fetch done\n"},
      {"a\r\r\nb", "a\nb"},
      // no shorter than the input, returned all the same
      {"x y\nx y", "x y \u00D72"},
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
      // Other times and levels at the start, progress and steps under way.
      {"[12:00:01]\tup  \n2024/05/01 10:00:01\tgo  \nI0517 10:00:01.250  7 a.cc:1]\tx  \nJan  5 10:00:01 h\ty  \n",
       "[12:00:01] up\n2024/05/01 10:00:01 go\nI0517 10:00:01.250  7 a.cc:1] x\nJan  5 10:00:01 h y\n"},
      {"WARNING:root:\tx  \nDEBUG\tstep  \n<warn>\tz  \nFatal: y\tz  \n",
       "WARNING:root: x\nDEBUG step\n<warn> z\nFatal: y z\n"},
      {"[ 45%]\tBuilding  \n[3/10]\tLinking  \n[=====>   ]\tx  \nfetch:\t45%  \n",
       "[ 45%] Building\n[3/10] Linking\n[=====>   ] x\nfetch: 45%\n"},
      {"Reading package lists...\t \nSetting up foo (1.2) ... done  \n",
       "Reading package lists...\nSetting up foo (1.2) ... done\n"},
      // A message a running program repeats.
      {"Waiting for lock  \nWaiting for lock  \nWaiting for lock  \n", "Waiting for lock \u00D73\n"},
  };
  Env env;
  for (const auto& c : cases) EXPECT_EQ(env.run(plugin, c.in), c.out) << c.in;
}

// Any line that is no log output comes back as written: a program's, a
// document's, a table's, a listing's (tabs inside, trailing blanks, equal
// neighbours, runs of blank lines, "\r\n").
TEST(GenericText, AnyOtherLineStaysAsWritten) {
  const GenericTextPlugin plugin;
  const std::string_view cases[] = {
      "#define CODESET\t\t\tCODESET\n",
      "LANG=C;\t\texport LANG\nLC_ALL=C;\texport LC_ALL\n",
      "return <<'END';\n30\t39\t0\n660\t669\tDecimal\nEND\n",
      "     1\tTitle\n     2\t=====\n     3\t\n     4\tSome *text*.  \n     5\t\n",
      "\tgo HammerSemaphore(s, b.N/2, c)\n\tgo HammerSemaphore(s, b.N/2, c)\n\t<-c\n\t<-c\n}\n",
      "Usage: prog [options]\nEOF\n}\n}\n",
      "BZ_EXTERN int BZ_API(BZ2_bzCompressInit) ( \n      bz_stream* strm, \n      int        blockSize100k \n   );\n",
      "export type Statement = \n  | Assign\n  | Call;\n",
      "import os\n\n\ndef f():\n    pass\n  \n\t\n",
      "end\nend\nfi\nfi\nDEBUG = 1\nDEBUG = 1\nINFO ?= x\nerror:\nerror:\n",
      "a\r\nb\r\n",
      "Caused by: java.io.IOException: gone\n\t... 8 more\n \tx\ty\n",
      "foo: foo.o\n\t$(CC) -o $@ $^\n",
      "width: 50%;  \nincreased by 50% in  \nUsage: prog [options] file...  \n",
  };
  Env env;
  for (const std::string_view c : cases) EXPECT_EQ(env.run(plugin, c), c) << c;
}

// A unified diff must still apply: the lines its headers count stay as
// written (tabs, trailing blanks, blank context, equal neighbours); the
// log lines around it are tidied as ever.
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
      {diff + "INFO x\t \nINFO x\n", diff + "INFO x \u00D72\n"},
      {"@@ -3 +3 @@ f()\n-a  \n+a\n12:00:01 b\n12:00:02 b\n", "@@ -3 +3 @@ f()\n-a  \n+a\n[T] b \u00D72\n"},
      // A hunk's tail: "+" lines with trailing blanks and equal neighbours.
      {"@@ -1,2 +1,6 @@\n x\n+  y = 1 \n+}\n+}\n+\n y\n", "@@ -1,2 +1,6 @@\n x\n+  y = 1 \n+}\n+}\n+\n y\n"},
      {"+}\n+}\n+  z = 2 \n", "+}\n+}\n+  z = 2 \n"},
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
  EXPECT_EQ(env.run(off, "a\t \r\n\n\n10:00:00 b\t \nb\nb"), "a\t \r\n\n\n10:00:00 b\t \nb\nb");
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
