#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/dictionary_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/utils/regex.hpp"
#include "core/text_slicer/types.hpp"
#include "plugin_harness.hpp"
#include "plugins/smart_code_plugin/types.hpp"

namespace plovarine::plugins::smart_code {
namespace {

using testing::PluginHarness;

TEST(SmartCode, Detect) {
  const SmartCodePlugin plugin;
  auto slice = PluginHarness::slice_of("The run is over.");
  EXPECT_FALSE(plugin.detect(slice).matched);
  slice.slice_type = core::text_slicer::SliceType::CodeBlock;
  EXPECT_FLOAT_EQ(plugin.detect(slice).confidence, 0.8f);
  EXPECT_FLOAT_EQ(plugin.detect(PluginHarness::slice_of("  const x = 1;")).confidence, 0.8f);
  // Not the word "const ": claimed by its shape, below every family's claim.
  EXPECT_FLOAT_EQ(plugin.detect(PluginHarness::slice_of("constant x = 1;")).confidence, 0.12f);
}

// A slice cut from the middle of a program holds none of the code words; its
// shape tells. Logs, traces, documents and prose keep to their plugins.
TEST(SmartCode, DetectsProgramsByTheirShape) {
  const SmartCodePlugin plugin;
  struct Case {
    std::string_view text;
    bool program;
  } cases[] = {
      {"foo: foo.o\n\t$(CC) -o $@ $^\n", true},
      {"#ifdef  __cplusplus\n}\n#endif\n#endif /* _FOO_H */", true},
      {"        self._current_indent = 0\n        self._level = 0\n        self._action_max_length = 0\n", true},
      {"    def _get_args(self):\n        return [self.dest]\n", true},
      {"\tif err := s.checkPermissions(); err == nil {\n\t\treturn s.listener, nil\n\t}\n", true},
      {"update() {\n\techo >&2 \"Warning: 'apt-key update' is deprecated\"\n\texit 0\n}\n", true},
      {"      const_reference \n      front() const", true},
      {"   *\n   *  @brief  Default constructor.\n   */", true},
      {"2024-01-15 10:00:00 INFO started worker\n2024-01-15 10:00:01 INFO worker ready\n", false},
      {"The build finished without errors.\nSee the report for the details.\n", false},
      {"java.lang.IllegalStateException: boom\n\tat com.acme.Shop.buy(Shop.java:12)\n\t... 8 more\n", false},
      {"<testsuite name=\"x\">\n\t<testcase name=\"a\"/>\n\t<testcase name=\"b\"/>\n</testsuite>\n", false},
      {"Options:\n  -h, --help     show this help\n  -v, --verbose  say more\n", false},
      // A piece of a diff is the diff plugin's, however code-like its lines.
      {"     result = sum(items)\n     if total > 711:\n-        raise E(total)\n+        raise E(acc)\n", false},
      {"shard.c:28:9: warning: suggest parentheses\n   28 |     if (count = 2) return 1;\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plugin.detect(PluginHarness::slice_of(c.text)).matched, c.program) << c.text;
  }
  // Nearly all code: a claim that holds the plugin for the file's next piece.
  EXPECT_FLOAT_EQ(plugin.detect(PluginHarness::slice_of(cases[3].text)).confidence, 0.12f);
  EXPECT_FLOAT_EQ(
      plugin.detect(PluginHarness::slice_of("foo: foo.o\n\t$(CC) -o $@ $^\n\t$(STRIP) $@\n\ttouch $@\n")).confidence,
      0.55f);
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

// Blanks and "$" in every arrangement, across the eight-byte steps of the
// fold scan: every line comes back as it was.
TEST(SmartCode, FoldedBlanksAndDollarsRoundTrip) {
  using core::dictionary_engine::DictionaryEngine;
  using core::dictionary_manager::DictionaryManager;
  const std::vector<std::string> pieces = {" ", "  ", "   ", "$", "$$", "9", "ab", "\t", "$S|3", "long_identifier_name"};
  std::uint64_t seed = 11;
  auto next = [&](std::size_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % n);
  };
  int folded = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string line = "import x";
    const std::size_t count = 1 + next(24);
    for (std::size_t k = 0; k < count; ++k) line += pieces[next(pieces.size())];
    auto manager = std::make_shared<DictionaryManager>();
    const std::string out = SmartCodePlugin::compact(line, DictionaryEngine::with_manager(manager));
    if (out == line) continue;
    ++folded;
    ASSERT_TRUE(out.starts_with("$CODE|1\n")) << line;
    core::dictionary_engine::ExpansionBudget budget(1 << 20);
    std::string back;
    SmartCodePlugin::restore_line(std::string_view(out).substr(8), manager->snapshot(), budget, back);
    ASSERT_EQ(back, line) << out;
  }
  EXPECT_GT(folded, 1000);
}

// A block's lines are restored as one run: lines ending or opening with
// "$", blank runs and package names on each side of a line break come back
// line by line as they were.
TEST(SmartCode, BlockOfFoldedLinesRoundTripsAsOneRun) {
  using core::dictionary_engine::DictionaryEngine;
  using core::dictionary_manager::DictionaryManager;
  const std::vector<std::string> pieces = {" ", "   ", "$", "$$", "9", "\t", "$S|3", "raise ConnectionRefusedError",
                                           "import os.path", "x"};
  std::uint64_t seed = 29;
  auto next = [&](std::size_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % n);
  };
  int folded = 0;
  int packages = 0;
  for (int i = 0; i < 1000; ++i) {
    std::string text;
    const std::size_t lines = 2 + next(5);
    for (std::size_t l = 0; l < lines; ++l) {
      std::string line = "import x";
      const std::size_t count = 1 + next(8);
      for (std::size_t k = 0; k < count; ++k) line += pieces[next(pieces.size())];
      text += line;
      text += '\n';
    }
    auto manager = std::make_shared<DictionaryManager>();
    const std::string out = SmartCodePlugin::compact(text, DictionaryEngine::with_manager(manager));
    if (out == text) continue;
    ++folded;
    packages += out.find("$PK") != std::string::npos ? 1 : 0;
    const std::size_t body = out.find('\n') + 1;
    ASSERT_TRUE(out.starts_with("$CODE|")) << text;
    core::dictionary_engine::ExpansionBudget budget(1 << 20);
    std::string back;
    SmartCodePlugin::restore_line(std::string_view(out).substr(body), manager->snapshot(), budget, back);
    ASSERT_EQ(back, text) << out;
  }
  EXPECT_GT(folded, 200);
  EXPECT_GT(packages, 50);
}

// Lines with non-ASCII characters, blank runs and "$": identifiers are the
// runs of Unicode word characters that start with an ASCII letter or "_", as
// the word pattern finds them in the line once "$" is doubled and blank runs
// are folded (so a name right after a run's marker is glued to its digits).
TEST(SmartCode, UnicodeLinesFindThePatternsIdentifiers) {
  using core::dictionary_engine::DictionaryEngine;
  using core::dictionary_manager::DictionaryManager;
  const core::utils::regex::Regex word{R"(\b[a-zA-Z_]\w*\b)"};
  const std::vector<std::string> pieces = {"configuration_value", "naïve_identifier_name", "x", "_under", "9abc",
                                           "абвгд", "é", "\u0301", "·", " ", "(", "ǅ", "٣", "a٣b_long_identifier",
                                           "_é_long_identifier", "‘quoted’", ".", "x\u200dlong_joined_name",
                                           "“double_quoted”", "’", "“", "  ", "    ", "$", "7"};
  // The line with "$" doubled and each run of two or more blanks that no
  // digit follows written "$S|{n}".
  auto fold = [](std::string_view line) {
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
      std::size_t j = i;
      while (j < line.size() && line[j] == ' ') ++j;
      if (j - i >= 2 && !(j < line.size() && line[j] >= '0' && line[j] <= '9')) {
        out += "$S|" + std::to_string(j - i);
      } else if (j > i) {
        out.append(j - i, ' ');
      } else {
        out += line[j] == '$' ? "$$" : std::string(1, line[j]);
        ++j;
      }
      i = j;
    }
    return out;
  };
  std::uint64_t seed = 7;
  auto next = [&](std::size_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % n);
  };
  for (int i = 0; i < 4000; ++i) {
    // Long single lines so that folding pays.
    std::string line = "é configuration_value_first";
    for (std::size_t k = 0; k < 12; ++k) line += pieces[next(pieces.size())];
    line += " configuration_value_last";

    auto manager = std::make_shared<DictionaryManager>();
    const std::string got = SmartCodePlugin::compact(line, DictionaryEngine::with_manager(manager));
    auto reference_manager = std::make_shared<DictionaryManager>();
    const DictionaryEngine reference = DictionaryEngine::with_manager(reference_manager);
    const std::string folded = fold(line);
    std::string expected = "$CODE|1\n";
    std::size_t copied = 0;
    word.for_each_match(folded, [&](const core::utils::regex::Match& m) {
      expected.append(folded, copied, m.start - copied);
      expected += m.str.size() <= 8 ? std::string(m.str) : reference.add_package(m.str);
      copied = m.end;
    });
    expected.append(folded, copied);
    ASSERT_EQ(got, expected) << line;
  }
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
