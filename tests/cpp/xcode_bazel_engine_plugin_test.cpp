#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dictionary_engine/types.hpp"
#include "core/utils/text_utils.hpp"
#include "plugin_harness.hpp"
#include "plugins/xcode_log_plugin/types.hpp"

namespace {

using namespace plovarine::plugins;
using plovarine::testing::PluginHarness;

std::string repeat(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line + "\n";
  return out;
}

struct DetectCase {
  std::string name;
  std::string text;
  bool matched;
  float confidence;
};

void expect_detect(const plovarine::core::plugin_dispatcher::Plugin& plugin, const std::vector<DetectCase>& cases) {
  PluginHarness h;
  for (const auto& c : cases) {
    const auto r = h.detect(plugin, c.text);
    EXPECT_EQ(r.matched, c.matched) << c.name;
    if (!c.matched) continue;
    EXPECT_FLOAT_EQ(r.confidence, c.confidence) << c.name;
    bool triggered = false;
    for (const std::string_view literal : plugin.trigger_literals()) {
      triggered = triggered || plovarine::core::utils::text::contains_ascii_ci(c.text, literal);
    }
    EXPECT_TRUE(triggered) << c.name;
  }
}

const std::string kPlist =
    "ProcessInfoPlistFile /Users/dev/Build/Products/Debug/App.app/Info.plist /Users/dev/src/App/Info.plist "
    "(in target 'App' from project 'App')";
const std::string kTouch = "    /usr/bin/touch -c /Users/dev/Build/Products/Debug/App.app";
const std::string kSign = "CodeSign /Users/dev/Build/Products/Debug/App.app (in target 'App' from project 'App')";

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

TEST(XcodeLogPlugin, MarkersRoundTrip) {
  struct Case {
    std::string name;
    std::string text;
    std::string compressed;
    std::string restored;
  };
  const std::vector<Case> cases = {
      {"plist, touch and sign", kPlist + "\n" + kTouch + "\n" + kSign + "\n",
       "$XC|C|ProcessInfoPlistFile|$P1/Info.plist|$P2/Info.plist|$M1\n$XC|B|4|/usr/bin/touch|$M2\n"
       "$XC|C|CodeSign|$P3/App.app||$M1\n",
       kPlist + "\n" + kTouch + "\n" + kSign + "\n"},
      // Runs of spaces in a step are not kept; a tab indent is one space.
      {"spaces and tab", "CodeSign   /Users/dev/Build/App.app   (in target 'App' from project 'App')\n\t/usr/bin/true x\n",
       "$XC|C|CodeSign|$P1/App.app||$M1\n$XC|B|1|/usr/bin/true|x\n",
       "CodeSign /Users/dev/Build/App.app (in target 'App' from project 'App')\n /usr/bin/true x\n"},
      {"cd and response file", "    cd /Users/dev/src/App  \n  Using response file: /Users/dev/tmp/App.resp\nno break",
       "$XC|CD|4|$P1/App\n$XC|RF|2|$P2/App.resp\nno break",
       "    cd /Users/dev/src/App\n  Using response file: /Users/dev/tmp/App.resp\nno break"},
      {"probe run folds", repeat("clang -v -E -x c /dev/null", 3) + kTouch + "\n",
       "$XC|PROBE|x3\n$XC|B|4|/usr/bin/touch|$M1\n",
       "$XC|PROBE|x3\n" + kTouch + "\n"},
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
    PluginHarness h;
    const std::string out = h.compress(plugin, c.text);
    EXPECT_EQ(out, c.compressed) << c.name;
    EXPECT_EQ(h.decompress(plugin, out), c.restored) << c.name;
  }
}

TEST(XcodeLogPlugin, DecoderLeavesOtherBytes) {
  const xcode_log_plugin::XcodeLogPlugin plugin;
  plovarine::core::dictionary_engine::Dictionary dict;
  struct Case {
    std::string text;
    std::string expected;
  };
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
  plovarine::core::dictionary_engine::ExpansionScope scope(budget);
  EXPECT_EQ(plugin.decompress("$XC|B|200|/usr/bin/true|x\n", dict), "$XC|B|200|/usr/bin/true|x\n");
  EXPECT_EQ(plugin.decompress("$XC|B|50|/usr/bin/true|x\n", dict), std::string(50, ' ') + "/usr/bin/true x\n");
}

}  // namespace
