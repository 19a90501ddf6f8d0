/*
 * Checks how svn command output is parsed, compacted and routed. The early tests call single
 * parsers and line helpers with literal input and compare rendered records. The later ones pick a
 * route from an echoed command, compare recorded outputs with stored results, run a live
 * repository when svn is present, and time multi-megabyte inputs. Most parsers are driven either
 * through `parsed`, which lists their records, or through `process_parser`, which joins them into
 * text. Recorded-output tests share `fixture_entries`, so a fixture name must match both a file on
 * disk and the compactor listed for it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dedup_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugin_harness.hpp"
#include "plugins/vcs_plugin/ai_routes.hpp"
#include "plugins/vcs_plugin/types.hpp"
#include "plugins/vcs_svn_plugin/detectors.hpp"
#include "plugins/vcs_svn_plugin/types.hpp"
#include "test_support.hpp"

namespace {

namespace svn = plovarine::plugins::vcs_svn_plugin;
namespace vcs = plovarine::plugins::vcs_plugin;
using plovarine::core::plugin_config_loader::RunRouteCapability;
using svn::VcsDocument;
using svn::VcsParser;
using svn::VcsRecord;

// A parser that returns no document and one that returns a document without records both give an
// empty vector here. Tests that expect an empty vector therefore don't tell the two apart;
// `process_parser` checks are the ones that show what the caller gets in that case.
std::vector<std::string> parsed(const VcsParser& parser, std::string_view text) {
  std::vector<std::string> out;
  if (auto doc = parser.parse(text)) {
    for (const auto& r : doc->records) out.push_back(r.render());
  }
  return out;
}

// Binary mode keeps line ends exactly as stored, which the byte-for-byte comparisons with the
// expected files need. A file that can't be opened reads as an empty string rather than raising an
// error, so callers that need the input assert that it isn't empty.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---------------------------------------------------------------- record kit

class FixedParser final : public VcsParser {
 public:
  // Holds a fixed answer instead of reading text, so `process_parser` can be tested apart from
  // real parsing rules. Passing `std::nullopt` makes `parse` report no document; passing a vector
  // makes it return a copy of those records on each call, whatever the input is.
  explicit FixedParser(std::optional<std::vector<VcsRecord>> records) : records_(std::move(records)) {}
  std::optional<VcsDocument> parse(std::string_view) const override {
    if (!records_) return std::nullopt;
    return VcsDocument{*records_, 0};
  }

 private:
  std::optional<std::vector<VcsRecord>> records_;
};

// Pins the prefix and layout of each record kind. For authors, the name is what stands between `<`
// and `@` when the brackets come in order, so an address in brackets shrinks to `jdoe`. A bare
// address without brackets keeps its domain, repeated `Author:` labels are all removed, and empty
// brackets leave just `OW:@`.
TEST(SvnRecordKit, RendersEveryKind) {
  // The date rows rebuild a month-name date as year-month-day: `Jan 5, 10:30:00 2024 +0100` loses
  // its comma and zone and pads the day, giving `2024-01-05 10:30:00`. A month that isn't an
  // English abbreviation stays as written (`2024-Mai-05`), a day that is only a comma becomes
  // `00`, and text that doesn't have the shape, such as `a b c d`, passes through unchanged.
  const std::vector<std::pair<VcsRecord, std::string>> cases = {
      {VcsRecord::section("s"), "[s]"},
      {VcsRecord::branch("b1"), "BR:b1"},
      {VcsRecord::file_status("src/a.c", "M"), "M src/a.c"},
      {VcsRecord::file_status("src/a.c"), "src/a.c"},
      {VcsRecord::field("lock(alice)", "a.c"), "[lock(alice)] a.c"},
      {VcsRecord::diff_files("a.c", "b.c"), "--- a.c\n+++ b.c"},
      {VcsRecord::message("m"), "m"},
      {VcsRecord::change("r5"), "CH:r5"},
      {VcsRecord::stat_line("a:1"), "a:1"},
      {VcsRecord::text_line("t"), "t"},
      {VcsRecord::hunk_line(" x  "), " x  "},
      {VcsRecord::hunk_header("@@ -1 +1 @@"), "@@ -1 +1 @@"},
      // authors
      {VcsRecord::author("Author: J Doe <jdoe@example.org>"), "OW:@jdoe"},
      {VcsRecord::author("Author:Author:  jdoe "), "OW:@jdoe"},
      {VcsRecord::author("jdoe@example.org"), "OW:@jdoe@example.org"},
      {VcsRecord::author("J Doe <>"), "OW:@"},
      // a ">" before the "<" closes nothing: the trimmed text stays
      {VcsRecord::author(" a > b <c "), "OW:@a > b <c"},
      {VcsRecord::author("a > b <c@d>"), "OW:@a > b <c@d>"},
      // dates
      {VcsRecord::date("Mon Jan 15 10:30:00 2024 +0100"), "DT:2024-01-15 10:30:00"},
      {VcsRecord::date("Jan 5, 10:30:00 2024 +0100"), "DT:2024-01-05 10:30:00"},
      {VcsRecord::date("Mon Jan +5 10:30:00 2024"), "DT:2024-01-+5 10:30:00"},
      {VcsRecord::date("Mon Jan 123 10:30:00 2024"), "DT:2024-01-123 10:30:00"},
      {VcsRecord::date("Mon Mai 5 10:30:00 2024"), "DT:2024-Mai-05 10:30:00"},
      {VcsRecord::date("Mon Jan , 10:30:00 2024"), "DT:2024-01-00 10:30:00"},
      {VcsRecord::date(" 2024-01-15 10:30 "), "DT:2024-01-15 10:30"},
      {VcsRecord::date("a b c d"), "DT:a b c d"},
  };
  for (const auto& [record, want] : cases) EXPECT_EQ(record.render(), want);
}

// `process_parser` falls back to its input, final newline included, when there is no document or
// when the records are all blank. Otherwise it joins the records with newlines and adds none at
// the end. A final newline in a result is thus a sign of the fallback, which many expectations
// further down depend on.
TEST(SvnRecordKit, ProcessParserAndAnchor) {
  const FixedParser none(std::nullopt);
  EXPECT_EQ(svn::process_parser(none, "keep\n"), "keep\n");
  const FixedParser blank({{VcsRecord::text_line("  "), VcsRecord::text_line("")}});
  EXPECT_EQ(svn::process_parser(blank, "keep\n"), "keep\n");
  const FixedParser two({{VcsRecord::text_line("  M a"), VcsRecord::text_line("r5")}});
  EXPECT_EQ(svn::process_parser(two, "svn x\n"), "M a\nr5");

  const auto to = [](std::string r) { return [r](std::string_view) { return r; }; };
  const auto same = [](std::string_view t) { return std::string(t); };
  // The anchor is the first line of the input that isn't blank. It is put in front of the compact
  // text unless that text already starts with it, as the next check shows.
  EXPECT_EQ(svn::anchor_guard("svn diff\nIndex: a\n", to("x")), "svn diff\nx");
  EXPECT_EQ(svn::anchor_guard("svn diff\nIndex: a\n", to("svn diff\nIndex: a")), "svn diff\nIndex: a");
  // With only blank lines there is no anchor, so the compact text passes through with its leading
  // blanks untouched.
  EXPECT_EQ(svn::anchor_guard(" \n\n", to("  y")), "  y");
  // An empty compact text stays empty; the anchor alone is not returned in its place.
  EXPECT_EQ(svn::anchor_guard("svn diff\n", to("")), "");
  // the anchor may repeat: a compactor that gives its input back
  EXPECT_EQ(svn::anchor_guard("\n  svn diff\nzzz", same), "svn diff\nsvn diff\nzzz");
}

// ---------------------------------------------------------------- line helpers

TEST(SvnLineHelpers, PathsAndStatusTokens) {
  // A slash, a backslash or a file-like extension is enough to count as a path, and so are `.` and
  // `.svn`. The check takes bare words without looking at the disk, so it works from shape alone.
  for (const std::string_view yes : {"trunk/a.c", "\"src\\x\"", "deps.lock", "a.txt", ".", ".svn", "a.rs"}) {
    EXPECT_TRUE(svn::looks_like_vcs_path(yes)) << yes;
  }
  // These look close to paths but must be refused: a version number, a word without slash or
  // extension, an address, a URL, an upper-case `.COM`, a call, a name with a blank, and the empty
  // string. Loosening the shape test would let ordinary prose be read as file names by the parsers
  // that consult it.
  for (const std::string_view no : {"1.2", "README", "x@y", "https://h/x", ".COM", "f(x)", "a b.c", ""}) {
    EXPECT_FALSE(svn::looks_like_vcs_path(no)) << no;
  }
  // A number straight after `R` or `C` is dropped from the code, so `R12 x` gives code `R` and
  // path `x`. The blanks between code and path are removed, but a blank after the path is kept, as
  // `!M y ` shows with its path `y `.
  const std::vector<std::tuple<std::string_view, std::string, std::string>> ok = {
      {"M  a/b.c", "M", "a/b.c"}, {"?? x", "??", "x"}, {"R12 x", "R", "x"},
      {"C3 x", "C", "x"},         {"!M y ", "!M", "y "}, {"~ z", "~", "z"},
      {"MC lib/g.c", "MC", "lib/g.c"},
  };
  for (const auto& [line, code, path] : ok) {
    const auto sp = svn::parse_simple_status_path(line);
    ASSERT_TRUE(sp) << line;
    EXPECT_EQ(sp->code, code);
    EXPECT_EQ(sp->path, path);
  }
  // Digits are accepted only after the codes that may carry them, so `M1 x` and `MM1 x` fail
  // although `M` and `C3` pass. A line that starts with a blank, an unknown code, or a code
  // without a path also gives no result, leaving the caller to handle the line some other way.
  for (const std::string_view no : {"X x", "M", "MM1 x", " M x", "M1 x", "UU x"}) {
    EXPECT_FALSE(svn::parse_simple_status_path(no)) << no;
  }
}

TEST(SvnLineHelpers, PrefixedLines) {
  // The path is what stands between the quotes, and it must also look like a path. `README` has
  // neither slash nor extension, so that line yields nothing even though its wording matches.
  EXPECT_EQ(svn::parse_svn_update_path("Updating 'trunk/src':"), "trunk/src");
  EXPECT_EQ(svn::parse_svn_update_path("Updating '.':"), ".");
  EXPECT_EQ(svn::parse_svn_update_path("Updating 'README':"), std::nullopt);
  // The closing quote goes together with the full stop after it. The prefix is matched with its
  // case, so the lower-case `reverted` in the next check is refused.
  EXPECT_EQ(svn::parse_svn_path_after_prefix("Reverted 'a/b.c'.", "Reverted "), "a/b.c");
  EXPECT_EQ(svn::parse_svn_path_after_prefix("reverted 'a/b.c'", "Reverted "), std::nullopt);

  // Both `42.` and `r42` come out as `r42`, since an `r` already there is not doubled and the
  // final stop is dropped. A letter among the digits refuses the whole line, and so does a lone
  // full stop with no number before it.
  EXPECT_EQ(svn::parse_svn_revision_line("At revision 42.", "At revision "), "r42");
  EXPECT_EQ(svn::parse_svn_revision_line("At revision r42", "At revision "), "r42");
  EXPECT_EQ(svn::parse_svn_revision_line("At revision r.", "At revision "), "r");
  EXPECT_EQ(svn::parse_svn_revision_line("At revision 42a.", "At revision "), std::nullopt);
  EXPECT_EQ(svn::parse_svn_revision_line("At revision .", "At revision "), std::nullopt);

  // The result is the last word of the line that holds the command, not the first argument: `SVN
  // Switch ^/branches/B1 .` gives `.`. The command is found whatever its case and after a leading
  // blank line. Words on the following line don't count, so a command with no argument gives
  // nothing. The command text is matched as a plain prefix, without asking for a word end.
  EXPECT_EQ(svn::extract_svn_cmd_target("\nSVN Switch ^/branches/B1 .\nx", "svn switch"), ".");
  EXPECT_EQ(svn::extract_svn_cmd_target("svn switch ^/branches/B1", "svn switch"), "^/branches/B1");
  EXPECT_EQ(svn::extract_svn_cmd_target("svn switch \nx y", "svn switch"), std::nullopt);
  EXPECT_EQ(svn::extract_svn_cmd_target("svn switchover x", "svn switch"), "x");

  EXPECT_EQ(svn::collapse_inline_whitespace("  a \t b  c "), "a b c");
  EXPECT_EQ(svn::compact_svn_file_count_line("Updated 3 files."), "3 files");
  EXPECT_EQ(svn::compact_svn_file_count_line("Updated 3 dirs."), std::nullopt);

  // The label carries the user only when a name is left after trimming; a blank name or a missing
  // `by user` part falls back to plain `lock`. The label later becomes the bracketed part of a
  // rendered record, as in `[lock(alice)] a.c`.
  EXPECT_EQ(svn::parse_svn_lock_label("'a.c' locked by user 'alice'."), "lock(alice)");
  EXPECT_EQ(svn::parse_svn_lock_label("'a.c' locked by user ' '."), "lock");
  EXPECT_EQ(svn::parse_svn_lock_label("'a.c' locked."), "lock");
  // the closing "'." overlaps the opening quote: no user, no cut before it
  EXPECT_EQ(svn::parse_svn_lock_label("x locked by user '."), "lock");
}

// ---------------------------------------------------------------- working copy

TEST(SvnWorkingCopyParsers, Table) {
  // `parser` is a reference, so the parser objects declared below must outlive the table. The
  // texts are views of string literals, which last for the whole run.
  struct Case {
    const VcsParser& parser;
    std::string_view in;
    std::string_view out;  // process_parser's result
  };
  // These are named locals rather than temporaries in the table, because each row stores only a
  // reference to its parser and is read after the table has been built.
  const svn::SvnUpdateParser update;
  const svn::SvnSwitchParser sw;
  const svn::SvnRelocateParser relocate;
  const svn::SvnStatusParser status;
  const svn::SvnLockParser lock;
  const svn::SvnUnlockParser unlock;
  const svn::SvnRevertParser revert;
  const svn::SvnCleanupParser cleanup;
  const svn::SvnResolveParser resolve;
  const svn::SvnExportParser exp;
  // A switch or relocate line is shortened when it only repeats the command. With `svn switch
  // ^/branches/b2` the last word equals the reported URL, so the result is just `switched`; adding
  // ` .` makes the last word `.`, so the URL is kept as `switch-url: ^/branches/b2`. In the update
  // rows, `U` and `G` become `M` for `src/a.c` and `a/b.c`, while `U    x.c` keeps its letter.
  const std::vector<Case> cases = {
      {update, "svn update\nUpdating '.':\nU    src/a.c\nA    docs\nUpdated to revision 12.\n", "M src/a.c\nA docs\nr12"},
      {update, "C    lib/x.c\nC    x.c\nU    x.c\nG    a/b.c\n", "C lib/x.c\nC x.c\nU x.c\nM a/b.c"},
      {update, "Updating 'trunk/src':\nAt revision 7.\nUpdated 3 files.\nSummary of conflicts:\n",
       "M trunk/src\nr7\n3 files\nSummary of conflicts:"},
      {update, "svn update\n\n", "svn update\n\n"},
      {sw, "svn switch ^/branches/b2\nSwitched to new URL: ^/branches/b2\nAt revision 9.\nUpdating '.':\n",
       "switched\nAt revision 9.\nM ."},
      {sw, "svn switch ^/branches/b2 .\nSwitched to new URL: ^/branches/b2\n", "switch-url: ^/branches/b2"},
      {relocate, "svn relocate B\nRelocated 'A' to new URL 'B'.\nRelocated 'A'\n",
       "relocate: A -> 'B'.\nRelocated 'A'"},
      {relocate, "svn relocate http://n\nRelocated 'http://o' to new URL http://n\n", "relocated: http://o"},
      {status,
       "svn status\nM      a.c\n?       new.txt\nStatus against revision:     5\n"
       "Performing status on external item at 'x':\ntrunk/lib\nChecked out revision 3.\nMerged revisions r1 to r2\n",
       "M a.c\n? new.txt\nStatus against revision:     5\nPerforming status on external item at 'x':\ntrunk/lib"},
      {lock, "'a.c' locked by user 'alice'.\n'b.c' locked.\nno quotes  here\n", "[lock(alice)] a.c\n[lock] b.c\nno quotes here"},
      {unlock, "svn unlock\n'a.c' unlocked.\n", "[unlock] a.c"},
      {revert, "Reverted 'a.c'\nsrc/x\nnothing here\n", "R a.c\nsrc/x\nnothing here"},
      {cleanup, "Cleaned up.\nCleanup completed.\n", "ST:[CLEANED]"},
      {cleanup, "svn cleanup\n", "svn cleanup\n"},
      {exp, "Export complete.\nexport complete.\nExported revision 42.\nA    out/a.c\nExporting 'out/b.c'\n",
       "ST:[EXPORTED]\nr42\nA out/a.c\nout/b.c"},
      {resolve, "Resolved conflicted state of 'a/b.c'\nResolved: 'c.c'\n", "[resolved] a/b.c\n[resolved] c.c"},
  };
  // An input with only the echoed command, such as `svn cleanup`, comes back with its newline,
  // because the parser has no record to offer and `process_parser` returns the input. The two
  // cleanup messages, by contrast, collapse into one `ST:[CLEANED]` record.
  for (const Case& c : cases) EXPECT_EQ(svn::process_parser(c.parser, c.in), c.out) << c.in;
}

TEST(SvnWorkingCopyParsers, SvnLinesStayAsWritten) {
  // A failure svn reports is never a path, a lock or an update of a file.
  const std::string_view unlock_fail = "svn unlock lib/x.c\nsvn: E195013: '/w/a.txt' is not locked in this working copy\n";
  // The expected text lacks the input's final newline. That shows the parser kept both lines as
  // records of its own, instead of giving up and letting `process_parser` hand the input back.
  EXPECT_EQ(svn::process_parser(svn::SvnUnlockParser{}, unlock_fail),
            "svn unlock lib/x.c\nsvn: E195013: '/w/a.txt' is not locked in this working copy");
  EXPECT_EQ(svn::process_parser(svn::SvnLockParser{}, "svn: warning: W160035: Path '/a.c' is already locked\n"),
            "svn: warning: W160035: Path '/a.c' is already locked");
  EXPECT_EQ(svn::process_parser(svn::SvnStatusParser{}, "svn: E155007: '/w' is not a working copy\n"),
            "svn: E155007: '/w' is not a working copy");
}

// ---------------------------------------------------------------- log

TEST(SvnLogParser, Entries) {
  const svn::SvnLogParser p;
  // A header loses its line count and its seconds, and the message joins it after `CM:`. The
  // changed path follows as a separate record, although it comes before the message in the input.
  EXPECT_EQ(parsed(p, "r2 | alice | 2024-01-02 10:15:30 +0000 (Tue, 02 Jan 2024) | 1 line\nChanged paths:\n"
                      "   M /trunk/a.c\n\nFix parser\n"),
            (std::vector<std::string>{"r2 | alice | 2024-01-02 10:15 | CM:Fix parser", "M /trunk/a.c"}));
  // Message lines can be folded into a single `CM:` part, which keeps an entry on one line however
  // its text was wrapped.
  EXPECT_EQ(parsed(p, "r3 | a | (no date) | 2 lines\nFirst line\nsecond line\n"),
            (std::vector<std::string>{"r3 | a | (no date) | CM:First line second line"}));
  EXPECT_EQ(parsed(p, "r3 | a | d | 1 line\nFix it\nrefactor loader\n"),
            (std::vector<std::string>{"r3 | a | d | CM:Fix it | CM:refactor loader"}));
  // A rule made only of dashes separates entries and is dropped, but dashes around words are text
  // and must stay.
  EXPECT_EQ(parsed(p, "------\n----- cut here -----\n"), (std::vector<std::string>{"----- cut here -----"}));
  // `CHANGED PATHS:` is recognised in any case, and `M/trunk/x` gains the missing blank. The loose
  // `(from x)` line leaves no trace. `r5 | alice |` has no date field, so it doesn't open a new
  // entry and is kept as message text of the current one.
  EXPECT_EQ(parsed(p, "svn log -v\nr5 | (no author) | (no date)\nCHANGED PATHS:\nM/trunk/x\nMerged via: r7\n"
                      "(from x)\nr5 | alice |\n"),
            (std::vector<std::string>{"svn log -v", "r5 | (no author) | (no date) | CM:Merged via: r7 | CM:r5 | alice |",
                                      "M /trunk/x"}));
  // Text after the colon means the line isn't the heading of a path block, so it is kept as
  // written and the path after it stays a plain line.
  EXPECT_EQ(parsed(p, "Changed paths: 3\ntrunk/a.c\n"), (std::vector<std::string>{"Changed paths: 3", "trunk/a.c"}));
  EXPECT_EQ(parsed(p, "-----\n\n------------\n"), std::vector<std::string>{});
  // inside the block a path copied from elsewhere keeps its source
  EXPECT_EQ(parsed(p, "r9 | b | d\nChanged paths:\n   A /trunk/b.c (from /trunk/a.c:1)\n"),
            (std::vector<std::string>{"r9 | b | d", "A /trunk/b.c (from /trunk/a.c:1)"}));
}

// Numeric dates lose seconds, fraction, zone and the bracketed copy, so `2024-01-02
// 10:15:30.123456 -0500` becomes `2024-01-02 10:15`. Month-name dates take another way: they are
// rebuilt in numeric form and keep their seconds. `(no date)` must come through whole, though
// other bracketed text is cut.
TEST(SvnLogParser, Dates) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"2024-01-02 10:15:30 +0000 (Tue, 02 Jan 2024)", "2024-01-02 10:15"},
      {"2024-01-02 10:15:30.123456 -0500", "2024-01-02 10:15"},
      {"2024-01-02T10:15:30.123456Z", "2024-01-02T10:15"},
      {"2024-01-02T10:15:30Z", "2024-01-02T10:15"},
      {"Tue Jan 02 10:15:30 2024 +0000", "2024-01-02 10:15:30"},
      {"Jan 2 10:15:30 2024 +0100", "2024-01-02 10:15:30"},
      {"Tue Jan 02 10:15 2024 +0000", "Tue Jan 02 10"},
      {"2024-01-02 10:15", "2024-01-02 10"},
      {"(no date)", "(no date)"},
      {"Z", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(svn::compact_log_date_value(in), want) << in;
  // The day is read as a number here, so `+2` becomes `02`. The date record is stricter about the
  // same sign and keeps `+5` as text.
  EXPECT_EQ(svn::compact_hg_date_value("Jan +2 10:15:30 2024 +0100"), "2024-01-02 10:15:30");
  // A day without digits can't be converted, so the helper reports no result and the caller can
  // keep the date as it was.
  EXPECT_EQ(svn::compact_hg_date_value("Jan - 10:15:30 2024 x"), std::nullopt);
  // A text that doesn't end in a seconds part comes back unchanged.
  EXPECT_EQ(svn::strip_seconds("10:1"), "10:1");
}

// ---------------------------------------------------------------- diff

TEST(SvnDiffParser, Records) {
  const svn::SvnDiffParser p;
  // The `Index:` line, the rule below it and the two file banners all name one file, so they fold
  // into a single `DIFF:` record. Inside the hunk the leading blank of a context line is kept,
  // since it marks the line as unchanged.
  EXPECT_EQ(parsed(p, "Index: trunk/foo.c\n" + std::string(67, '=') +
                          "\n--- trunk/foo.c\t(revision 12)\n+++ trunk/foo.c\t(working copy)\n@@ -1,3 +1,4 @@\n"
                          " int a;\n+int b;\n int c;\n"),
            (std::vector<std::string>{"DIFF:trunk/foo.c", "@@ -1,3 +1,4 @@", " int a;", "+int b;", " int c;"}));
  // Without an `Index:` line the `---` banner itself is the record, cut at the tab so the date
  // goes. Outside a hunk leading blanks have no meaning, so ` A minor change` is trimmed, a blank
  // line is dropped, and a lone `+` still counts as content.
  EXPECT_EQ(parsed(p, "--- a/x.c\t(date)\n \n+\n A minor change\n index = 0;\n---  note\nM   trunk/foo.c\n"),
            (std::vector<std::string>{"--- a/x.c", "+", "A minor change", "index = 0;", "---  note", "M trunk/foo.c"}));
  // A stat line shrinks to path and count, giving `src/main.c:12`, but only in the plain shape:
  // the indented line and the `Bin` line stay as they are. In a totals line a missing part counts
  // as zero, so one insertion alone gives `+1 -0`. Totals wording that doesn't begin the line is
  // left alone.
  EXPECT_EQ(parsed(p, "src/main.c | 12 ++++++------\n src/main.c | 12 ++\nx | Bin\n"
                      "3 files changed, 10 insertions(+), 2 deletions(-)\n1 file changed, 1 insertion(+)\n"
                      "2 FILES CHANGED, 3 insertions(+)\nSummary: 3 files changed\n"),
            (std::vector<std::string>{"src/main.c:12", " src/main.c | 12 ++", "x | Bin", "3 files changed +10 -2",
                                      "1 file changed +1 -0", "2 files changed +3 -0", "Summary: 3 files changed"}));
  // Outside a hunk, rules of `=` or `-` with no file name carry nothing, so an input made only of
  // them leaves no record.
  EXPECT_EQ(parsed(p, "=====\n---\n"), std::vector<std::string>{});
}

TEST(SvnDiffParser, ChangedRuleRowsStayInHunks) {
  // A YAML file losing its "---" line and an underline going from "=" to
  // "-": the changed lines are hunk lines until the next file banner.
  const svn::SvnDiffParser p;
  // `----` is a removed `---` line: its first dash is the diff mark and the other three are the
  // content. The bare `=====` further down has no mark in front, so it isn't a hunk row and is
  // dropped, while `-=====` is kept.
  EXPECT_EQ(parsed(p, "Index: config.yml\n===\n--- config.yml\t(revision 13)\n+++ config.yml\t(working copy)\n"
                      "@@ -1,3 +1,2 @@\n----\n name: demo\n-=====\n+-----\n=====\nIndex: b\n=====\n"),
            (std::vector<std::string>{"DIFF:config.yml", "@@ -1,3 +1,2 @@", "----", " name: demo", "-=====", "+-----",
                                      "DIFF:b"}));
}

// ---------------------------------------------------------------- info

TEST(SvnInfoParser, PlainForm) {
  // Fields are gathered per target and rendered in fixed groups: path first, then location, then
  // revision facts joined by ` | `. Every `Path:` starts a new group, so with targets `a` and `b`
  // the names `x` and `y` each stay below their own path.
  const svn::SvnInfoParser p;
  // Values that follow from others or are the usual case are left out: the full URL when the
  // relative one and the root are given, the UUID, and a `normal` schedule. `directory` is
  // shortened to `dir`, and the change date keeps its seconds but loses its zone.
  EXPECT_EQ(parsed(p, "svn info\nPath: trunk\nWorking Copy Root Path: /home/u/wc\nURL: https://h/r/trunk\n"
                      "Relative URL: ^/trunk\nRepository Root: https://h/r\nRepository UUID: 501d\nRevision: 1234\n"
                      "Node Kind: directory\nSchedule: normal\nLast Changed Author: alice\nLast Changed Rev: 1230\n"
                      "Last Changed Date: 2024-01-02 10:15:30 +0000 (Tue, 02 Jan 2024)\n"),
            (std::vector<std::string>{"[Path] trunk", "[WCRoot] /home/u/wc", "RelURL: ^/trunk | Repo: https://h/r",
                                      "Rev: 1234 | Kind: dir | Author: alice | LastRev: 1230 | Date: 2024-01-02 10:15:30"}));
  // Without a relative URL the full one must stay, as nothing else gives the location. A node kind
  // of `file` is dropped as the usual case. Fields without a special rule, even `Lock Comment:`
  // with no value, are kept in input order so that no unknown field disappears.
  EXPECT_EQ(parsed(p, "Node Kind: file\nURL: u\nName:foo.c\nChecksum: ab12\nhttps://x\nLock Comment:\n"
                      "Lock Created: 2024-01-02 10:15:30 +0000 (x)\nCommit date: 2024/01/02 10:15:30 UTC\n"),
            (std::vector<std::string>{"URL: u", "Name: foo.c | Checksum: ab12 | https://x | Lock Comment: | "
                                                "Lock Created: 2024-01-02 10:15:30 +0000 (x) | "
                                                "Commit date: 2024/01/02 10:15:30"}));
  // These are the counterparts of the dropped values: a kind other than file and a schedule other
  // than normal are shown, in short form.
  EXPECT_EQ(parsed(p, "Node Kind: Symlink\nSchedule: add\n"), (std::vector<std::string>{"Kind: link | Sched: add"}));
  // Sizes are divided by 1024 and a fraction below 0.05 is dropped. 1075 / 1024 is about 1.0498
  // and gives `1K`, while 1076 / 1024 is about 1.0508 and gives `1.1K`. 2007 / 1024 is about 1.96,
  // so it prints with one decimal as `2.0K`, unlike 2048 with `2K`. A sign, a unit other than
  // bytes, or a number too large for 64 bits leaves the field as written.
  const std::vector<std::pair<std::string_view, std::string_view>> sizes = {
      {"Size: 2048", "Size: 2K"},       {"Size: 1536 bytes", "Size: 1.5K"}, {"Size: 512 bytes", "Size: 512"},
      {"Size: 2080", "Size: 2K"},       {"Size: 3145728", "Size: 3M"},      {"Size: 12 kb", "Size: 12 kb"},
      {"Size: 1075", "Size: 1K"},       {"Size: 1076", "Size: 1.1K"},       {"Size: 2007", "Size: 2.0K"},
      {"Size: +2048", "Size: +2048"},      {"Bytes: 99999999999999999999", "Bytes: 99999999999999999999"},
  };
  for (const auto& [in, want] : sizes) EXPECT_EQ(parsed(p, in), std::vector<std::string>{std::string(want)}) << in;
  // two targets: the later value wins, the rest stays
  EXPECT_EQ(parsed(p, "Path: a\nRevision: 1\nName: x\nPath: b\nName: y\n"),
            (std::vector<std::string>{"[Path] a", "Rev: 1", "Name: x", "[Path] b", "Name: y"}));
  // The echoed command by itself is not a fact about the working copy, so no record comes from it.
  EXPECT_EQ(parsed(p, "svn info\n\n"), std::vector<std::string>{});
}

TEST(SvnInfoParser, XmlForm) {
  const svn::SvnInfoParser p;
  // Only the first eight characters of the identifier appear in the compact form, which is why the
  // expectations show `501d65d2`.
  const std::string uuid = "501d65d2-5cf7-4c4b-9a43-2d5c8e9f0a11";
  // The revision of the `entry` tag becomes `Rev` and the one of the `commit` tag becomes
  // `CommitRev`; the two differ here (8 and 7), so mixing them up would show. An element without a
  // short form, such as `relative-url`, is kept with its tags after the grouped facts.
  EXPECT_EQ(parsed(p, "svn info --xml\n<?xml version=\"1.0\"?>\n<info>\n<entry kind=\"dir\" path=\".\" revision=\"8\">\n"
                      "<url>file:///r/trunk</url>\n<relative-url>^/trunk</relative-url>\n<repository>\n"
                      "<root>file:///r</root>\n<uuid>" + uuid + "</uuid>\n</repository>\n<commit revision=\"7\">\n"
                      "<author>alice</author>\n<date>2024-01-02T10:00:00.000000Z</date>\n</commit>\n</entry>\n</info>\n"),
            (std::vector<std::string>{"[Path] .", "URL: file:///r/trunk | Repo: file:///r",
                                      "Rev: 8 | Kind: dir | UUID: 501d65d2",
                                      "CommitRev: 7 | Author: alice | Date: 2024-01-02T10:00:00.000000Z",
                                      "<relative-url>^/trunk</relative-url>"}));
  // svn 1.14 writes every attribute on a line of its own
  EXPECT_EQ(parsed(p, "svn info --xml\n<info>\n<entry\n   kind=\"dir\"\n   path=\".\"\n   revision=\"8\">\n"
                      "<depth>infinity</depth>\n<uuid>" + uuid + "</uuid>\n<commit\n   revision=\"8\">\n"
                      "<author>alice</author>\n</commit>\n"),
            (std::vector<std::string>{"[Path] .", "Rev: 8 | Kind: dir | Depth: infinity | UUID: 501d65d2",
                                      "CommitRev: 8 | Author: alice"}));
  // an unclosed tag is read once, from its first line to the end
  EXPECT_EQ(parsed(p, "svn info --xml\n<entry\npath=\"a\"\nkind=\"file\"\n"),
            (std::vector<std::string>{"[Path] a", "Kind: file"}));
  // without an echoed svn info, XML is read in the plain form
  EXPECT_EQ(parsed(p, "<?xml version=\"1.0\"?>\n<info>\n"), (std::vector<std::string>{"<?xml version=\"1.0\"?> | <info>"}));

  using Attrs = std::vector<std::pair<std::string, std::string>>;
  // Extra `<` signs and blanks around `=` are tolerated. Reading a value with no name in front
  // adds no pair, and in this input the `c` after it isn't returned either.
  EXPECT_EQ(svn::parse_xml_attrs("<<entry a=\"1\" b = \"x y\" ='z' c=\"3\""), (Attrs{{"a", "1"}, {"b", "x y"}}));
  // The nameless value is skipped and reading goes on to `d`. The last value has no closing quote,
  // so it makes no pair, which keeps half a value from being reported as a whole one.
  EXPECT_EQ(svn::parse_xml_attrs("<e =\"1\" d=\"2\" e=\"3"), (Attrs{{"d", "2"}}));
  EXPECT_TRUE(svn::is_pure_xml_markup("<a><b/></a>"));
  // This is the last line of a tag whose attributes stand on separate lines. The closing `>` is
  // what makes it markup; the same attribute without it, checked next, is not accepted.
  EXPECT_TRUE(svn::is_pure_xml_markup("kind=\"dir\">"));
  EXPECT_FALSE(svn::is_pure_xml_markup("kind=\"dir\""));
  EXPECT_FALSE(svn::is_pure_xml_markup("<a>t</a>"));
  EXPECT_EQ(svn::xml_tag_text("<a> x </a>", "<a>", "</a>"), "x");
  // The closing tag must come after the opening one. Looking for the two separately would find
  // both here and describe a range that runs backwards.
  EXPECT_EQ(svn::xml_tag_text("</a><a>", "<a>", "</a>"), std::nullopt);
}

// ---------------------------------------------------------------- list and properties

TEST(SvnListAndPropParsers, Lists) {
  // Only the size column is rewritten: 28361 / 1024 is about 27.7, so it prints as `27.7K`, while
  // 0 and 7 stay plain numbers. The `examples/` row has no size, and it keeps its wide gap because
  // the row isn't rebuilt.
  const svn::SvnListParser p;
  EXPECT_EQ(parsed(p, "SVN LIST -v\n  16 sally   28361 Jan 16 23:18 README.txt\n27 sally 0 Jan 18 15:27 INSTALL\n"
                      "16 sally 2048 Jan 16 23:18 a.bin\n24 harry        Jan 18 11:27 examples/\n"
                      "16 sally 28361 Jan 16 2023 README.txt\n16 sally 28361 Jan 5 23:18 x.c\n"
                      "     2 alice               7 Jan 03  2024 lib/x.c\n"),
            (std::vector<std::string>{"16 sally 27.7K Jan 16 23:18 README.txt", "27 sally 0 Jan 18 15:27 INSTALL",
                                      "16 sally 2K Jan 16 23:18 a.bin", "24 harry        Jan 18 11:27 examples/",
                                      // a year in place of the time, a one-digit day
                                      "16 sally 27.7K Jan 16 2023 README.txt", "16 sally 27.7K Jan 5 23:18 x.c",
                                      "2 alice 7 Jan 03 2024 lib/x.c"}));
  // A bare name with a blank in it must not be taken for columns and split.
  EXPECT_EQ(parsed(p, "my notes.txt\n"), std::vector<std::string>{"my notes.txt"});
  // Plain names pass through, and the size is also found in rows with a numeric date, with or
  // without a time: 3072 becomes `3K`. The revision and the time must not be mistaken for a size.
  EXPECT_EQ(parsed(p, "README.txt\ntrunk/\nMakefile\n- x 2048 name\n2024-01-02 10:15 alice 2048 file.c\n"
                      "2024-01-02 alice 3072 file.c\n"),
            (std::vector<std::string>{"README.txt", "trunk/", "Makefile", "- x 2K name",
                                      "2024-01-02 10:15 alice 2K file.c", "2024-01-02 alice 3K file.c"}));
  EXPECT_EQ(parsed(p, "svn list -v\n"), std::vector<std::string>{});
}

TEST(SvnListAndPropParsers, Properties) {
  const svn::SvnPropParser p;
  // A property and the indented value below it are joined with `=`, and the properties of one path
  // with `; `. The path and all its properties thus end up in one record.
  EXPECT_EQ(parsed(p, "svn proplist -v src/main.c\nProperties on 'src/main.c':\n  svn:eol-style\n    native\n"
                      "  svn:keywords\n    Id Rev\n"),
            (std::vector<std::string>{"PROPS:src/main.c | svn:eol-style=native; svn:keywords=Id Rev"}));
  // A new heading closes the record before it, so properties can't drift to the next path. A name
  // with no value line is written without `=`.
  EXPECT_EQ(parsed(p, "Properties on 'trunk':\n  a:b\nProperties on 'x/y':\n  c:d\n"),
            (std::vector<std::string>{"PROPS:trunk | a:b", "PROPS:x/y | c:d"}));
  // Only the `set on` form is shortened. The `deleted from` line stays in full, because shortening
  // it the same way would make a removal read like a setting.
  EXPECT_EQ(parsed(p, "property 'svn:ignore' set on 'build'\nproperty 'svn:ignore' deleted from '.'.\nId Rev\n"),
            (std::vector<std::string>{"[set svn:ignore] build", "property 'svn:ignore' deleted from '.'.", "Id Rev"}));
  // A line ahead of the first heading belongs to no path, so it becomes a text record of its own
  // instead of being attached to the path that follows.
  EXPECT_EQ(parsed(p, "  lone\nProperties on 'trunk':\n  a:b\n"),
            (std::vector<std::string>{"lone", "PROPS:trunk | a:b"}));
}

// ---------------------------------------------------------------- summaries and entries

TEST(SvnSummaries, Merge) {
  // The two `U` lines are counted and then dropped, whereas the conflict is counted and its line
  // kept as well, since a reader must know which file to resolve. The `Recording mergeinfo` lines
  // and the closing summary add nothing and are left out.
  EXPECT_EQ(svn::compress_merge("svn merge ^/trunk\n--- Merging r5 through r10 into '.':\nU    a.c\nU    b.c\n"
                                "  C    c.c\n--- Recording mergeinfo for merge of r5 through r10 into '.':\n"
                                "Summary of conflicts:\n  Text conflicts: 1\n"),
            "svn merge ^/trunk\n[MERGE] r5-r10: 2 updated, 1 conflicts\n  C    c.c");
  // The first line is kept as the command line whatever it holds, so `U x` isn't counted. The
  // range comes from the first `Merging` line, `r1-r2`, not the second. `A` and `G` lines are kept
  // as written and don't add to the updated count.
  EXPECT_EQ(svn::compress_merge("U x\n--- Merging r1 through r2 x\n--- Merging r5 through r10\nA    a\nG    b\n"),
            "U x\n[MERGE] r1-r2: 0 updated, 0 conflicts\nA    a\nG    b");
  // Without a `Merging` line there is no range, and the word `merge` stands in its place.
  EXPECT_EQ(svn::compress_merge("svn merge\nA    a\nG    b\n"),
            "svn merge\n[MERGE] merge: 0 updated, 0 conflicts\nA    a\nG    b");
  // svn's failure lines stay, uncounted, after the summary
  EXPECT_EQ(svn::compress_merge("svn merge ^/branches/b1\nsvn: E195020: Cannot merge into mixed-revision working copy "
                                "[8:9]; try updating first\n"),
            "svn merge ^/branches/b1\nsvn: E195020: Cannot merge into mixed-revision working copy [8:9]; try updating "
            "first");
  EXPECT_EQ(svn::compress_merge("svn merge x\nU    a\nC    b\nsvn: E155015: stop\n"),
            "svn merge x\n[MERGE] merge: 1 updated, 1 conflicts\nC    b\nsvn: E155015: stop");
}

// Builds a blame text with an echoed command followed by `n` rows for each key. A key holds the
// revision and the author together, so its inner blanks are part of the test input.
std::string blame_rows(const std::vector<std::pair<std::string, int>>& who) {
  std::string out = "svn blame a.c\n";
  for (const auto& [key, n] : who) {
    for (int i = 0; i < n; ++i) out += "    " + key + " code " + std::to_string(i) + "\n";
  }
  return out;
}

TEST(SvnSummaries, Annotate) {
  // Twenty rows are the largest blame that is returned untouched. The next check adds one row and
  // gets the summary, so the two together fix the threshold.
  const std::string twenty = blame_rows({{"12      alice", 20}});
  EXPECT_EQ(svn::compress_annotate(twenty), twenty);
  EXPECT_EQ(svn::compress_annotate(blame_rows({{"12      alice", 21}})),
            "svn blame a.c\n[ANNOTATE] 21 lines (1 contributors: alice)\nr12 @alice (21 lines)");
  std::vector<std::pair<std::string, int>> twelve;
  // Keys 9 and 10 get five rows and the other ten get two, which makes 30 rows. Taking the number
  // modulo 7 gives seven authors, `u0` to `u6`, so some authors own two revisions; grouping is by
  // revision and author, not by author alone.
  for (int i = 1; i <= 12; ++i) twelve.push_back({std::to_string(i) + " u" + std::to_string(i % 7), i == 9 || i == 10 ? 5 : 2});
  const std::string out = svn::compress_annotate(blame_rows(twelve));
  // Groups are sorted by row count, and ties by the key as text: `10 u3` comes before `9 u2`
  // because `1` sorts before `9`. The heading counts all seven authors but names only the first
  // five.
  EXPECT_TRUE(out.starts_with("svn blame a.c\n[ANNOTATE] 30 lines (7 contributors: u0, u1, u2, u3, u4)\n"
                              "r10 @u3 (5 lines)\nr9 @u2 (5 lines)\nr1 @u1 (2 lines)\n"))
      << out;
  // Ten of the twelve groups are listed, so the closing line reports the remaining two.
  EXPECT_TRUE(out.ends_with("\n... and 2 more contributors")) << out;
  // svn's closing warning and failure are kept after the rows, not counted
  const std::string failed = blame_rows({{"3 bob", 21}}) +
                             "svn: warning: W155010: The node '/w/missing.txt' was not found.\n"
                             "svn: E200009: Could not perform blame on all targets because some targets don't exist\n";
  EXPECT_EQ(svn::compress_annotate(failed),
            "svn blame a.c\n[ANNOTATE] 21 lines (1 contributors: bob)\nr3 @bob (21 lines)\n"
            "svn: warning: W155010: The node '/w/missing.txt' was not found.\n"
            "svn: E200009: Could not perform blame on all targets because some targets don't exist");
}

TEST(SvnEntries, CommitAndRouting) {
  // `Sending` turns into status `M` and the final line into `r42`. Progress lines about
  // transmitting and committing say nothing about the result and are dropped.
  EXPECT_EQ(svn::compact_svn_commit_for_ai("svn commit -m fix\nSending        trunk/a.c\nTransmitting file data .done\n"
                                           "Committing transaction...\nCommitted revision 42.\n"),
            "svn commit -m fix\nM trunk/a.c\nr42");
  // A committed line without a number gives no revision record. The text after `(bin)` keeps its
  // own spacing, since just the verb and the gap after it are replaced.
  EXPECT_EQ(svn::compact_svn_commit_for_ai("SVN COMMIT\nAdding  (bin)  img.png\nDeleting        old.c\n"
                                           "Committed revision .\nReplacing x\n"),
            "SVN COMMIT\nA (bin)  img.png\nD old.c\nR x");
  // No line here is a known commit message, so the whole input comes back, as the kept final
  // newline shows.
  EXPECT_EQ(svn::compact_svn_commit_for_ai("svn commit\nnothing\n"), "svn commit\nnothing\n");
  // The anchor is the first line whatever it is. With no echoed command the `Sending` line serves
  // as the anchor and is also compacted below it.
  EXPECT_EQ(svn::compact_svn_commit_for_ai("Sending        a.c\n"), "Sending        a.c\nM a.c");
  // a failed commit says so
  EXPECT_EQ(svn::compact_svn_commit_for_ai("svn commit -m x\nSending        src/main.c\n"
                                           "svn: E155011: Commit failed (details follow):\n"
                                           "svn: E155011: File '/w/src/main.c' is out of date\n"),
            "svn commit -m x\nM src/main.c\nsvn: E155011: Commit failed (details follow):\n"
            "svn: E155011: File '/w/src/main.c' is out of date");

  // without run-route files the shape decides; the list test comes first
  const std::string small_blame = "1 alice x\n2 bob y z\n";
  // Two rows are far below the blame threshold, so the text is returned as it came.
  EXPECT_EQ(svn::compact_svn_other_for_ai(small_blame), small_blame);
  // The final newline is gone, which shows that this row went through the list form, although its
  // start would also suit a blame row.
  EXPECT_EQ(svn::compact_svn_other_for_ai("1 alice a b c.txt\n"), "1 alice a b c.txt");
  EXPECT_EQ(svn::compact_svn_other_for_ai("Properties on 'a/b':\n  k:v\n"), "Properties on 'a/b':\nPROPS:a/b | k:v");
  EXPECT_EQ(svn::compact_svn_other_for_ai("Path: x\n"), "Path: x\n[Path] x");
  EXPECT_EQ(svn::compact_svn_other_for_ai("  nothing here\n"), "  nothing here\n");
  // The log parser finds nothing in a lone rule, so the input is handed back, and the anchor step
  // then puts the same line in front of it.
  EXPECT_EQ(svn::compact_svn_log_for_ai("\n-----\n"), "-----\n-----\n");
}

// ---------------------------------------------------------------- routing

RunRouteCapability svn_capability() {
  RunRouteCapability cap;
  cap.name = "vcs";
  cap.route.command_keywords = {"svn"};
  cap.route.route_group = "vcs";
  return cap;
}

struct AiRun {
  std::string text;
  std::string mode;
};

// Sends one text through the whole plugin with empty route tables. The switch is held in a named
// local so that it lasts until the compression is done. The token texts are appended to an owned
// string, because the slice, the arena and the dictionary all end with this function.
AiRun run_ai(std::string_view input) {
  const vcs::VcsPlugin plugin(vcs::VcsPlugin::DefaultsOnly{});
  vcs::ScopedVcsAiCompact ai(true, 0);
  plovarine::core::dedup_engine::DedupEngine dedup(plovarine::core::dedup_engine::DedupConfig{});
  plovarine::core::utils::arena::Arena arena;
  plovarine::core::timestamp_converter::TimestampConverter ts;
  const auto engine = plovarine::core::dictionary_engine::DictionaryEngine::with_manager(
      std::make_shared<plovarine::core::dictionary_manager::DictionaryManager>());
  const auto slice = plovarine::testing::PluginHarness::slice_of(input);
  const auto r = plugin.compress_with_tables({slice, engine, dedup, arena, ts}, vcs::AiRouteTables{});
  AiRun out;
  for (const auto& tok : r->tokens) out.text += tok.value.view();
  // `mode` is looked up before it is read, so a result that carries no mode gives an empty string,
  // which callers can test, instead of an exception from `at`.
  out.mode = r->metadata->count("mode") ? r->metadata->at("mode") : "";
  return out;
}

TEST(SvnRouting, EverySubcommandReachesItsEntry) {
  const std::vector<RunRouteCapability> caps = {svn_capability()};
  const vcs::VcsPlugin plugin(vcs::VcsPlugin::DefaultsOnly{});
  struct Case {
    std::string_view text;
    vcs::VcsOutcome outcome;
    std::string_view what;
    std::function<std::string(std::string_view)> entry;
  };
  using O = vcs::VcsOutcome;
  // The parser is captured by value. The rows pass temporaries, so a reference would dangle by the
  // time the entry is called in the loop.
  const auto pp = [](auto parser) {
    return [parser](std::string_view t) { return svn::process_parser(parser, t); };
  };
  // Each row names the expected outcome, the label of the route row and the entry that should run.
  // The outcome is not always the obvious one: merge, commit and relocate belong to `Log`, `svn
  // st` reaches the status parser through its short name, and `svn annotate` goes to the general
  // entry rather than the blame one.
  const std::vector<Case> cases = {
      {"svn lock a.c\n'a.c' locked by user 'al'.\n", O::Status, "pp(SvnLockParser)", pp(svn::SvnLockParser{})},
      {"svn unlock a.c\n'a.c' unlocked.\n", O::Status, "pp(SvnUnlockParser)", pp(svn::SvnUnlockParser{})},
      {"svn revert a.c\nReverted 'a.c'\n", O::Status, "pp(SvnRevertParser)", pp(svn::SvnRevertParser{})},
      {"svn cleanup\nCleanup completed.\n", O::Status, "pp(SvnCleanupParser)", pp(svn::SvnCleanupParser{})},
      {"svn switch ^/b\nD    a.c\n", O::Status, "pp(SvnSwitchParser)", pp(svn::SvnSwitchParser{})},
      {"svn export ^/t o\nExport complete.\n", O::Status, "pp(SvnExportParser)", pp(svn::SvnExportParser{})},
      {"svn resolve a.c\nResolved conflicted state of 'a.c'\n", O::Status, "pp(SvnResolveParser)",
       pp(svn::SvnResolveParser{})},
      {"svn update\nU    a/b.c\n", O::Status, "pp(SvnUpdateParser)", pp(svn::SvnUpdateParser{})},
      {"svn st\nM       a.c\n", O::Status, "pp(SvnStatusParser)", pp(svn::SvnStatusParser{})},
      {"svn diff\nIndex: a.c\n", O::Diff, "compact_svn_diff_for_ai", svn::compact_svn_diff_for_ai},
      {"svn merge ^/b\nU    a.c\n", O::Log, "compact_svn_merge_enhanced", svn::compact_svn_merge_enhanced},
      {"svn commit -m x\nSending  a.c\n", O::Log, "compact_svn_commit_for_ai", svn::compact_svn_commit_for_ai},
      {"svn relocate x\nRelocated 'a' to new URL x\n", O::Log, "pp(SvnRelocateParser)", pp(svn::SvnRelocateParser{})},
      {"svn log\nr1 | a | d\nmsg\n", O::Log, "compact_svn_log_for_ai", svn::compact_svn_log_for_ai},
      {"svn propget p a.c\nv\n", O::Other, "compact_svn_prop_for_ai", svn::compact_svn_prop_for_ai},
      {"svn proplist a.c\nProperties on 'a.c':\n", O::Other, "compact_svn_prop_for_ai", svn::compact_svn_prop_for_ai},
      {"svn blame a.c\n 1 al x\n", O::Other, "compact_svn_blame_for_ai", svn::compact_svn_blame_for_ai},
      {"svn info\nPath: .\n", O::Other, "compact_svn_info_for_ai", svn::compact_svn_info_for_ai},
      {"svn list\na.c\n", O::Other, "compact_svn_list_for_ai", svn::compact_svn_list_for_ai},
      {"svn annotate a.c\n 1 al x\n", O::Other, "compact_svn_other_for_ai", svn::compact_svn_other_for_ai},
  };
  for (const Case& c : cases) {
    const auto sub = svn::svn_subcommand_from_raw(c.text, caps);
    ASSERT_TRUE(sub) << c.text;
    // The ladder of the svn tool, asked with the capability.
    O outcome = O::None;
    // The order matters, because the first test that accepts the text decides the outcome. Status
    // is asked first, then diff, log, and finally the four kinds that share `Other`. An outcome
    // left at `None` means that no test accepted the text and fails the comparison below.
    if (svn::is_svn_status_block(c.text, caps)) {
      outcome = O::Status;
    } else if (vcs::is_svn_diff_block(c.text)) {
      outcome = O::Diff;
    } else if (svn::is_svn_log_block(c.text, caps)) {
      outcome = O::Log;
    } else if (svn::is_svn_blame_block(c.text, caps) || svn::is_svn_list_block(c.text, caps) ||
               svn::is_svn_prop_block(c.text, caps) || svn::is_svn_info_block(c.text, caps)) {
      outcome = O::Other;
    }
    EXPECT_EQ(outcome, c.outcome) << c.text;
    const auto* row = vcs::find_ai_route(vcs::ai_route_rows(vcs::VcsTool::Svn), outcome, *sub, "");
    // This has to stop the test rather than just record a failure, since the row is dereferenced
    // right after.
    ASSERT_NE(row, nullptr) << c.text;
    EXPECT_EQ(row->what, c.what) << c.text;
    ASSERT_NE(row->compactor, nullptr) << c.text;
    // Compares what the two functions return, not the functions themselves: `entry` is a
    // `std::function` and often a lambda, so it can't be compared with the stored compactor
    // directly.
    EXPECT_EQ(row->compactor(c.text), c.entry(c.text)) << c.text;
  }
  // An echoed command of another tool gives no svn subcommand.
  EXPECT_FALSE(svn::svn_subcommand_from_raw("git status\n", caps));
  EXPECT_FALSE(svn::is_svn_status_block("git status\n", caps));

  // The road itself, with the switch on: each outcome's mode, by shape.
  const std::string pad = "\n" + std::string(300, ' ') + "\n";
  const std::vector<std::pair<std::string, std::string_view>> modes = {
      {"svn diff\nIndex: a.c\n===\n--- a.c\t(revision 4)\n+++ a.c\t(working copy)\n@@ -1 +1 @@\n-x\n+y\n",
       "ai-compact-diff"},
      {"svn log\nr4 | alice | 2024-01-02 10:15:30 +0000 (Tue, 02 Jan 2024) | 1 line\n\nmsg\n" + pad, "ai-compact-log"},
      {"svn info\nPath: .\nURL: file:///r/trunk\nRevision: 4\n" + pad, "ai-compact-other"},
  };
  for (const auto& [text, mode] : modes) {
    const AiRun r = run_ai(text);
    EXPECT_EQ(r.mode, mode) << text;
    EXPECT_TRUE(r.text.starts_with("svn ")) << r.text;
  }
  // The plugin's own result still names the old revision from the `---` banner, although the diff
  // parser's records drop that part of the banner.
  EXPECT_NE(run_ai(modes[0].first).text.find("old-rev: 4"), std::string::npos);
}

// ---------------------------------------------------------------- real output

using Entry = std::string (*)(std::string_view);

// Each recorded output with the entry its subcommand's row names.
const std::vector<std::pair<std::string, Entry>>& fixture_entries() {
  // Built once on the first call and kept for the whole run, so callers can hold references to its
  // elements. The lambdas capture nothing, which is what lets them convert to the plain function
  // pointer `Entry`.
  static const std::vector<std::pair<std::string, Entry>> cases = {
      {"commit_out_of_date", svn::compact_svn_commit_for_ai},
      {"update_conflict", [](std::string_view t) { return svn::process_parser(svn::SvnUpdateParser{}, t); }},
      {"status", [](std::string_view t) { return svn::process_parser(svn::SvnStatusParser{}, t); }},
      {"status_short", [](std::string_view t) { return svn::process_parser(svn::SvnStatusParser{}, t); }},
      {"revert_conflict", [](std::string_view t) { return svn::process_parser(svn::SvnRevertParser{}, t); }},
      {"merge_mixed", svn::compact_svn_merge_enhanced},
      {"merge_conflict", svn::compact_svn_merge_enhanced},
      {"diff", svn::compact_svn_diff_for_ai},
      {"propset", svn::compact_svn_prop_for_ai},
      {"propget", svn::compact_svn_prop_for_ai},
      {"proplist", svn::compact_svn_prop_for_ai},
      {"info", svn::compact_svn_info_for_ai},
      {"info_xml", svn::compact_svn_info_for_ai},
      {"list", svn::compact_svn_list_for_ai},
      {"log", svn::compact_svn_log_for_ai},
      {"blame", svn::compact_svn_blame_for_ai},
      {"blame_missing", svn::compact_svn_blame_for_ai},
      {"lock", [](std::string_view t) { return svn::process_parser(svn::SvnLockParser{}, t); }},
      {"unlock_missing", [](std::string_view t) { return svn::process_parser(svn::SvnUnlockParser{}, t); }},
      {"switch", [](std::string_view t) { return svn::process_parser(svn::SvnSwitchParser{}, t); }},
      {"merge_prop_conflict", svn::compact_svn_merge_enhanced},
      {"merge_missing", svn::compact_svn_merge_enhanced},
      {"status_columns", [](std::string_view t) { return svn::process_parser(svn::SvnStatusParser{}, t); }},
      {"update_columns", [](std::string_view t) { return svn::process_parser(svn::SvnUpdateParser{}, t); }},
      {"commit_post_hook", svn::compact_svn_commit_for_ai},
      {"commit_replace", svn::compact_svn_commit_for_ai},
      {"commit_pre_hook", svn::compact_svn_commit_for_ai},
      {"proplist_recursive", svn::compact_svn_prop_for_ai},
      {"list_lock", svn::compact_svn_list_for_ai},
      {"log_message_shapes", svn::compact_svn_log_for_ai},
      {"info_targets", svn::compact_svn_info_for_ai},
  };
  return cases;
}

// What must survive compaction: every "svn: " line, every conflict, every
// revision number of a log, every path of a status, diff or update.
void expect_facts_kept(const std::string& name, std::string_view in, std::string_view out) {
  // Each input line is trimmed before it is examined, so an indented conflict or failure is
  // checked too. The checks only ask whether a fact occurs somewhere in the output; order and
  // layout are covered by the expected files.
  plovarine::core::utils::text::for_each_line(in, [&](std::string_view line) {
    const std::string_view t = plovarine::core::utils::unicode::trim(line);
    if (t.starts_with("svn: ")) {
      EXPECT_NE(out.find(t), std::string_view::npos) << name << ": " << t;
    }
    if (name == "log" && t.starts_with("r") && t.find(" | ") != std::string_view::npos) {
      EXPECT_NE(out.find(t.substr(0, t.find(' '))), std::string_view::npos) << name << ": " << t;
    }
    // Takes everything after the first blank, trimmed, so the gap between the status letter and
    // the path may change. Because the line was trimmed before, a conflict letter in the second
    // column is covered as well.
    if (t.starts_with("C ") || t.starts_with("Index: ")) {
      const std::string_view path = plovarine::core::utils::unicode::trim(t.substr(t.find(' ')));
      EXPECT_NE(out.find(path), std::string_view::npos) << name << ": " << t;
    }
    // Just the last word is required, since the columns before it may be refolded. If a line has
    // no blank, `rfind` gives `npos`, adding 1 wraps it to 0, and the whole line is searched for.
    // An empty line is found trivially.
    if (name.starts_with("status") && !t.starts_with("svn ")) {
      EXPECT_NE(out.find(t.substr(t.rfind(' ') + 1)), std::string_view::npos) << name << ": " << t;
    }
  });
}

// Recorded outputs (scripts/make_svn_fixtures.sh) against the compact
// text beside them. PLOVARINE_WRITE_SVN_EXPECTED=1 rewrites those.
TEST(SvnFixtures, EntriesOnRecordedOutput) {
  const std::filesystem::path dir = std::filesystem::path(PLOVARINE_FIXTURES_DIR) / "svn";
  // Only the presence of the variable counts. Setting it to 0 or to nothing also turns rewriting
  // on; it has to be unset for the comparison to run.
  const bool write = std::getenv("PLOVARINE_WRITE_SVN_EXPECTED") != nullptr;
  for (const auto& [name, entry] : fixture_entries()) {
    const std::string input = read_file(dir / (name + ".txt"));
    ASSERT_FALSE(input.empty()) << name;
    const std::string got = entry(input);
    // Runs before the write branch, so dropped facts are reported even while expected files are
    // being rewritten.
    expect_facts_kept(name, input, got);
    if (write) {
      // The stream is a temporary, so the file is flushed and closed at the end of this statement.
      std::ofstream(dir / (name + ".expected"), std::ios::binary) << got;
      continue;
    }
    EXPECT_EQ(got, read_file(dir / (name + ".expected"))) << name;
  }
}

// Through the plugin with the switch on (no run-route files: the shape
// decides the route), svn's failure codes, conflicted files and revisions
// stay; paths may come back as dictionary identifiers, file names stay.
TEST(SvnFixtures, SwitchOnRoadKeepsFailuresConflictsAndRevisions) {
  const std::filesystem::path dir = std::filesystem::path(PLOVARINE_FIXTURES_DIR) / "svn";
  for (const auto& fixture : fixture_entries()) {
    // A plain reference, not a structured binding: the lambda below captures
    // it, which clang 14 refuses for a binding.
    const std::string& name = fixture.first;
    const std::string input = read_file(dir / (name + ".txt"));
    const AiRun r = run_ai(input);
    // An empty mode means the result named no mode at all, so the checks on the text below would
    // not be about a known route.
    EXPECT_FALSE(r.mode.empty()) << name;
    plovarine::core::utils::text::for_each_line(input, [&](std::string_view line) {
      const std::string_view t = plovarine::core::utils::unicode::trim(line);
      // Cuts at the last slash or blank, so `C    lib/x.c` is reduced to `x.c`. With neither
      // present, `npos + 1` wraps to 0 and the whole text is used.
      const auto last_name = [](std::string_view path) { return path.substr(path.find_last_of("/ ") + 1); };
      if (t.starts_with("svn: ")) {
        // The search for the colon starts at position 5, past the one in `svn: `. A line `svn:
        // E155011: Commit failed` is therefore reduced to `svn: E155011:`, and the wording after
        // the code may change on this road.
        EXPECT_NE(r.text.find(t.substr(0, t.find(':', 5) + 1)), std::string::npos) << name << ": " << t << "\n" << r.text;
      }
      if (t.starts_with("C ")) {
        EXPECT_NE(r.text.find(last_name(t)), std::string::npos) << name << ": " << t;
      }
      if (name == "log" && t.starts_with("r") && t.find(" | ") != std::string_view::npos) {
        // The blank after the number is part of the search, so `r2 ` isn't satisfied by `r22 `.
        EXPECT_NE(r.text.find(t.substr(0, t.find(' ') + 1)), std::string::npos) << name << ": " << t;
      }
    });
  }
}

TEST(SvnRealOutput, FreshRepositoryKeepsItsFacts) {
  // Both programs are needed, because a repository has to be created as well as used. The test is
  // skipped when either can't be run, so a machine without svn doesn't fail the suite.
  if (std::system("svn --version --quiet >/dev/null 2>&1 && svnadmin --version --quiet >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "svn not on PATH";
  }
  plovarine::test_support::TempDir dir("svn_live");
  const std::string script = std::string(PLOVARINE_FIXTURES_DIR) + "/../../scripts/make_svn_fixtures.sh";
  // The single quotes keep a path with blanks together as one shell argument. The assertion stops
  // the test when the script fails, since nothing after it would have files to read.
  ASSERT_EQ(std::system(("sh '" + script + "' '" + dir.path().string() + "' >/dev/null 2>&1").c_str()), 0);
  for (const auto& [name, entry] : fixture_entries()) {
    const std::string input = read_file(dir.path() / (name + ".txt"));
    ASSERT_FALSE(input.empty()) << name;
    // Applies the same fact check as the recorded fixtures, but to output from the installed svn.
    expect_facts_kept(name, input, entry(input));
  }
  // the recorded fixtures are what the script writes today (svn orders the
  // attributes of an XML tag as it likes)
  const std::filesystem::path fixtures = std::filesystem::path(PLOVARINE_FIXTURES_DIR) / "svn";
  for (const auto& [name, entry] : fixture_entries()) {
    if (name == "info_xml") continue;
    EXPECT_EQ(read_file(dir.path() / (name + ".txt")), read_file(fixtures / (name + ".txt"))) << name;
  }
  // The raw XML isn't compared for this fixture. Its compact form has a fixed order of fields, so
  // it can still be checked however the attributes were ordered.
  const std::string xml = svn::compact_svn_info_for_ai(read_file(dir.path() / "info_xml.txt"));
  EXPECT_NE(xml.find("Rev: 14 | Kind: dir | Depth: infinity | UUID: 501d65d2"), std::string::npos) << xml;
}

TEST(SvnFixtures, MendedFaultsOnRecordedOutput) {
  const std::filesystem::path dir = std::filesystem::path(PLOVARINE_FIXTURES_DIR) / "svn";
  const std::string commit = svn::compact_svn_commit_for_ai(read_file(dir / "commit_out_of_date.txt"));
  EXPECT_NE(commit.find("svn: E155011: Commit failed"), std::string::npos) << commit;
  const std::string merge = svn::compact_svn_merge_enhanced(read_file(dir / "merge_mixed.txt"));
  EXPECT_NE(merge.find("svn: E195020: Cannot merge into mixed-revision"), std::string::npos) << merge;
  const std::string blame = svn::compact_svn_blame_for_ai(read_file(dir / "blame_missing.txt"));
  // Blame rows are written with `r` before the revision. `rsvn:` would appear if a failure line
  // were read as a row, with `svn:` taken for its revision.
  EXPECT_EQ(blame.find("rsvn:"), std::string::npos) << blame;
  // The count covers blame rows only; the warning and the failure line that close the output must
  // not raise it.
  EXPECT_NE(blame.find("[ANNOTATE] 24 lines"), std::string::npos) << blame;
  EXPECT_TRUE(blame.ends_with("svn: E200009: Could not perform blame on all targets because some targets don't exist"))
      << blame;
  const std::string unlock = svn::process_parser(svn::SvnUnlockParser{}, read_file(dir / "unlock_missing.txt"));
  // The only message in this output is a failure, so an `[unlock]` record would claim a lock was
  // released when it wasn't.
  EXPECT_EQ(unlock.find("[unlock]"), std::string::npos) << unlock;
  const std::string info = svn::compact_svn_info_for_ai(read_file(dir / "info_xml.txt"));
  EXPECT_NE(info.find("Rev: 14 | Kind: dir | Depth: infinity | UUID: 501d65d2"), std::string::npos) << info;
  EXPECT_NE(info.find("CommitRev: 14 | Author: alice | Date: 2024-01-15T10:14:00.000000Z"), std::string::npos) << info;
  const std::string diff = svn::compact_svn_diff_for_ai(read_file(dir / "diff.txt"));
  // The row is a removed `---` line inside a hunk. Searching with a newline on both sides makes
  // sure that it stands as a line of its own.
  EXPECT_NE(diff.find("\n----\n"), std::string::npos) << diff;
  EXPECT_NE(diff.find("\n-=====\n+-----\n"), std::string::npos) << diff;
}

// The words of a text joined by single blanks: the plugin's line steps may
// fold runs of blanks.
std::string folded(std::string_view text) {
  std::string out;
  for (const std::string_view w : plovarine::core::utils::text::split_words(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Through the plugin with the switch on and no run-route files, at a given
// profile: the text as the reader gets it back, identifiers resolved.
std::string run_ai_restored(std::string_view input, std::uint8_t profile) {
  // Like `run_ai`, but the dictionary manager is kept in a variable, because its content is needed
  // after compression to turn identifiers back into text.
  const vcs::VcsPlugin plugin(vcs::VcsPlugin::DefaultsOnly{});
  vcs::ScopedVcsAiCompact ai(true, profile);
  auto manager = std::make_shared<plovarine::core::dictionary_manager::DictionaryManager>();
  plovarine::core::dedup_engine::DedupEngine dedup(plovarine::core::dedup_engine::DedupConfig{});
  plovarine::core::utils::arena::Arena arena;
  plovarine::core::timestamp_converter::TimestampConverter ts;
  const auto engine = plovarine::core::dictionary_engine::DictionaryEngine::with_manager(manager);
  const auto slice = plovarine::testing::PluginHarness::slice_of(input);
  const auto r = plugin.compress_with_tables({slice, engine, dedup, arena, ts}, vcs::AiRouteTables{});
  if (!r) {
    // `ADD_FAILURE` records the failure and lets the function go on to its return. The fatal
    // assertion macros can't be used here, since they need a function that returns `void`.
    ADD_FAILURE() << "compress failed: " << r.error().to_string();
    return {};
  }
  std::string text;
  for (const auto& tok : r->tokens) text += tok.value.view();
  // Taken after compression, so that identifiers handed out during it are included. A snapshot
  // from before the call would leave them unresolved in the returned text.
  const auto dict = manager->snapshot();
  // The plugin first undoes its own changes, then any identifiers still in the text are resolved,
  // including those nested in other entries.
  return dict.resolve_recursive(plugin.decompressed(text, dict));
}

// The route a capability that knows svn gives a text: its outcome by the
// tool's ladder, then the row its subcommand names.
std::string run_svn_row(std::string_view text) {
  // Uses the same order of tests as the routing check, except that whatever is not status, diff or
  // log counts as `Other` without being tested further.
  const std::vector<RunRouteCapability> caps = {svn_capability()};
  using O = vcs::VcsOutcome;
  O outcome = O::None;
  if (svn::is_svn_status_block(text, caps)) {
    outcome = O::Status;
  } else if (vcs::is_svn_diff_block(text)) {
    outcome = O::Diff;
  } else if (svn::is_svn_log_block(text, caps)) {
    outcome = O::Log;
  } else {
    outcome = O::Other;
  }
  const auto sub = svn::svn_subcommand_from_raw(text, caps);
  const auto* row = vcs::find_ai_route(vcs::ai_route_rows(vcs::VcsTool::Svn), outcome, sub.value_or(""), "");
  // A text that finds no row, or a row without a compactor, is returned unchanged, so callers can
  // compare the result in either case.
  return row && row->compactor ? row->compactor(text) : std::string(text);
}

// Recorded outputs holding records the compaction once dropped or misread:
// each kept line (words folded) must reach the reader by every road.
TEST(SvnFixtures, ConflictsFailuresAndMessagesReachTheReader) {
  const std::filesystem::path dir = std::filesystem::path(PLOVARINE_FIXTURES_DIR) / "svn";
  // Each fixture is paired with lines a reader must still find. They are written with single
  // blanks, although svn pads its columns, because both sides are folded before they are compared.
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
      {"merge_prop_conflict", {"UC lib/g.c", "CC lib/x.c", "A docs/added.txt"}},
      {"merge_missing",
       {"svn: E195016: Merge tracking not allowed with missing subtrees; try restoring these items first:",
        "/w/wc3/lib"}},
      {"status_columns", {"MC lib/g.c", "CC lib/x.c", "A + docs/added.txt", "Property conflicts: 1"}},
      {"update_columns", {"C config.yml", "Property conflicts: 1"}},
      {"commit_post_hook", {"Warning: post-commit hook failed (exit code 1) with output:", "mail relay down", "20"}},
      {"commit_replace",
       {"Makefile", "Warning: post-commit hook failed (exit code 1) with output:", "mail relay down"}},
      {"commit_pre_hook",
       {"svn: E165001: Commit blocked by pre-commit hook (exit code 1) with output:",
        "Log message must name a ticket"}},
      {"proplist_recursive",
       {"svn:ignore", "build", "*.o", "homepage", "http://example.org/x", "owner", "team: core", "svn:keywords"}},
      {"list_lock", {"my notes.txt", "README.txt", "Makefile", "config.yml", "docs/"}},
      {"log_message_shapes",
       {"r22", "(reviewed) properties for the layout", "A /trunk/lib is the library, not a changed path"}},
      {"info_targets", {"^/trunk/lib", "^/trunk/docs"}},
  };
  for (const auto& [name, kept] : cases) {
    const std::string input = read_file(dir / (name + ".txt"));
    ASSERT_FALSE(input.empty()) << name;
    // Three ways to the reader are compared: the row a capability selects, and the whole plugin at
    // two profiles with identifiers resolved. A line lost on just one of them is reported with the
    // name of that road.
    const std::vector<std::pair<std::string, std::string>> roads = {
        {"row with capability", run_svn_row(input)},
        {"plugin, profile 0", run_ai_restored(input, 0)},
        {"plugin, profile 3", run_ai_restored(input, 3)},
    };
    for (const auto& [road, out] : roads) {
      for (const std::string_view line : kept) {
        EXPECT_NE(folded(out).find(folded(line)), std::string::npos) << name << " by " << road << ": " << line << "\n"
                                                                     << out;
      }
    }
  }
}

// The same records as the compact forms put them.
TEST(SvnFixtures, CompactFormsNameWhatTheyKeep) {
  const std::filesystem::path dir = std::filesystem::path(PLOVARINE_FIXTURES_DIR) / "svn";
  // Finds the compactor by fixture name so that the table below needn't repeat it. An unlisted
  // name gives a null pointer, which the loop would then call, so each name used here must also
  // stand in `fixture_entries`.
  const auto entry_of = [](std::string_view name) {
    for (const auto& [n, e] : fixture_entries()) {
      if (n == name) return e;
    }
    return Entry{};
  };
  // Many of the texts include newlines or blanks on purpose: `\nMC lib/g.c\n` has to be a full
  // line, and `LastRev: 2 ` with its blank can't be satisfied by `LastRev: 22`.
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
      {"merge_prop_conflict", {"[MERGE] r16-r18: 1 updated, 2 conflicts (1 text, 2 property)\n"}},
      {"status_columns", {" M .\n", "\nMC lib/g.c\n", "\nCC lib/x.c\n"}},
      {"update_columns", {" C config.yml\n"}},
      {"commit_replace", {"\nR Makefile\nr21\n"}},
      {"proplist_recursive",
       {"PROPS:. | svn:ignore=build\n  *.o\n", "PROPS:Makefile | homepage=http://example.org/x\n",
        "PROPS:lib | owner=team: core\n"}},
      {"list_lock", {"\n2 alice O 7 Jan 03 2024 README.txt\n", "\n22 alice 6 Jan 23 2024 my notes.txt\n"}},
      {"info_targets", {"[Path] lib\n", "[Path] docs\n", "LastRev: 22", "LastRev: 2 "}},
  };
  for (const auto& [name, kept] : cases) {
    const std::string out = entry_of(name)(read_file(dir / (name + ".txt")));
    for (const std::string_view k : kept) EXPECT_NE(out.find(k), std::string::npos) << name << ": " << k << "\n" << out;
  }
}

// ---------------------------------------------------------------- crafted input

TEST(SvnCraftedInput, LargeInputsStayLinear) {
  const std::size_t mib4 = 4u << 20;
  // Appends whole units until the text reaches 4 MiB, so the result exceeds that size by less than
  // one unit and never ends in the middle of one.
  const auto repeat = [&](std::string_view head, std::string_view unit) {
    std::string s(head);
    while (s.size() < mib4) s += unit;
    return s;
  };
  std::string blame_keys = "svn blame a.c\n";
  // Every row has a revision and an author of its own, so grouping by key gains nothing and the
  // table of groups grows with the input.
  for (int i = 0; blame_keys.size() < mib4; ++i) blame_keys += std::to_string(i) + " u" + std::to_string(i) + " x\n";
  // Each text repeats a shape that invites rescanning. In the unclosed entry about 524,000
  // attribute lines follow a tag that never ends; a parser that searched for the closing `>` again
  // from every line would do quadratic work. The quotes and the single long line do the same
  // within one line.
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"unclosed entry", repeat("svn info --xml\n<entry\n", "  a=\"1\"\n")},
      {"long property", repeat("svn proplist -v a.c\nProperties on 'a.c':\n  p:q\n", "    value line\n")},
      // 150,000 message lines that begin with "r" after one revision line
      {"r lines", repeat("svn log\nr1 | a | d\n", "refactor the loader, step 12\n")},
      {"blame keys", blame_keys},
      {"one long line", "svn x\n" + std::string(2u << 20, 'a') + " locked by user '.\n"},
      {"quotes", repeat("svn lock\n", "'")},
      {"log message", repeat("svn log\nr1 | a | d\n", "word ")},
      {"diff", repeat("svn diff\nIndex: a\n@@ -1 +1 @@\n", "-=================\n+-----------------\n")},
  };
  const std::vector<std::pair<std::string_view, Entry>> entries = {
      {"log", svn::compact_svn_log_for_ai},       {"diff", svn::compact_svn_diff_for_ai},
      {"info", svn::compact_svn_info_for_ai},     {"list", svn::compact_svn_list_for_ai},
      {"prop", svn::compact_svn_prop_for_ai},     {"blame", svn::compact_svn_blame_for_ai},
      {"merge", svn::compact_svn_merge_enhanced}, {"commit", svn::compact_svn_commit_for_ai},
      {"other", svn::compact_svn_other_for_ai},
      {"status", [](std::string_view t) { return svn::process_parser(svn::SvnStatusParser{}, t); }},
      {"update", [](std::string_view t) { return svn::process_parser(svn::SvnUpdateParser{}, t); }},
      {"lock", [](std::string_view t) { return svn::process_parser(svn::SvnLockParser{}, t); }},
  };
  for (const auto& [what, input] : inputs) {
    // Every input goes through every entry, not just the one that fits it, since a text can be
    // routed by shape to a compactor meant for another command.
    for (const auto& [name, entry] : entries) {
      // The steady clock never runs backwards, so a change of the system time during the run can't
      // distort the measured span.
      const auto start = std::chrono::steady_clock::now();
      const std::string out = entry(input);
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // A quadratic walk over 4 MiB takes minutes; a linear one well under a
      // second on a quiet machine. The wide bound keeps a loaded machine from
      // failing a linear run.
      EXPECT_LT(secs, 4.0) << what << " through " << name;
      // Guards against passing the time limit by dropping everything: a large input must still
      // leave some text.
      EXPECT_FALSE(out.empty()) << what << " through " << name;
    }
  }
}

}  // namespace
