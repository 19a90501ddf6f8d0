/*
 * Checks the compaction of Perforce command output in layers, from single records and line
 * detectors up to the whole VCS plugin. Most tests are tables of an input text and the exact text
 * expected back, so a change in one separator or blank fails them. Functions whose names end in
 * _with take run-route capabilities, and the suite passes them one that maps the word p4 to the
 * vcs route; their plain counterparts show what happens without it. The plugin tests go further:
 * they compress, decompress and resolve dictionary identifiers, then look for the lines a reader
 * must still find. The last test walks a fixture directory and picks the dispatcher from the file
 * name's prefix.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdlib>

#include <string>
#include <string_view>
#include <vector>

#include "core/dedup_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "plugin_harness.hpp"
#include "plugins/vcs_p4_plugin/types.hpp"
#include "plugins/vcs_plugin/ai_routes.hpp"
#include "plugins/vcs_plugin/types.hpp"

namespace {

namespace p4 = plovarine::plugins::vcs_p4_plugin;
using plovarine::core::plugin_config_loader::RunRouteCapability;
using p4::VcsDocument;
using p4::VcsParser;
using p4::VcsRecord;
using Fn = std::string (*)(std::string_view);

// Renders each record on its own, so tests compare records rather than joined text. A parser that
// declines the text (nullopt) and one that returns no records both come back as an empty vector
// here.
std::vector<std::string> parsed(const VcsParser& parser, std::string_view text) {
  std::vector<std::string> out;
  if (auto doc = parser.parse(text)) {
    for (const auto& r : doc->records) out.push_back(r.render());
  }
  return out;
}

// A "vcs" run-route capability that knows the p4 command words.
std::vector<RunRouteCapability> p4_caps() {
  RunRouteCapability cap;
  cap.name = "vcs";
  // The keyword is what lets the _with functions accept a first line such as "p4 where ...". A
  // text starting with "svn where" stays unrecognised under this capability.
  cap.route.command_keywords = {"p4"};
  cap.route.route_group = "vcs";
  return {cap};
}

// ---------------------------------------------------------------- record kit

class FixedParser final : public VcsParser {
 public:
  // Stands in for a real parser so that process_parser can be tested on chosen records: parse
  // ignores its text and hands back a copy of what was given here.
  explicit FixedParser(std::optional<std::vector<VcsRecord>> records) : records_(std::move(records)) {}
  std::optional<VcsDocument> parse(std::string_view) const override {
    if (!records_) return std::nullopt;
    return VcsDocument{*records_, 0};
  }

 private:
  // nullopt makes parse decline the text, which is a different case from a document that holds
  // records.
  std::optional<std::vector<VcsRecord>> records_;
};

// Fixes the text form of the record kinds, which the compactors and parsers below build on, and
// then the rule process_parser uses to choose between records and raw input.
TEST(P4RecordKit, RenderingsAndProcessParser) {
  using K = VcsRecord::Kind;
  // Without a status the path stands alone, with no leading blank; with one, a single blank
  // separates them.
  EXPECT_EQ(VcsRecord::file_status(std::nullopt, "//depot/a.c").render(), "//depot/a.c");
  EXPECT_EQ(VcsRecord::file_status("R", "//depot/a.c").render(), "R //depot/a.c");
  EXPECT_EQ(VcsRecord::field("depot", "//depot/a.c").render(), "depot: //depot/a.c");
  EXPECT_EQ(VcsRecord::of(K::DiffFiles, "a", "b").render(), "--- a\n+++ b");
  // A repeated label is removed in full, not just once: "Author:Author: bob" ends as "au:bob".
  EXPECT_EQ(VcsRecord::of(K::Author, "Author:Author: bob").render(), "au:bob");
  EXPECT_EQ(VcsRecord::of(K::Author, "").render(), "au:");
  // The date value is not trimmed. "Date: " followed by "  2024" gives three blanks before the
  // year.
  EXPECT_EQ(VcsRecord::of(K::Date, "  2024").render(), "Date:   2024");
  EXPECT_EQ(VcsRecord::of(K::Section, "x").render(), "[x]");
  EXPECT_EQ(VcsRecord::of(K::Branch, "x").render(), "branch: x");

  // When the parser declines, the input comes back byte for byte, with its leading blank and final
  // newline. The next check expects the same when the records render to nothing but blanks, so a
  // parse without content can't wipe out the text.
  EXPECT_EQ(p4::process_parser(FixedParser(std::nullopt), " in\n"), " in\n");
  EXPECT_EQ(p4::process_parser(FixedParser(std::vector{VcsRecord::text_line("  ")}), " in\n"), " in\n");
  // Records replace the input entirely: they are joined by newlines, no newline is added at the
  // end, and the "p4 x" line is gone. Keeping the command line is the job of anchor_guard, tested
  // next.
  EXPECT_EQ(p4::process_parser(FixedParser(std::vector{VcsRecord::change("42"),
                                                       VcsRecord::file_status("R", "//depot/a.c")}),
                               "p4 x\n"),
            "commit 42\nR //depot/a.c");
}

// The anchor is the first non-blank line of the input, trimmed. It is put ahead of the compacted
// result so that the reader still sees which command ran, unless the result already starts with
// it.
TEST(P4RecordKit, AnchorRule) {
  const std::string tag = "p4 tag -l L //depot/...\nTag L marked on 3 files.\n";
  EXPECT_EQ(p4::anchor_guard(tag, [](std::string_view) { return std::string("TAG:L N:3"); }),
            "p4 tag -l L //depot/...\nTAG:L N:3");
  EXPECT_EQ(p4::anchor_guard(tag, [](std::string_view) { return std::string("p4 tag -l L //depot/...\nx"); }),
            "p4 tag -l L //depot/...\nx");
  // An input of blank lines has no anchor, so the result passes through unchanged.
  EXPECT_EQ(p4::anchor_guard(" \n\n", [](std::string_view) { return std::string("r"); }), "r");
  // An empty result stays empty and gets no anchor. This is why "p4 sync" followed by only "Sync
  // completed." compacts to an empty string further down.
  EXPECT_EQ(p4::anchor_guard(tag, [](std::string_view) { return std::string(); }), "");
  // No exception for a result equal to an indented input: the anchor twice.
  EXPECT_EQ(p4::anchor_guard("  x\ny", [](std::string_view t) { return std::string(t); }), "x\nx\ny");
}

// ---------------------------------------------------------------- detectors

TEST(P4Detectors, ShapesWithoutRunRoutes) {
  using Pred = bool (*)(std::string_view);
  // One predicate with one text. The views point at string literals, so they stay valid for the
  // whole test.
  struct Case {
    Pred pred;
    std::string_view text;
    bool expected;
  };
  // Many rows come in near-miss pairs that mark the edge of a detector. "added for add" is an add
  // block while "opened for add" is not, yet "opened for edit" is an edit block. Five stars make a
  // context diff and four do not. One blank after "..." is accepted for an opened line, two are
  // refused. Rows such as "Moved From" and "SYNC COMPLETED" show that letter case does not matter
  // there.
  const std::vector<Case> cases = {
      {p4::is_p4_add_block, "//depot/a.c#1 - added for add", true},
      {p4::is_p4_add_block, "//depot/a.c#1 - opened for add", false},
      {p4::is_p4_edit_block, "//depot/a.c#3 - opened for edit", true},
      {p4::is_p4_delete_block, " //depot/a.c#3 - deleted for delete \r\n", true},
      {p4::is_p4_copy_block, "//depot/a.c#3 -> //depot/b.c#1", true},
      {p4::is_p4_copy_block, "x //depot/a.c -> y", false},
      {p4::is_p4_move_block, "//depot/n.c#1 - Moved From //depot/o.c#3", true},
      {p4::is_p4_sync_block, "p4 sync\nSYNC COMPLETED with errors", true},
      {p4::is_p4_sync_block, "//depot/a.c#2 - updated", true},
      {p4::is_p4_sync_block, "//depot/a.c#2 - updating /ws/a.c", false},
      {p4::is_p4_tag_block, "Tag rel1 marked on 12 files.", true},
      {p4::is_p4_files_block, "//depot/a.c#3 - edit change 5 (text)", true},
      {p4::is_p4_files_block, "//depot/a.c - edit", false},
      {p4::is_p4_filelog_block, "... #3 change 1234 edit on 2024/01/15 by a@w (text) 'x'", true},
      {p4::is_p4_filelog_block, "... ... branch into //depot/b.c#1", false},
      {p4::is_p4_revert_block, "//depot/a.c#1 - reverted", true},
      {p4::is_p4_resolve_block, "//ws/a.c - resolved using theirs", true},
      {p4::is_p4_resolve_block, "//ws/a.c - skipped (no changes)", true},
      {p4::is_p4_resolve_block, "/ws/a.c - resolved using theirs", false},
      {p4::is_p4_shelve_block, "Change 5 files shelved.\nShelve change 5 created.", true},
      // an unshelve record, never the phrase in a change's description
      {p4::is_p4_unshelve_block, "Unshelve of change 12 done", false},
      {p4::is_p4_unshelve_block, "//ws/a.c#1 - unshelved, opened for edit", true},
      {p4::is_p4_unshelve_block, "Change 12 unshelved.", true},
      {p4::is_p4_unshelve_block, "Change 5 on 2024/01/15 by bob@ws 'Revert unshelved change 4'", false},
      {p4::is_p4_context_diff_block, "*****", true},
      {p4::is_p4_context_diff_block, "****\n*** 1,4 ****", false},
      {p4::is_p4_context_diff_block, "p4 diff -DC x", true},
      {p4::is_p4_opened_block, "... //depot/a.c#1 - edit default change (text)", true},
      {p4::is_p4_opened_block, "...  //depot/a.c#1 - edit default change (text)", false},
      {p4::is_p4_labels_block, "Label baby", true},
      {p4::is_p4_labels_block, "Label", false},
  };
  // Streams the text into the failure message, since the row number alone would not show which
  // case broke.
  for (const Case& c : cases) EXPECT_EQ(c.pred(c.text), c.expected) << c.text;
}

TEST(P4Detectors, SubcommandOnlyThroughACapability) {
  const auto caps = p4_caps();
  // With no capability the subcommand is not recognised, even when the text is exactly right. The
  // dispatch tests rely on this to force the generic pass.
  EXPECT_FALSE(p4::p4_subcommand_is("p4 where //depot/a.c\n", "where"));
  // Leading blank lines and indentation are skipped before the command is read.
  EXPECT_TRUE(p4::p4_subcommand_is_with("\n  p4 where //depot/a.c\n", "where", caps));
  // The subcommand is compared without regard to case.
  EXPECT_TRUE(p4::p4_subcommand_is_with("p4 Where x\n", "where", caps));
  // The command must be on the first non-blank line. Here that line is "out", so the "p4 where"
  // below it does not count.
  EXPECT_FALSE(p4::p4_subcommand_is_with("out\np4 where\n", "where", caps));
  EXPECT_FALSE(p4::p4_subcommand_is_with("svn where\n", "where", caps));
}

// ---------------------------------------------------------------- line classifiers

TEST(P4Classifiers, NarrativeNoise) {
  // Noise is a line that can be dropped without losing information, so the false rows matter most.
  // "Sync completed." is noise but "Sync completed with errors." must survive. A bare "edit
  // default change (text)" is noise, while the same words after a depot path are a record.
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"Change 12 created.", true},
      {"Change 12 submitted.", true},
      {"Sync completed.", true},
      {"Sync completed with errors.", false},
      {"3 files resolved", true},
      {"3 files resolved.", false},
      {"edit default change (text)", true},
      {"... //depot/a.c#1 - edit default change (text)", false},
      {"//depot/a.c - default change", false},
      {"Shelve change 7 created.", true},
      {"2 conflict remaining", true},
      // A failed submit names "the default changelist": a message, not chatter.
      {"No files to submit from the default changelist.", false},
      {"Submitting the default change.", true},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(p4::is_p4_narrative_noise(line), expected) << line;
}

TEST(P4Classifiers, ActionCodeReadsTheActionWord) {
  // The action is read after the depot path, not from anywhere in the line. Otherwise "address.c"
  // would match "add" and turn an edit into "A". With no depot path the line is still searched for
  // an action word, and with no known word the code falls back to "M". Both halves of a move map
  // to plain codes: move/add to "A", move/delete to "D".
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"//depot/address.c#1 - edit change 7 (text)", "M"},
      {"... //depot/src/remove.c#3 edit", "M"},
      {"//depot/a.c#1 - add change 7 (text)", "A"},
      {"//depot/a.c#1 - move/delete default change", "D"},
      {"//depot/a.c#1 - move/add default change", "A"},
      {"... //depot/a.c#1 delete", "D"},
      {"no depot path: add here", "A"},
      {"nothing at all", "M"},
  };
  for (const auto& [line, code] : cases) EXPECT_EQ(p4::detect_p4_opened_action_from_line(line), code) << line;
}

// ---------------------------------------------------------------- compactors

struct Row {
  // A plain function pointer, so a row can hold a compactor that takes a view and returns an owned
  // string, with no capability argument.
  Fn fn;
  std::string_view input;
  std::string_view expected;
};

// Prints the input on failure, because all rows of a table report from this one line.
void expect_rows(const std::vector<Row>& rows) {
  for (const Row& r : rows) EXPECT_EQ(r.fn(r.input), r.expected) << r.input;
}

TEST(P4Compactors, OpenedAndGeneric) {
  expect_rows({
      {p4::compact_p4_status_for_ai,
       "p4 opened\n//depot/a.c#3 - edit default change (text)\n//depot/b.c#1 - add change 1234 (text)\n",
       "p4 opened\nM://depot/a.c\nA://depot/b.c#1"},
      {p4::compact_p4_opened_for_ai, "p4 opened\n//depot/c.c#2 - move/delete default change (text)",
       "p4 opened\nmove/delete://depot/c.c"},
      {p4::compact_p4_opened_for_ai, "... //depot/d.c#1 - integrate default change (text)",
       "... //depot/d.c#1 - integrate default change (text)\nI://depot/d.c"},
      {p4::compact_p4_opened_for_ai, "p4 opened\n//depot/address.c#1 - edit change 7 (text)",
       "p4 opened\nM://depot/address.c#1"},
      {p4::compact_p4_opened_for_ai, "p4 opened\n//depot/a.c#1 - edit default change\n...\nFile(s) not opened on this client.",
       "p4 opened\nM://depot/a.c\n\nFile(s) not opened on this client."},
      // A failed line keeps its message.
      {p4::compact_p4_opened_for_ai,
       "p4 opened\n//depot/main/a.c#1 - edit default change (text)\n//depot/main/b.c - file(s) not in client view.",
       "p4 opened\nM://depot/main/a.c\n//depot/main/b.c - file(s) not in client view."},
      {p4::compact_p4_opened_for_ai, "p4 opened\n", "p4 opened\n"},
      {p4::compact_p4_generic, "p4 x\np4 y\n--- a\nChange 3 created.\n... z", "p4 x\np4 y\nz"},
      {p4::compact_p4_generic, "\n \n", ""},
  });
}

TEST(P4Compactors, FileActions) {
  expect_rows({
      {p4::compact_p4_edit_for_ai, "p4 add a.c\n//depot/a.c#1 - opened for add", "p4 add a.c\n//depot/a.c#1 - opened for add"},
      {p4::compact_p4_edit_for_ai, "p4 add a.c\n//depot/a.c#1 - added for add", "p4 add a.c\nA://depot/a.c#1"},
      {p4::compact_p4_edit_for_ai, "//depot/b.c#3 - Opened For Edit", "//depot/b.c#3 - Opened For Edit\nM://depot/b.c#3"},
      {p4::compact_p4_copy_for_ai, "p4 copy\n//depot/a.c#3 - branch/sync from //depot/b.c#2",
       "p4 copy\n//depot/a.c#3 - branch/sync from //depot/b.c#2"},
      {p4::compact_p4_copy_for_ai, "p4 copy\n//depot/main/a.c#3 -> //depot/rel/a.c#1\n//a -> b -> c",
       "p4 copy\nC://depot/main/a.c -> //depot/rel/a.c\n//a -> b -> c"},
      {p4::compact_p4_move_for_ai, "p4 move\n//depot/new.c#1 - moved from //depot/old.c#3",
       "p4 move\nR://depot/new.c <- //depot/old.c#3"},
      {p4::compact_p4_move_for_ai, "p4 move\n//depot/main/b.c - file(s) not in client view.",
       "p4 move\n//depot/main/b.c - file(s) not in client view."},
      {p4::compact_p4_sync_for_ai,
       "p4 sync\n//depot/a.c#2 - updating /ws/a.c\n//depot/b.c#1 - added as /ws/b.c\n//depot/c.c#1 - deleted as "
       "/ws/c.c\nx - updating y",
       "p4 sync\nM://depot/a.c\nA://depot/b.c\nD://depot/c.c\nx - updating y"},
      {p4::compact_p4_sync_for_ai, "p4 sync\nSync completed.\n", ""},
      {p4::compact_p4_shelve_for_ai, "p4 submit\nChange 123 submitted.", "p4 submit\nSUB:123"},
      {p4::compact_p4_shelve_for_ai, "Change 5 created.", ""},
      {p4::compact_p4_submit_for_ai, "p4 submit\nNo files to submit from the default changelist.",
       "p4 submit\nNo files to submit from the default changelist."},
      {p4::compact_p4_tag_for_ai, "p4 tag -l rel1 //depot/...\nTag rel1 marked on 12 files.",
       "p4 tag -l rel1 //depot/...\nTAG:rel1 N:12"},
      {p4::compact_p4_tag_for_ai, "p4 tag\nTag rel1 marked on ...", "p4 tag\nTag rel1 marked on ..."},
      {p4::compact_p4_branch_label_for_ai, "Label rel1", "Label rel1\nLB:rel1"},
      {p4::compact_p4_branch_label_for_ai, "p4 branch -o rel\nBranch rel-1 2024/01/15 'Release branch. '\nView:",
       "p4 branch -o rel\nBR:rel-1 20240115 'Release branch. '\nV:"},
      // The view stays as written; the plugin's path steps shorten it.
      {p4::compact_p4_branch_label_for_ai, "p4 label -o rel1\nView: //depot/main/... //depot/rel/...",
       "p4 label -o rel1\nV://depot/main/... //depot/rel/..."},
  });
}

TEST(P4Compactors, History) {
  // A change line is split into number, date, owner, status and description. The status comes from
  // the starred word, before or after the quoted text, and is "submitted" when there is none. The
  // time of day and the workspace are dropped. With -l the indented description lines are joined
  // by blanks, giving "CM:First line second". Filelog is stricter: the revision written with "on"
  // before its date is kept as it stands, and an action it has no code for, such as "Copy", keeps
  // its own name.
  expect_rows({
      {p4::compact_p4_changes_for_ai, "p4 changes\nChange 12345 on 2024/01/15 by alice@ws *pending* 'Tidy up '",
       "p4 changes\nCH:12345 CR:20240115 OW:@alice ST:pending CM:Tidy up"},
      {p4::compact_p4_changes_for_ai, "Change 7 on 2024/01/16 09:30:00 by bob@w 'Fix it'",
       "Change 7 on 2024/01/16 09:30:00 by bob@w 'Fix it'\nCH:7 CR:20240116 OW:@bob ST:submitted CM:Fix it"},
      {p4::compact_p4_changes_for_ai, "p4 changes -l\nChange 8 on 2024/01/16 by bob@w\n\n\tFirst line\n\tsecond",
       "p4 changes -l\nCH:8 CR:20240116 OW:@bob ST:submitted CM:First line second"},
      {p4::compact_p4_changes_for_ai, "p4 changes\nChange 9 on 2024/01/16 by bob@w 'text' *shelved*",
       "p4 changes\nCH:9 CR:20240116 OW:@bob ST:shelved CM:text"},
      {p4::compact_p4_changes_for_ai, "p4 changes\n", "p4 changes\n"},
      {p4::compact_p4_filelog_for_ai,
       "p4 filelog a.c\n//depot/a.c\n... #3 change 1234 edit 2024/01/15 by alice@ws (text)\n"
       "... #2 change 1200 Copy 2024/01/14 by bob@ws (text)\n... #1 change 1 add on 2024/01/01 by x (text)",
       "p4 filelog a.c\n//depot/a.c\n#3|CH:1234|M|2024-01-15|@alice@ws\n#2|CH:1200|Copy|2024-01-14|@bob@ws\n"
       "... #1 change 1 add on 2024/01/01 by x (text)"},
      {p4::compact_p4_describe_for_ai,
       "p4 describe 12345\nChange 12345 by alice@ws on 2024/01/15 10:11:12 *pending*\n\n\tFix it\n\n"
       "Affected files ...\n\n... //depot/main/foo.c#3 edit\n... //depot/src/remove.c#2 edit\n"
       "//depot/main/new.c#1 add\n\nDifferences ...\n\n==== //depot/main/foo.c#3 (text) ====\n\n"
       "--- a\n+++ b\n-x\n+y\n==== ====\n",
       "p4 describe 12345\nCH:12345 CR:20240115 OW:@alice CM:*pending* Fix it\nM://depot/main/foo.c\n"
       "M://depot/src/remove.c\nA://depot/main/new.c\nDIFF://depot/main/foo.c\n-x\n+y"},
      {p4::compact_p4_context_diff_for_ai, "p4 diff -dc\n***************\n*** 1,5 ****\n***\n- a",
       "p4 diff -dc\n*** 1,5 ****\n***\n- a"},
  });
  // The head is rewritten only when its left side is a depot path. What follows the closing "===="
  // stays in the result, so content on the same line is not lost.
  EXPECT_EQ(p4::compact_p4_diff_head("==== //depot/a.c#1 (text) - //depot/b.c#2 (text) ==== content"),
            "DIFF2://depot/a.c#1 (text) - //depot/b.c#2 (text) ==== content");
  EXPECT_EQ(p4::compact_p4_diff_head("==== <none> - //depot/b.c#1 ===="), std::nullopt);
  EXPECT_EQ(p4::compact_p4_diff_head("==== ===="), std::nullopt);
  // A right side that is not a depot path is left out, and a missing closing "====" is tolerated.
  EXPECT_EQ(p4::compact_p4_diff_head("==== //depot/a.c - x"), "DIFF2://depot/a.c");
}

TEST(P4Compactors, MetadataAndListings) {
  // In the fstat row known attributes get short labels, while headModTime keeps its full name.
  // clientFile and isMapped are dropped, and the ellipsis character counts as a prefix just like
  // three dots. The files row keeps a line in full if it carries a change number, because the
  // short form has no place for one. Dirs are factored under a root when they share one;
  // "//depot/main" and "//stream/dev" do not, so they stay whole. In the labels row an unclosed
  // quote leaves its line untouched.
  expect_rows({
      {p4::compact_p4_fstat_for_ai,
       "p4 fstat //depot/main/foo.c\n... depotFile //depot/main/foo.c\n... clientFile /ws/main/foo.c\n... isMapped\n"
       "... headAction edit\n... headType text\n... headTime 1705312272\n... headRev 3\n... headChange 12345\n"
       "... headModTime 1705312000\n\u2026 haveRev 3\n\n... depotFile //depot/b.c\n... action edit\n",
       "p4 fstat //depot/main/foo.c\nDF://depot/main/foo.c ACT:edit TYPE:text TIME:1705312272 REV:3 CHANGE:12345 "
       "headModTime:1705312000 HAVE:3\n//depot/b.c"},
      {p4::compact_p4_files_for_ai,
       "p4 files\n//depot/main/foo.c#3 - edit\n//depot/main/old.c#2 - move/delete\n"
       "//depot/main/foo.c#3 - edit change 123 (text)",
       "p4 files\nM://depot/main/foo.c\nD://depot/main/old.c\n//depot/main/foo.c#3 - edit change 123 (text)"},
      {p4::compact_p4_depot_for_ai, "p4 depots\nDepot   depottype\tdescription\nDepot  depot   2024/01/01 local",
       "p4 depots\nDepot depot 2024/01/01 local"},
      {p4::compact_p4_dirs_for_ai, "p4 dirs //depot/*\n//depot/main\n//depot/dev\n//depot/rel\n",
       "p4 dirs //depot/*\nroot: //depot/\nmain\ndev\nrel\n"},
      {p4::compact_p4_dirs_for_ai, "p4 dirs //*\n//depot/main\n//stream/dev\n", "p4 dirs //*\n//depot/main\n//stream/dev"},
      {p4::compact_p4_users_for_ai, "p4 users\nalice <alice@example.com> (Alice Smith) accessed 2024/01/15",
       "p4 users\nalice <alice (Alice Smith) accessed 2024/01/15"},
      {p4::compact_p4_workspaces_for_ai, "p4 clients\nClient ws  2024/01/01\troot /w  'x'",
       "p4 clients\nClient ws 2024/01/01 root /w 'x'"},
      {p4::compact_p4_labels_for_ai,
       "p4 labels\nLabel rel1 2024/01/15 'Created by bob. '\nLabel rel2 2024/01/15 alice 'x'\n"
       "Label odd 2024/01/15 'unclosed\nrel3 2024/01/15 10:11:12 notes\n",
       "p4 labels\nLabel rel1 2024/01/15 Created by bob.\nLabel rel2 2024/01/15 x\n"
       "Label odd 2024/01/15 'unclosed\nrel3 2024/01/15 10:11 notes\n"},
  });
  // The root itself may be one of the listed directories. It then becomes "." so that it still
  // shows as an entry and does not turn into an empty line.
  EXPECT_EQ(p4::maybe_factor_p4_dirs_root("//depot/\n//depot/main\n//depot/development\n//depot/release\n"),
            "root: //depot/\n.\nmain\ndevelopment\nrelease\n");
}

TEST(P4Compactors, LabelTimeCutKeepsCharacters) {
  // An 8-byte "time" whose fifth byte ends inside a character stays whole.
  const std::string line = "x 2024/01/15 1:23\xC3\xA9:4 notes";
  // "1:23" plus a two-byte character plus ":4" makes eight bytes, the same length as "10:11:12".
  // Cutting after five would keep the first byte of that character and lose the second, leaving
  // invalid UTF-8.
  EXPECT_EQ(p4::compact_p4_labels_for_ai(line), line);
  // "10:11:1x2" is nine bytes and no clock time, so nothing is cut, unlike "10:11:12", which loses
  // its seconds in the listing test above.
  EXPECT_EQ(p4::compact_p4_labels_for_ai("a 2024/01/15 10:11:1x2 b"), "a 2024/01/15 10:11:1x2 b");
}

// ---------------------------------------------------------------- parsers

TEST(P4Parsers, WhereRevertResolveUnshelve) {
  // Parsers return records without the command line. The third field takes the rest of the line,
  // so a local path containing a blank, "/home/u/ws/main a.c", stays in one piece.
  EXPECT_EQ(parsed(p4::P4WhereParser{}, "p4 where //depot/main/...\n//depot/main/a.c //ws/main/a.c /home/u/ws/main a.c"),
            (std::vector<std::string>{"depot: //depot/main/a.c", "client: //ws/main/a.c", "local: /home/u/ws/main a.c"}));
  // A line with only two paths, or one starting with "-", does not fit the three-field form and is
  // kept as written.
  EXPECT_EQ(parsed(p4::P4WhereParser{}, "//depot/a.c //ws/a.c\n-//depot/x.c //ws/x.c /x"),
            (std::vector<std::string>{"//depot/a.c //ws/a.c", "-//depot/x.c //ws/x.c /x"}));
  // Only the plain "- reverted" form becomes an "R" record. "was edit, reverted" carries more than
  // that record can hold, so the whole line is kept.
  EXPECT_EQ(parsed(p4::P4RevertParser{}, "P4 REVERT\np4 revert a.c\n//depot/a.c#1 - reverted\n"
                                         "//depot/a.c#1 - was edit, reverted\n3 files reverted."),
            (std::vector<std::string>{"p4 revert a.c", "R //depot/a.c#1", "//depot/a.c#1 - was edit, reverted",
                                      "3 reverted"}));
  // The strategy named in the line becomes the label, and an empty one ("") falls back to
  // "resolve". The phrase is matched in lower case, so "Resolved using 'yours'" is not taken
  // apart: the text after the dash becomes the label, less its closing quote.
  EXPECT_EQ(parsed(p4::P4ResolveParser{}, "//ws/a.c - resolved using theirs\n//ws/a.c - resolved using \"\"\n"
                                          "//ws/a.c - skipped\n//ws/a.c - Resolved using 'yours'\n"
                                          "2 files resolved, 1 conflict remaining."),
            (std::vector<std::string>{"theirs: //ws/a.c", "resolve: //ws/a.c", "skip: //ws/a.c",
                                      "Resolved using 'yours: //ws/a.c", "2 resolved, 1 conflict"}));
  // A change number repeated in the next change line is merged, but the same number coming back
  // later is kept: 12, 12, 13, 12 gives 12, 13, 12. The "Change ." line yields an empty number,
  // not an error.
  EXPECT_EQ(parsed(p4::P4UnshelveParser{}, "change 12\nChange 12 x\nchange 13\nchange 12\nChange .\n"
                                           "//ws/a.c#1 - unshelved, opened for edit\n2 files restored\n"
                                           "//depot/main/b.c - file(s) not in client view."),
            (std::vector<std::string>{"commit 12", "commit 13", "commit 12", "commit ", "//ws/a.c#1", "2 restored",
                                      "//depot/main/b.c - file(s) not in client view."}));
  // The number has to follow the first "change". The search does not go on to the second one, so
  // "change x change 5" has no number.
  EXPECT_EQ(p4::parse_p4_change_number("change x change 5"), std::nullopt);
  EXPECT_EQ(p4::compact_p4_files_summary("3 Files Reverted", "reverted"), "3 reverted");
  // The count must be written in digits; a spelled-out number gives no summary.
  EXPECT_EQ(p4::compact_p4_files_summary("three files reverted", "reverted"), std::nullopt);
}

TEST(P4Parsers, InfoLabelsDirs) {
  // Ordinary info output plus some keys the compactor has no label for and one line without a
  // colon, to show where such lines end up.
  const std::string info =
      "p4 info\nUser name: alice\nClient name: ws\nClient host: box1\nClient root: /home/alice/ws\n"
      "Current directory: /home/alice/ws/src\nServer address: ssl:1666\nServer root: /p4root\n"
      "Server date: 2024/01/15 10:11:12 -0800 PST\nServer version: 2023.2 (2023/12/01)\nServer uptime: 120:00:00\n"
      "Case Handling: sensitive\nUnicode enabled: disabled\nLast update date: 2024-01-15 10:11:12 +0000\n"
      "Other date: 2024-01-15\nFile size: 1280\nloose line\n";
  // Known keys are grouped into fixed lines under short labels. The uptime is dropped, and dates
  // lose their zone. Unknown keys and the loose line are gathered at the end instead of being
  // lost, and values there still get the date and size treatment: 1280 becomes "1.2K".
  EXPECT_EQ(p4::compact_p4_info_for_ai(info),
            "p4 info\nUser: alice | Client: ws | Host: box1\nRoot: /home/alice/ws\nCwd: /home/alice/ws/src\n"
            "Server: ssl:1666 | SRoot: /p4root\n"
            "SDate: 2024/01/15 10:11:12 | Ver: 2023.2 (2023/12/01) | Case: sensitive | Unicode: disabled\n"
            "Last update date: 2024-01-15 10:11:12 | Other date: 2024-01-15 | File size: 1.2K | loose line");
  // This parser removes the quotes around the description but leaves the time with its seconds.
  EXPECT_EQ(parsed(p4::P4LabelsParser{}, "Label rel1 2024/01/15 10:11:12 'x'\nLabel solo\n"),
            (std::vector<std::string>{"Label rel1 2024/01/15 10:11:12 x", "Label solo"}));
  // The command line is dropped and blanks around a path are trimmed. A line that is no depot path
  // still comes through as a record.
  EXPECT_EQ(parsed(p4::P4DirsParser{}, "p4 dirs //depot/*\n  //depot/a  \nother\n"),
            (std::vector<std::string>{"//depot/a", "other"}));
}

TEST(P4Parsers, Sizes) {
  // Units step by 1024. 2080 / 1024 is about 2.03 and prints as "2K", while 2007 / 1024 is about
  // 1.96 and rounds to "2.0K". 1280 / 1024 is exactly 1.25 and gives "1.2K". The largest 64-bit
  // value still works, and shows that T is the top unit: 2^64 / 2^40 is 16777216. A longer number
  // overflows and yields nullopt, as does a value that already has a unit such as "12kb"; only a
  // plain "bytes" suffix is accepted.
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"512", "512"},     {"512 bytes", "512"}, {"2048", "2K"},   {"1536", "1.5K"}, {"2080", "2K"},
      {"2007", "2.0K"},   {"1048576", "1M"},    {"1280", "1.2K"}, {"3 GB", std::nullopt},
      {"12kb", std::nullopt}, {"99999999999999999999", std::nullopt},
      {"18446744073709551615", "16777216T"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(p4::compact_size_metadata_value("File size", value), expected) << value;
  // The key decides whether a number is a size at all. Under "name", 2048 is left alone; under
  // "Total Bytes" it is shortened.
  EXPECT_EQ(p4::compact_size_metadata_value("name", "2048"), std::nullopt);
  EXPECT_EQ(p4::compact_size_metadata_value("Total Bytes", "2048"), "2K");
}

// ---------------------------------------------------------------- dispatch

TEST(P4Dispatch, OrderAndSubcommandBranches) {
  // The order of the checks in a dispatcher is part of its behaviour. A text may fit more than one
  // detector, and the first match decides which compactor sees it.
  const auto caps = p4_caps();
  // fstat before where.
  EXPECT_EQ(p4::compact_p4_other_for_ai_with("p4 where x\n... depotFile //depot/a.c\n", caps),
            "p4 where x\n//depot/a.c");
  // move before copy.
  EXPECT_EQ(p4::compact_p4_status_for_ai("//depot/n.c#1 - moved from //depot/o.c#3\n//depot/a.c -> //depot/b.c"),
            "//depot/n.c#1 - moved from //depot/o.c#3\nR://depot/n.c <- //depot/o.c#3\n//depot/a.c -> //depot/b.c");
  struct Case {
    std::string_view text;
    std::string_view with_caps;
  };
  // Each text depends on its command word to reach a special compactor. The integrate row is
  // expected back unchanged: its "... must resolve" line must not lose its prefix when the
  // subcommand is known.
  const std::vector<Case> cases = {
      {"p4 where a.c\n//depot/a.c //ws/a.c /w/a.c", "p4 where a.c\ndepot: //depot/a.c\nclient: //ws/a.c\nlocal: /w/a.c"},
      {"p4 dirs //depot/*\n//depot/main\n//depot/dev\n//depot/rel\n", "p4 dirs //depot/*\nroot: //depot/\nmain\ndev\nrel\n"},
      {"p4 users\nbob <bob@x.org> (Bob)", "p4 users\nbob <bob (Bob)"},
      {"p4 workspaces\nClient  ws   root", "p4 workspaces\nClient ws root"},
      {"p4 depot -o d\nDepot   d", "p4 depot -o d\nDepot d"},
      {"p4 integrate a b\n... must resolve", "p4 integrate a b\n... must resolve"},
      {"p4 branch -o rel\nBranch rel 2024/01/15", "p4 branch -o rel\nBR:rel 20240115"},
  };
  // The two checks differ in kind. The first compares with literal text, the second only demands
  // the same result as the generic pass, so a change to that pass does not show up here.
  for (const Case& c : cases) {
    EXPECT_EQ(p4::compact_p4_other_for_ai_with(c.text, caps), c.with_caps) << c.text;
    // Without a capability the text takes the generic pass.
    EXPECT_EQ(p4::compact_p4_other_for_ai(c.text), p4::compact_p4_generic(c.text)) << c.text;
  }
  // Only the final "Change 5 submitted." becomes "SUB:5". The announcement before it stays, as it
  // does not yet say that the submit succeeded.
  EXPECT_EQ(p4::compact_p4_log_family_for_ai_with("p4 submit\nSubmitting change 5.\nChange 5 submitted.", caps),
            "p4 submit\nSubmitting change 5.\nSUB:5");
  EXPECT_EQ(p4::compact_p4_status_for_ai_with("p4 integrate a b\n... must resolve", caps),
            "p4 integrate a b\n... must resolve");
  // The same integrate text without a capability goes through the generic pass, which strips the
  // "... " that the check above keeps.
  EXPECT_EQ(p4::compact_p4_status_for_ai("p4 integrate a b\n... must resolve"), "p4 integrate a b\nmust resolve");
}

// ---------------------------------------------------------------- through the VCS plugin

namespace vcs = plovarine::plugins::vcs_plugin;

// The lambdas in the row table below capture nothing, so they reach the capabilities through this
// function. The static is built on first use and lives until the program ends, so the reference
// stays valid and does not depend on initialisation order.
const std::vector<RunRouteCapability>& route_caps() {
  static const std::vector<RunRouteCapability> caps = p4_caps();
  return caps;
}

// The p4 rows with the subcommand read through the test's capability.
const vcs::AiRouteRow kP4CapRows[] = {
    {vcs::VcsOutcome::Status, "", "", "status",
     [](std::string_view t) { return p4::compact_p4_status_for_ai_with(t, route_caps()); }},
    {vcs::VcsOutcome::Diff, "", "", "describe", p4::compact_p4_describe_for_ai},
    {vcs::VcsOutcome::Log, "", "", "log",
     [](std::string_view t) { return p4::compact_p4_log_family_for_ai_with(t, route_caps()); }},
    {vcs::VcsOutcome::Other, "", "", "other",
     [](std::string_view t) { return p4::compact_p4_other_for_ai_with(t, route_caps()); }},
};

struct PluginRun {
  std::string text;      // as compressed
  std::string restored;  // decompressed, identifiers resolved
  // Taken from the result's metadata; empty when there is no "mode" entry.
  std::string mode;
  std::vector<std::string> unknown_ids;  // "$P" identifiers the dictionary lacks
};

// Sends one text through the whole plugin and back. Every call builds its own plugin, dictionary
// and dedup engine, so identifiers from one run can't leak into the next or hide a missing one.
// With with_caps false the route tables stay at their defaults and the plugin chooses its own
// rows.
PluginRun run_p4(std::string_view input, std::uint8_t profile, bool with_caps = true) {
  const vcs::VcsPlugin plugin(vcs::VcsPlugin::DefaultsOnly{});
  vcs::AiRouteTables tables;
  // Returns the same rows whichever tool is asked about. The span refers to a namespace-scope
  // array, so it outlives the call.
  if (with_caps) tables.tool_rows = [](vcs::VcsTool) -> std::span<const vcs::AiRouteRow> { return kP4CapRows; };
  // Lives until the function returns, so compression and decompression both run while it is in
  // place.
  vcs::ScopedVcsAiCompact ai(true, profile);
  // Shared with the engine, so that the snapshot taken after compression holds the identifiers
  // that compression handed out.
  auto manager = std::make_shared<plovarine::core::dictionary_manager::DictionaryManager>();
  const auto engine = plovarine::core::dictionary_engine::DictionaryEngine::with_manager(manager);
  plovarine::core::dedup_engine::DedupEngine dedup(plovarine::core::dedup_engine::DedupConfig{});
  plovarine::core::utils::arena::Arena arena;
  plovarine::core::timestamp_converter::TimestampConverter ts;
  const auto slice = plovarine::testing::PluginHarness::slice_of(input);
  const auto r = plugin.compress_with_tables({slice, engine, dedup, arena, ts}, tables);
  PluginRun out;
  for (const auto& tok : r->tokens) out.text += tok.value.view();
  out.mode = r->metadata->count("mode") ? r->metadata->at("mode") : "";
  // Must come after the compress call; an earlier snapshot would lack the new paths and report
  // their identifiers as unknown.
  const auto dict = manager->snapshot();
  // The plugin undoes its own forms first, then the remaining identifiers are resolved, including
  // those found inside other entries.
  out.restored = dict.resolve_recursive(plugin.decompressed(out.text, dict));
  // Collects "$P" followed by digits. For "$P12 $Px" the first hit runs to the blank and gives
  // "$P12"; the second has no digits, so end stays at at + 2 and it is skipped.
  for (std::size_t at = out.text.find("$P"); at != std::string::npos; at = out.text.find("$P", at + 2)) {
    std::size_t end = at + 2;
    while (end < out.text.size() && out.text[end] >= '0' && out.text[end] <= '9') ++end;
    const std::string id = out.text.substr(at, end - at);
    if (end > at + 2 && !dict.paths.count(id)) out.unknown_ids.push_back(id);
  }
  return out;
}

TEST(P4ThroughPlugin, BranchViewComesBackWhole) {
  const std::string spec =
      "p4 branch -o rel\nBranch: rel\nView: //depot/main/src/... //depot/rel/src/...\n"
      "\t//depot/main/src/... //depot/rel/src/...\n\t//depot/main/doc/... //depot/rel/doc/...\n"
      "\t//depot/main/lib/... //depot/rel/lib/...\n";
  const PluginRun r = run_p4(spec, 4);
  EXPECT_EQ(r.mode, "ai-compact-other");
  // Checked separately from the paths: an identifier missing from the dictionary would reach the
  // reader as a bare "$P" number.
  EXPECT_TRUE(r.unknown_ids.empty()) << r.text;
  for (const std::string_view path : {"//depot/main/src/...", "//depot/rel/src/...", "//depot/main/doc/...",
                                      "//depot/rel/doc/...", "//depot/main/lib/...", "//depot/rel/lib/..."}) {
    EXPECT_NE(r.restored.find(path), std::string::npos) << path << "\n" << r.restored;
  }
  // "src/src" would mean that a shared directory was put back twice, once from a factored prefix
  // and once from the path itself.
  EXPECT_EQ(r.restored.find("src/src"), std::string::npos) << r.restored;
}

TEST(P4ThroughPlugin, FailuresStayReadable) {
  const std::string_view empty_submit = "p4 submit\nNo files to submit from the default changelist.\n";
  // The same failure is tried at two profiles, because shortening must not swallow the one line
  // that tells why nothing was submitted.
  for (const std::uint8_t profile : {1, 4}) {
    const PluginRun r = run_p4(empty_submit, profile);
    EXPECT_NE(r.restored.find("No files to submit from the default changelist."), std::string::npos)
        << int(profile) << "\n" << r.text;
  }
  // kept is searched in the restored text. It is either a failure line as written or the compact
  // form of a record, so neither later path shortening nor the round trip may change it.
  struct Case {
    std::string_view input;
    std::uint8_t profile;
    std::string_view kept;
  };
  const std::vector<Case> cases = {
      {"p4 opened\n//depot/main/a.c#1 - edit default change (text)\n"
       "//depot/main/b.c - file(s) not in client view.\n", 0, "//depot/main/b.c - file(s) not in client view."},
      {"p4 unshelve -s 12\nUnshelved change 12.\n//ws/a.c#1 - unshelved, opened for edit\n"
       "//depot/main/b.c - file(s) not in client view.\n", 2, "//depot/main/b.c - file(s) not in client view."},
      {"p4 move a b\n//depot/new.c#1 - moved from //depot/old.c#3\n"
       "//depot/main/b.c - file(s) not in client view.\n", 1, "//depot/main/b.c - file(s) not in client view."},
      {"p4 opened\n//depot/address.c#1 - edit change 7 (text)\n", 0, "M://depot/address.c#1"},
      {"p4 describe 7\nChange 7 by a@w on 2024/01/15\n\n\tx\n\nAffected files ...\n\n"
       "... //depot/src/remove.c#3 edit\n", 3, "M://depot/src/remove.c"},
  };
  for (const Case& c : cases) {
    const PluginRun r = run_p4(c.input, c.profile);
    EXPECT_NE(r.restored.find(c.kept), std::string::npos) << c.input << "\n---\n" << r.text;
  }
}

TEST(P4ThroughPlugin, BuiltRowsRouteP4) {
  // Runs without the test's rows. The plugin has to find the p4 handling through its default
  // tables, and the mode is then plain "ai-compact" with no route suffix.
  const PluginRun r = run_p4("p4 opened\n//depot/a.c#3 - edit default change (text)\n", 0, false);
  EXPECT_EQ(r.mode, "ai-compact");
  EXPECT_NE(r.restored.find("M://depot/a.c"), std::string::npos) << r.text;
}

// The words of a text joined by single blanks.
std::string folded(std::string_view text) {
  // Extraction with >> splits at blanks, tabs and newlines alike, so "a\n\tb" becomes "a b".
  // Comparing folded texts ignores how lines were joined or indented.
  std::istringstream in{std::string(text)};
  std::string out;
  for (std::string w; in >> w;) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Binary mode keeps line endings as they are in the file. A file that can't be opened gives an
// empty string, not an error, so a wrong name shows up as a missing line in the test that uses it.
std::string fixture(std::string_view name) {
  std::ifstream in(std::filesystem::path(PLOVARINE_FIXTURES_DIR) / "p4" / (std::string(name) + ".txt"),
                   std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Outputs whose records and failures a compactor once dropped or misread:
// through the plugin with the switch on, at several profiles, with and
// without a capability that knows p4, every kept line reaches the reader,
// and no misreading ("CH:99999", "commit 99999", "SUB:4711") appears.
TEST(P4ThroughPlugin, RecordsDescriptionsAndFailuresReachTheReader) {
  // The input is an owned string because fixture returns a temporary; a view would dangle as soon
  // as the table was built. The other members view literals.
  struct Case {
    std::string input;
    std::vector<std::string_view> kept;
    std::vector<std::string_view> never;
  };
  const std::vector<Case> cases = {
      {fixture("log_changes_chatter"),
       {"12350", "Revert unshelved change 12340", "12349", "Initial schema created.", "12348",
        "Fix the default change list"},
       {"commit 12350"}},
      {fixture("log_changes_long"),
       {"12349", "Initial schema created.", "Updated files for the release notes", "Fix the default change list",
        "(second paragraph) unshelve of change 12340 was wrong"},
       {"commit 12349"}},
      {fixture("log_filelog_long"),
       {"12349", "Initial schema created.", "Updated files for the release notes",
        "Revert unshelved change 12330"},
       {"commit 12349"}},
      {fixture("log_unshelve_unknown"), {"Change 99999 unknown."}, {"commit 99999", "CH:99999"}},
      {fixture("diff_describe_unknown"), {"Change 99999 unknown."}, {"CH:99999"}},
      {fixture("log_submit_renamed"), {"4720"}, {"SUB:4711"}},
      {fixture("diff_describe_unified"),
       {"-- schema for the demo", "--- drop the old table first", "-DROP TABLE old;", "+++ keep the new table",
        "+CREATE TABLE t (id int);", "COMMIT;"},
       {}},
      {fixture("status_opened_all"),
       {"app.c", "by bob@bob-ws", "new.c", "by alice@alice-ws *locked*", "move/add", "moved.c", "move/delete",
        "gone.c", "rel.c", "by carol@carol-ws *locked*"},
       {}},
  };
  // Eight inputs at four profiles, each with and without the capability, make 64 runs. The failure
  // messages name the profile and the capability, since a line may be lost in only one
  // combination.
  for (const Case& c : cases) {
    for (const std::uint8_t profile : {0, 1, 2, 4}) {
      for (const bool caps : {true, false}) {
        const PluginRun r = run_p4(c.input, profile, caps);
        const std::string got = folded(r.restored);
        for (const std::string_view k : c.kept) {
          // The expected line is folded too, so both sides have single blanks and a description
          // that was joined or wrapped still matches.
          EXPECT_NE(got.find(folded(k)), std::string::npos)
              << k << " at profile " << int(profile) << (caps ? " with" : " without") << " capability\n"
              << r.restored;
        }
        for (const std::string_view n : c.never) {
          EXPECT_EQ(got.find(n), std::string::npos) << n << " at profile " << int(profile) << "\n" << r.restored;
        }
      }
    }
  }
}

// The same outputs straight through each route's row, where the compact
// forms show: the renamed change, the opened holder, the hunk as written.
TEST(P4Dispatch, RowsKeepWhatTheyRewrite) {
  // Index 2 is the log row of kP4CapRows. If the rows are reordered, this index has to move with
  // them.
  const auto& log = kP4CapRows[2].compactor;
  // The submit began as change 4711 and ended as 4720. "SUB:" must carry the final number, while
  // the line announcing 4711 stays as written.
  EXPECT_EQ(log(fixture("log_submit_renamed")),
            "p4 submit -c 4711\nSubmitting change 4711.\nLocking 1 files ...\nedit //depot/main/src/app.c#4\nSUB:4720");
  EXPECT_EQ(log(fixture("log_unshelve_unknown")), "p4 unshelve -s 99999\nChange 99999 unknown.");
  EXPECT_EQ(p4::compact_p4_log_family_for_ai(fixture("log_unshelve_unknown")),
            "p4 unshelve -s 99999\nChange 99999 unknown.");
  // A listing whose description names an unshelve stays a listing.
  EXPECT_EQ(p4::compact_p4_log_family_for_ai(fixture("log_changes_chatter")),
            p4::compact_p4_changes_for_ai(fixture("log_changes_chatter")));
  // Description lines of a long listing, and a failure line after them.
  EXPECT_EQ(p4::compact_p4_changes_for_ai("p4 changes -l\nChange 8 on 2024/01/16 by bob@w\n\n\tUpdated files for x\n"
                                          "Change 99999 unknown.\n"),
            "p4 changes -l\nCH:8 CR:20240116 OW:@bob ST:submitted CM:Updated files for x\nChange 99999 unknown.");
  // Inside a hunk, "--- drop the old table first" is a removed line whose own text starts with
  // "--", not a file header. The describe test above drops the "--- a" and "+++ b" header pair, so
  // this check guards against treating content the same way.
  const std::string unified = p4::compact_p4_describe_for_ai(fixture("diff_describe_unified"));
  EXPECT_NE(unified.find("\n -- schema for the demo\n--- drop the old table first\n-DROP TABLE old;\n"
                         "+++ keep the new table\n+CREATE TABLE t (id int);\n \n COMMIT;"),
            std::string::npos)
      << unified;
  // The generic pass also drops a "--- a" line outside a hunk, so it too has to tell a header from
  // a removed line.
  const std::string generic = p4::compact_p4_generic(fixture("diff_describe_unified"));
  EXPECT_NE(generic.find("\n--- drop the old table first\n"), std::string::npos) << generic;
  // In a listing of all clients the holder and the lock mark are kept after the path. Without them
  // the reader could not tell whose file it is.
  EXPECT_EQ(p4::compact_p4_opened_for_ai("//depot/a.c#3 - edit default change (text) by bob@bob-ws *locked*"),
            "//depot/a.c#3 - edit default change (text) by bob@bob-ws *locked*\nM://depot/a.c by bob@bob-ws *locked*");
}

// ---------------------------------------------------------------- fixtures

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each "<route>_<name>.txt" of the family's fixtures, through its route's
// dispatcher, gives "<route>_<name>.expected" (PLOVARINE_WRITE_P4_EXPECTED=1
// rewrites those).
TEST(P4Fixtures, EveryOutputThroughItsRoute) {
  const std::filesystem::path dir = std::filesystem::path(PLOVARINE_FIXTURES_DIR) / "p4";
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // The directory holds inputs and expectations side by side; only the .txt files are inputs.
    if (entry.path().extension() != ".txt") continue;
    const std::string name = entry.path().stem().string();
    const std::string input = read_file(entry.path());
    std::string out;
    if (name.starts_with("status_")) {
      out = p4::compact_p4_status_for_ai_with(input, route_caps());
    } else if (name.starts_with("other_")) {
      out = p4::compact_p4_other_for_ai_with(input, route_caps());
    } else if (name.starts_with("log_")) {
      out = p4::compact_p4_log_family_for_ai_with(input, route_caps());
    } else {
      // Takes every name without one of the three prefixes above, such as the "diff_" fixtures. A
      // new route needs its own branch, or its files will be read as describe output.
      out = p4::compact_p4_describe_for_ai(input);
    }
    // Works on a copy of the path: "log_x.txt" becomes "log_x.expected" in the same directory.
    std::filesystem::path expected = entry.path();
    expected.replace_extension(".expected");
    // Being set is enough; the value is not read, so even "0" turns rewriting on.
    if (std::getenv("PLOVARINE_WRITE_P4_EXPECTED") != nullptr) {
      // The temporary stream is closed at the end of the statement, so the file is written out
      // before the loop goes on.
      std::ofstream(expected, std::ios::binary) << out;
      continue;
    }
    EXPECT_EQ(out, read_file(expected)) << name;
    // Counts the files that were compared, not those rewritten.
    ++seen;
  }
  // Without this floor, an empty or wrong directory would let the test pass with nothing compared.
  EXPECT_GE(seen, 20u);
}

}  // namespace
