#include <gtest/gtest.h>

#include <string>

#include "core/dictionary_engine/types.hpp"
#include "core/text_slicer/types.hpp"
#include "plugin_harness.hpp"
#include "plugins/smart_code_plugin/types.hpp"

namespace plovarine::plugins::smart_code {
namespace {

using testing::PluginHarness;

TEST(SmartCode, Detect) {
  const SmartCodePlugin plugin;
  auto slice = PluginHarness::slice_of("x = 1");
  EXPECT_FALSE(plugin.detect(slice).matched);
  slice.slice_type = core::text_slicer::SliceType::CodeBlock;
  EXPECT_FLOAT_EQ(plugin.detect(slice).confidence, 0.8f);
  EXPECT_TRUE(plugin.detect(PluginHarness::slice_of("  const x = 1;")).matched);
  EXPECT_FALSE(plugin.detect(PluginHarness::slice_of("constant x = 1;")).matched);
}

TEST(SmartCode, FoldsAndRestoresCode) {
  const SmartCodePlugin plugin;
  PluginHarness h;
  const std::string code =
      "import sys\n\ndef compute_everything(configuration_value):\n        return configuration_value\n";
  const auto out = h.compress(plugin, code);
  EXPECT_EQ(out, "$CODE|4\nimport sys\n\ndef $PK1($PK2):\n$S|8return $PK2\n");
  EXPECT_EQ(h.decompress(plugin, out), code);
}

TEST(SmartCode, LinesRoundTrip) {
  const SmartCodePlugin plugin;
  struct Case {
    std::string code;
    std::string compact;  // empty: not checked
  };
  const Case cases[] = {
      // A name right after a space marker is glued to its digits and stays.
      {"import x\n                return_value_name = 1\n", "$CODE|2\nimport x\n$S|16return_value_name = 1\n"},
      // A run before a digit stays, or "$S|8" and "7" would read as 87.
      {"import x\ntotal_value_name =        7\n", "$CODE|2\nimport x\n$PK1 =        7\n"},
      {"import x\nprice = $5    and $S|3 literal_text_here\n", ""},
      {"import x\nraise ConnectionRefusedError() implements interface MyOwnException\n", ""},
      // Non-ASCII word characters belong to the name.
      {"import x\nconfiguration_v\xC3\xA4lue = configuration_value\n", "$CODE|2\nimport x\n$PK1 = $PK2\n"},
      {"import x\r\nconfiguration_value    = 1\r\nconfiguration_value    = 2", "$CODE|3\nimport x\n$PK1$S|4= 1\n$PK1$S|4= 2"},
  };
  for (const auto& c : cases) {
    PluginHarness h;
    const auto out = h.compress(plugin, c.code);
    if (!c.compact.empty()) {
      EXPECT_EQ(out, c.compact) << c.code;
    }
    std::string expected = c.code;
    for (std::size_t p; (p = expected.find("\r\n")) != std::string::npos;) expected.erase(p, 1);
    EXPECT_EQ(h.decompress(plugin, out), expected) << c.code;
  }
  PluginHarness h;
  EXPECT_EQ(h.compress(plugin, "raise ConnectionRefusedError implements interface MyOwnException\n").find("$PK"),
            std::string::npos);
}

TEST(SmartCode, ShortTextStaysUnescaped) {
  const SmartCodePlugin plugin;
  PluginHarness h;
  EXPECT_EQ(h.compress(plugin, "import $a"), "import $a");
  EXPECT_EQ(h.decompress(plugin, "import $a"), "import $a");
}

TEST(SmartCode, DecompressTouchesOnlyItsOwnLines) {
  const SmartCodePlugin plugin;
  PluginHarness h;
  std::string prose = "echo $$HOME and $S|12 stay as written\r\nkeep $PK $S| and a last line";
  // Built as the serial road writes it: each code paragraph folded, the
  // prose between them as it was.
  std::string expected;
  std::string out;
  for (int i = 0; i < 30; ++i) {
    const std::string code = "import os\n\ndef handle_request_number_" + std::to_string(i) +
                             "(request_parameter):\n        return request_parameter  # $cost\n";
    const std::string between = "\n" + prose + "\n\n";
    expected += code + between;
    out += h.compress(plugin, code) + between;
  }
  expected += prose;
  out += prose;
  EXPECT_NE(out.find("$CODE|4\n"), std::string::npos);
  EXPECT_LT(out.size(), expected.size());
  EXPECT_EQ(h.decompress(plugin, out), expected);
}

TEST(SmartCode, CraftedMarkersAreBounded) {
  const SmartCodePlugin plugin;
  const PluginHarness h;
  EXPECT_EQ(h.decompress(plugin, "$CODE|1\n$S|4000000000\n"), "\n");
  EXPECT_EQ(h.decompress(plugin, "$CODE|1\n$S|99999999999999999999999\n"), "\n");
  EXPECT_EQ(h.decompress(plugin, "$CODE|99999999999999999999999\na$S|3b"), "a   b");
  EXPECT_EQ(h.decompress(plugin, "$CODE|2\n$S|\n$PK\nrest $$"), "$S|\n$PK\nrest $$");
  EXPECT_EQ(h.decompress(plugin, "x$CODE|1\n$$\n"), "x$CODE|1\n$$\n");
  // Only a marker that starts a line opens a block; text between blocks stays.
  EXPECT_EQ(h.decompress(plugin, "a\n$CODE|1\n$S|2x\nmid $CODE|1\n$CODE|1\n$S|1y"), "a\n  x\nmid $CODE|1\n y");
}

}  // namespace
}  // namespace plovarine::plugins::smart_code
