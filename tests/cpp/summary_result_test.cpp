#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/plugin_dispatcher/result_check.hpp"
#include "core/plugin_dispatcher/summary_result.hpp"

namespace {

using namespace plovarine::core::plugin_dispatcher;

// Owns "rec ..." lines and writes "[S] ..." lines.
struct RecordPlugin final : Plugin {
  std::string_view name() const override { return "records"; }
  std::uint8_t priority() const override { return 100; }
  DetectResult detect(const plovarine::core::text_slicer::Slice&) const override { return {true, 0.9f}; }
  PluginResult compress(const CompressContext&) const override { return CompressResult{}; }
  bool owns_line(std::string_view line) const override { return line.starts_with("rec "); }
  bool writes_line(std::string_view line) const override { return line.starts_with("[S] "); }
};

TEST(SummaryResult, ForeignLinesComeBackInTheirPlace) {
  struct Case {
    const char* name;
    std::string slice;
    std::string summary;
    std::string merged;
  };
  const std::vector<Case> cases = {
      {"dropped foreign line", "rec a\nnote\nrec b\nrec c\n", "[S] 3 records\n", "[S] 3 records\nnote\n"},
      {"trimmed foreign line", "rec a\n\tindented note\nrec b\nrec c\nrec d\n", "[S] 4\nindented note\n",
       "[S] 4\n\tindented note\n"},
      {"blank lines stay", "rec a\n\nrec b\n\nend", "[S] 2\nend\n", "[S] 2\n\n\nend"},
      {"own line kept where its slice has it", "rec a\nrec b\nx\nrec c\ny\n", "[S] 3\nrec c\nx\ny\n",
       "[S] 3\nx\nrec c\ny\n"},
      {"line for line: a foreign change is undone", "rec a\nplain\nrec b", "[S] a\nPLAIN\n[S] b",
       "[S] a\nplain\n[S] b"},
      {"as many lines, but one added and one left out", "a\nrec x\nrec x\nb\n", "[S] 1\na\nrec x\nb\n",
       "[S] 1\na\nrec x\nb\n"},
      {"foreign line made up is dropped", "rec a\nrec b\n", "[S] 2\ninvented\nmore\n", "[S] 2\n"},
      // The walk, not a line-for-line reading: the summary's final break
      // is no line that would make the counts alike.
      {"summary ends with a break its slice lacks", "rec a\nrec b\nrec c", "[S] 3\nrec c\n", "[S] 3\nrec c"},
      {"slice ends with a break its summary lacks", "rec a\nrec b\nnote\n", "[S] 2\nnote", "[S] 2\nnote\n"},
      {"a carriage return comes back with its line", "rec a\r\nnote\r\nrec b\r\n", "[S] 2\nnote\n", "[S] 2\nnote\r\n"},
      // A summary line stands where it is written; a record written anew
      // waits for the foreign lines before the next line kept as written.
      {"summary line first, record written anew after the blank", "rec a\nrec b\n\nrec c long\nend\n",
       "[S] 2\nrec c\nend\n", "[S] 2\n\nrec c\nend\n"},
      {"blank line before a record kept stays before it", "rec x\n\nrec y\n\nz\n", "rec y\n\nz\n",
       "\nrec y\n\nz\n"},
  };
  const RecordPlugin plugin;
  for (const auto& c : cases) {
    const std::string merged = keep_foreign_lines(plugin, c.slice, c.summary);
    EXPECT_EQ(merged, c.merged) << c.name;
    EXPECT_TRUE(lines_differ_only_in_own_family(plugin, c.slice, merged)) << c.name;
  }
}

// Owns "rec ..." lines and, as the terminal tidiers do, lines of white space alone.
struct BlankOwningPlugin final : Plugin {
  std::string_view name() const override { return "blanks"; }
  std::uint8_t priority() const override { return 100; }
  DetectResult detect(const plovarine::core::text_slicer::Slice&) const override { return {true, 0.9f}; }
  PluginResult compress(const CompressContext&) const override { return CompressResult{}; }
  bool owns_line(std::string_view line) const override {
    return line.starts_with("rec ") || line.find_first_not_of(" \t\r") == std::string_view::npos;
  }
  bool writes_line(std::string_view line) const override { return line.starts_with("[S] "); }
};

// A summary closes with its slice's line end, whatever lines it owns: a lone
// "\r" after the last line break is no line of its own.
TEST(SummaryResult, ClosingLineEndsComeBackAsTheyWere) {
  const struct {
    std::string slice;
    std::string decoded;
    bool taken;
  } cases[] = {
      {"rec a\nCopying file.txt\n\r", "[S] 1\nCopying file.txt\n\r", true},
      {"rec a\nCopying file.txt\n\r", "[S] 1\nCopying file.txt", false},
      {"rec a\nCopying file.txt\n\r", "[S] 1\nCopying file.txt\n", false},
      {"rec a\nx\n  \ny\n", "[S] 1\nx\ny\n", true},
      {"rec a\r\nx\r\n", "[S] 1\r\nx\r\n", true},
      {"rec a\r\nx\r\n", "[S] 1\nx\n", false},
      {"rec a\nx\r", "[S] 1\nx\r", true},
      {"rec a\nx\r", "[S] 1\nx", false},
  };
  const BlankOwningPlugin plugin;
  for (const auto& c : cases) {
    EXPECT_EQ(lines_differ_only_in_own_family(plugin, c.slice, c.decoded), c.taken) << c.slice << " -> " << c.decoded;
  }
}

TEST(SummaryResult, LossyOnlyWhereItChangesAndShortens) {
  const RecordPlugin plugin;
  const std::string slice = "rec a\nrec b\nrec c\nnote\n";
  const CompressResult summary = summary_result(plugin, slice, "[S] 3\nnote\n");
  EXPECT_TRUE(summary.lossy);
  EXPECT_EQ(summary.tokens.front().str(), "[S] 3\nnote\n");
  // Nothing left out but foreign lines: the slice as it came, not lossy.
  const CompressResult same = summary_result(plugin, "note\nmore\n", "more\n");
  EXPECT_FALSE(same.lossy);
  EXPECT_EQ(same.tokens.front().str(), "note\nmore\n");
}

}  // namespace
