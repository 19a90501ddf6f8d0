/*
 * Pins which logs three plugins recognise, for Xcode, Bazel and Unity or Unreal output, and the
 * exact text they turn them into. Each plugin has a detection table giving the expected match and
 * confidence, followed by cases that compare whole strings, so one changed blank or line ending
 * fails a row. The Xcode cases run from text to markers and back through one harness, because the
 * $P and $M names written by compress mean something only with the dictionary filled on the way.
 * Bazel summaries and engine folds drop lines for good, so they are checked in one direction.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dictionary_engine/types.hpp"
#include "core/utils/text_utils.hpp"
#include "plugin_harness.hpp"
#include "plugins/bazel_plugin/types.hpp"
#include "plugins/unity_unreal_plugin/types.hpp"
#include "plugins/xcode_log_plugin/types.hpp"

namespace {

using namespace plovarine::plugins;
using plovarine::testing::PluginHarness;

using plovarine::testing::DetectCase;
using plovarine::testing::expect_detect;
using plovarine::testing::lines;
using plovarine::testing::repeat;

// The round-trip test depends on how this line splits: the folder of the first path becomes $P1,
// the folder of the second $P2, and the parenthesised tail $M1. Changing a folder or the tail here
// can renumber the names expected there.
const std::string kPlist =
    "ProcessInfoPlistFile /Users/dev/Build/Products/Debug/App.app/Info.plist /Users/dev/src/App/Info.plist "
    "(in target 'App' from project 'App')";
// The four leading blanks matter: the marker records them as the 4 in $XC|B|4|, and decompress
// writes them back from that number.
const std::string kTouch = "    /usr/bin/touch -c /Users/dev/Build/Products/Debug/App.app";
// Ends in the same tail as kPlist, so in the round-trip test it reuses $M1 instead of getting a
// new name. It has a single path, which leaves the second path field of its marker empty.
const std::string kSign = "CodeSign /Users/dev/Build/Products/Debug/App.app (in target 'App' from project 'App')";

// The expected confidence equals the share of lines read that look like build output. Four signs
// in twenty lines give 4/20 = 0.2 and match, while three give 0.15 and do not, so the two rows
// hold the threshold from both sides.
TEST(XcodeLogPlugin, Detect) {
  const std::string step = "CompileSwift normal arm64 (in target 'App' from project 'App')";
  expect_detect(xcode_log_plugin::XcodeLogPlugin{}, {
      {"four steps in twenty lines", repeat(kSign, 4) + repeat("plain words", 16), true, 0.2f},
      {"three steps in twenty lines", repeat(kSign, 3) + repeat("plain words", 17), false, 0.0f},
      // Only the first twenty lines are read.
      {"steps past the head", repeat("plain words", 20) + repeat(kSign, 20), false, 0.0f},
      {"tool lines and xcodebuild", "xcodebuild -scheme App\n" + kTouch + "\n", true, 1.0f},
      // A directory change is no build-log sign on its own.
      {"cd lines do not count", repeat("    cd /Users/dev/src/App", 5), false, 0.0f},
      {"build step", step + "\n", true, 1.0f},
      {"empty", "", false, 0.0f},
  });
}

// Checks both directions for each row, including lines that must pass through untouched because a
// marker could not restore them byte for byte.
TEST(XcodeLogPlugin, MarkersRoundTrip) {
  // The restored text has its own field because it can differ from the input: a folded probe run
  // keeps its count but not its lines, so $XC|PROBE|x3 is still there after decompress.
  struct Case {
    std::string name;
    std::string text;
    std::string compressed;
    std::string restored;
  };
  // Names are numbered in order of first use. In the first row the touch arguments become $M2
  // because the plist tail already took $M1; in the CRLF row the same touch line comes first and
  // gets $M1. Adding a line to a row can therefore shift the numbers in all later markers of that
  // row.
  const std::vector<Case> cases = {
      {"plist, touch and sign", kPlist + "\n" + kTouch + "\n" + kSign + "\n",
       "$XC|C|ProcessInfoPlistFile|$P1/Info.plist|$P2/Info.plist|$M1\n$XC|B|4|/usr/bin/touch|$M2\n"
       "$XC|C|CodeSign|$P3/App.app||$M1\n",
       kPlist + "\n" + kTouch + "\n" + kSign + "\n"},
      // A marker restores single blanks and a blank indent: a line spaced
      // otherwise (runs of spaces, a tab, trailing blanks) stays text.
      {"spaces and tab", "CodeSign   /Users/dev/Build/App.app   (in target 'App' from project 'App')\n\t/usr/bin/true x\n",
       "CodeSign   /Users/dev/Build/App.app   (in target 'App' from project 'App')\n\t/usr/bin/true x\n",
       "CodeSign   /Users/dev/Build/App.app   (in target 'App' from project 'App')\n\t/usr/bin/true x\n"},
      {"grep hit with a tab", "/usr/bin/zipgrep:12:\tif test $# -eq 0; then\n",
       "/usr/bin/zipgrep:12:\tif test $# -eq 0; then\n", "/usr/bin/zipgrep:12:\tif test $# -eq 0; then\n"},
      {"cd and response file", "    cd /Users/dev/src/App  \n  Using response file: /Users/dev/tmp/App.resp\nno break",
       "    cd /Users/dev/src/App  \n$XC|RF|2|$P1/App.resp\nno break",
       "    cd /Users/dev/src/App  \n  Using response file: /Users/dev/tmp/App.resp\nno break"},
      {"crlf lines keep their ending", "note: x\r\n" + kTouch + "\r\nend\r\n",
       "note: x\r\n$XC|B|4|/usr/bin/touch|$M1\r\nend\r\n", "note: x\r\n" + kTouch + "\r\nend\r\n"},
      {"probe run folds", repeat("clang -v -E -x c /dev/null", 3) + kTouch + "\n",
       "$XC|PROBE|x3\n$XC|B|4|/usr/bin/touch|$M1\n",
       "$XC|PROBE|x3\n" + kTouch + "\n"},
      // The compiler's error about a probe is no probe line.
      {"probe error stays",
       repeat("clang -v -E -x c /dev/null", 2) + "clang: error: unable to open output file '/dev/null.d'\n",
       "$XC|PROBE|x2\nclang: error: unable to open output file '/dev/null.d'\n",
       "$XC|PROBE|x2\nclang: error: unable to open output file '/dev/null.d'\n"},
      // Deeper than any marker records: the line stays text.
      {"deep tool line", std::string(5000, ' ') + "/usr/bin/true -x\n" + kTouch + "\n",
       std::string(5000, ' ') + "/usr/bin/true -x\n$XC|B|4|/usr/bin/touch|$M1\n",
       std::string(5000, ' ') + "/usr/bin/true -x\n" + kTouch + "\n"},
      // Real compile steps carry more words than a step line holds.
      {"real CompileC", "CompileC /b/x.o /s/x.m normal arm64 objective-c com.apple.clang (in target 'A' from project 'A')\n",
       "CompileC /b/x.o /s/x.m normal arm64 objective-c com.apple.clang (in target 'A' from project 'A')\n",
       "CompileC /b/x.o /s/x.m normal arm64 objective-c com.apple.clang (in target 'A' from project 'A')\n"},
  };
  const xcode_log_plugin::XcodeLogPlugin plugin;
  for (const auto& c : cases) {
    // A fresh harness for each row restarts the numbering at $P1 and $M1. One harness shared by
    // the loop would let earlier rows decide the names in later ones.
    PluginHarness h;
    const std::string out = h.compress(plugin, c.text);
    EXPECT_EQ(out, c.compressed) << c.name;
    // Decompress gets the actual output, not the expected string, and the same harness, whose
    // dictionary holds the names that output uses.
    EXPECT_EQ(h.decompress(plugin, out), c.restored) << c.name;
  }
}

// Feeds hand-written markers straight to the decoder, including ones that are malformed or out of
// range. A line that is not expanded must come back unchanged, with its own line ending or lack of
// one.
TEST(XcodeLogPlugin, DecoderLeavesOtherBytes) {
  const xcode_log_plugin::XcodeLogPlugin plugin;
  // Stays empty on purpose: the rows spell out their values and use no $P or $M names, so no
  // result depends on a lookup.
  plovarine::core::dictionary_engine::Dictionary dict;
  struct Case {
    std::string text;
    std::string expected;
  };
  // An indent of 256 is expanded and 257 is left as text, which fixes the upper bound. An indent
  // that is not a number counts as no indent. The response-file marker takes everything after its
  // indent as the path, so a|b keeps its bar, whereas a C marker with too few fields is left
  // alone. An empty field in a C marker adds no extra blank.
  const std::vector<Case> cases = {
      {"crlf\r\nlines\r\n$XC|PROBE|x3\r\nno break", "crlf\r\nlines\r\n$XC|PROBE|x3\r\nno break"},
      // Indents a compress never writes stay as written, whatever they ask.
      {"$XC|B|99999999999|/usr/bin/true|x\n", "$XC|B|99999999999|/usr/bin/true|x\n"},
      {"$XC|CD|257|/tmp\r\n", "$XC|CD|257|/tmp\r\n"},
      {"$XC|B|256|/usr/bin/true|x", std::string(256, ' ') + "/usr/bin/true x"},
      {"$XC|B|four|/usr/bin/true|x\r\n", "/usr/bin/true x\r\n"},
      {"$XC|RF|1|a|b\n$XC|C|Cmd|x|y\n", " Using response file: a|b\n$XC|C|Cmd|x|y\n"},
      {"$XC|C|Cmd|out||(in target 'A')\n", "Cmd out (in target 'A')\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(plugin.decompress(c.text, dict), c.expected) << c.text;
  // What the decoder writes draws on the call's budget.
  plovarine::core::dictionary_engine::ExpansionBudget budget(100);
  // Has to come after the loop above: the row with 256 blanks writes more than this budget of 100
  // and would stay unexpanded under it.
  plovarine::core::dictionary_engine::ExpansionScope scope(budget);
  // Two hundred blanks do not fit in 100, so the marker stays as text. The order of the two checks
  // matters: the next one writes 50 blanks and a short command, which fits, and so shows that a
  // refused expansion does not block later ones.
  EXPECT_EQ(plugin.decompress("$XC|B|200|/usr/bin/true|x\n", dict), "$XC|B|200|/usr/bin/true|x\n");
  EXPECT_EQ(plugin.decompress("$XC|B|50|/usr/bin/true|x\n", dict), std::string(50, ' ') + "/usr/bin/true x\n");
}

// A match needs wording typical of Bazel output, and both kinds of match here carry the same
// confidence, 0.9.
TEST(BazelPlugin, Detect) {
  expect_detect(bazel_plugin::BazelPlugin{}, {
      {"echoed command", "$ bazel build //a:b\nLoading: 0 packages loaded\n", true, 0.9f},
      {"analysis line", "INFO: Analyzed target //a:b (1 packages loaded).\n", true, 0.9f},
      // Prose that mentions a finished build is no Bazel output.
      {"prose", "The build completed without trouble.\n", false, 0.0f},
      // A version run needs a phrase of its own, which it does not have.
      {"version alone", "$ bazel version\nBuild label: 7.1.0\n", false, 0.0f},
  });
}

// Calls compact_bazel directly, without detection, so it can cover text that detection turns down,
// such as the version run without a target.
TEST(BazelPlugin, Summaries) {
  // Stands for the line that closes a block of test output. It is kept after a failed test's block
  // and dropped with a passing one, so the expected text of the failed-output row contains it once
  // although the input has it twice.
  const std::string kRule(80, '=');
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // The command on the first line decides the kind of summary. In the query row two of the three
  // lines below it are labels and /x is not, hence TARGETS[2]. In the row with built outputs, runs
  // of blanks shrink to one, output paths lose their indent, and the blank line ends the list, so
  // the indented line after it is dropped. The upper-case row shows that info lines are matched
  // without regard to case.
  const std::vector<Case> cases = {
      {"version with target", lines({"$ bazel version", "Build label: 7.1.0", "Build target: @@//src/main:bazel"}),
       "$ bazel version\nVER 7.1.0 target=@@//src/main:bazel"},
      {"version without target", lines({"$ bazel version", "Build label: 7.1.0"}), "$ bazel version\nVER 7.1.0"},
      {"query lists indented targets", lines({"$ bazel query //...", "  //a:b", "//a:c", "/x"}),
       "$ bazel query //...\nTARGETS[2]: //a:b, //a:c"},
      {"clean", lines({"$ bazel clean", ""}), "$ bazel clean\nCLEAN: output base removed"},
      // No label after "Build label: ": the walk keeps the line, then
      // nothing else is needed.
      {"version without a label line", lines({"$ bazel version", "  Build label:7.1.0"}),
       "$ bazel version\nBuild label:7.1.0"},
      {"upper-case info line", lines({"$ bazel build //a", "INFO: ELAPSED TIME: 1s", "INFO: Streaming build results"}),
       "$ bazel build //a\nINFO: ELAPSED TIME: 1s"},
      {"query without labels", lines({"$ bazel query 'deps(x)'", "no targets"}),
       "$ bazel query 'deps(x)'\nTARGETS: 0"},
      {"built target and outputs",
       lines({"$ bazel build //a:b", "INFO: Found 1 target...", "Target //a:b up-to-date:", "  bazel-bin/a/b    x",
              "  bazel-bin/a/b.so", "", "  indented after blank", "INFO: Elapsed time: 1.0s", "INFO: other"}),
       "$ bazel build //a:b\nINFO: Found 1 target...\nTarget //a:b up-to-date:\nbazel-bin/a/b x\nbazel-bin/a/b.so\n"
       "INFO: Elapsed time: 1.0s"},
      // An unindented line ends the output list and is read on its own:
      // another target's failure after a built target's outputs stays.
      {"failure after outputs",
       lines({"$ bazel build --keep_going //...", "Target //lib:core up-to-date:", "  bazel-bin/lib/libcore.a",
              "Target //app:client failed to build", "plain words"}),
       "$ bazel build --keep_going //...\nTarget //lib:core up-to-date:\nbazel-bin/lib/libcore.a\n"
       "Target //app:client failed to build"},
      {"every test status",
       lines({"$ bazel test //...", "//a:ok      PASSED in 0.1s", "//a:bad     FAILED in 0.2s",
              "//a:slow    TIMEOUT in 60.0s", "//a:flaky   FLAKY, failed in 1 out of 2 in 0.8s", "//a:gone    NO STATUS",
              "//a:cut     INCOMPLETE", "//a:TIMEOUTS   PASSED", "INFO: Build completed, 2 tests FAILED, 9 total actions"}),
       "$ bazel test //...\n//a:ok PASSED in 0.1s\n//a:bad FAILED in 0.2s\n//a:slow TIMEOUT in 60.0s\n"
       "//a:flaky FLAKY, failed in 1 out of 2 in 0.8s\n//a:gone NO STATUS\n//a:cut INCOMPLETE\n//a:TIMEOUTS PASSED\n"
       "INFO: Build completed, 2 tests FAILED, 9 total actions"},
      // A failed test's output and its log pointers stay as written; a
      // passing test's output folds.
      {"failed test output",
       lines({"$ bazel test //... --test_output=all", "FAIL: //calc:calc_test (see /c/testlogs/calc/calc_test/test.log)",
              "INFO: From Testing //calc:calc_test:", "==================== Test output for //calc:calc_test:",
              "--- FAIL: TestAdd (0.00s)", "    calc_test.go:11: Add(2, 2): want 4, got 5", "", kRule,
              "==================== Test output for //str:str_test:", "PASS", kRule,
              "//calc:calc_test     FAILED in 0.1s", "  /c/testlogs/calc/calc_test/test.log",
              "//str:str_test       PASSED in 0.2s", "  /c/testlogs/str/str_test/test.log"}),
       "$ bazel test //... --test_output=all\nFAIL: //calc:calc_test (see /c/testlogs/calc/calc_test/test.log)\n"
       "==================== Test output for //calc:calc_test:\n--- FAIL: TestAdd (0.00s)\n"
       "    calc_test.go:11: Add(2, 2): want 4, got 5\n\n" + kRule + "\n//calc:calc_test FAILED in 0.1s\n"
       "  /c/testlogs/calc/calc_test/test.log\n//str:str_test PASSED in 0.2s"},
      // Cut from its header at a blank line, a block's tail stays too.
      {"output block's tail",
       lines({"  v.size()", "    Which is: 2", "[  FAILED  ] VecTest.PopShrinks (0 ms)", kRule,
              "INFO: Build completed, 1 test FAILED, 9 total actions"}),
       "v.size()\n  v.size()\n    Which is: 2\n[  FAILED  ] VecTest.PopShrinks (0 ms)\n" + kRule +
           "\nINFO: Build completed, 1 test FAILED, 9 total actions"},
  };
  for (const auto& c : cases) EXPECT_EQ(bazel_plugin::compact_bazel(c.text), c.expected) << c.name;
  // Nothing recognised: the text comes back.
  EXPECT_EQ(bazel_plugin::compact_bazel("$ bazel build\nplain\n"), "$ bazel build\nplain\n");
}

// A loading line counts only together with an asset name, which may stand on another line:
// "Loading scene" and "floor.mat" give 0.8 between them. An engine log category is enough by
// itself and gives 0.9, with or without the other two.
TEST(UnityUnrealPlugin, Detect) {
  expect_detect(unity_unreal_plugin::UnityUnrealPlugin{}, {
      {"loading and a material", "Loading scene\nx\nfloor.mat\n", true, 0.8f},
      {"and an engine category", "Loading scene\nLogHAL: up\nfloor.mat\n", true, 0.9f},
      {"unreal category", "LogUObject: x\n", true, 0.9f},
      {"signs are case-sensitive", "loghal: x\nloading a.uasset\n", false, 0.0f},
      {"loading alone", "Loading data\n", false, 0.0f},
  });
}

// Covers two separate rewrites: long runs of loading lines shrink to a count, and GUIDs move into
// the dictionary.
TEST(UnityUnrealPlugin, FoldsRunsAndNamesGuids) {
  const std::string guid = "7F3A9C21B4E04D5A8C6E2F1B0A9D8E7C";
  std::string six;
  for (int i = 1; i <= 6; ++i) six += "Loading Object /Game/Maps/A" + std::to_string(i) + ".uasset\n";
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // Six lines fold and five do not. A failed load counts towards the length of the run but not
  // towards the number reported: three loads, one failure and two more loads make six lines, so
  // they fold, and the count says 5. If every load failed, no count is written. Loadingz.uasset
  // has no blank after the word and ends the run. A GUID must be upper case and stand apart from
  // letters and underscores.
  const std::vector<Case> cases = {
      {"six objects fold", six + "Cooked " + guid + "\n", "[ENGINE_ASSETS: 6 objects loaded]\nCooked $M1\n"},
      {"five stay", repeat("Loading Object x", 5), repeat("Loading Object x", 5)},
      {"mixed run", repeat("Loading Object x", 3) + repeat("Loading y.uasset", 3) + "Loadingz.uasset\n",
       "[ENGINE_ASSETS: 6 objects loaded]\nLoadingz.uasset\n"},
      // A load that failed is no object loaded: it stays, after the count.
      {"failed load stays",
       repeat("Loading Object /Game/A.uasset", 3) + "Loading Object /Game/C.uasset failed: package is corrupt\n" +
           repeat("Loading Object /Game/B.uasset", 2) + "done\n",
       "[ENGINE_ASSETS: 5 objects loaded]\nLoading Object /Game/C.uasset failed: package is corrupt\ndone\n"},
      {"every load failed", repeat("Loading Object /Game/A.uasset: file not found", 6),
       repeat("Loading Object /Game/A.uasset: file not found", 6)},
      {"same guid twice, no final break", guid + " and " + guid, "$M1 and $M1"},
      {"lower case or joined guids stay",
       "7f3a9c21b4e04d5a8c6e2f1b0a9d8e7c\nx" + guid + "\n" + guid + "_\n",
       "7f3a9c21b4e04d5a8c6e2f1b0a9d8e7c\nx" + guid + "\n" + guid + "_\n"},
  };
  const unity_unreal_plugin::UnityUnrealPlugin plugin;
  for (const auto& c : cases) {
    PluginHarness h;
    EXPECT_EQ(h.compress(plugin, c.text), c.expected) << c.name;
  }
  PluginHarness h;
  h.compress(plugin, "Cooked " + guid + "\n");
  EXPECT_EQ(h.dictionary().macros.at("$M1"), guid);
}

// Normalize replaces values that vary with fixed placeholders and takes no dictionary, unlike
// compress, which gives the same GUID a $M name. The 0x before an address stays.
TEST(EngineAndXcodePlugins, Normalize) {
  EXPECT_EQ(unity_unreal_plugin::UnityUnrealPlugin{}.normalize("id 7F3A9C21B4E04D5A8C6E2F1B0A9D8E7C at 0x7ffd1234abcd"),
            "id [GUID] at 0x[ADDR]");
  // The whole folder name directly below DerivedData is replaced, project name and suffix
  // together; the path on either side of it is kept.
  EXPECT_EQ(xcode_log_plugin::XcodeLogPlugin{}.normalize("/Users/d/DerivedData/App-abc123/Build/x"),
            "/Users/d/DerivedData/[PROJECT]/Build/x");
}

}  // namespace
