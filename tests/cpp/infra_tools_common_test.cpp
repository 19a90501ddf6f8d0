/*
 * Checks the shared text helpers in infra_tools_common by calling them directly on small inputs
 * and comparing exact results. The helpers split text into lines, pick an anchor line, tell error
 * and failure lines apart from ordinary ones, squeeze spaces, carry an error line into a summary,
 * and expand dictionary identifiers. No plugin or dispatcher is involved and no state passes
 * between tests; the one Dictionary used is filled by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/infra_tools_common/methods.hpp"

namespace {

namespace itc = plovarine::plugins::infra_tools_common;
using plovarine::core::dictionary_engine::Dictionary;

TEST(InfraToolsCommonLines, SplitsOnTheSharedLineRule) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A newline ends a line rather than opening another, so "\n" is one empty line and "" is none.
  // The "\r" goes only as part of "\r\n"; a lone one stays in the text, even at the very end.
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"a\r\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\rb\r", {"a\rb\r"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // The callback receives views, so each line is copied into an owned string before comparing.
    itc::for_each_line(c.text, [&](std::string_view l) { got.emplace_back(l); });
    EXPECT_EQ(got, c.lines) << c.text;
  }
}

TEST(InfraToolsCommonAnchor, FirstNonBlankLineTrimmed) {
  itc::SummaryLines lines;
  // Both leading lines are blank, the second by its spaces and tab, so the anchor comes from the
  // third, without its indentation or its trailing spaces and "\r".
  itc::push_anchor(lines, "\n   \t\n    $ terraform plan  \r\nnext\n");
  EXPECT_EQ(lines, (itc::SummaryLines{"$ terraform plan"}));

  // Input with nothing but blanks must add no entry at all, not an empty one: the list stays at
  // its one element.
  for (const char* blank : {"", "\n \n\t\r\n", "   "}) {
    itc::SummaryLines kept{"x"};
    itc::push_anchor(kept, blank);
    EXPECT_EQ(kept.size(), 1u) << '"' << blank << '"';
  }
}

TEST(InfraToolsCommonErrorLine, WordsInAnyCaseAndInsideWords) {
  // Matching is by substring, so "unfailedness" counts through "failed" while "3 failures" does
  // not contain that word and is no error line.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ROLLBACK_COMPLETE", true},     {"task unfailedness", true}, {"Error: x", true},
      {"fatal: [web1]", true},         {"goroutine PANIC", true},   {"", false},
      {"3 failures, 0 passed", false}, {"all ok", false},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(itc::is_error_line(line), want) << line;
}

TEST(InfraToolsCommonFailureReport, ReportsNotWordsInsideIdentifiers) {
  // This test is stricter than is_error_line: a word inside an identifier, a mount option, a tally
  // of results or a quoted raise statement is not a report, though each holds "error" or "failed".
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ERROR: database connection refused", true},
      {"Fatal Python error: Segmentation fault", true},
      {"Segmentation fault (core dumped)", true},
      {"panic: runtime error: index out of range", true},
      {"thread 'main' panicked at src/main.rs:3:5", true},
      {"Traceback (most recent call last):", true},
      {"ImportError while importing test module 'x'.", true},
      {"  java.lang.IllegalStateException: boom", true},
      {"!!!! Interrupted: 2 errors during collection !!!!", true},
      {"tests/a.py::test_two FAILED", true},
      {"Killed", true},
      {"request timed out after 30s", true},
      {"def test_error_path():", false},
      {"Opts: errors=remount-ro", false},
      {"==== 1 failed, 2 passed in 0.1s ====", false},
      {"    raise ValueError(\"bad\")", false},
      {"", false},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(itc::is_failure_report(line), want) << line;
}

TEST(InfraToolsCommonEchoedCommand, FirstLineNamesTheTool) {
  // Blank lines before the command and the "$ " prompt are both optional. The name must end where
  // the word ends, so "helmfile" does not pass for "helm", and a command below another non-blank
  // line is not looked at.
  EXPECT_TRUE(itc::echoes_command("\n  $ helm upgrade web ./chart\nx\n", "helm"));
  EXPECT_TRUE(itc::echoes_command("terraform", "terraform"));
  EXPECT_TRUE(itc::echoes_command("$ aws cloudformation deploy\n", "aws cloudformation"));
  EXPECT_FALSE(itc::echoes_command("$ helmfile sync\n", "helm"));
  EXPECT_FALSE(itc::echoes_command("x\n$ helm list\n", "helm"));
  EXPECT_FALSE(itc::echoes_command("", "helm"));
}

TEST(InfraToolsCommonCompactSpaces, RunsBecomeOneSpaceLoneTabStays) {
  // Blanks at both ends of the text go entirely, the mixed run "\t " becomes one space, and the
  // single tab between c and d is kept.
  EXPECT_EQ(itc::compact_spaces("  a  b\t c\td \n"), "a b c\td");
  EXPECT_EQ(itc::compact_spaces(""), "");
  EXPECT_EQ(itc::compact_spaces("a\t\tb    c"), "a b c");
  // A newline is not part of a run: the single blanks before each one survive, and the runs after
  // them shrink to one space.
  EXPECT_EQ(itc::compact_spaces("a \n  b\t\n\t c"), "a \n b\t\n c");
  EXPECT_EQ(itc::compact_spaces("\xC3\xA9 \t\xC3\xBC x"), "\xC3\xA9 \xC3\xBC x");
}

TEST(InfraToolsCommonKeepErrorSignal, AddsTheFirstErrorLineOnlyWhenMissing) {
  struct Case {
    const char* name;
    std::string input;
    std::string compacted;
    std::string expected;
  };
  // Here "error", "panic" and "fatal" are signals in any case, but "failed" is not. The added line
  // always follows a newline, so an empty summary yields a result that starts with one.
  const std::vector<Case> cases = {
      {"first error line, own case, trimmed", "start\n   Error: disk full  \nerror again\n", "SUMMARY", "SUMMARY\nError: disk full"},
      {"empty compacted text still gets the line", "x\nerror here", "", "\nerror here"},
      {"failed alone is no signal", "Task FAILED\n", "SUMMARY", "SUMMARY"},
      {"compacted already names one", "boom panic\n", "PANIC seen", "PANIC seen"},
      {"no signal at all", "all fine\n", "S", "S"},
      {"fatal inside a CRLF line", "a\r\nFATAL x \r\n", "S", "S\nFATAL x"},
  };
  for (const auto& c : cases) EXPECT_EQ(itc::keep_error_signal(c.input, c.compacted), c.expected) << c.name;
}

TEST(InfraToolsCommonFallback, AnchorAloneGivesTheInputBack) {
  // Zero or one summary line gives back the input untouched, final newline included. From two
  // lines on, they are joined by newlines with none at the end.
  EXPECT_EQ(itc::fallback_if_anchor_only({"$ cmd"}, "in\n"), "in\n");
  EXPECT_EQ(itc::fallback_if_anchor_only({}, "in"), "in");
  EXPECT_EQ(itc::fallback_if_anchor_only({"$ cmd", "S: 1"}, "in"), "$ cmd\nS: 1");
}

TEST(InfraToolsCommonDecompress, ResolvesKnownIdentifiersOnly) {
  Dictionary d;
  d.paths["$P1"] = "/usr/local/lib";
  // This macro's text holds another identifier, so this step leaves "$M2" itself in place; "$M3",
  // whose text holds none, is expanded.
  d.macros["$M2"] = "repeated macro text $P1";
  d.macros["$M3"] = "plain macro";
  d.packages["$PK12"] = "org.example.pkg";
  struct Case {
    std::string in;
    std::string out;
  };
  // An identifier counts only when it ends cleanly: a letter, an underscore or a non-ASCII byte
  // right after it blocks the replacement, while "/", "!" and "-" allow it. Unknown identifiers
  // stay as written.
  const std::vector<Case> cases = {
      {"see $P1/site.py now", "see /usr/local/lib/site.py now"},
      {"$M3!", "plain macro!"},
      {"nested $M2 is left to the engine", "nested $M2 is left to the engine"},
      {"pkg $PK12", "pkg org.example.pkg"},
      {"$PK12abc $P1_x $P1\xc3\xa9 $P1-", "$PK12abc $P1_x $P1\xc3\xa9 /usr/local/lib-"},
      {"unknown $P9 and $M77", "unknown $P9 and $M77"},
      {"no letters $12, lower $p1, bare $PK", "no letters $12, lower $p1, bare $PK"},
      {"plain text", "plain text"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(itc::decompress_with_dict(c.in, d), c.out) << c.in;
}

}  // namespace
