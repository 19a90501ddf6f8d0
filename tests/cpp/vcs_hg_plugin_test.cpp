/*
 * Checks how Mercurial command output is cut down to short text, working up from single records to
 * whole recorded runs. The lower tests feed literal text to a parser and compare its rendered
 * records. The middle ones go through process_parser and the compact_ functions, which also put
 * the echoed command line back in front and return the input untouched when nothing can be made of
 * it. The upper ones read fixture files, pick a compactor through the routing table and check that
 * hashes, paths and failure lines survive. The last test builds a small repository with the
 * installed hg, and is skipped where there is none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/dedup_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugin_harness.hpp"
#include "plugins/vcs_hg_plugin/types.hpp"
#include "plugins/vcs_plugin/ai_routes.hpp"
#include "plugins/vcs_plugin/types.hpp"
#include "test_support.hpp"

namespace {

namespace hg = plovarine::plugins::vcs_hg_plugin;
using hg::VcsDocument;
using hg::VcsParser;
using hg::VcsRecord;
using plovarine::core::plugin_config_loader::RunRouteCapability;

// Keeps record order, one string per record. A diff_files record holds two lines in its one
// string, so the list can be shorter than the printed text.
std::vector<std::string> rendered(const std::vector<VcsRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.render());
  return out;
}

// A refused parse comes back as an empty list, so a test that must tell "no document" from other
// results has to call parse itself. The command echo that process_parser adds is not part of this
// list.
std::vector<std::string> parsed(const VcsParser& parser, std::string_view text) {
  auto doc = parser.parse(text);
  return doc ? rendered(doc->records) : std::vector<std::string>{};
}

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------- record kit

class FixedParser final : public VcsParser {
 public:
  // Pass nullopt to make parse refuse. An empty vector ends the same way, but through
  // to_doc_if_any, which gives no document for no records.
  explicit FixedParser(std::optional<std::vector<VcsRecord>> records) : records_(std::move(records)) {}
  // The input text is ignored, so whatever process_parser returns beyond the fixed records comes
  // from its own handling of the head.
  std::optional<VcsDocument> parse(std::string_view) const override {
    if (!records_) return std::nullopt;
    return hg::to_doc_if_any(1, *records_);
  }

 private:
  std::optional<std::vector<VcsRecord>> records_;
};

// Pins the exact prefix of each record form, since the later tests compare against these strings.
TEST(HgRecordKit, RendersEveryKind) {
  const std::string hash40 = "0123456789abcdef0123456789abcdef01234567";
  // file_status stands twice because its status is optional: with "D" the line is "D a/b", without
  // one the path stands alone and no leading blank is left.
  const std::vector<std::pair<VcsRecord, std::string>> cases = {
      {VcsRecord::section("s"), "[s]"},
      {VcsRecord::branch("default"), "BR:default"},
      {VcsRecord::file_status("a/b", "D"), "D a/b"},
      {VcsRecord::file_status("a/b", std::nullopt), "a/b"},
      {VcsRecord::field("k", "v"), "[k] v"},
      {VcsRecord::diff_files("a.c", "b.c"), "--- a.c\n+++ b.c"},
      {VcsRecord::message("m"), "CM:m"},
      // author, date and id as stored: shortening is the builder's work
      {VcsRecord::author("Build Bot <bot@example.org>"), "OW:Build Bot <bot@example.org>"},
      {VcsRecord::date("Tue Mar 05 14:08:09 2024 +0000"), "DT:Tue Mar 05 14:08:09 2024 +0000"},
      {VcsRecord::change(hash40), "CH:" + hash40},
      {VcsRecord::stat_line(" a.c | 2 +-"), " a.c | 2 +-"},
      {VcsRecord::hunk_header("@@ -1 +1 @@"), "@@ -1 +1 @@"},
      {VcsRecord::hunk_line(" ctx"), " ctx"},
      {VcsRecord::text_line("t"), "t"},
  };
  for (const auto& [record, line] : cases) EXPECT_EQ(record.render(), line);
  // Pins the number behind the last kind used here. The table goes through thirteen factories,
  // which fits values 0 to 12; a kind inserted before TextLine would shift the number and fail
  // here.
  EXPECT_EQ(static_cast<int>(VcsRecord::Kind::TextLine), 12);
  EXPECT_FALSE(hg::to_doc_if_any(0, {}).has_value());
}

// The head is the first line that is not blank, and it must appear in the result once. Traced for
// the second case: head "hg log", records "a" and "b", result "hg log\na\nb", with the "x" line
// gone because the fixed records replace the body.
TEST(HgRecordKit, ProcessParserPlacesTheHeadOnce) {
  const auto text = [](std::string_view t) { return VcsRecord::text_line(std::string(t)); };
  struct Case {
    // nullopt stands for a parser that refuses the input, which must then come back whole, down to
    // its trailing blank lines.
    std::optional<std::vector<VcsRecord>> records;
    std::string_view input;
    std::string_view expected;
  };
  // A result that is blank after trimming counts as no result: records "" and " " give back "hg
  // x\n" with its line break. Results made from records carry no trailing newline.
  const std::vector<Case> cases = {
      {std::nullopt, "hg log\nx\n\n", "hg log\nx\n\n"},                         // no document
      {std::vector{text("a"), text("b")}, "hg log\nx\n", "hg log\na\nb"},       // head in front
      {std::vector{text("hg log"), text("a")}, "\nhg log\nx\n", "hg log\na"},  // records begin with it
      // untrimmed head: not the trimmed records' beginning, so written again
      {std::vector{text("hg log")}, "  hg log\nfoo\n", "  hg log\nhg log"},
      {std::vector{text("a")}, "\n  \n", "a"},                                  // no head at all
      {std::vector{text(""), text(" ")}, "hg x\n", "hg x\n"},                   // blank result
      {std::vector{text("  a  ")}, "hg x\r\n", "hg x\na"},                      // a "\r" belongs to the break
  };
  // The input is streamed into the failure message because the cases have no names of their own.
  for (const Case& c : cases) {
    EXPECT_EQ(hg::process_parser(FixedParser(c.records), c.input), c.expected) << c.input;
  }
}

// ---------------------------------------------------------------- value shorteners and classifiers

TEST(HgFields, PathTestAndStatusRows) {
  // The rows mark the edges of the path test. A slash lets a blank through ("a b/c") while a dot
  // alone does not ("a b.c"). Bare names such as README fail, and so do version numbers, addresses
  // and text with "=", "(" or "@". The parsers further down fall back to plain text for names that
  // fail here.
  const std::vector<std::pair<std::string_view, bool>> paths = {
      {"a.txt", true},     {"src/a.c", true},     {".hgignore", true},  {"a b/c", true},    {"\"x/y\"", true},
      {"Cargo.lock", true}, {"notes.md", true},   {"...", false},       {"1.2.3", false},   {".COM", false},
      {".io", false},      {"README", false},     {"a b.c", false},     {"x@y.c", false},   {"https://h/a", false},
      {"a=b.c", false},    {"f(x).c", false},     {".hg-x", false},     {"", false},        {"\"\"", false},
  };
  for (const auto& [t, want] : paths) EXPECT_EQ(hg::looks_like_vcs_path(t), want) << t;

  using Row = std::optional<std::pair<std::string, std::string>>;
  // The code is the first character, not the first byte or word: "MM a.c" yields "M", and a
  // two-byte letter is kept whole. The rest must pass the path test, so "M README" gives nothing
  // although its code is a good one.
  const std::vector<std::pair<std::string_view, Row>> rows = {
      {"M src/a.c", Row({"M", "src/a.c"})},
      {"  ? notes.txt  ", Row({"?", "notes.txt"})},
      {"MM a.c", Row({"M", "a.c"})},
      {"R a b/c", Row({"R", "a b/c"})},
      {"\xc3\xa9 a.c", Row({"\xc3\xa9", "a.c"})},  // one character, two bytes
      {"M README", std::nullopt},
      {"M a", std::nullopt},  // shorter than four bytes once trimmed
      {"updated 3 files", std::nullopt},
  };
  for (const auto& [line, want] : rows) EXPECT_EQ(hg::parse_simple_status_path(line), want) << line;
}

TEST(HgFields, ValueShorteners) {
  // A well-formed "<name@host>" yields the part before its "@". Otherwise the bare-address rule
  // takes everything before the "@", blanks and "<" included. Text without an "@" is only trimmed,
  // as "<>" and "Build Bot" show.
  const std::vector<std::pair<std::string_view, std::string_view>> authors = {
      {"Build Bot <bot@example.org>", "@bot"},
      {"bot@example.org", "@bot"},
      {"  Build Bot  ", "Build Bot"},
      {"x > y <bot@example.org", "@x > y <bot"},  // a ">" before the "<": the bare-address rule
      {"<>", "<>"},
      {"Name <@host>", "@Name <"},  // nothing before the "@" inside: the bare-address rule
  };
  for (const auto& [in, out] : authors) EXPECT_EQ(hg::extract_hg_author(in), out) << in;

  using Opt = std::optional<std::string>;
  // The weekday may be missing, so five or six words are accepted, and the zone is dropped without
  // shifting the time. The day is read as a number and padded to two digits: "5" and "+7" become
  // "05" and "07", while "123" is wide enough already and is not range-checked. A day too large to
  // read, a lower-case month, a one-digit minute or a two-digit year refuses the whole value.
  const std::vector<std::pair<std::string_view, Opt>> dates = {
      {"Tue Mar 05 14:08:09 2024 +0000", Opt("2024-03-05 14:08:09")},
      {"Mar 5 14:08:09 2024 +0000", Opt("2024-03-05 14:08:09")},
      {"Mar 123 14:07:09 2024 +0000", Opt("2024-03-123 14:07:09")},
      {"Tue Mar +7 14:08:09 2024 +0000", Opt("2024-03-07 14:08:09")},
      {"Mar 05 14:08:09 2024", std::nullopt},  // four words
      {"Tue mar 05 14:08:09 2024 +0000", std::nullopt},
      {"Tue Mar 05 14:8:09 2024 +0000", std::nullopt},
      {"Tue Mar 05 14:08:09 24 +0000", std::nullopt},
      {"Tue Mar 99999999999 14:08:09 2024 +0000", std::nullopt},
  };
  for (const auto& [in, out] : dates) EXPECT_EQ(hg::compact_hg_date_value(in), out) << in;

  // The full stop at the end is optional, and a single part such as "+2 file merged" is enough;
  // its sign is dropped. One unknown word, here "skipped", refuses the whole line, so a count is
  // never silently lost.
  const std::vector<std::pair<std::string_view, Opt>> summaries = {
      {"1 files updated, 0 files merged, 0 files removed, 0 files unresolved.",
       Opt("1 updated, 0 merged, 0 removed, 0 unresolved")},
      {"1 files updated, 0 files merged, 0 files removed, 0 files unresolved",
       Opt("1 updated, 0 merged, 0 removed, 0 unresolved")},
      {"+2 file merged", Opt("2 merged")},
      {"1 files updated, 2 files skipped", std::nullopt},
      {"no changes", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, out] : summaries) EXPECT_EQ(hg::compact_hg_update_summary_line(in), out) << in;

  // The blank before "(inactive)" goes with the marker, while the two blanks between name and
  // revision stay. Collapsing those is a separate step, seen in the branches parser's "old
  // 2:a49c~".
  EXPECT_EQ(hg::compact_hg_branch_line("old  3:abc (inactive)"), "old  3:abc~");
  EXPECT_EQ(hg::compact_hg_branch_line(" (inactive)"), "~");
  EXPECT_EQ(hg::compact_hg_branch_line("default 3:abc"), "default 3:abc");
  // The bytes e2 80 83 are an em space, so Unicode blanks collapse too. The literal is split
  // before "c" because a hex escape takes as many hex digits as follow, and "\x83c" would be read
  // as one escape.
  EXPECT_EQ(hg::collapse_inline_whitespace("  a \t b\xe2\x80\x83" "c  "), "a b c");
  using Pair = std::optional<std::pair<std::string, std::string>>;
  // The split needs a run of at least two blanks between two parts. The next checks show that
  // leading blanks do not count as such a run and that a single blank does not split.
  EXPECT_EQ(hg::split_on_repeated_whitespace("default    5:1a2b"), Pair({"default", "5:1a2b"}));
  EXPECT_EQ(hg::split_on_repeated_whitespace("  default 5:1a2b"), std::nullopt);
  EXPECT_EQ(hg::split_on_repeated_whitespace("one two"), std::nullopt);
  // The blanks after the prefix are cut as well. The match is case-sensitive here, unlike the
  // command echoes and notices elsewhere, which match in any case.
  EXPECT_EQ(hg::strip_hg_field_prefix("user:   bot", "user:"), std::optional<std::string_view>("bot"));
  EXPECT_EQ(hg::strip_hg_field_prefix("User: bot", "user:"), std::nullopt);
}

TEST(HgFields, DiffBodyLinesAndOneLineForm) {
  // An empty expectation means that the reader leaves the line to its caller. A bare "---" names
  // no file and is left alone. A line taken as a file header loses the tab and the time stamp
  // behind the name.
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"index 1a..2b 100644", "index 1a..2b 100644"},
      {"--- a/Makefile\tTue Mar 05 14:08:09 2024 +0000", "--- a/Makefile"},
      {"+++ b/Makefile", "+++ b/Makefile"},
      {"@@ -1,3 +1,3 @@", "@@ -1,3 +1,3 @@"},
      {"   context kept", "   context kept"},  // the raw line, its leading blanks too
      {"-old", "-old"},
      {" a.c | 2 +-", " a.c | 2 +-"},  // a leading blank: a context line
      {"a.c | 2 +-", "a.c | 2 +-"},
      {"---", std::nullopt},
      {"plain words", std::nullopt},
  };
  for (const auto& [raw, want] : cases) {
    std::vector<VcsRecord> records;
    // Both forms are passed because they serve different ends: the trimmed one cannot show the
    // leading blank that makes " a.c | 2 +-" a context line, and the raw one keeps that blank in
    // the output.
    const bool took = hg::parse_generic_patch_or_stat_line(raw, plovarine::core::utils::unicode::trim(raw), records);
    EXPECT_EQ(took, want.has_value()) << raw;
    // EXPECT_EQ does not stop the test, so took is checked again here; back() on an empty vector
    // would be undefined.
    if (want && took) {
      EXPECT_EQ(records.back().render(), *want);
    }
  }
  // Blank lines are skipped, and the style option in the head is required: the same entry under a
  // plain "hg log" is refused on the next line. One line of another shape, or no entry at all,
  // also refuses the text.
  EXPECT_TRUE(hg::is_hg_log_compact_oneline("hg log --style compact\n\n1 e260d3a Fix (bot, 2024-03-05)\n"));
  EXPECT_FALSE(hg::is_hg_log_compact_oneline("hg log\n1 e260d3a Fix (bot, 2024-03-05)\n"));
  EXPECT_FALSE(hg::is_hg_log_compact_oneline("hg log --style x\n1 e260d3a Fix (bot, 2024-03-05)\n  Fix\n"));
  EXPECT_FALSE(hg::is_hg_log_compact_oneline("hg log --style x\n"));
}

// ---------------------------------------------------------------- changeset reader

TEST(HgChangesets, ReaderAndBoundaries) {
  // The second changeset shows where a record closes. Its date cannot be read and is kept as
  // "someday". The "files:" line is no field of the record, so it ends it, and the "branch:" line
  // after it stands as plain text instead of becoming part of CH:0.
  const std::string_view log =
      "hg log\n"
      "changeset:   1:e260d3a78431\ntag:         tip\nuser:        Build Bot <bot@example.org>\n"
      "date:        Tue Mar 05 14:08:09 2024 +0000\nsummary:     Return one from main\n\n"
      "changeset:   0:c0995cf6621a\nuser:        bot\ndate:        someday\nfiles:       a.c\n"
      "branch:      late\nsrc/a.c\nsrc/a.c: message\n";
  // Lines named here are dropped from the records. The second call passes an empty list, since its
  // text has no command echo.
  const std::array<std::string_view, 1> skip = {"hg log"};
  EXPECT_EQ(rendered(hg::parse_hg_changeset_like_records(log, skip)),
            (Lines{"CH:1:e260d3a78431 tag:tip OW:@bot DT:2024-03-05 14:08:09 CM:Return one from main",
                   "CH:0:c0995cf6621a OW:bot DT:someday", "files:       a.c", "branch:      late", "src/a.c",
                   "src/a.c: message"}));
  // notices neither end a changeset nor stand as lines; "diff -r" names its file
  const std::string_view incoming =
      "comparing with /srv/b\nsearching for changes\nchangeset: 2:bb\nCOMPARING WITH x\nuser: a@b\n"
      "diff -r 1a -r 2b src/a.c\n--- a/src/a.c\tTue Mar 05\n+++ b/src/a.c   stamp\ndiff -r 8c2b Makefile\n";
  // The notice in capitals sits between "changeset:" and "user:", yet both still land on one CH
  // line. Header stamps are cut at a tab or at a run of blanks. The last diff line stays as
  // printed because Makefile does not pass the path test.
  EXPECT_EQ(rendered(hg::parse_hg_changeset_like_records(incoming, {})),
            (Lines{"CH:2:bb OW:@a", "DIFF://src/a.c", "--- a/src/a.c", "+++ b/src/a.c", "diff -r 8c2b Makefile"}));
  // A break goes in front of "changeset:" where a blank, a number, a colon and hex digits follow
  // and the hash ends at a blank or at the end of the text. The comma after "2:bb" prevents it.
  // The blank before the word stays at the end of the earlier line, and a "changeset:" already at
  // a line start gets no second break.
  const std::vector<std::pair<std::string_view, std::string_view>> bounds = {
      {"x changeset: 2:bB y", "x \nchangeset: 2:bB y"},
      {"a changeset: 2:bb, b", "a changeset: 2:bb, b"},
      {"a changeset:2:zz", "a changeset:2:zz"},
      {"changeset: 1:ab\nchangeset: 2:cd", "changeset: 1:ab\nchangeset: 2:cd"},
      {"a changeset:\t7:0f", "a \nchangeset:\t7:0f"},
  };
  for (const auto& [in, out] : bounds) EXPECT_EQ(hg::enforce_hg_changeset_boundaries(in), out) << in;
  // run together on one line, then read as two changesets
  EXPECT_EQ(rendered(hg::parse_hg_changeset_like_records("changeset: 1:aa summary: x changeset: 2:bb", {})),
            (Lines{"CH:1:aa summary: x", "CH:2:bb"}));
}

TEST(HgLogParsers, OneLineForm) {
  // Both entries share author and date, so these move to one line above them and each entry keeps
  // its number, hash and message. In the second entry the last bracketed part is the author and
  // date, which leaves "(import)" in the message, and the extra ")" at the end is dropped with it.
  const std::string_view common =
      "hg log --style oneline\n1 e260d3a [tip] Return one (bot <bot@x.org>, 2024-03-05)\n"
      "0 c0995cf Initial (import) (bot <bot@x.org>, 2024-03-05))\n";
  EXPECT_EQ(hg::compact_hg_log_for_ai(common),
            "hg log --style oneline\nOW:@bot DT:2024-03-05\n1 e260d3a  tip Return one\n0 c0995cf Initial (import)");
  // any other line: not the one-line form
  EXPECT_EQ(parsed(hg::HgLogParser{}, "hg log --style x\n1 aa Fix (ann, 2024-03-05)\nnote\n"),
            (Lines{"1 aa Fix (ann, 2024-03-05)", "note"}));
  // Nothing is shared by the three entries, so each keeps its own bracketed part. The second has
  // no date and a "[" inside its tag, and the third has no message; they must come through with no
  // text lost.
  const std::string_view mixed =
      "hg log --style x\n1 aa Fix (ann, 2024-03-05)\n2 bb [a[b] Keep (bob)\n3 cc (ann, 2024-03-06)\n";
  EXPECT_EQ(parsed(hg::HgLogParser{}, mixed),
            (Lines{"1 aa Fix (ann, 2024-03-05)", "2 bb [a[b] Keep (bob)", "3 cc (ann, 2024-03-06)"}));
  // the echo is dropped only where it starts the line; indented, it is an
  // entry of its own, its whole line the revision word
  EXPECT_EQ(parsed(hg::HgLogParser{}, "hg log --style x\n  hg log -v\n1 aa X (a, b)\n2 bb Y (c, b)\n"),
            (Lines{"hg log -v ", "1 aa X (a, b)", "2 bb Y (c, b)"}));
}

// ---------------------------------------------------------------- diff and status

TEST(HgDiffStatus, Parsers) {
  // The hunk header asks for two old and two new lines. " ctx" counts for both, "-old" and "+new"
  // fill the rest, and the next "diff -r" is then read as a header again. The one for Makefile
  // yields no DIFF record, since the name fails the path test, but the "---" and "+++" lines below
  // it still name the file.
  const std::string_view diff =
      "hg diff\ndiff -r 8c2b -r 1a2b src/a.c\n--- a/src/a.c\tTue Mar 05 14:08:09 2024 +0000\n"
      "+++ b/src/a.c\tTue Mar 05 14:09:09 2024 +0000\n@@ -1,2 +1,2 @@\n ctx\n-old\n+new\n"
      "diff -r 8c2b Makefile\n--- a/Makefile\n+++ b/Makefile\ndiff -r 9f src/b.c\n"
      "diff --git a/x.c b/x.c\ndiff --git nothing here\nsrc/lone.c\nBinary files differ\nsome words\n";
  EXPECT_EQ(parsed(hg::HgDiffParser{}, diff),
            (Lines{"hg diff", "DIFF://src/a.c (8c2b 1a2b)", "--- a/src/a.c", "+++ b/src/a.c", "@@ -1,2 +1,2 @@",
                   " ctx", "-old", "+new", "--- a/Makefile", "+++ b/Makefile", "DIFF://src/b.c (9f)",
                   "DIFF://x.c", "diff --git nothing here", "src/lone.c", "Binary files differ", "some words"}));
  // With that header as the only line no record is left, and the input comes back whole. The
  // newline at the end shows it, since text built from records has none.
  EXPECT_EQ(hg::compact_hg_diff_for_ai("diff -r 8c2b -r 1a2b Makefile\n"), "diff -r 8c2b -r 1a2b Makefile\n");

  // Echoes are dropped in any case and with options, as "HG ST" and "hg status --all" show, but
  // "hg stat" is not taken for one. "C README" is no status row by the path test and survives as a
  // text line.
  const std::string_view status = "HG ST\nhg status --all\nM src/a.c\n! gone.txt\nC README\nsrc/b.c\n2 files\nhg stat\n";
  EXPECT_EQ(parsed(hg::HgStatusParser{}, status),
            (Lines{"M src/a.c", "! gone.txt", "C README", "src/b.c", "2 files", "hg stat"}));
  // An echo with nothing below it gives no records, so the text returns unchanged, newline
  // included.
  EXPECT_EQ(hg::compact_hg_status_for_ai("hg st\n"), "hg st\n");
}

// ---------------------------------------------------------------- maintenance, history and exchange

struct ParserCase {
  // Not owned. The parsers are locals of the calling test and outlive the call to expect_cases; a
  // temporary must not be used here.
  const VcsParser* parser;
  std::string_view input;
  Lines expected;
};

// Compares the records alone, without the head that process_parser would add, so a row shows
// whether the parser itself keeps or drops the echoed command.
void expect_cases(const std::vector<ParserCase>& cases) {
  for (const ParserCase& c : cases) EXPECT_EQ(parsed(*c.parser, c.input), c.expected) << c.input;
}

TEST(HgMaintenance, Parsers) {
  const hg::HgCopyParser copy;
  const hg::HgMoveParser move;
  const hg::HgPurgeParser purge;
  const hg::HgArchiveParser archive;
  const hg::HgVerifyParser verify;
  const hg::HgIdentifyParser identify;
  const hg::HgPathsParser paths;
  const hg::HgConfigParser config;
  const hg::HgSummarizeParser summarize;
  const hg::HgTransplantParser transplant;
  // Lines that do not fit a parser's form stay as text instead of being dropped: "copying x" has
  // no target, and "removed: README" fails the path test. In the first verify row the last
  // "verified" line replaces the progress lines, while without such a line they stay. Config
  // accepts an empty value ("ui.empty=") but paths does not ("empty =" stays as printed). In
  // summarize, "Branch:" becomes a branch record, and lower-case "branch:" is an ordinary key.
  expect_cases({
      {&copy, "HG COPY\nhg copy a b\ncopying  a.c  to  b.c \ncopying x\n", {"hg copy a b", "copy a.c -> b.c", "copying x"}},
      {&move, "hg move\nmoving a.c to d/a.c\n", {"move a.c -> d/a.c"}},
      {&purge, "hg purge\nremoved: build/o.o\nremoved:\nremoved: README\n", {"D build/o.o", "removed:", "removed: README"}},
      {&archive, "hg archive\narchive created: /tmp/a.tgz\nfiles: 3 \nsize:  12   KB\n",
       {"archive:/tmp/a.tgz", "files:3", "size:12 KB"}},
      {&verify, "hg verify\nchecking changesets\nverified 1 revisions\nchecked 2 changesets\nverified 3 revisions\n",
       {"verified 3 revisions"}},
      {&verify, "hg verify\nchecking changesets\nchecked 2 changesets\n", {"checking changesets", "checked 2 changesets"}},
      {&identify, "hg identify\n6dd7e9f5bc10 tip\n", {"6dd7e9f5bc10 tip"}},
      {&paths, "hg paths\ndefault = /srv/hg/x\nempty =\nweird   line\n", {"default=/srv/hg/x", "empty =", "weird line"}},
      {&config, "hg config\n[ui]\nui.a = b\nui.empty =\n[x=y]\nno  pair\n", {"[ui]", "ui.a=b", "ui.empty=", "[x=y]", "no pair"}},
      {&summarize, "hg summarize\nBranch: default\nParent:  1:6dd   tip\nbranch: x\ncommit:   (clean)\n: odd   one\nplain  words\n",
       {"BR:default", "parent:1:6dd tip", "branch=x", "commit=(clean)", ": odd one", "plain words"}},
      {&transplant, "hg transplant\ntransplanting 3:abc: message\ntransplanting x\ntransplanted   to  5:def\n",
       {"transplant 3", "transplanting x", "transplanted to 5:def"}},
  });
  // The echo alone holds no identity to report, so the text comes back with its blank lines in
  // place.
  EXPECT_EQ(hg::process_parser(identify, "\nhg identify\n\n"), "\nhg identify\n\n");
}

TEST(HgHistory, Parsers) {
  const hg::HgBackoutParser backout;
  const hg::HgBookmarksParser bookmarks;
  const hg::HgBranchesParser branches;
  const hg::HgCloneParser clone;
  const hg::HgCommitParser commit;
  const hg::HgMergeParser merge;
  const hg::HgPhaseParser phase;
  const hg::HgPullParser pull;
  const hg::HgPushParser push;
  const hg::HgRollbackParser rollback;
  const hg::HgShelveParser shelve;
  const hg::HgTagParser tag;
  const hg::HgUpdateParser update;
  // Several rows depend on what came before. In backout the first "summary:" after a changeset
  // becomes its message; an earlier or second one stays as text. Push moves its first target to
  // the front and drops the second. Pull drops "no changes found" when an "ADDED" line follows,
  // and rollback drops its completion line once a revision is named. Tag needs a closed quote
  // around a name that is not blank, so "tag 'open" stays as printed.
  expect_cases({
      {&backout, "hg backout\nsummary: early\nchangeset: 3:abc\nsummary: undo\nsummary: again\nbacking out changeset 2:def\n"
                 "changeset backed out\nchangeset:\n",
       {"summary: early", "CH:3:abc", "CM:undo", "summary: again", "backout target: 2:def", "backed out"}},
      {&bookmarks, "hg bookmarks\n * main                2:6dd\n   feature   1:c09\nlone\nno bookmarks set\n",
       {"*main 2:6dd", "feature 1:c09", "lone", "no bookmarks"}},
      {&branches, "hg branches\ndefault        4:30249ea1d28f\nold            2:a49c (inactive)\nsolo\n",
       {"default 4:30249ea1d28f", "old 2:a49c~", "solo"}},
      {&clone, "hg clone /srv/a b\nHG CLONE\ndestination directory: b\nRequesting All Changes\nadding changesets\n"
               "cloning from /srv/a\nupdating to branch default\ndestination directory: b\n"
               "3 files updated, 0 files merged, 0 files removed, 0 files unresolved\ntransferred 1 KB\n",
       {"dest: b", "branch: default", "dest: b", "3 updated, 0 merged, 0 removed, 0 unresolved", "transferred 1 KB"}},
      {&commit, "hg commit\nsrc/a.c\nsrc/b.c: oops\ncommitting files:\nsrc/c.c\nnot a path\ncommitted changeset 2:abc\n",
       {"src/a.c", "src/b.c: oops", "src/c.c", "not a path", "CH:2:abc"}},
      {&merge, "hg merge\nmerging with 5:abc...\nmerging with ...\nAuto-merging x.c\nmerge completed\n"
               "0 files updated, 1 files merged, 0 files removed, 1 files unresolved\nsrc/a.c\nabort: x\n",
       {"merge 5:abc", "merging with ...", "Auto-merging x.c", "0 updated, 1 merged, 0 removed, 1 unresolved",
        "src/a.c", "abort: x"}},
      {&phase, "hg phase\n1: draft (x)\n2:  public\n( )\n", {"1: draft x", "2: public", "( )"}},
      {&pull, "hg pull /srv/b\npulling from /srv/b\nsearching for changes\nno changes found\n", {"pull: /srv/b", "no changes"}},
      {&pull, "hg pull\nno changes found\nADDED 1 Changesets\nupdated to 2:abc\n",
       {"ADDED 1 Changesets", "updated: 2:abc"}},
      {&push, "hg push\nsearching for changes\npushing to /srv/b\npushing to /srv/c\nabort: push creates new remote head\n",
       {"push: /srv/b", "searching for changes", "abort: push creates new remote head"}},
      {&rollback, "hg rollback\nrolling back to revision 3 (undo commit).\nrollback completed\n",
       {"rollback revision 3 (undo commit)"}},
      {&rollback, "hg rollback\nrollback completed\n", {"rollback"}},
      {&shelve, "hg shelve\nshelved as default\nsrc/a.c\n1 files updated\n", {"shelved: default", "src/a.c", "1 files updated"}},
      {&tag, "HG TAG\nhg tag v1\ntag 'v1.0' created at 3:abc\ntag 'v2'\ntag '  ' x\ntag 'open\n",
       {"hg tag v1", "tag: v1.0 created at 3:abc", "tag: v2", "tag '  ' x", "tag 'open"}},
      {&update, "hg update\nupdating to changeset 3:abc.\n1 files updated, 0 files merged, 0 files removed, 0 files unresolved\n"
                "working directory now at 3:abc\n",
       {"update 3:abc", "1 updated, 0 merged, 0 removed, 0 unresolved", "wd 3:abc"}},
  });
  // The arrow needs a document to be there, so the input holds one line besides the echo; a lone
  // echo could give none.
  EXPECT_EQ(update.parse("hg update\nx\n")->kind, 0);
  EXPECT_EQ(push.parse("hg push\nx\n")->kind, 1);
  EXPECT_EQ(hg::process_parser(push, "hg push\npushing to /srv/b\n"), "hg push\npush: /srv/b");
}

// ---------------------------------------------------------------- predicates and routes

TEST(HgRoutes, PredicatesAndLogFamilyOrder) {
  using Pred = bool (*)(std::string_view);
  // The markers are matched in any case and some may stand on a later line, as "x\nauto-merging
  // a.c" shows. The near misses matter as much: "merging a.c" names a file and not a merge target,
  // and "1: draft" lacks the brackets that "1: x (Draft)" has.
  const std::vector<std::tuple<Pred, std::string_view, bool>> preds = {
      {hg::is_hg_tag_like_block, "Added TAG 'v1' for changeset", true},
      {hg::is_hg_tag_like_block, "tag v1", false},
      {hg::is_hg_merge_like_block, "MERGING WITH 5:abc", true},
      {hg::is_hg_merge_like_block, "x\nauto-merging a.c", true},
      {hg::is_hg_merge_like_block, "merge completed", true},
      {hg::is_hg_merge_like_block, "merging a.c", false},
      {hg::is_hg_phase_like_block, "1: x (Draft)", true},
      {hg::is_hg_phase_like_block, "1: draft", false},
      {hg::is_hg_shelve_like_block, "shelved as wip", true},
      {hg::is_hg_backout_like_block, "Backed out changeset 2", true},
      {hg::is_hg_rollback_like_block, "repository tip rolled back; rolling back to revision 2", true},
      {hg::is_hg_bookmarks_like_block, "hg bookmarks\n   * main  2:abc\n", true},
      {hg::is_hg_bookmarks_like_block, "| @  changeset: 4:abc", true},
      {hg::is_hg_bookmarks_like_block, " @ \n", false},  // trimmed, the blanks are gone
      {hg::is_hg_bookmarks_like_block, "hg bookmarks\n", false},
      {hg::is_hg_other_like_block, "hg verify\nchecking\n", false},  // no run-route files: no subcommand
      {hg::is_hg_other_like_block, "", false},
  };
  for (const auto& [pred, text, want] : preds) EXPECT_EQ(pred(text), want) << text;

  // The first test that matches decides, so their order is part of the behaviour. The pull row,
  // for example, holds both a merge and a rollback marker: the merge reader wins, and "rollback
  // completed" passes through as plain text. The last row matches nothing and loses just its final
  // newline.
  const std::vector<std::pair<std::string_view, std::string_view>> routes = {
      // begins with "changeset:": heads, though it is a log listing
      {"changeset: 1:aa\nuser: bot\n", "changeset: 1:aa\nCH:1:aa OW:bot"},
      // real incoming output holds both notices: outgoing comes first
      {"hg incoming\ncomparing with /srv/b\nsearching for changes\nchangeset: 2:bb\n", "hg incoming\nCH:2:bb"},
      {"hg pull\nmerging with 2:bb\nrollback completed\n", "hg pull\nmerge 2:bb\nrollback completed"},
      {"hg x\n| @  changeset:   4:30249ea1d28f\n| |  user:  bot\n",
       "hg x\n| @ changeset:   4:30249ea1d28f\n| | user:  bot"},
      {"hg x\nrandom words\n", "hg x\nrandom words"},
  };
  for (const auto& [in, out] : routes) EXPECT_EQ(hg::compact_hg_log_family_for_ai(in), out) << in;
  // Without a capability no subcommand is found, so even output that the verify parser could
  // shorten is returned as it was. The same text is shortened in the next test, where a capability
  // is given.
  EXPECT_EQ(hg::compact_hg_other_for_ai("hg verify\nchecking changesets\nverified 2 revisions\n"),
            "hg verify\nchecking changesets\nverified 2 revisions\n");
}

// A capability built by hand, so that the tests using it do not depend on run-route files being
// present. Its single keyword is "hg", which is why "mercurial verify" names no subcommand below.
RunRouteCapability hg_capability() {
  RunRouteCapability cap;
  cap.name = "vcs";
  cap.route.command_keywords = {"hg"};
  cap.route.route_group = "vcs";
  return cap;
}

TEST(HgRoutes, SubcommandsThroughAGivenCapability) {
  const std::vector<RunRouteCapability> caps = {hg_capability()};
  // Blank lines, indentation and options in front of the subcommand are skipped: from "hg
  // --verbose verify --large" the first word that is no option is "verify".
  EXPECT_EQ(hg::hg_subcommand_from_raw_with("\n  hg --verbose verify --large \n", caps), "verify");
  EXPECT_EQ(hg::hg_subcommand_from_raw_with("mercurial verify\n", caps), std::nullopt);
  EXPECT_EQ(hg::compact_hg_other_for_ai_with("hg verify\nchecking changesets\nverified 2 revisions\n", caps),
            "hg verify\nverified 2 revisions");
  // A subcommand with no compactor leaves the text unchanged, newline included.
  EXPECT_EQ(hg::compact_hg_other_for_ai_with("hg frob\nx\n", caps), "hg frob\nx\n");
  EXPECT_EQ(hg::compact_hg_log_family_for_ai_with("hg copy a.c b.c\ncopying a.c to b.c\n", caps),
            "hg copy a.c b.c\ncopy a.c -> b.c");
  // the heads subcommand wins over every marker
  EXPECT_EQ(hg::compact_hg_log_family_for_ai_with("hg heads\nchangeset: 2:bb\ntag 'x'\n", caps),
            "hg heads\nCH:2:bb\ntag 'x'");
}

TEST(HgRoutes, GraftHisteditShelveSummaries) {
  // The count comes from the "grafting" lines, whether indented or not. Each loses that word and
  // keeps its revision and title, and the "merging" progress line is dropped.
  EXPECT_EQ(hg::compress_graft("hg graft -r 1 -r 2\ngrafting 1:aa \"One\"\nmerging a.c\n  grafting 2:bb \"Two\" (tip)\n"),
            "hg graft -r 1 -r 2\n[GRAFT] 2 changesets grafted\n1:aa \"One\"\n2:bb \"Two\" (tip)");
  EXPECT_EQ(hg::compress_graft("hg graft\nnothing\n"), "hg graft\nnothing\n");
  // a changeset already in place is named, but not counted; notes and
  // warnings stay where they stood
  EXPECT_EQ(hg::compress_graft("hg graft -r 3 -r 4\ngrafting 3:77c3aa \"Same\"\n"
                               "note: graft of 3:77c3aa created no changes to commit\n"
                               "grafting 4:88d4bb \"Two\"\nmerging a.c\nwarning: can't find ancestor for 'b.c'\n"
                               "grafting 5:99e5cc \"Three\"\n"),
            "hg graft -r 3 -r 4\n[GRAFT] 2 changesets grafted\n3:77c3aa \"Same\"\n"
            "note: graft of 3:77c3aa created no changes to commit\n4:88d4bb \"Two\"\n"
            "warning: can't find ancestor for 'b.c'\n5:99e5cc \"Three\"");
  // the head is line 0, even blank
  EXPECT_EQ(hg::compress_graft("\ngrafting 1:aa\n"), "[GRAFT] 1 changesets grafted\n1:aa");
  // The abort line is indented and in capitals, and must still be recognised. An aborted graft is
  // returned byte for byte, since a "changesets grafted" summary would report a success that did
  // not happen.
  const std::string aborted =
      "hg graft -r 1\ngrafting 1:4ba67ebf9c0d \"Bump version on topic\"\nmerging version.txt\n"
      "warning: conflicts while merging version.txt! (edit, then use 'hg resolve --mark')\n"
      "  ABORT: unresolved conflicts, can't continue\n";
  EXPECT_EQ(hg::compress_graft(aborted), aborted);

  // Three actions are counted, with the short form "e" among them. Comment and blank lines go, and
  // the indentation of the third action stays.
  const std::string plan = "hg histedit\npick 1a 1 One\n\n# Edit history between 1a and 3c\n#\n# p, pick = use commit\n"
                           "pick 2b 2 Two\n  e 3c 3 Three\n";
  EXPECT_EQ(hg::compress_histedit(plan),
            "hg histedit\n[HISTEDIT] 3 changesets (interactive mode, help suppressed)\npick 1a 1 One\npick 2b 2 Two\n"
            "  e 3c 3 Three");
  // With one action there is no summary line, but the help text is still removed.
  EXPECT_EQ(hg::compress_histedit("hg histedit\npick 1a 1 One\n# help\n"), "hg histedit\npick 1a 1 One");

  // Five entries are the most that are shown, so a list of exactly five must come back untouched,
  // without a summary line.
  std::string listing = "hg shelve --list\n";
  for (int i = 1; i <= 5; ++i) listing += "wip" + std::to_string(i) + " (1m ago) 2 files, 3 insertions\n";
  EXPECT_EQ(hg::compress_shelve_list(listing), listing);
  // Two more entries pass the limit: 7 in all, 5 shown, 2 omitted. The trailing "note" line
  // belongs to no entry and is dropped.
  listing += "wip6 (1m ago) 1 file, 1 insertion\nwip7 (1m ago) 1 file, 1 insertion\nnote\n";
  EXPECT_EQ(hg::compress_shelve_list(listing),
            "hg shelve --list\n[SHELVE] 7 shelves (first 5 shown, 2 omitted)\nwip1 (1m ago) 2 files, 3 insertions\n"
            "wip2 (1m ago) 2 files, 3 insertions\nwip3 (1m ago) 2 files, 3 insertions\n"
            "wip4 (1m ago) 2 files, 3 insertions\nwip5 (1m ago) 2 files, 3 insertions");
  // rfind with start 0 can match at the beginning alone, so this is a prefix test.
  EXPECT_EQ(hg::compact_hg_shelve_enhanced(listing).rfind("hg shelve --list\n[SHELVE] 7", 0), 0u);
  // a failure the summary does not count stays
  EXPECT_TRUE(hg::compress_shelve_list(listing + "abort: shelved change is corrupt\n")
                  .ends_with("wip5 (1m ago) 2 files, 3 insertions\nabort: shelved change is corrupt"));
  // a blank first line: the shelve parser, not the listing summary
  EXPECT_EQ(hg::compact_hg_shelve_enhanced("\n" + listing).find("[SHELVE]"), std::string::npos);
  EXPECT_EQ(hg::compact_hg_shelve_enhanced("hg shelve\nshelved as default\n"), "hg shelve\nshelved: default");
  // a summary longer than its input gives way to the input
  const std::string long_head = "hg graft " + std::string(40, 'x') + "\ngrafting 1:a\n";
  // In numbers: the head takes 49 characters, so the input has 63 with its newlines. The summary
  // would need 82, because its extra line costs more than the dropped "grafting " saves. The
  // length check belongs to this function: compress_graft alone returned a longer text for the
  // blank head above.
  EXPECT_EQ(hg::compact_hg_graft_enhanced(long_head), long_head);
}

// ---------------------------------------------------------------- real output

namespace vcs = plovarine::plugins::vcs_plugin;

// Binary mode keeps line endings as stored, since the results are compared byte for byte. A file
// that cannot be opened reads as an empty string, so callers check for content before they rely on
// it.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The compact text of `input` through the hg row the routing table gives
// for the outcome and the echoed command's subcommand and first argument.
std::string through_row(vcs::VcsOutcome outcome, const std::string& input) {
  const std::vector<RunRouteCapability> caps = {hg_capability()};
  const auto cmd = vcs::parse_command_from_raw_with(input, caps);
  const std::string sub = cmd ? cmd->subcommand : "";
  // The test for an empty list must come before front(), which is undefined on one. A command
  // without arguments looks up its row with an empty argument.
  const std::string arg = cmd && !cmd->args.empty() ? cmd->args.front() : "";
  const vcs::AiRouteRow* row = vcs::find_ai_route(vcs::ai_route_rows(vcs::VcsTool::Hg), outcome, sub, arg);
  // A missing row is reported as text, so the comparison with the expected file fails and names
  // the subcommand instead of crashing on a null pointer.
  if (row == nullptr || row->compactor == nullptr) return "no row for " + sub;
  return row->compactor(input);
}

bool holds(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// What a reader must still find: every "rev:hash", every path and every
// line that tells of an abort, a conflict, an unresolved or missing file.
void expect_signals_kept(const std::string& name, std::string_view input, std::string_view out) {
  plovarine::core::utils::text::for_each_line(input, [&](std::string_view line) {
    const std::string_view t = plovarine::core::utils::unicode::trim(line);
    for (const std::string_view word : plovarine::core::utils::text::split_words(t)) {
      // A copy, because quotes and punctuation are cut from both ends before the word is looked
      // up. In "(see a/b.c)," the word looked for is "a/b.c".
      std::string_view w = word;
      while (!w.empty() && std::string_view("\"'!,:()").find(w.back()) != std::string_view::npos) w.remove_suffix(1);
      while (!w.empty() && std::string_view("\"'(").find(w.front()) != std::string_view::npos) w.remove_prefix(1);
      const std::size_t colon = w.find(':');
      // The colon and twelve characters behind it make 13. For "4:30249ea1d28f" the size is 14 and
      // the colon stands at 1, so the difference fits. What stands before the colon must be
      // digits, which leaves times and field names out.
      const bool rev_hash = colon != std::string_view::npos && colon > 0 && w.size() - colon == 13 &&
                            std::all_of(w.begin(), w.begin() + colon, [](char c) { return c >= '0' && c <= '9'; });
      // The length test keeps a lone "/" or a two-character word from counting as a path.
      const bool path = w.size() > 2 && (holds(w, "/") || w.ends_with(".c") || w.ends_with(".txt") || w.ends_with(".bin"));
      // "diff --git a/x b/x" names its file without the side prefix
      const bool kept = holds(out, w) || ((w.starts_with("a/") || w.starts_with("b/")) && holds(out, w.substr(2)));
      if (rev_hash || path) {
        EXPECT_TRUE(kept) << name << ": " << w << " lost from\n" << out;
      }
    }
    // Lower case serves the search for the marker words alone. The line looked for in the output
    // keeps its original spelling.
    const std::string lower = plovarine::core::utils::text::to_ascii_lower(t);
    if (holds(lower, "abort:") || holds(lower, "conflict") || holds(lower, "unresolved") || holds(lower, "missing")) {
      // An update summary contains "unresolved" and would be held to its full wording, although
      // the parsers shorten it. Its compact form is therefore accepted in its place.
      const auto compact = hg::compact_hg_update_summary_line(t);
      EXPECT_TRUE(holds(out, t) || (compact && holds(out, *compact))) << name << ": " << t << " lost from\n" << out;
    }
  });
}

// Outputs of scratch repositories (tests/fixtures/hg/make_fixtures.sh), each
// through the row the routing table gives it, against the expected compact
// text beside it. PLOVARINE_WRITE_HG_EXPECTED=1 rewrites those.
TEST(HgFixtures, RoutesOnRecordedOutput) {
  using O = vcs::VcsOutcome;
  // The outcome is set by hand because it is part of the lookup: log_p goes in as Diff, while
  // log_p_dashes goes in as Log.
  const std::vector<std::pair<std::string, O>> cases = {
      {"log_v", O::Log},           {"log_p", O::Diff},         {"log_graph", O::Log},
      {"log_style", O::Log},       {"diff_plain", O::Diff},    {"diff_git", O::Diff},
      {"status", O::Status},       {"merge_conflict", O::Log}, {"graft_conflict", O::Log},
      {"graft_ok", O::Log},        {"push_new_head", O::Log},  {"verify_large_missing", O::Other},
      {"shelve_list", O::Log},     {"histedit_plan", O::Log},  {"purge", O::Other},
      {"config", O::Other},        {"log_paragraphs", O::Log}, {"log_p_dashes", O::Log},
      {"graft_noop", O::Log},
  };
  const std::filesystem::path dir = std::filesystem::path(PLOVARINE_FIXTURES_DIR) / "hg";
  // Being set is what counts, not the value: "0" or an empty value turns rewriting on as well.
  const bool write = std::getenv("PLOVARINE_WRITE_HG_EXPECTED") != nullptr;
  for (const auto& [name, outcome] : cases) {
    const std::string input = read_file(dir / (name + ".txt"));
    // An assertion and not an expectation, so a missing fixture stops the test before an empty
    // expected file can be written for it.
    ASSERT_FALSE(input.empty()) << name;
    const std::string got = through_row(outcome, input);
    if (write) {
      // The stream is a temporary that closes at the end of this statement, so the file is
      // complete before the next case.
      std::ofstream(dir / (name + ".expected"), std::ios::binary) << got;
      // Skips both the comparison and the signal check. After rewriting, the test has to run once
      // more without the variable to prove anything.
      continue;
    }
    EXPECT_EQ(got, read_file(dir / (name + ".expected"))) << name;
    expect_signals_kept(name, input, got);
  }
}

// The VCS plugin with its AI-compact switch on, on recorded log output: every
// message line keeps its words and indentation, whatever it begins with, and
// every hunk line stands byte for byte (a removed "-- old" reads "--- old").
TEST(HgFixtures, MessagesAndHunksThroughThePlugin) {
  const std::filesystem::path dir = std::filesystem::path(PLOVARINE_FIXTURES_DIR) / "hg";
  struct Case {
    std::string name;
    std::uint8_t profile;
    // Most of these strings begin and end with a newline, so that they match a whole line and not
    // a part of a longer one. "\n \n" is an unchanged blank line inside a hunk, which must keep
    // its single blank.
    std::vector<std::string_view> kept;
  };
  // log_p_dashes runs under two profiles with the same expectations, so what is kept there must
  // not depend on the profile.
  const std::vector<Case> cases = {
      {"log_paragraphs", 2, {"\nRework schema\n", "\nhg log shows this paragraph\n", "\n   indented detail"}},
      {"log_p_dashes", 2, {"\n--- old\n", "\n+--- drop the old table first\n", "\n \n", "\n   indented\n", "\n+new"}},
      {"log_p_dashes", 3, {"\n--- old\n", "\n+--- drop the old table first\n", "\n \n", "\n   indented\n", "\n+new"}},
  };
  const vcs::VcsPlugin plugin(vcs::VcsPlugin::DefaultsOnly{});
  for (const Case& c : cases) {
    const std::string input = read_file(dir / (c.name + ".txt"));
    // Declared before the call and alive to the end of the iteration, so compression and restoring
    // both run under this profile. Each case gets its own.
    vcs::ScopedVcsAiCompact ai(true, c.profile);
    // Shared with the engine, because the restoring step below reads what compression has put into
    // this same dictionary.
    auto manager = std::make_shared<plovarine::core::dictionary_manager::DictionaryManager>();
    const auto engine = plovarine::core::dictionary_engine::DictionaryEngine::with_manager(manager);
    plovarine::core::dedup_engine::DedupEngine dedup(plovarine::core::dedup_engine::DedupConfig{});
    // Declared ahead of the result, so it is destroyed after it; locals go in reverse order, and
    // the tokens are read through views.
    plovarine::core::utils::arena::Arena arena;
    plovarine::core::timestamp_converter::TimestampConverter ts;
    const auto r = plugin.compress_with_tables(
        {plovarine::testing::PluginHarness::slice_of(input), engine, dedup, arena, ts}, vcs::AiRouteTables{});
    std::string text;
    for (const auto& tok : r->tokens) text += tok.value.view();
    // Proves that the compact route was really taken. Text passed through unchanged would hold the
    // expected lines as well, and the checks below would then show nothing.
    EXPECT_TRUE(r->metadata->at("mode").starts_with("ai-compact")) << c.name;
    // Undoes compression in two steps: the plugin expands its own forms first, then the dictionary
    // references are resolved. The snapshots are taken after compression, so they include the
    // entries it added.
    const std::string restored = manager->snapshot().resolve_recursive(plugin.decompressed(text, manager->snapshot()));
    for (const std::string_view k : c.kept) EXPECT_TRUE(holds(restored, k)) << c.name << ": " << k << "\n" << restored;
  }
  // A hunk's lines are its counts' worth, whatever they look like; the
  // file header after it is read as a header again.
  EXPECT_EQ(hg::process_parser(hg::HgDiffParser{},
                               "hg diff\ndiff -r 1a2b a.sql\n--- a/a.sql\tx\n+++ b/a.sql\ty\n@@ -1,2 +1,1 @@\n--- old\n \n"
                               "\\ No newline at end of file\n--- a/b.sql\tx\n"),
            "hg diff\nDIFF://a.sql (1a2b)\n--- a/a.sql\n+++ b/a.sql\n@@ -1,2 +1,1 @@\n--- old\n \n"
            "\\ No newline at end of file\n--- a/b.sql");
  // The graft that found a changeset in place counts only the other one.
  EXPECT_EQ(hg::compress_graft(read_file(dir / "graft_noop.txt")),
            "hg graft -r 2 -r 3\n[GRAFT] 1 changesets grafted\n2:6a706618b1de \"Same schema on side\"\n"
            "note: graft of 2:6a706618b1de created no changes to commit\n3:ab1a158dc895 \"Add extra\" (tip)");
}

TEST(HgFixtures, AbortedGraftAndFailedVerifyStayAsPrinted) {
  const std::filesystem::path dir = std::filesystem::path(PLOVARINE_FIXTURES_DIR) / "hg";
  const std::string graft = read_file(dir / "graft_conflict.txt");
  // Makes sure that the fixture really holds an aborted run. Without that, finding the text
  // unchanged would not show why it was left alone.
  ASSERT_TRUE(holds(graft, "abort: unresolved conflicts")) << graft;
  EXPECT_EQ(hg::compact_hg_graft_enhanced(graft), graft);
  // a graft that went through still reads as a summary
  EXPECT_EQ(hg::compress_graft(read_file(dir / "graft_ok.txt")),
            "hg graft -r 4\n[GRAFT] 1 changesets grafted\n4:30249ea1d28f \"Add extra on main\" (tip)");

  const std::string verify = read_file(dir / "verify_large_missing.txt");
  // The "verified" line must not hide the damage here: unlike in a clean run, the lines about
  // missing references have to stay beside it.
  const std::string out = hg::process_parser(hg::HgVerifyParser{}, verify);
  EXPECT_TRUE(holds(out, "references missing")) << out;
  EXPECT_TRUE(holds(out, "verified existence of 1 revisions of 1 largefiles")) << out;
  // the same run without the damaged revision: one line
  std::string clean = verify;
  // Cuts from the damaged revision's report up to the closing line. The fixture must hold both
  // markers in this order, because erase throws when its start was not found. Both searches finish
  // before the text changes.
  clean.erase(clean.find("changeset 0:"), clean.find("verified existence") - clean.find("changeset 0:"));
  EXPECT_EQ(hg::process_parser(hg::HgVerifyParser{}, clean),
            "hg verify --large\nverified existence of 1 revisions of 1 largefiles");
}

// Runs the script with a cleared environment, so the user's hg settings, language and time zone
// cannot alter the output. PATH is the exception, filled in by the outer shell. The script is
// placed between single quotes and must hold none itself, which is why callers use double quotes.
// Error output is merged in, as warnings are part of what is tested.
std::string sh(const std::filesystem::path& dir, const std::string& script) {
  const std::string cmd = "cd '" + dir.string() + "' && env -i PATH=\"$PATH\" HOME='" + dir.string() +
                          "' HGPLAIN=1 HGRCPATH= LC_ALL=C TZ=UTC HGUSER='Build Bot <bot@example.org>' sh -c '" +
                          script + "' 2>&1";
  return plovarine::test_support::command_output(cmd);
}

// Judges by the exit status, with all output discarded. A shell that cannot find hg returns a
// non-zero status, so this reads as false.
bool have_hg() { return std::system("hg --version >/dev/null 2>&1") == 0; }

// Made at test time where hg is installed: a conflicting merge keeps every
// line that says so; a log reads one line per changeset.
TEST(HgRealOutput, MergeConflictAndLog) {
  if (!have_hg()) GTEST_SKIP() << "hg not on PATH";
  plovarine::test_support::TempDir dir("hg_real");
  // The two branches change the same one-line file from the same base, which forces a conflict.
  // Each commit has a fixed time in seconds and zone offset, so 60 and 120 show up as 00:01:00 and
  // 00:02:00 in the log. The "cd r" ends with this shell, so the later calls name the folder
  // themselves.
  sh(dir.path(),
     "hg init r && cd r && echo base > v.txt && hg add -q v.txt && hg commit -q -d \"0 0\" -m base && "
     "hg branch -q topic && echo theirs > v.txt && hg commit -q -d \"60 0\" -m theirs && "
     "hg update -q default && echo ours > v.txt && hg commit -q -d \"120 0\" -m ours");
  // The command line is put in front by hand because hg does not print it, while the parsers
  // expect it as the head.
  const std::string merge = "hg merge topic\n" + sh(dir.path() / "r", "hg merge topic");
  const std::string merged = hg::process_parser(hg::HgMergeParser{}, merge);
  EXPECT_TRUE(holds(merged, "warning: conflicts while merging v.txt!")) << merged;
  EXPECT_TRUE(holds(merged, "0 updated, 0 merged, 0 removed, 1 unresolved")) << merged;
  const std::string log = "hg log\n" + sh(dir.path() / "r", "hg log");
  // Reads the hashes from the log itself instead of writing them down here. The label with its
  // three blanks is 13 characters long, and "2:" plus a 12-digit hash makes 14, so the result has
  // the form "2:" followed by the hash. An absent revision gives an empty string, which makes the
  // comparison below fail.
  const auto id = [&](std::string_view rev) {
    const std::string mark = "changeset:   " + std::string(rev);
    const std::size_t at = log.find(mark);
    return at == std::string::npos ? std::string() : log.substr(at + 13, rev.size() + 12);
  };
  // Revision 2 names a parent because it was committed on top of 0 and not of 1; hg prints that
  // field when the parent is not the revision just before. BR appears for topic alone, as the
  // default branch is not printed.
  EXPECT_EQ(hg::compact_hg_log_family_for_ai(log),
            "hg log\nCH:" + id("2:") + " tag:tip parent:" + id("0:") + " OW:@bot DT:1970-01-01 00:02:00 CM:ours\n" +
                "CH:" + id("1:") + " BR:topic OW:@bot DT:1970-01-01 00:01:00 CM:theirs\n" + "CH:" + id("0:") +
                " OW:@bot DT:1970-01-01 00:00:00 CM:base")
      << log;
}

}  // namespace
