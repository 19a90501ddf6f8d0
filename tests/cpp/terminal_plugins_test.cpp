#include <gtest/gtest.h>

#include <string>

#include "plugin_harness.hpp"
#include "plugins/ansi_cleaner_plugin/types.hpp"
#include "plugins/git_diff_plugin/types.hpp"
#include "plugins/ls_listing_plugin/types.hpp"
#include "plugins/noise_filter_plugin/types.hpp"
#include "core/utils/command_lines.hpp"
#include "plugins/shell_session_plugin/types.hpp"

namespace {

using namespace plovarine;
using plugins::git_diff::GitDiffPlugin;
using plugins::ls_listing::LsListingPlugin;
using plugins::noise_filter::NoiseFilterPlugin;
using plovarine::testing::PluginHarness;

struct DetectCase {
  std::string text;
  bool matched;
  float confidence;
};

template <class P>
void expect_detect(const P& plugin, const DetectCase& c) {
  PluginHarness h;
  const auto d = h.detect(plugin, c.text);
  EXPECT_EQ(d.matched, c.matched) << c.text;
  if (c.matched) {
    EXPECT_EQ(d.confidence, c.confidence) << c.text;
  }
}

std::string repeat_lines(std::string_view line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string(line) + std::to_string(i) + "\n";
  return out;
}

// ---- noise filter

TEST(NoiseFilter, Detect) {
  const NoiseFilterPlugin plugin;
  const DetectCase cases[] = {
      {std::string("ok\0x", 4), true, 1.0f},
      {std::string(1024, 'x') + '\x01', false, 0.0f},  // control byte past the head
      {"tab\there\nand more text \x02 past the first words\n", true, 1.0f},
      {"caf\u00e9 \u00e9t\u00e9 na\u00efve \u2014 text\ttabbed\n", false, 0.0f},
      {"fetch 10%\rfetch 20%", true, 0.7f},
      {"progress\r", true, 0.7f},
      // a carriage return alone after the last line break redraws nothing
      {"done\n\r", false, 0.0f},
      {"line\r\nline\r\n", false, 0.0f},
      {"done 50%", true, 0.5f},
      {"% 50%", false, 0.0f},  // only the first "%" counts
      {"Copying a\nother\n", true, 0.5f},
      {"Copying a\nx\ny\nz\nw\n", true, 0.4f},  // 1 of 5, raised to the floor
      {"Skipping a\n", false, 0.0f},            // case-sensitive
      {"skipping a\n", true, 1.0f},
      {"Skiped a\n", true, 1.0f},
      {"id " + std::string(32, 'a'), true, 0.6f},
      {"id " + std::string(31, 'a'), false, 0.0f},
      // The run may stand on any line, after shorter runs; it must be a word of its own.
      {std::string(31, 'b') + " x\nid " + std::string(20, 'c') + "." + std::string(16, 'D') + std::string(16, '9') + "\n",
       true, 0.6f},
      {"x\nid " + std::string(40, 'e') + "g\n", false, 0.0f},
      {"x\n" + std::string(32, 'f'), true, 0.6f},
      {"", false, 0.0f},
      // Escape bytes that begin a colour or OSC sequence are no binary data.
      {"\x1b]8;;file://box/a\x1b\\a\x1b]8;;\x1b\\ \x1b[1mb\x1b[0m\n", false, 0.0f},
      {"\x1b]0;title\x07ok\n", false, 0.0f},
      {"lone \x1b here", true, 1.0f},
      {std::string("\x1b[1mb\x1b[0m and a NUL ") + '\0', true, 1.0f},
  };
  for (const auto& c : cases) expect_detect(plugin, c);

  // Every byte value at positions inside and across the blocks the binary
  // test reads together, and in the tail after them: only control bytes
  // other than the format effectors (backspace, tab, LF, VT, FF, CR) are data.
  for (unsigned b = 0; b < 256; ++b) {
    if (b == 0x1b) continue;  // may open a sequence: tested above
    for (const std::size_t at : {0, 7, 8, 15, 16, 31, 32, 38}) {
      std::string text(39, 'x');
      text[at] = static_cast<char>(b);
      const bool binary = b < 32 && (b < '\b' || b > '\r');
      EXPECT_EQ(PluginHarness().detect(plugin, text).confidence == 1.0f, binary) << "byte " << b << " at " << at;
    }
  }
}

TEST(NoiseFilter, Compress) {
  const NoiseFilterPlugin plugin;
  const std::string hex200(200, 'f');
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      // a text line with a few stray control bytes is text, not binary data
      {std::string("bin:\0\x01\x02", 7), std::string("bin:\0\x01\x02", 7)},
      // the result ends with a break only where the slice did
      {"fetch 10%\rfetch 55%\rfetch 100%", "fetch 100%"},
      {"fetch 10%\rfetch 100%\n", "fetch 100%\n"},
      // a lone "\r" the slice closes with stays its last byte
      {"a\nprogress\r", "a\r"},
      {"a\n  \r \nb", "a\nb"},
      {repeat_lines("Copying file_", 6), "Copying file_0 (and 5 similar lines suppressed)\n"},
      {repeat_lines("Copying file_", 5), repeat_lines("Copying file_", 5)},
      {repeat_lines("Generating ", 3) + repeat_lines("Installing ", 3) + "done",
       "Generating 0 (and 5 similar lines suppressed)\ndone"},
      // the run is counted on the lines as they came, after a tidied first line
      {"x\rCopying a\n" + repeat_lines("Copying b", 5), "Copying a (and 5 similar lines suppressed)\n"},
      {hex200, "[HEX_DUMP: 200 chars]"},
      {"id " + std::string(31, 'a'), "id " + std::string(31, 'a')},
      {"no end", "no end"},
      // terminal text with a title sequence is tidied, not called binary
      {"\x1b]0;title\x07" + repeat_lines("Copying f", 7),
       "\x1b]0;title\x07" "Copying f0\nCopying f1 (and 5 similar lines suppressed)\n"},
  };
  for (const auto& c : cases) {
    PluginHarness h;
    EXPECT_EQ(h.compress(plugin, c.in), c.out) << c.in;
  }
}

// Only the lines that are binary data (a control byte, and more than half
// their characters no text) become markers, one per run; the text lines
// around them come back as written, and a text of binary lines alone is
// one marker over all of it.
TEST(NoiseFilter, BinaryRunsBecomeMarkersBetweenTextLines) {
  const NoiseFilterPlugin plugin;
  const std::string elf("\x7f" "ELF\x02\x01\x01\0\0\0", 10);
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {std::string("line one\n\0\nERROR: disk full\n", 28),
       "line one\n[BINARY_DATA: Size=1B, MD5=93b885ad]\nERROR: disk full\n"},
      {"head\n" + elf + "\nERROR: tail", "head\n[BINARY_DATA: Size=10B, MD5=ec20c436]\nERROR: tail"},
      // blank lines inside a run join it; a text line ends it
      {std::string("a\n\0\x01\n\n\x02\x03\nb\n\x01\x02\x03\n", 15),
       "a\n[BINARY_DATA: Size=6B, MD5=6563b967]\nb\n[BINARY_DATA: Size=3B, MD5=5289df73]\n"},
      {std::string("\0\x01\x02\x03\n", 5), "[BINARY_DATA: Size=5B, MD5=2ade7c79]"},
      {std::string("\n\0\x01\n\n\x02\x03", 7), "[BINARY_DATA: Size=7B, MD5=17c66f41]"},
      // format effectors are text: source with form feeds, a diff's "-^L" line
      {"import os\n\x0c\ndef f():\n    return 1\n", "import os\n\x0c\ndef f():\n    return 1\n"},
      {"--- a/x.c\n+++ b/x.c\n@@ -1,2 +1,2 @@\n-\x0c\n+int x;\n", "--- a/x.c\n+++ b/x.c\n@@ -1,2 +1,2 @@\n-\x0c\n+int x;\n"},
      {"tab\v\vvertical\nN\bNA\bAM\bME\bE\n", "tab\v\vvertical\nN\bNA\bAM\bME\bE\n"},
      // the text lines around a run are tidied as any other text
      {std::string("fetch 10%\rfetch 100%\n\0\0\n", 24), "fetch 100%\n[BINARY_DATA: Size=2B, MD5=c4103f12]\n"},
  };
  for (const auto& c : cases) {
    PluginHarness h;
    EXPECT_EQ(h.compress(plugin, c.in), c.out) << c.in;
  }
}

// A long run of digits is a dump only where it is no number and no whole
// quoted literal: a program's test data and constants stay as written.
TEST(NoiseFilter, LongLiteralsInProgramsStay) {
  const NoiseFilterPlugin plugin;
  const std::string digits = [] {
    std::string d;
    for (int i = 0; i < 62; ++i) d += "1234567890";
    return d.substr(0, 617);
  }();
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"x = \"" + std::string(5000, 'A') + "\"\n", "x = \"" + std::string(5000, 'A') + "\"\n"},
      {"\tn := fromBase10(\"" + digits + "\")\n", "\tn := fromBase10(\"" + digits + "\")\n"},
      {"k = '" + std::string(130, 'c') + "'\n", "k = '" + std::string(130, 'c') + "'\n"},
      {"big = " + digits + "\n", "big = " + digits + "\n"},
      // a dump stays a dump: unquoted, or quoted with something else inside
      {"data: " + std::string(200, 'f') + "\n", "data: [HEX_DUMP: 200 chars]\n"},
      {"s = \"" + std::string(200, 'f') + " x\"\n", "s = \"[HEX_DUMP: 200 chars] x\"\n"},
      {"s = \"" + std::string(200, 'f') + "'\n", "s = \"[HEX_DUMP: 200 chars]'\n"},
  };
  for (const auto& c : cases) {
    PluginHarness h;
    EXPECT_EQ(h.compress(plugin, c.in), c.out) << c.in.substr(0, 40);
  }
}

TEST(NoiseFilter, HexBecomesPathIdentifierOnlyWithManager) {
  const NoiseFilterPlugin plugin;
  const std::string hash = "0123456789abcdef0123456789abcdef01234567";
  PluginHarness with;
  EXPECT_EQ(with.compress(plugin, "commit: " + hash + " merged"), "commit: $P1 merged");
  EXPECT_EQ(with.dictionary().paths.at("$P1"), hash);
  // The plugin's own step leaves the identifier to the final resolution pass.
  EXPECT_EQ(with.decompress(plugin, "commit: $P1 merged\n"), "commit: $P1 merged\n");
  PluginHarness without(false);
  EXPECT_EQ(without.compress(plugin, "commit: " + hash), "commit: " + hash);
}

TEST(NoiseFilter, NormalizeBracketedPercent) {
  EXPECT_EQ(NoiseFilterPlugin{}.normalize("[ 42% ] x [7%]"), "[...%] x [...%]");
}

// ---- unified diff

TEST(GitDiff, DetectScores) {
  const GitDiffPlugin plugin;
  const DetectCase cases[] = {
      {"--- a/x\n+++ b/x\n", false, 0.0f},  // exactly 0.4
      {"@@ -1,2 +1,2 @@\n--- a/x\n+++ b/x\n", true, 0.9f},
      {"@@ -1,2 +1,2 @@\ndiff --git a/x b/x\n--- a/x\n+++ b/x\n", true, 1.0f},
      {"diff --git a/x b/x\n", true, 0.6f},
      // A hunk header opening a later line: a piece of a diff cut from a longer one.
      {"x\n@@ -1,2 +1,2 @@\n--- a/x\n", true, 0.7f},
      {"x\n@@ -1,2 +1,2\n--- a/x\n", false, 0.0f},
      // git leaves out a count of 1.
      {"@@ -1 +1 @@\n--- a/x\n+++ b/x\n", true, 0.9f},
      {"@@ -1,2 +1,2 @\n--- a/x\n+++ b/x\n", false, 0.0f},
      {"@@ -\u0661,2 +1,\u0662 @@\n--- a/x\n+++ b/x\n", true, 0.9f},  // any decimal digit
  };
  for (const auto& c : cases) expect_detect(plugin, c);
}

TEST(GitDiff, CompactsContext) {
  const std::string ctx_line = " unchanged context line that is long enough\n";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      // three context lines, a change, three context lines
      {"@@ -1,7 +1,7 @@ fn main\n c1 long context line\n c2 long context line\n c3 long context line\n"
       "-old\n+new\n c4 long context line\n c5 long context line\n c6 long context line\n",
       "@@ -1,7 +1,7 @@\n  ... 2 context lines suppressed ...\n  c3 long context line\n-old\n+new\n"
       "  c4 long context line\n  ... 1 context lines suppressed ...\n  c6 long context line\n"},
      // one context line between two changes is kept once
      {"@@ -1,9 +1,9 @@\n a\n b\n c\n-x\n mid\n-y\n d\n e\n f\n",
       "@@ -1,9 +1,9 @@\n  ... 2 context lines suppressed ...\n  c\n-x\n  mid\n-y\n  d\n"
       "  ... 1 context lines suppressed ...\n  f\n"},
      // the no-newline marker and empty lines neither end the hunk nor count as context
      {"@@ -1,5 +1,5 @@\n a\n b\n c\n\\ No newline at end of file\n\n-x\n d\n",
       "@@ -1,5 +1,5 @@\n\\ No newline at end of file\n\n  ... 2 context lines suppressed ...\n  c\n-x\n  d\n"},
      // a blank context line is context like any other: kept, it gains its blank
      {"@@ -1,5 +1,5 @@\n \n a\n-x\n \n b\n", "@@ -1,5 +1,5 @@\n  ... 1 context lines suppressed ...\n  a\n-x\n  \n  b\n"},
      // git leaves out a count of 1: the header is one all the same, and the
      // hunk ends where its counts are used up; what follows stays
      {"@@ -1 +1 @@ f\n-x\n+y\n a\n b\n c\n", "@@ -1 +1 @@\n-x\n+y\n a\n b\n c\n"},
      {"@@ -1,4 +1,4 @@\n a\n b\n c\n-x\n+y\n\n   indented prose\n", "@@ -1,4 +1,4 @@\n  ... 2 context lines suppressed ...\n  c\n-x\n+y\n\n   indented prose\n"},
      {"@@ -1 +1 @\n a\n b\n c\n-x\n", "@@ -1 +1 @\n a\n b\n c\n-x\n"},
      // the counts as written, in any decimal digits; the function after them goes
      {"@@ -10,\u0662 +10,3 @@ f\n a\n b\n-x\n", "@@ -10,\u0662 +10,3 @@\n  ... 1 context lines suppressed ...\n  b\n-x\n"},
      {"@@ -1,3 +1,3 @@ fn\r\n a\r\n b\r\n-x\r\n", "@@ -1,3 +1,3 @@\r\n  ... 1 context lines suppressed ...\n  b\r\n-x\r\n"},
      // a "\r" before a break stays where a line is written
      {"@@ -1,3 +1,3 @@\r\n a\r\n b\r\n-x\r\n", "@@ -1,3 +1,3 @@\r\n  ... 1 context lines suppressed ...\n  b\r\n-x\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(plugins::git_diff::compact_diff(c.in, 1), c.out) << c.in;
  // Other widths: none kept, and a window that wraps around between changes.
  const std::string hunk = "@@ -1,9 +1,9 @@\n a\n b\n c\n-x\n d\n e\n f\n g\n+y\n h\n";
  EXPECT_EQ(plugins::git_diff::compact_diff(hunk, 0),
            "@@ -1,9 +1,9 @@\n  ... 3 context lines suppressed ...\n-x\n  ... 4 context lines suppressed ...\n+y\n"
            "  ... 1 context lines suppressed ...\n");
  EXPECT_EQ(plugins::git_diff::compact_diff(hunk, 2),
            "@@ -1,9 +1,9 @@\n  ... 1 context lines suppressed ...\n  b\n  c\n-x\n  d\n  e\n  f\n  g\n+y\n  h\n");
}

TEST(GitDiff, HeadersAndNonDiffText) {
  const std::string diff =
      "preamble\ndiff --git a/src/x.c b/src/x.c\nsimilarity index 90%\nindex 123..456 100644\n--- a/src/x.c\n"
      "+++ b/src/x.c\n@@ -1,3 +1,3 @@\n a\n-b\n+c\n d\n";
  EXPECT_EQ(plugins::git_diff::compact_diff(diff, 1), diff.substr(0, diff.find("@@")) + "@@ -1,3 +1,3 @@\n  a\n-b\n+c\n  d\n");
  const GitDiffPlugin plugin;
  PluginHarness h;
  // A block without a diff (as the shell plugin hands it over) comes back as it was.
  EXPECT_EQ(h.compress(plugin, "just text"), "just text");
  EXPECT_EQ(h.compress(plugin, "a\r\nb\r\n"), "a\r\nb\r\n");
}

// ---- file listing

std::string listing_entries(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "2024-01-01 10:00:0" + std::to_string(i) + "  12" + std::to_string(i) + "  f" + std::to_string(i) + ".txt\n";
  return out;
}

TEST(LsListing, Detect) {
  const LsListingPlugin plugin;
  const DetectCase cases[] = {
      {listing_entries(5) + "a\nb\nc\nd\ne\n", true, 0.9f},     // 5 of 10
      {listing_entries(5) + "a\nb\nc\nd\ne\nf\n", false, 0.0f},  // 5 of 11
      {listing_entries(4), false, 0.0f},
      {"\n\n  " + listing_entries(5) + "\n\n\n\n\n\n", true, 0.9f},  // blank lines do not count
      // "\d" takes any decimal digit, an Arabic-Indic one too.
      {"\u0662\u0660\u0662\u0664" + listing_entries(5).substr(4), true, 0.9f},
  };
  for (const auto& c : cases) expect_detect(plugin, c);
}

TEST(LsListing, Compact) {
  using plugins::ls_listing::compact_listing;
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ls -l\n" + listing_entries(5),
       "ls -l\n[LS] 5 entries\n2024-01-01 10:00:00 120 f0.txt\n2024-01-01 10:00:01 121 f1.txt\n"
       "2024-01-01 10:00:02 122 f2.txt\n2024-01-01 10:00:03 123 f3.txt\n2024-01-01 10:00:04 124 f4.txt\n"},
      {"ls -l\n" + listing_entries(4), "ls -l\n" + listing_entries(4)},
      // the head line is never an entry; other lines stay in their places as
      // written, blank ones too, and the last line break only where it was
      {listing_entries(6) + "  total 6\n\n  2024-01-01 10:00:09   7   my file.txt   ",
       "2024-01-01 10:00:00  120  f0.txt\n[LS] 6 entries\n2024-01-01 10:00:01 121 f1.txt\n"
       "2024-01-01 10:00:02 122 f2.txt\n2024-01-01 10:00:03 123 f3.txt\n2024-01-01 10:00:04 124 f4.txt\n"
       "2024-01-01 10:00:05 125 f5.txt\n  total 6\n\n2024-01-01 10:00:09 7 my file.txt"},
      // a log's time, process number and message are no entry
      {"log\n2024-01-01 10:00:00  42  worker 0 started\n2024-01-01 10:00:01  42  worker 1 started\n"
       "2024-01-01 10:00:02  42  worker 2 started\n2024-01-01 10:00:03  42  worker 3 started\n"
       "2024-01-01 10:00:04  42  worker 4 started\n",
       "log\n2024-01-01 10:00:00  42  worker 0 started\n2024-01-01 10:00:01  42  worker 1 started\n"
       "2024-01-01 10:00:02  42  worker 2 started\n2024-01-01 10:00:03  42  worker 3 started\n"
       "2024-01-01 10:00:04  42  worker 4 started\n"},
      // a wide digit: date and time come from their groups, never cut mid-character
      {"ls\n2024-01-01 10:00:0\xEF\xBC\x90      1234   a.txt\n" + listing_entries(4),
       "ls\n[LS] 5 entries\n2024-01-01 10:00:0\xEF\xBC\x90 1234 a.txt\n2024-01-01 10:00:00 120 f0.txt\n"
       "2024-01-01 10:00:01 121 f1.txt\n2024-01-01 10:00:02 122 f2.txt\n2024-01-01 10:00:03 123 f3.txt\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_listing(c.in), c.out) << c.in;
  // A transcript of several commands reaches the plugin one command at a
  // time (the road cuts it): each listing is compacted on its own, no
  // prompt moves behind another command's rows, and a short listing between
  // two commands stays as written.
  const std::string a = "$ aws s3 ls s3://a/\n" + listing_entries(9);
  const std::string b = "$ aws s3 ls s3://b/\n" + listing_entries(8);
  const std::string short_one = "$ ls a\n" + listing_entries(2);
  const auto alone = [](const std::string& block) { return compact_listing(block); };
  ASSERT_NE(alone(a), a);
  const std::vector<Case> transcripts = {
      {a + b, alone(a) + alone(b)},
      {short_one + a, short_one + alone(a)},
  };
  PluginHarness h;
  for (const auto& c : transcripts) {
    core::plugin_dispatcher::PluginList registry;
    registry.push_back(std::make_unique<LsListingPlugin>());
    EXPECT_EQ(h.dispatch(std::move(registry), c.in), c.out) << c.in;
  }
}

TEST(LsListing, CompressKeepsEscapesOutsideEntries) {
  const LsListingPlugin plugin;
  PluginHarness h;
  const std::string four = "\x1b[1mls\x1b[0m\n" + listing_entries(4);
  EXPECT_EQ(h.compress(plugin, four), four);
  EXPECT_EQ(h.compress(plugin, four + "\x1b[32m2024-01-01 10:00:05  125  f5.txt\x1b[0m\n"),
            "\x1b[1mls\x1b[0m\n[LS] 5 entries\n2024-01-01 10:00:00 120 f0.txt\n2024-01-01 10:00:01 121 f1.txt\n"
            "2024-01-01 10:00:02 122 f2.txt\n2024-01-01 10:00:03 123 f3.txt\n2024-01-01 10:00:05 125 f5.txt\n");
  EXPECT_EQ(h.decompress(plugin, "see $P1y.h\n"), "see $P1y.h\n");
}

}  // namespace

namespace {

using plugins::ansi_cleaner::AnsiCleanerPlugin;
using plugins::shell_session::CommandType;
using plugins::shell_session::compress_shell_session_blocks;
using plugins::shell_session::parse_command_type;
using plugins::shell_session::ShellSessionPlugin;

// ---- ANSI cleaner

TEST(AnsiCleaner, DetectStaysAtTheFloor) {
  const AnsiCleanerPlugin plugin;
  expect_detect(plugin, {"\x1b[31mred\x1b[0m", true, 0.1f});
  expect_detect(plugin, {"plain [31m text", false, 0.0f});
  expect_detect(plugin, {"\x1b]0;title\x07", true, 0.1f});
  EXPECT_EQ(plugin.next_plugins(), std::vector<std::string_view>{"smart_path"});
}

TEST(AnsiCleaner, Compress) {
  const AnsiCleanerPlugin plugin;
  std::string thirty;
  while (thirty.size() < 30) thirty += "\x1b[0m";  // 4 bytes each
  thirty.resize(28);
  thirty += "\x1b" "M";  // 30 bytes of escapes
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\x1b[31merror \x1b[0mdone\n", "error done\n"},
      {"Downloading 10%\rDownloading 100%\n", "Downloading 100%\n"},
      {"a\nhalf\r  \nb\n", "a\nb\n"},
      {thirty, "[stripped: 30 ANSI bytes]"},  // no line break where the text had none
      {"\x1b[1mbold\x1b[0m\r\nnext\r\n", "bold\r\nnext\r\n"},
      {"\x1b[1m\x1b" "M", "\x1b[1m\x1b" "M"},  // 7 bytes: the note would be longer
      {"no break", "no break"},
  };
  ASSERT_EQ(thirty.size(), 30u);
  for (const auto& c : cases) {
    PluginHarness h;
    EXPECT_EQ(h.compress(plugin, c.in), c.out) << c.in;
  }
}

// ---- shell transcripts

TEST(ShellSession, ParseCommandType) {
  const struct {
    std::string_view command;
    CommandType type;
  } cases[] = {
      {"FOO=1 BAR=2 LS -la", CommandType::DirListing},
      {"sudo ls", CommandType::Other},
      {"Get-Process", CommandType::ProcessList},
      {"--opt=1 ls", CommandType::Other},
      {"  env  ", CommandType::EnvListing},
      {"/usr/bin/ls", CommandType::Other},
      {"ÉNV", CommandType::Other},
      {"curl\thttp://x", CommandType::Download},
      {"", CommandType::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_command_type(c.command), c.type) << c.command;
}

TEST(ShellSession, Blocks) {
  std::string curl_rows;
  for (int i = 0; i < 40; ++i) curl_rows += "  " + std::to_string(i) + "  1024M    3  100K     0      0 --:--:--\n";
  const struct {
    std::string in;
    std::vector<std::string> out;
  } cases[] = {
      // a bare dollar before a command is a prompt; one with nothing after it is output
      {"$ ls\na  b\n$ cat f\n$ \n$\n", {"$ ls\na b\n", "$ cat f\n$ \n$\n"}},
      {"pre\nme@box:/src$ ls\nfile1   file2\nme@box:/src$ + echo x\n",
       {"pre\n", "me@box:/src$ ls\nfile1 file2\n", "me@box:/src$ + echo x\n"}},
      {"+ make\nok\r\n", {"+ make\nok\n"}},
      {"+\u00a0\tls\nf1   f2\n+\n", {"+\u00a0\tls\nf1 f2\n+\n"}},  // a trace prompt and its blanks
      {"PS C:\\Users> dir\n 3 Dir(s)   10  bytes free\n", {"PS C:\\Users> dir\n 3 Dir(s) 10 bytes free\n"}},
      {"C:\\>\n", {"C:\\>\n"}},  // one empty prompt, kept as it was
      {"u@h:~$ ", {"u@h:~$ \n"}},
      {"u@h:~$ \nu@h:~$ \nu@h:~$ \nu@h:~$ echo hi\nhi\n", {"u@h:~$  [3 empty prompts skipped]\n", "u@h:~$ echo hi\nhi\n"}},
      {" Volume in drive C\nu@h:~$ cat x\n 2 File(s)  5 bytes\n", {"u@h:~$ cat x\n"}},
      {"u@h:~$ curl -O http://x/f\n" + curl_rows + "saved\n",
       {"u@h:~$ curl -O http://x/f\n  [... compressed 40 progress bar updates ...]\nsaved\n"}},
      {"u@h:~$ curl -O http://x/f\n" + curl_rows, {"u@h:~$ curl -O http://x/f\n  [... compressed 40 progress bar updates ...]\n"}},
      {"u@h:~$ tar xvf a.tar\nx a/1\nx a/2\nx a/3: warning kept\n  inflating: b\n",
       {"u@h:~$ tar xvf a.tar\n  [... extracted 2 files ...]\nx a/3: warning kept\n  inflating: b\n"}},
      // GNU tar names each member alone; its own complaints stay
      {"u@h:~/w$ tar -xzvf a.tgz\na/\na/1.py\ntar: a/2.py: Cannot open: Permission denied\na/3.py\n",
       {"u@h:~/w$ tar -xzvf a.tgz\n  [... extracted 2 files ...]\ntar: a/2.py: Cannot open: Permission denied\n"
        "  [... extracted 1 files ...]\n"}},
      // listing an archive, or extracting quietly, names no extracted member
      {"u@h:~$ tar tzf a.tgz\na/1.py\n", {"u@h:~$ tar tzf a.tgz\na/1.py\n"}},
      {"u@h:~$ unzip a.zip\nArchive:  a.zip\n   creating: a/\n  inflating: a/1.py\n",
       {"u@h:~$ unzip a.zip\nArchive:  a.zip\n  [... extracted 2 files ...]\n"}},
      // curl's kilobytes, wget's dot rows, and a meter redrawn in place
      {"u@h:~$ curl -O http://x/f\n 27 28.6M   27 8128k    0     0  8176k      0  0:00:03 --:--:--  0:00:03 8168k\n",
       {"u@h:~$ curl -O http://x/f\n  [... compressed 1 progress bar updates ...]\n"}},
      {"u@h:~$ wget http://x/f\n     0K .......... .......... 50% 7.99M 0s\n    20K .......... .......... 100% 8.1M=0s\n",
       {"u@h:~$ wget http://x/f\n  [... compressed 2 progress bar updates ...]\n"}},
      {"u@h:~$ make\n\r  0  10M    0     0    0     0      0      0 --:--:--\r100  10M  100  10M    0     0   9M      0 0:00:01\n",
       {"u@h:~$ make\n  [... compressed 1 progress bar updates ...]\n100  10M  100  10M    0     0   9M      0 0:00:01\n"}},
      {"u@h:~$ env\nMY_TOKEN=abc\nPATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/opt/bin\n"
       "LONG=abcdéfghijklmnopqrstuvwxyz0123456789\nSSL_CERT_FILE=/etc/ssl/cert.pem\nAPI_KEY=/etc/k/path.key\n"
       "EMPTY_SECRET=\nnot a variable\n",
       {"u@h:~$ env\nMY_TOKEN=[REDACTED]\nPATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/opt/bin\n"
        "LONG=abcdéfghijklmnopqrstuvwxyz0123456789\nSSL_CERT_FILE=/etc/ssl/cert.pem\nAPI_KEY=[REDACTED]\nEMPTY_SECRET=\n"
        "not a variable\n"}},
      {"u@h:~$ ls\n\x1b[1mbig    file\x1b[0m\nu@h:~$ cat\n\x1b[1mraw\x1b[0m",
       {"u@h:~$ ls\nbig file\n", "u@h:~$ cat\n\x1b[1mraw\x1b[0m"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(compress_shell_session_blocks(c.in), c.out) << c.in;
}

// A session quoted in a document's fenced code block is the document's text:
// a process table, a listing, progress rows and empty prompts inside the
// fence come back as written; the transcript's own output outside a fence is
// still tidied.
TEST(ShellSession, SessionQuotedInADocumentStaysAsWritten) {
  std::string curl_rows;
  for (int i = 0; i < 6; ++i) curl_rows += "  " + std::to_string(i) + "  1024M    3  100K     0      0 --:--:--\n";
  const std::string ps =
      "$ ps aux\nUSER       PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND\n"
      "node         1  5.5  6.1 787252 247004 ?       Ssl  16:43   0:02 node index.js\n";
  const std::vector<std::string> quoted = {
      "```console\n" + ps + "$ kill -USR2 1\n```\n",
      "Send the signal:\n\n```console\n$ node index.js &\n" + ps + "```\n\nThen read the dump.\n",
      "~~~\nu@h:~$ ls -l\ntotal 8\n-rw-r--r--  1 me  me   12 Jan  1 a.txt\n~~~\n",
      "   ```sh\nu@h:~$ curl -O http://x/f\n" + curl_rows + "u@h:~$ \nu@h:~$ \n   ```\n",
      " Volume in drive C\n```\nC:\\> dir\n Volume in drive C\n 3 Dir(s)   10  bytes free\n```\n",
  };
  for (const std::string& text : quoted) {
    std::string back;
    for (const std::string& block : compress_shell_session_blocks(text)) back += block;
    // The line before the fence is the transcript's, not the document's.
    const std::string want = text.starts_with(" Volume") ? text.substr(text.find('\n') + 1) : text;
    EXPECT_EQ(back, want) << text;
  }
  // After the fence closes, a listing is the transcript's own again.
  EXPECT_EQ(compress_shell_session_blocks("```\n$ ps\nPID   TTY\n```\n$ ps\nPID   TTY\n"),
            (std::vector<std::string>{"```\n$ ps\nPID   TTY\n```\n", "$ ps\nPID TTY\n"}));
}

// A value is masked where the variable's name is a secret's by the words it
// is made of, and the value is no ordinary one.
TEST(ShellSession, EnvironmentMasking) {
  const struct {
    std::string_view line;
    bool masked;
  } cases[] = {
      {"MONKEY=banana", false},
      {"AUTHOR=Jane Doe", false},
      {"KEY_COUNT=3", false},
      {"PASS_THRESHOLD=80", false},
      {"COMPASS_HEADING=north", false},
      {"SSH_AUTH_SOCK=/tmp/ssh-XXXXabcd/agent.4242", false},
      {"LAST_ERROR=migration 0042 failed: column \"emial\" does not exist", false},
      {"API_KEY=sk9Qw2Er7Ty", true},
      {"stripe_key=sk9Qw2Er7Ty", true},
      {"GITHUB_TOKEN=ghx_abc", true},
      {"CLIENT_SECRET=s3cr3t", true},
      {"PGPASSWORD=hunter2", true},
      {"DB_PASS=hunter2", true},
      {"AUTH_HEADER=xyz123", true},
      {"MY_AUTH=sup3rs3cretvalue", true},
      {"AWS_CREDENTIALS=abc:def", true},
      {"TOKEN_TTL=3600", false},         // a number
      {"GIT_PASSWORD=[SEC]", false},     // the redaction's marker already
      {"VAULT_TOKEN=false", false},      // a yes-or-no word
      {"DB_PASSWORD=", false},           // nothing to mask
      {"AWS_CREDENTIALS=/home/dev/.aws/credentials", false},  // names a file
      {"SIGNING_KEY=/home/dev/.keys/signing.pem", true},      // a key's path is masked all the same
  };
  for (const auto& c : cases) {
    const std::string in = "u@h:~$ env\n" + std::string(c.line) + "\n";
    const std::string name(c.line.substr(0, c.line.find('=')));
    const std::string want = "u@h:~$ env\n" + (c.masked ? name + "=[REDACTED]" : std::string(c.line)) + "\n";
    EXPECT_EQ(compress_shell_session_blocks(in), std::vector<std::string>{want}) << c.line;
    // The plugin claims a listing that shows a secret ahead of any other.
    const ShellSessionPlugin plugin;
    expect_detect(plugin, {in, true, c.masked ? 1.0f : 0.4f});
  }
  // Only under a listing command: the same line after another command stays.
  EXPECT_EQ(compress_shell_session_blocks("u@h:~$ cat .env\nAPI_KEY=sk9Qw2Er7Ty\n"),
            std::vector<std::string>{"u@h:~$ cat .env\nAPI_KEY=sk9Qw2Er7Ty\n"});
}

// A transcript of several commands: one block per command line, each with
// its own output, in order; nothing lost or moved.
TEST(ShellSession, CommandBlocks) {
  using core::utils::command_lines::command_blocks;
  const std::string transcript =
      "$ python3 -m pytest -q tests\n..F.   [100%]\nFAILED tests/test_ops.py::test_divide - assert 2.0000001 == 3\n"
      "1 failed, 3 passed in 0.05s\n"
      "$ make install\nmake: *** No rule to make target 'install'.  Stop.\n"
      "$ git checkout fix\nerror: pathspec 'fix' did not match any file(s) known to git\n"
      "$ sed -n \"20,25p\" src/calc/ops.py\n    return a / b\n";
  const std::vector<std::string_view> want = {
      "$ python3 -m pytest -q tests\n..F.   [100%]\nFAILED tests/test_ops.py::test_divide - assert 2.0000001 == 3\n"
      "1 failed, 3 passed in 0.05s\n",
      "$ make install\nmake: *** No rule to make target 'install'.  Stop.\n",
      "$ git checkout fix\nerror: pathspec 'fix' did not match any file(s) known to git\n",
      "$ sed -n \"20,25p\" src/calc/ops.py\n    return a / b\n"};
  EXPECT_EQ(command_blocks(transcript), want);
  const std::vector<std::string> blocks = compress_shell_session_blocks(transcript);
  EXPECT_EQ(blocks, std::vector<std::string>(want.begin(), want.end()));
  // Text before the first command is a block of its own; a last line without
  // a break keeps it so.
  EXPECT_EQ(command_blocks("note\nu@h:~$ ls\nx"), (std::vector<std::string_view>{"note\n", "u@h:~$ ls\nx"}));
  EXPECT_EQ(command_blocks(""), std::vector<std::string_view>{});
}

TEST(ShellSession, DetectAndChain) {
  const ShellSessionPlugin plugin;
  expect_detect(plugin, {"u@h:~$ ls\n", true, 0.4f});
  expect_detect(plugin, {"plain output\n", false, 0.0f});
  const auto next = plugin.next_plugins();
  ASSERT_EQ(next.size(), 8u);
  EXPECT_EQ(next[1], "git_diff");
}

}  // namespace
