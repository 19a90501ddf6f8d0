/*
 * Checks how darcs and fossil command output is shortened, from single line classifiers up to a
 * full trip through VcsPlugin. The early tests feed crafted text to one filter, parser or
 * dispatcher and compare the exact result, while the later ones send recorded tool output down
 * every route and mainly ask that hashes, paths and failure lines survive. Capability-aware calls
 * draw on the one list from caps(), and pad() lifts short samples to the length at which the
 * dispatchers start to work. run_plugin() compresses and restores in one go, so its callers judge
 * the text a reader would get back. A last test bounds time and output size on inputs of about
 * four mebibytes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/dedup_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/utils/text_utils.hpp"
#include "plugin_harness.hpp"
#include "plugins/vcs_darcs_plugin/types.hpp"
#include "plugins/vcs_fossil_plugin/types.hpp"
#include "plugins/vcs_plugin/ai_routes.hpp"
#include "plugins/vcs_plugin/types.hpp"
#include "plugins/vcs_record_kit/types.hpp"
#include "plugins/vcs_tool_kit/types.hpp"
#include "test_support.hpp"

namespace {

namespace kit = plovarine::plugins::vcs_record_kit;
namespace darcs = plovarine::plugins::vcs_darcs_plugin;
namespace fossil = plovarine::plugins::vcs_fossil_plugin;
namespace vcs = plovarine::plugins::vcs_plugin;
using plovarine::core::plugin_config_loader::RunRouteCapability;
using vcs::VcsOutcome;
using vcs::VcsTool;

// A "vcs" run-route capability that knows the darcs and fossil command words.
const std::vector<RunRouteCapability>& caps() {
  // Built once on first use and handed out by reference, so the tests share one list and none of
  // them may change it.
  static const std::vector<RunRouteCapability> c = [] {
    RunRouteCapability cap;
    cap.name = "vcs";
    cap.route.command_keywords = {"darcs", "fossil"};
    cap.route.route_group = "vcs";
    return std::vector<RunRouteCapability>{cap};
  }();
  return c;
}

// Fills up with trailing spaces to at least `size` bytes and never cuts: a text that is already
// longer comes back as it was. The tests use it to sit exactly on the length gate, where 49 bytes
// pass through untouched and 50 are compacted.
std::string pad(std::string_view text, std::size_t size) {
  std::string s(text);
  while (s.size() < size) s += ' ';
  return s;
}

// ---------------------------------------------------------------- darcs

TEST(DarcsCompactors, LineFilters) {
  // Matching ignores case and a prompt may carry a tail such as "(Yes/No)", but a word such as
  // "Deleted" counts as noise only with something after it.
  for (const std::string_view noise : {"YES", "No changes!", "No patches selected.", "Really delete this file?",
                                       "Shall I? (Yes/No)", "Deleted src/a.c", "Recording changes in the repository"}) {
    EXPECT_TRUE(darcs::is_darcs_noise(noise)) << noise;
  }
  // Near misses that must stay: "deleted" with no path behind it, a "Finished" line that reports a
  // result, and "yess", which shows that the answer words match whole lines and not prefixes.
  for (const std::string_view kept : {"deleted", "Finished: recording patch x", "yess"}) {
    EXPECT_FALSE(darcs::is_darcs_noise(kept)) << kept;
  }
  // The views point at string literals, which live for the whole program, so the table may hold
  // them without copies.
  struct Case {
    std::string (*fn)(std::string_view);
    std::string_view in;
    std::string_view out;
  };
  // Rows worth tracing: an empty old message still gives a summary, "AMEND:->Fix typo", while a
  // new message without any old one gives none. The rebase summary is put after the kept lines,
  // although its two source lines came first. In the status row "darcs pull" and the second "darcs
  // whatsnew" go, the capital M line gets a colon, and the lower case "a ./new.c" stays as
  // printed. Input of white space alone gives an empty string.
  const std::vector<Case> cases = {
      {darcs::compact_darcs_amend_cmd, "darcs amend\nNew message: x\nok", "darcs amend\nok"},
      {darcs::compact_darcs_amend_cmd, "darcs amend\nOld message:\nNew message: Fix typo\n", "darcs amend\nAMEND:->Fix typo"},
      {darcs::compact_darcs_amend_cmd, "darcs amend\nOld message: patch applied\nNew message: y", "darcs amend"},
      {darcs::compact_darcs_rebase_cmd, "Rebasing from: patch applied a\nRebasing to: b\ndarcs rebase pull\nkept",
       "darcs rebase pull\nkept\nREBASE:patch applied a->b"},
      {darcs::compact_darcs_record_cmd, "darcs record -m x\nRecording changes in x\nFinished recording patch 'x'\n",
       "darcs record -m x\nFinished recording patch 'x'"},
      {darcs::compact_darcs_status_cmd, "darcs pull\ndarcs whatsnew\nM ./src/a.c -1 +2\ndarcs whatsnew\na ./new.c\n\n",
       "darcs whatsnew\nM:./src/a.c -1 +2\na ./new.c"},
      {darcs::compact_darcs_obliterate_cmd, "darcs obliterate\nPatches: 3\npatch 1a2b: fix\nabcdefghijklm: x\nA:b\n",
       "darcs obliterate\nD:Patches: 3\npatch 1a2b: fix\nabcdefghijklm: x\nA:b"},
      {darcs::compact_darcs_record_cmd, " \n\t\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.in;
}

TEST(DarcsLog, StructuredPatches) {
  const std::string hash(40, 'a');
  // `in` owns its text, because the first row joins literals with `hash` at run time and a view of
  // that temporary would dangle. An empty `out` means no patch was found, which callers must be
  // able to tell from an empty result.
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The order of fields is fixed: CR date, OW author, @hash, CM comment, then file lines indented
  // by two. Comment lines are joined with blanks, so "* n", "one", "two" become "CM:n one two".
  // After a patch line a later author replaces an earlier one, hence "OW:@e". With no patch line,
  // a capital "Author:" opens an entry: d takes the next two lines as its comment, and "Author: f"
  // starts a second entry.
  const std::vector<Case> cases = {
      {"darcs log --last 1\npatch " + hash + "\nAuthor: dev1\nDate:   Mon Jan 15 14:32:01 UTC 2024\n  * Fix parser\n"
       "\n    M ./src/parser.c -1 +2\n",
       "darcs log --last 1\nCR:Mon Jan 15 14:32:01 UTC 2024 OW:@dev1 @" + hash + " CM:Fix parser\n  M ./src/parser.c -1 +2"},
      {"x\npatch 2024-03-05 10:00:00 extra\n", "x\nCR:2024-03-05 10:00:00"},
      {"x\npatch 2024-03-05 10:00:00", "x\nCR:2024-03-05 10:00:00"},
      {"x\npatch a1\npatch b2\n  * n\n  one\n  two\n", "x\n@a1\n@b2 CM:n one two"},
      {"x\npatch a1\nTimestamp: 2024\nAuthor: d\nauthor: e", "x\nCR:2024 OW:@e @a1"},
      {"x\nAuthor: d\nTimestamp: t\nauthor: e\nAuthor: f\npatch\tb\nM ./c", "x\nOW:@d CM:Timestamp: t author: e\nOW:@f CM:patch\tb\n  M ./c"},
      {"x\npatch\npatches: 3\n", std::nullopt},
      {"darcs log\n", std::nullopt},
      // A hash that begins with "20" is no date.
      {"x\npatch 201b2f1cff063f52cd41414a9ae1035c75af5799\n", "x\n@201b2f1cff063f52cd41414a9ae1035c75af5799"},
      // The date's 19th byte splits a character: the cut moves back to its start.
      {"x\npatch 2024-03-05 10:00:0\xC3\xA9", "x\nCR:2024-03-05 10:00:0"},
  };
  for (const Case& c : cases) EXPECT_EQ(darcs::compact_darcs_log_structured(c.in), c.out) << c.in;
}

TEST(DarcsDispatch, RoutesAndGates) {
  const auto with = [](std::string_view t) { return darcs::compact_darcs_dispatch_with(t, caps()); };
  // At 49 bytes even an error line is left unmarked and the padding is returned too, which shows
  // that the gate is tested before any route is chosen.
  const std::string short_text = pad("darcs log\nerror: x", 49);
  EXPECT_EQ(with(short_text), short_text);
  EXPECT_EQ(with(pad("darcs log\nDeleted x\nno repository", 50)), "darcs log\nno repository");  // no patch: the generic route
  // Both command lines stay, since they differ, and the address after "Author:" is taken whole
  // even though it holds an @ of its own.
  const std::string two = "darcs changes\ndarcs changes -a\npatch 1234\nAuthor: someone@example.org\n  * name of it\n";
  EXPECT_EQ(with(two), "darcs changes\ndarcs changes -a\nOW:@someone@example.org @1234 CM:name of it");
  // This text is 60 bytes long, so it is past the length gate and only the size comparison can
  // send it back unchanged. File lines gain two blanks of indent in the structured form, which
  // works against any saving made on "patch 12".
  const std::string unindented = "darcs log -v\npatch 12\n" + std::string(10, 'M') + "\nM ./a -1\nM ./b -1\nM ./c -1\n";
  EXPECT_EQ(with(unindented), unindented);  // not shorter: kept
  // Mended: a refused log keeps its error line.
  EXPECT_EQ(with("darcs log --last x\ndarcs: cannot parse flag argument \"x\" as count\n"),
            "darcs log --last x\ndarcs: cannot parse flag argument \"x\" as count");
  // The generic route marks failure lines with "!". The opening command line is exempt although it
  // contains "failed", a line that already starts with "!" gets no second mark, and a later
  // command line that failed is marked like any other.
  EXPECT_EQ(with(pad("darcs push failed\nError: lock failed\n!conflict here\ndarcs pull failed", 50)),
            "darcs push failed\n!Error: lock failed\n!conflict here\n!darcs pull failed");
  // Text made only of noise may come out empty here; these two entries don't fall back to the
  // input.
  EXPECT_EQ(darcs::compact_darcs_other_for_ai(pad("YES", 60)), "");
  EXPECT_EQ(darcs::compact_darcs_log_for_ai(pad("No changes!", 60)), "");
  // The second text wins only when it is strictly shorter. At equal length, 3 against 3, the first
  // one is kept, so a rewrite that saves nothing never replaces the input.
  EXPECT_EQ(darcs::cost_gate("abc", "xyz"), "abc");
  EXPECT_EQ(darcs::cost_gate("abcd", "xyz"), "xyz");
  // Without a capability every text takes the generic route.
  EXPECT_EQ(darcs::compact_darcs_dispatch(pad("darcs whatsnew\nM ./a.c +1", 50)), "darcs whatsnew\nM ./a.c +1");
  // The same text as above, but now the subcommand is recognised and the status filter turns "M
  // ./a.c" into "M:./a.c".
  EXPECT_EQ(with(pad("darcs whatsnew\nM ./a.c +1", 50)), "darcs whatsnew\nM:./a.c +1");
}

TEST(DarcsParsers, StatusLogAndDiff) {
  struct Case {
    // Held by reference, so the parser objects must be declared before the table and outlive it.
    const kit::VcsParser& parser;
    std::string_view in;
    std::string_view out;
  };
  const darcs::DarcsStatusParser status;
  const darcs::DarcsWhatsnewParser whatsnew;
  const darcs::DarcsRecordParser record;
  const darcs::DarcsDiffParser diff;
  // A hunk header shrinks to its path, and "Modified: src/a.c" to "M src/a.c", but a label with
  // nothing after it, such as "deleted:" or "Date:", stays as it is. Outside a hunk a run of
  // dashes like "-----" is a separator and goes. In the last row the header promises 3 old and 2
  // new lines: " Title" counts for both, "------" for the old side, " ---" for both. That uses the
  // hunk up, so "------" is kept as a removed line and the "=====" after it is dropped.
  const std::vector<Case> cases = {
      {status, "darcs whatsnew\nM ./src/a.c -1 +2\nhunk ./src/b.c 12\na ./new.c", "M ./src/a.c -1 +2\n./src/b.c\na ./new.c"},
      {whatsnew, "darcs status\nhunk ./x.c 1", "darcs status\n./x.c"},
      {status, "?? notes.txt\nR1 x\nModified: src/a.c\ndeleted:\nsrc/lib.rs\nC:/x",
       "? notes.txt\nR1 x\nM src/a.c\ndeleted:\nsrc/lib.rs\nC:/x"},
      {record, "darcs record -am x\n===\n--\n    described\nCommitter: Jane Roe\nTimestamp: 2024-03-05\nDate:",
       "--\ndescribed\nau:Committer: Jane Roe\nDate: 2024-03-05\nDate:"},
      {diff,
       "darcs diff -u\ndiff -rN -u old-x/a.c new-x/a.c\n--- old-x/a.c 2024\n+++ new-x/a.c 2024\n@@ -1,2 +1,2 @@\n c\n-a\n+b\n",
       "diff -rN -u old-x/a.c new-x/a.c\n--- old-x/a.c 2024\n+++ new-x/a.c 2024\n@@ -1,2 +1,2 @@\n c\n-a\n+b"},
      {diff, "Index: src/a.c\nIndex:\n---x\n-----\n-\n", "--- src/a.c\n+++ src/a.c\nIndex:\n---x\n-"},
      // Mended: changed lines of dashes inside a hunk stay.
      {diff, "diff -u a/R.md b/R.md\n@@ -1,3 +1,2 @@\n Title\n------\n ---\n=====\n", 
       "diff -u a/R.md b/R.md\n@@ -1,3 +1,2 @@\n Title\n------\n ---"},
  };
  for (const Case& c : cases) EXPECT_EQ(darcs::process_parser(c.parser, c.in), c.out) << c.in;
  // A command line, with or without a separator, is not enough to parse: the parser reports no
  // result instead of an empty one.
  EXPECT_FALSE(diff.parse("darcs diff\n-----\n"));
  EXPECT_FALSE(record.parse("darcs record\n"));
  EXPECT_EQ(darcs::parse_darcs_hunk_record("hunk ./src/x.c 42")->a, "./src/x.c");
  // The word "hunk" must stand alone and be followed by a path; blanks after it don't count as
  // one.
  for (const std::string_view no : {"hunk", "hunks ./x", "hunk    "}) EXPECT_FALSE(darcs::parse_darcs_hunk_record(no)) << no;
}

// ---------------------------------------------------------------- fossil

TEST(FossilCompactors, ClassifiersAndLineFilters) {
  // The closing word matches in any case but only as the whole line, so "Done. more" is kept,
  // while "Sync with" matches as a beginning.
  EXPECT_TRUE(fossil::is_fossil_narrative("DONE."));
  EXPECT_TRUE(fossil::is_fossil_narrative("Sync with x"));
  EXPECT_FALSE(fossil::is_fossil_narrative("Done. more"));
  // State words are matched in capitals only and need a path behind them, which keeps ordinary
  // prose such as "added x" from being turned into a state line.
  EXPECT_EQ(fossil::map_fossil_status("CONFLICT src/a.c"), "ST:! src/a.c");
  EXPECT_FALSE(fossil::map_fossil_status("ADDED"));
  EXPECT_FALSE(fossil::map_fossil_status("added x"));
  struct Case {
    std::string (*fn)(std::string_view);
    std::string_view in;
    std::string_view out;
  };
  // Rows with a less obvious result: "Pull: 3" stays but "pull: no" goes, so the counter label is
  // case sensitive. In the revert line the word "version" occurs twice and the last one gives the
  // hash, "REVERT:@abc". A later command line that repeats the tool name is dropped, and so is the
  // "repository:" line of a checkout.
  const std::vector<Case> cases = {
      {fossil::compact_fossil_status_cmd,
       "fossil changes\nEDITED src/a.c\nADDED docs/b.md\nrepository: /x\nfossil status\nCONFLICT a.c",
       "fossil changes\nST:M src/a.c\nST:A docs/b.md\nST:! a.c"},
      // Mended: only a lone letter before white space is a status code.
      {fossil::compact_fossil_status_cmd, "MISSING    version.txt\nMERGED_WITH ab4c29\nDone.\nM  x.c\nM\nMx\nUNCHANGED y",
       "MISSING    version.txt\nMERGED_WITH ab4c29\nDone.\nM:x.c\nM\nMx\nUNCHANGED y"},
      {fossil::compact_fossil_status_cmd, "fossil diff\nA b", "A:b"},
      {fossil::compact_fossil_sync, "fossil sync\nSync with x\npull: no\nPull: 3\nabc\nRound-trips: 1", "fossil sync\nPull: 3"},
      // Mended: an unread sync or undo keeps its lines through the generic filter.
      {fossil::compact_fossil_sync, "fossil sync file:///srv/none.fossil\nnot a fossil repository: \"/srv/none.fossil\"",
       "fossil sync file:///srv/none.fossil\nnot a fossil repository: \"/srv/none.fossil\""},
      {fossil::compact_fossil_sync, "fossil sync\nPull: 1\nServer says: error: denied", "fossil sync\nPull: 1\n!Server says: error: denied"},
      {fossil::compact_fossil_undo, "fossil undo\nreverting to version 1 version abc \nbad version", "fossil undo\nREVERT:@abc"},
      {fossil::compact_fossil_undo, "fossil undo\nUNDO   src/main.c\nUNDO   src/new.c\nupdated-to:   797a5baf",
       "fossil undo\nUNDO   src/main.c\nUNDO   src/new.c\nupdated-to:   797a5baf"},
      {fossil::compact_fossil_merge, "fossil merge x\nCONFLICT a.c\nDone.", "fossil merge x\nCONFLICT a.c"},
      {fossil::compact_fossil_stash, "fossil stash\nStash changes: x\nkeep", "fossil stash\nkeep"},
      {fossil::compact_fossil_stash, "\n \n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.in;
}

TEST(FossilTimeline, Entries) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Two layouts are read: hash first in brackets, or date, user, hash and comment. Both come out
  // with the hash in front. In the first, text after the time is carried over only behind a
  // bracketed user and a blank. A double blank after the date leaves the time empty, hence the
  // trailing blank in "@abc123 2024-01-15 ". The second layout needs a real date and a comment, or
  // the line stays. Of repeated command lines, only the first "fossil timeline" is kept.
  const std::vector<Case> cases = {
      {"[abc123] 2024-01-15 14:32:01 [dev1] Fix the parser", "@abc123 2024-01-15 14:32:01 OW:@dev1 Fix the parser"},
      {"[abc123] 2024-01-15 14:32:01 Fix the parser", "@abc123 2024-01-15 14:32:01"},
      {"[abc123] 2024-01-15 14:32:01 [dev1]", "@abc123 2024-01-15 14:32:01 OW:@dev1"},
      {"[abc123] 2024-01-15 14:32:01 [dev1]x", "@abc123 2024-01-15 14:32:01 OW:@dev1"},
      {"[abc123] 2024-01-15  14:32:01", "@abc123 2024-01-15 "},
      {"[abc123] word", "[abc123] word"},
      {"[abc", "[abc"},
      {"2024-01-15 dev1 abc123 Fix  the parser", "@abc123 2024-01-15 OW:@dev1 Fix the parser"},
      {"2024-01-15 dev1 abc123", "2024-01-15 dev1 abc123"},
      {"2024x01-15 dev1 abc123 x", "2024x01-15 dev1 abc123 x"},
      {"=== 2024-01-15 ===", "=== 2024-01-15 ==="},
      {"11:04:13 [8d7ef229c1] *CURRENT* Add main program (user: dev1 tags: trunk)",
       "11:04:13 [8d7ef229c1] *CURRENT* Add main program (user: dev1 tags: trunk)"},
      {"fossil status\nfossil timeline\nUser: x\nUSER: y\nfossil timeline -n 3", "fossil timeline"},
  };
  for (const Case& c : cases) EXPECT_EQ(fossil::compact_fossil_timeline(c.in), c.out) << c.in;
}

TEST(FossilDispatch, RoutesAndDiff) {
  const std::string short_text = pad("fossil status\nCONFLICT a", 49);
  // These five entries share the length gate, so the same 49 byte text must come back from each,
  // with its CONFLICT line not rewritten. The loop works because all five have one function type.
  for (auto fn : {fossil::compact_fossil_dispatch, fossil::compact_fossil_log_for_ai, fossil::compact_fossil_status_for_ai,
                  fossil::compact_fossil_log_family_for_ai, fossil::compact_fossil_other_for_ai}) {
    EXPECT_EQ(fn(short_text), short_text);
  }
  // The 40 letter directory takes the text past 50 bytes without padding and shows that a long
  // path is copied in full.
  const std::string status = "fossil status\n\nrepository: /srv/repo.fossil\nEDITED " + std::string(40, 'p') + "/a.c\n";
  const std::string want = "fossil status\nST:M " + std::string(40, 'p') + "/a.c";
  EXPECT_EQ(fossil::compact_fossil_dispatch(status), want);
  // Here the call with a capability and the call without one must agree.
  EXPECT_EQ(fossil::compact_fossil_dispatch_with(status, caps()), want);
  // An unknown subcommand takes the generic route, where CONFLICT is marked as a failure with "!"
  // and not changed to the "ST:!" form of the status route.
  EXPECT_EQ(fossil::compact_fossil_dispatch(pad("fossil x\nCONFLICT src/a.c\nError: cannot open\n!failed\nDone.", 50)),
            "fossil x\n!CONFLICT src/a.c\n!Error: cannot open\n!failed");
  // The two entries differ on checkout lines: this one drops "checkout: x", the log entry below
  // keeps it.
  EXPECT_EQ(fossil::compact_fossil_other_for_ai(pad("checkout: x\nhello there", 50)), "hello there");
  EXPECT_EQ(fossil::compact_fossil_log_for_ai(pad("checkout: x\nhello there", 50)),
            "checkout: x\nhello there");
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const std::vector<Case> diffs = {
      {"fossil diff\n=====\n", "fossil diff\n=====\n"},
      {"fossil diff\nIndex: src/main.c\n====\n@@ -1 +1 @@\n-a\n+b", "fossil diff\nDIFF://src/main.c\n@@ -1 +1 @@\n-a\n+b"},
      {"Index: some phrase: here\n --- x\n ---y", "Index: some phrase: here\n--- x\n---y"},
      {"fossil diff\nEDITED a.c\nADDED b.c", "fossil diff\nST:M a.c\nST:A b.c"},
      // Mended: a working-copy diff with hunks is read as a diff.
      {"fossil diff\nADDED    new.txt\nIndex: Makefile\n@@ -1 +1 @@\n Makefile rules\n-------\n+x",
       "fossil diff\nADDED    new.txt\nIndex: Makefile\n@@ -1 +1 @@\n Makefile rules\n-------\n+x"},
  };
  for (const Case& c : diffs) EXPECT_EQ(fossil::compact_fossil_diff_for_ai(c.in), c.out) << c.in;
  const fossil::FossilChangesParser changes;
  // The changes parser leaves state words as printed and drops only the command line; the "ST:"
  // form comes from the status compactors.
  EXPECT_EQ(fossil::process_parser(changes, "fossil changes\nM a.c\nEDITED b.c"), "M a.c\nEDITED b.c");
  EXPECT_EQ(fossil::process_parser(fossil::FossilTimelineParser{}, "fossil timeline\nuser: dev1\n    text"),
            "OW:@user: dev1\ntext");
}

// ---------------------------------------------------------------- routes

TEST(DarcsFossilRoutes, EveryCellReachesItsEntry) {
  const vcs::VcsPlugin plugin(vcs::VcsPlugin::DefaultsOnly{});
  // select_outcome_with takes a single optional capability, so the one entry of caps() is copied
  // out here.
  const std::optional<RunRouteCapability> cap(caps().front());
  struct Case {
    VcsTool tool;
    std::string_view text;
    std::uint8_t profile;
    VcsOutcome outcome;
    std::string_view what;
  };
  // The outcome depends on the profile as well as the text: "darcs whatsnew" with the same body is
  // Status under profile 1 and Log under profile 2, yet reaches the same parser. Each row
  // therefore has to name the profile that leads to its cell.
  const std::vector<Case> cases = {
      {VcsTool::Fossil, "fossil changes\nEDITED a.c", 1, VcsOutcome::Status, "pp(FossilChangesParser)"},
      {VcsTool::Fossil, "fossil status\nEDITED a.c", 1, VcsOutcome::Status, "compact_fossil_status_for_ai"},
      {VcsTool::Fossil, "fossil diff\nIndex: a.c\n@@ -1 +1 @@\n-a\n+b", 0, VcsOutcome::Diff, "compact_fossil_diff_for_ai"},
      {VcsTool::Fossil, "fossil merge x\nMERGE a.c", 2, VcsOutcome::Log, "pp(FossilMergeParser)"},
      {VcsTool::Fossil, "fossil sync\nRound-trips: 1", 2, VcsOutcome::Log, "pp(FossilSyncParser)"},
      {VcsTool::Fossil, "fossil timeline\n=== 2024-01-15 ===", 2, VcsOutcome::Log, "pp(FossilTimelineParser)"},
      {VcsTool::Fossil, "fossil undo\nUNDO a.c", 2, VcsOutcome::Log, "pp(FossilUndoParser)"},
      {VcsTool::Fossil, "fossil stash\nSAVE a.c", 2, VcsOutcome::Log, "pp(FossilStashParser)"},
      {VcsTool::Fossil, "fossil log\nx", 2, VcsOutcome::Log, "compact_fossil_log_family_for_ai"},
      {VcsTool::Fossil, "fossil info\nx", 4, VcsOutcome::Other, "compact_fossil_other_for_ai"},
      {VcsTool::Darcs, "darcs whatsnew\nM ./a.c +1", 1, VcsOutcome::Status, "pp(DarcsWhatsnewParser)"},
      {VcsTool::Darcs, "darcs status\nM ./a.c +1", 1, VcsOutcome::Status, "compact_darcs_status_for_ai"},
      {VcsTool::Darcs, "darcs diff\n--- a\n+++ b\n@@ -1 +1 @@\n-a\n+b", 0, VcsOutcome::Diff, "compact_darcs_diff_for_ai"},
      {VcsTool::Darcs, "darcs whatsnew\nM ./a.c +1", 2, VcsOutcome::Log, "pp(DarcsWhatsnewParser)"},
      {VcsTool::Darcs, "darcs record -am x\nFinished", 2, VcsOutcome::Log, "pp(DarcsRecordParser)"},
      {VcsTool::Darcs, "darcs amend\nFinished", 2, VcsOutcome::Log, "pp(DarcsAmendParser)"},
      {VcsTool::Darcs, "darcs obliterate\nx", 2, VcsOutcome::Log, "pp(DarcsObliterateParser)"},
      {VcsTool::Darcs, "darcs log\npatch 1", 2, VcsOutcome::Log, "compact_darcs_log_family_for_ai"},
      {VcsTool::Darcs, "darcs pull\nx", 4, VcsOutcome::Other, "compact_darcs_other_for_ai"},
  };
  for (const Case& c : cases) {
    // A wrong outcome would make the row lookup below meaningless, so the test stops here and
    // doesn't just record the failure.
    ASSERT_EQ(plugin.select_outcome_with(c.text, c.tool, c.profile, cap), c.outcome) << c.text;
    const std::string sub = plovarine::plugins::vcs_tool_kit::subcommand_for_tool_with(
                                c.text, c.tool == VcsTool::Darcs ? "darcs" : "fossil", caps())
                                .value_or("");
    const vcs::AiRouteRow* row = vcs::find_ai_route(vcs::ai_route_rows(c.tool), c.outcome, sub, "");
    ASSERT_NE(row, nullptr) << c.text;
    // The label identifies the row. Comparing output would not do, since several compactors can
    // give the same text for such short input.
    EXPECT_EQ(row->what, c.what) << c.text;
    ASSERT_NE(row->compactor, nullptr) << c.text;
    EXPECT_FALSE(row->compactor(c.text).empty()) << c.text;
  }
}

// ---------------------------------------------------------------- through the plugin

struct PluginRun {
  std::string restored;  // decompressed, identifiers resolved
  std::string mode;
};

// Compresses `input` with the compact mode on, joins the tokens into one string and undoes the
// plugin and dictionary steps, so callers compare plain text and needn't know about identifiers.
PluginRun run_plugin(std::string_view input, std::uint8_t profile) {
  const vcs::VcsPlugin plugin(vcs::VcsPlugin::DefaultsOnly{});
  // Must be in place before compress_with_tables is called, and is gone again on return, so one
  // run's profile is not meant to reach the next.
  vcs::ScopedVcsAiCompact ai(true, profile);
  // The engine is built on this manager and the snapshots below come from the same one. With a
  // separate manager the identifiers could not be looked up again.
  auto manager = std::make_shared<plovarine::core::dictionary_manager::DictionaryManager>();
  const auto engine = plovarine::core::dictionary_engine::DictionaryEngine::with_manager(manager);
  plovarine::core::dedup_engine::DedupEngine dedup(plovarine::core::dedup_engine::DedupConfig{});
  plovarine::core::utils::arena::Arena arena;
  plovarine::core::timestamp_converter::TimestampConverter ts;
  const auto slice = plovarine::testing::PluginHarness::slice_of(input);
  const auto r = plugin.compress_with_tables({slice, engine, dedup, arena, ts}, vcs::AiRouteTables{});
  std::string text;
  // Appending copies the bytes, so the result doesn't depend on the arena, which ends with this
  // function.
  for (const auto& tok : r->tokens) text += tok.value.view();
  PluginRun out;
  // The key is checked first because at() throws when it is missing; an empty mode then fails the
  // caller's prefix test with a readable message.
  out.mode = r->metadata->count("mode") ? r->metadata->at("mode") : "";
  // The plugin's own form is undone first, and the identifiers left in that text are resolved
  // after it.
  out.restored = manager->snapshot().resolve_recursive(plugin.decompressed(text, manager->snapshot()));
  return out;
}

TEST(DarcsFossilRoutes, ThroughThePlugin) {
  struct Case {
    std::string_view text;
    std::uint8_t profile;
    std::string_view kept;
  };
  // Each row is a failed or conflicting command, and `kept` is the fragment that tells the user
  // so. It is searched for and not compared whole, because the lines around it may be shortened.
  const std::vector<Case> cases = {
      {"darcs push -a ../a\nWe have conflicts in the following files:\n./README.md\nApply failed!\n", 4,
       "Apply failed!"},
      {"darcs log --last x\ndarcs: cannot parse flag argument \"x\" as count\n", 2, "cannot parse flag argument"},
      {"fossil merge dev\nWARNING: 1 merge conflicts\nMERGE README.md\n***** 1 merge conflict in README.md\n", 2,
       "WARNING: 1 merge conflicts"},
      {"fossil sync file:///srv/none.fossil\nnot a fossil repository: \"/srv/none.fossil\"\n", 2,
       "not a fossil repository"},
      // a checkout line of the tool's own goes, unless it tells of a failure
      {"fossil info\nrepository:   /srv/r.fossil\ncomment:      merge failed on the first try (user: dev1)\n", 4,
       "comment:      merge failed on the first try"},
  };
  for (const Case& c : cases) {
    const PluginRun r = run_plugin(c.text, c.profile);
    // Without this check a plugin that passed the text through untouched would satisfy the search
    // below and prove nothing about compaction.
    EXPECT_TRUE(r.mode.starts_with("ai-compact")) << c.text << r.mode;
    EXPECT_NE(r.restored.find(c.kept), std::string::npos) << c.text << "\n---\n" << r.restored;
  }
}

// ---------------------------------------------------------------- real output

std::map<std::string, std::string> real_outputs(std::string_view tool, const std::filesystem::path& scratch) {
  return plovarine::test_support::recorded_outputs(tool, tool, scratch);
}

// Every route a text of `tool` can take with the switch on: the row of each
// outcome for its subcommand, and the dispatcher reading that subcommand.
std::vector<std::pair<std::string, std::string>> every_route(VcsTool tool, std::string_view text) {
  const bool is_darcs = tool == VcsTool::Darcs;
  const std::string sub =
      plovarine::plugins::vcs_tool_kit::subcommand_for_tool_with(text, is_darcs ? "darcs" : "fossil", caps()).value_or("");
  std::vector<std::pair<std::string, std::string>> out;
  // All four outcomes are tried, whichever one the plugin would select for this text, so a row
  // must cope with output that was routed to it by a different profile.
  for (const VcsOutcome o : {VcsOutcome::Status, VcsOutcome::Diff, VcsOutcome::Log, VcsOutcome::Other}) {
    const vcs::AiRouteRow* row = vcs::find_ai_route(vcs::ai_route_rows(tool), o, sub, "");
    out.emplace_back(std::string(row->what), row->compactor(text));
  }
  out.emplace_back("dispatch", is_darcs ? darcs::compact_darcs_dispatch_with(text, caps())
                                        : fossil::compact_fossil_dispatch_with(text, caps()));
  return out;
}

// Patch and check-in hashes, paths and failure lines of `input` are in `out`.
void expect_survives(std::string_view where, std::string_view input, std::string_view out) {
  // A path is demanded only if the input mentions it, which lets one list serve the recordings of
  // both tools.
  for (const std::string_view path : {"README.md", "src/main.c", "src/new.c", "version.txt"}) {
    if (input.find(path) != std::string_view::npos) {
      EXPECT_NE(out.find(path), std::string_view::npos) << where << ": " << path << "\n" << out;
    }
  }
  kit::for_each_trimmed(input, [&](std::string_view t) {
    // The rules run in order and a later one replaces an earlier. "patch 1a2b" asks for "1a2b";
    // "11:04:13 [8d7ef229c1] text" asks for "[8d7ef229c1]", brackets included; a line with a
    // failure word asks for the whole trimmed line, so that check has to come last.
    std::string_view want;
    if (t.starts_with("patch ")) want = t.substr(6);
    if (t.find("] ") != std::string_view::npos && t.find('[') != std::string_view::npos) {
      want = t.substr(t.find('['), t.find("] ") - t.find('[') + 1);
    }
    for (const std::string_view word : {"conflict", "error", "fail", "refus", "cannot", "not a fossil", "no such"}) {
      if (plovarine::core::utils::text::contains_ascii_ci(t, word)) want = t;
    }
    // Leaves the lambda for this line only; the walk goes on with the next one.
    if (want.empty()) return;
    // A file state line may come out in its compact form ("ST:! README.md").
    const std::string compact = fossil::map_fossil_status(t).value_or(std::string(want));
    const bool kept = out.find(want) != std::string_view::npos || out.find(compact) != std::string_view::npos;
    EXPECT_TRUE(kept) << where << ": " << want << "\n" << out;
  });
}

TEST(DarcsFossilRealOutput, EveryRouteKeepsHashesPathsAndFailures) {
  for (const VcsTool tool : {VcsTool::Darcs, VcsTool::Fossil}) {
    const std::string_view name = tool == VcsTool::Darcs ? "darcs" : "fossil";
    plovarine::test_support::TempDir scratch(std::string(name) + "_real");
    const auto outputs = real_outputs(name, scratch.path());
    // Too few recordings would let the loops below pass without testing much, so the count is
    // checked first.
    ASSERT_GE(outputs.size(), 9u) << name;
    for (const auto& [file, text] : outputs) {
      for (const auto& [route, out] : every_route(tool, text)) expect_survives(file + " " + route, text, out);
    }
    if (tool == VcsTool::Darcs) {
      // A refused log keeps its error; a changed rule line stays in the diff.
      EXPECT_NE(darcs::compact_darcs_dispatch_with(outputs.at("error_bad_flag"), caps()).find("cannot parse"),
                std::string::npos);
      // The removed line is itself a rule, "=====" behind a minus sign. A filter that took it for
      // a separator would lose a real change.
      EXPECT_NE(darcs::compact_darcs_diff_for_ai(outputs.at("diff")).find("\n-=====\n"), std::string::npos);
      const std::string log = darcs::compact_darcs_dispatch_with(outputs.at("log_verbose"), caps());
      EXPECT_LT(log.size(), outputs.at("log_verbose").size());
      EXPECT_NE(log.find("CM:Fix the parser"), std::string::npos) << log;
    } else {
      // Runs the dispatcher on a recording by name; at() throws for an unknown name, so a missing
      // recording can't pass unnoticed.
      const auto routed = [&](std::string_view f) { return fossil::compact_fossil_dispatch_with(outputs.at(std::string(f)), caps()); };
      EXPECT_NE(routed("sync_error").find("not a fossil repository"), std::string::npos);
      EXPECT_NE(routed("undo").find("UNDO   src/main.c"), std::string::npos);
      const std::string merged = routed("status_merge");
      EXPECT_NE(merged.find("ST:! README.md"), std::string::npos) << merged;
      EXPECT_NE(merged.find("\nMERGED_WITH "), std::string::npos) << merged;
      EXPECT_NE(routed("changes").find("\nMISSING    version.txt"), std::string::npos);
      const std::string diff = fossil::compact_fossil_diff_for_ai(outputs.at("diff"));
      // The blank before "one" is the diff's context marker. Trimming the line would make it
      // impossible to tell context from other text.
      EXPECT_NE(diff.find("\n one\n"), std::string::npos) << diff;
      EXPECT_NE(diff.find("\n-=====\n"), std::string::npos) << diff;
      // Real timeline lines begin with a time of day: they stay as printed.
      kit::for_each_trimmed(outputs.at("timeline"), [&](std::string_view t) {
        // Day headings and the command line carry no user note, so only the entries themselves are
        // held to staying word for word.
        if (t.find("(user: ") != std::string_view::npos) {
          EXPECT_NE(routed("timeline").find(t), std::string::npos) << t;
        }
      });
    }
  }
}

// A patch name and long comment that read like darcs's own chatter, and hunk
// lines made only of dashes and equals signs: with the switch on, each stays
// through every route and through the plugin.
TEST(DarcsFossilRealOutput, PatchTextAndRuleShapedHunkLinesStay) {
  plovarine::test_support::TempDir scratch("darcs_chatter");
  const auto outputs = real_outputs("darcs", scratch.path());
  struct Case {
    std::string_view name;
    std::uint8_t profile;
    std::vector<std::string_view> kept;
  };
  // The profile matters only to the plugin run; the direct routes get the same text each time.
  // "whatsnew" is listed under two profiles because each can lead the plugin down a different
  // path.
  const std::vector<Case> cases = {
      {"log_chatter", 2, {"Deleted the old tests", "Deleted the fixtures too", "Recording changes by hand"}},
      {"log_chatter_verbose", 2, {"Deleted the old tests", "Deleted the fixtures too", "Recording changes by hand"}},
      {"whatsnew", 1, {"-=====", "-two", "+TWO"}},
      {"whatsnew", 3, {"-=====", "-two", "+TWO"}},
      {"log_verbose", 3, {"-=====", "+=====", "-two", "+TWO"}},
  };
  for (const Case& c : cases) {
    const std::string& text = outputs.at(std::string(c.name));
    std::vector<std::pair<std::string, std::string>> routes = every_route(VcsTool::Darcs, text);
    // Added as one more route, so the restored plugin text faces the same checks as the direct
    // calls.
    routes.emplace_back("plugin", run_plugin(text, c.profile).restored);
    for (const auto& [route, out] : routes) {
      for (const std::string_view k : c.kept) {
        EXPECT_NE(out.find(k), std::string::npos) << c.name << " " << route << ": " << k << "\n" << out;
      }
    }
  }
  // The same shapes, crafted: a rule-shaped removed line in a hunk of a
  // recorded patch, a long comment line beginning "Deleted".
  const std::string record =
      "darcs record -m x\nhunk ./README.md 2\n-=====\n+---\nShall I record this change? (1/1)  [ynW...], or ? for help: y\n";
  // Both lines are searched for as one piece, which also proves that they stay next to each other
  // and in order.
  EXPECT_NE(darcs::process_parser(darcs::DarcsRecordParser{}, record).find("\n-=====\n+---"), std::string::npos);
  const std::string log = "darcs log\npatch 1234\nAuthor: d\n  * Deleted x\n  Deleted y\n";
  // "Deleted y" on its own has the shape of a noise line, as "Deleted src/a.c" does. What keeps it
  // is its place in the comment of a patch, even on the generic route.
  EXPECT_NE(darcs::compact_darcs_other_for_ai(log).find("Deleted y"), std::string::npos);
}

// ---------------------------------------------------------------- crafted sizes

TEST(DarcsFossilLarge, FourMebibyteInputsStayLinear) {
  // Four shapes of load: one patch with a huge body, very many small entries, many lines that are
  // rewritten one by one, and below them two single lines of 2 MiB each, which test work done per
  // character and not per line. The loops stop at the first length of at least 4194304 bytes.
  std::string patch = "darcs log -v\npatch 1234\nAuthor: d\n";
  while (patch.size() < (4u << 20)) patch += "    +line of the patch\n";
  std::string authors = "darcs log\n";
  while (authors.size() < (4u << 20)) authors += "Author: dev1\n";
  std::string timeline = "fossil timeline\n";
  while (timeline.size() < (4u << 20)) timeline += "[abc123] 2024-01-15 14:32:01 [dev1] Fix it\n";
  std::string long_line = "fossil diff\n" + std::string(2u << 20, '-') + "\n+" + std::string(2u << 20, 'x') + "\n";
  for (const std::string* text : {&patch, &authors, &timeline, &long_line}) {
    const auto start = std::chrono::steady_clock::now();
    // Texts are crossed with the functions of both tools on purpose, so each function also meets
    // large input it has no special form for.
    for (auto fn : {darcs::compact_darcs_log_family_for_ai, darcs::compact_darcs_other_for_ai,
                    darcs::compact_darcs_diff_for_ai, darcs::compact_darcs_status_for_ai,
                    fossil::compact_fossil_log_family_for_ai, fossil::compact_fossil_other_for_ai,
                    fossil::compact_fossil_diff_for_ai, fossil::compact_fossil_status_for_ai,
                    fossil::compact_fossil_timeline}) {
      const std::string a = fn(*text);
      // Rewriting may lengthen some lines by a prefix or an indent. Twice the input leaves room
      // for that but catches output that is repeated or grows with each entry.
      EXPECT_LE(a.size(), text->size() * 2);
    }
    EXPECT_FALSE(darcs::compact_darcs_dispatch_with(*text, caps()).empty());
    EXPECT_FALSE(fossil::compact_fossil_dispatch_with(*text, caps()).empty());
    // A steady clock can't be set back or forward during the run, so the measured time is never
    // bent by a clock change.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 11.0);  // eleven passes, each well under a second
  }
}

}  // namespace
