/*
 * Checks how cvs and bzr output is shortened, working up from single-line rules to parsers,
 * compactors, routing rows and finally whole plugin runs. Most tests are tables of input and exact
 * expected text, walked by one loop. Entries ending in _with take the capability list from caps(),
 * while their plain twins run without one, and the two may give different text for the same input.
 * The routing tests wrap those entries in row tables, which run_plugin feeds to the plugin before
 * it restores the compressed text. The last tests search that restored text for file names,
 * revisions and failure lines, so they do not depend on the exact short form.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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
#include "plugin_harness.hpp"
#include "plugins/vcs_bzr_plugin/types.hpp"
#include "plugins/vcs_cvs_plugin/types.hpp"
#include "plugins/vcs_plugin/ai_routes.hpp"
#include "plugins/vcs_plugin/types.hpp"
#include "plugins/vcs_record_kit/types.hpp"
#include "plugins/vcs_tool_kit/types.hpp"
#include "test_support.hpp"

namespace {

namespace kit = plovarine::plugins::vcs_record_kit;
namespace cvs = plovarine::plugins::vcs_cvs_plugin;
namespace bzr = plovarine::plugins::vcs_bzr_plugin;
namespace vcs = plovarine::plugins::vcs_plugin;
using plovarine::core::plugin_config_loader::RunRouteCapability;
using kit::VcsDocument;
using kit::VcsParser;
using kit::VcsRecord;
using Kind = VcsRecord::Kind;

// A "vcs" run-route capability that knows the cvs and bzr command words.
const std::vector<RunRouteCapability>& caps() {
  // Built once on first use and then shared, so the returned reference stays valid for the whole
  // run and each test sees the same list.
  static const std::vector<RunRouteCapability> c = [] {
    RunRouteCapability cap;
    cap.name = "vcs";
    cap.route.command_keywords = {"cvs", "bzr"};
    cap.route.route_group = "vcs";
    return std::vector<RunRouteCapability>{cap};
  }();
  return c;
}

// Ignores the text it is given and hands back fixed records, so a test can drive process_parser
// with a chosen rendering and no real parsing in between. An empty record list makes parse return
// no document.
class FixedParser final : public VcsParser {
 public:
  explicit FixedParser(std::vector<VcsRecord> records) : records_(std::move(records)) {}
  std::optional<VcsDocument> parse(std::string_view) const override { return kit::to_doc_if_any(records_, 0); }

 private:
  std::vector<VcsRecord> records_;
};

// ---------------------------------------------------------------- record kit

TEST(RecordKit, RenderingsOfBothStyles) {
  struct Case {
    VcsRecord record;
    std::string_view keys;
    std::string_view labels;
  };
  VcsRecord coded = VcsRecord::file_status('M', "a.txt");
  // Each row pairs a record with its ShortKeys and Labels renderings. The author rows show how far
  // a repeated prefix is stripped: "Author:Author:  dev1 " loses both prefixes and gives dev1, but
  // in "Author: Author: dev1" the blank after the first one ends the stripping and the second
  // stays in the name. A file status without a code renders as the bare path, with no leading
  // blank.
  const std::vector<Case> cases = {
      {coded, "M a.txt", "M a.txt"},
      {VcsRecord::file_status(std::nullopt, "a.txt"), "a.txt", "a.txt"},
      {VcsRecord::of(Kind::Author, "Author:Author:  dev1 "), "OW:@dev1", "au:dev1"},
      {VcsRecord::of(Kind::Author, "Author: Author: dev1"), "OW:@Author: dev1", "au:Author: dev1"},
      {VcsRecord::field("modified", "src/x.c"), "ST:modified src/x.c", "modified: src/x.c"},
      {VcsRecord::of(Kind::Change, "42"), "CH:42", "commit 42"},
      {VcsRecord::of(Kind::Branch, "trunk"), "BR:trunk", "branch: trunk"},
      {VcsRecord::of(Kind::Section, "x"), "[x]", "[x]"},
      {VcsRecord::of(Kind::DiffFiles, "a", "b"), "--- a\n+++ b", "--- a\n+++ b"},
      {VcsRecord::of(Kind::Date, "d"), "Date: d", "Date: d"},
      {VcsRecord::of(Kind::HunkLine, " x"), " x", " x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.record.render(kit::RecordStyle::ShortKeys), c.keys);
    EXPECT_EQ(c.record.render(kit::RecordStyle::Labels), c.labels);
  }
  EXPECT_EQ(kit::kCvsKit.style, kit::RecordStyle::ShortKeys);
  EXPECT_EQ(kit::kFossilKit.style, kit::RecordStyle::ShortKeys);
  EXPECT_EQ(kit::kDarcsKit.style, kit::RecordStyle::Labels);
  // No records means no document at all, which differs from a document that renders blank:
  // process_parser treats the two cases differently.
  EXPECT_FALSE(kit::to_doc_if_any({}, 2));
}

TEST(RecordKit, PathTestAndCollapse) {
  // The test goes by shape alone, so "beta.2" and "example.com" count as paths. Quotes and inner
  // blanks are allowed, and ". x" passes although a lone "." does not.
  for (const std::string_view yes : {"src/main.rs", "main.rs", "build.lock", "beta.2", "example.com",
                                     "\"docs/read me.txt\"", "a b.txt", ". x"}) {
    EXPECT_TRUE(kit::looks_like_vcs_path(yes)) << yes;
  }
  // A name is turned down when it has neither a dot nor a slash (README), is a dot followed by a
  // single name, or consists of digits and dots. Signs such as =, >, @ and brackets rule it out
  // even when an extension follows, and a URL is refused despite its slashes.
  for (const std::string_view no : {".gitignore", ".", ".COM", "1.2.3", "README", "a=b", "x>y", "dev@host.org",
                                    "http://x.org/a", "https://x.org/a", "f(x).c", ""}) {
    EXPECT_FALSE(kit::looks_like_vcs_path(no)) << no;
  }
  EXPECT_EQ(kit::collapse_inline_whitespace("  a \t b\n"), "a b");
  EXPECT_EQ(kit::collapse_inline_whitespace(" \t\n"), "");
}

TEST(RecordKit, ProcessParserOfEachTool) {
  // These records exist but render to blanks, so there is a document whose text is empty after
  // trimming. That is the one case in which the kits part ways.
  const FixedParser blank({VcsRecord::text_line(" "), VcsRecord::of(Kind::HunkLine, "")});
  // The outer blanks of the joined rendering are trimmed: " int a;" and "b  " become "int a;" and
  // "b". A hunk line that comes first therefore loses its context blank.
  const FixedParser hunk({VcsRecord::of(Kind::HunkLine, " int a;"), VcsRecord::text_line("b  ")});
  const std::string_view text = "\n  bzr status  \nx\n";
  // Only Bazaar marks a blank rendering clean.
  EXPECT_EQ(kit::process_parser(blank, text, kit::kBzrKit), "bzr status\nST:[CLEAN]");
  // With nothing but blanks as input there is no command line to keep, so the marker follows an
  // empty first line.
  EXPECT_EQ(kit::process_parser(blank, " \n", kit::kBzrKit), "\nST:[CLEAN]");
  // The other three kits return the input byte for byte, including the leading newline and the
  // outer blanks that the Bazaar form trims away.
  for (const kit::KitTraits& other : {kit::kCvsKit, kit::kDarcsKit, kit::kFossilKit}) {
    EXPECT_EQ(kit::process_parser(blank, text, other), text);
    EXPECT_EQ(kit::process_parser(blank, " \n", other), " \n");
  }
  for (const kit::KitTraits& any : {kit::kCvsKit, kit::kBzrKit, kit::kDarcsKit, kit::kFossilKit}) {
    EXPECT_EQ(kit::process_parser(hunk, text, any), "int a;\nb");  // the trim takes the first blank
    // Without a document the raw text comes back for all four kits, Bazaar included, so a failed
    // parse is never reported as a clean tree.
    EXPECT_EQ(kit::process_parser(FixedParser({}), text, any), text);
  }
  // The two plugin wrappers each bind their own kit, so the same blank parser gives a marker from
  // bzr and the untouched input from cvs.
  EXPECT_EQ(bzr::process_parser(blank, text), "bzr status\nST:[CLEAN]");
  EXPECT_EQ(cvs::process_parser(blank, text), text);
}

TEST(RecordKit, AnchorGuard) {
  const auto to = [](std::string out) { return [out](std::string_view) { return out; }; };
  const std::string_view text = "fossil changes\nEDITED a.c";
  EXPECT_EQ(kit::anchor_guard(text, to("M a.c")), "fossil changes\nM a.c");
  EXPECT_EQ(kit::anchor_guard(text, to("fossil changes\nM a.c")), "fossil changes\nM a.c");
  // The comparison is made before trimming: the leading blank keeps this output from counting as
  // already anchored, so the first line is put in front and then appears twice.
  EXPECT_EQ(kit::anchor_guard(text, to(" fossil changes")), "fossil changes\nfossil changes");
  // An empty result stays empty. The guard does not turn it into a lone command line.
  EXPECT_EQ(kit::anchor_guard(text, to("")), "");
  EXPECT_EQ(kit::anchor_guard(text, to(std::string(text))), text);
}

// ---------------------------------------------------------------- cvs line filters

TEST(CvsLines, Filters) {
  // A status line needs one known capital, then blanks, then a path. "M  src/a.c" becomes "ST:M
  // src/a.c", while a bare "M", a small "m" and the two-letter "MA" give no value. D is not among
  // the mapped codes here, which is why the tag -d rows further down keep their D lines as
  // printed.
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> status = {
      {"? notes.txt", "ST:? notes.txt"}, {"M  src/a.c", "ST:M src/a.c"}, {"M", std::nullopt},
      {"M   ", std::nullopt},            {"m a.c", std::nullopt},        {"D a.c", std::nullopt},
      {"MA a.c", std::nullopt},
  };
  for (const auto& [line, want] : status) {
    const auto got = cvs::map_cvs_status(line);
    // Presence is compared before the value, and the value is read under a guard, so a mismatch is
    // reported without dereferencing an empty optional.
    EXPECT_EQ(got.has_value(), want.has_value()) << line;
    if (got && want) {
      EXPECT_EQ(*got, *want);
    }
  }
  // Case does not matter to this rule: "DONE" and "ANNOTATIONS FOR a.c" match as well as the usual
  // spelling. "Checking in a.c;" is noise here too, although the commit compactor needs that line
  // for the file name.
  for (const std::string_view noise : {"cvs update: Updating src", "Checking in a.c;", "cvs tag: Tagging src",
                                       "3 files updated", "New directory foo", "ANNOTATIONS FOR a.c",
                                       "You have no outstanding edits", "DONE", "done"}) {
    EXPECT_TRUE(cvs::is_cvs_noise(noise)) << noise;
  }
  // "done" has to be the whole line. One extra full stop makes it ordinary text that is kept.
  EXPECT_FALSE(cvs::is_cvs_noise("done."));
  for (const std::string_view b : {"Head: 1.4", "WORKING FILE: a.c", "Total revisions: 4; selected revisions: 4"}) {
    EXPECT_TRUE(cvs::is_cvs_log_boilerplate(b)) << b;
  }
  // Not each heading of a log counts as boilerplate: a branches line carries revision numbers and
  // stays.
  EXPECT_FALSE(cvs::is_cvs_log_boilerplate("branches:  1.1.1;"));
  EXPECT_EQ(cvs::collapse_ws("a\t  b"), "a b");
  EXPECT_EQ(cvs::collapse_ws(" \ta \t"), "a");
  // Only blanks and tabs are folded in these samples. A vertical tab passes through unchanged,
  // even when doubled.
  EXPECT_EQ(cvs::collapse_ws("a\v\vb"), "a\v\vb");
  EXPECT_TRUE(cvs::is_cvs_progress_line("cvs commit: Examining src"));
  EXPECT_TRUE(cvs::is_cvs_progress_line("cvs tag: Untagging ."));
  // An abort starts with the same tool name as a progress line but must not be taken for one,
  // since the commit compactor would then drop the sole sign that nothing was checked in.
  EXPECT_FALSE(cvs::is_cvs_progress_line("cvs [commit aborted]: correct above errors first!"));
}

// ---------------------------------------------------------------- cvs compactors

TEST(CvsCompactors, Table) {
  using Fn = std::string (*)(std::string_view);
  struct Case {
    Fn fn;
    std::string_view in;
    std::string_view out;
  };
  // The commit rows show how a bare number is tied to a file: "Checking in main.c;", "100",
  // "Done." gives "CM:main.c@100 Done.". The number may also come first, as in the 1.4 row, and
  // "@?" stands where no bare number is found, because "new revision: 1.2; ..." is not one.
  // Without a "Checking in" line the other lines stay apart and keep their inner blanks. The
  // status rows turn Up-to-date into OK and "Working revision:" into "WR:", and a repeated rule of
  // equals signs is printed once.
  const std::vector<Case> cases = {
      // A later "cvs server: done" reports neither noise nor progress: it stays.
      {cvs::compact_cvs_tag, "cvs tag REL_1\ncvs tag: Tagging src\nT src/a.c\ncvs server: done",
       "cvs tag REL_1\nST:T src/a.c\ncvs server: done"},
      {cvs::compact_cvs_tag,
       "cvs tag REL1\ncvs tag: Tagging .\nW version.txt : REL1 already exists on version 1.2 : NOT MOVING tag to "
       "version 1.3\ncvs tag: Tagging src",
       "cvs tag REL1\nW version.txt : REL1 already exists on version 1.2 : NOT MOVING tag to version 1.3"},
      {cvs::compact_cvs_tag, "cvs tag -d REL1\ncvs tag: Untagging .\nD version.txt\ncvs tag: Untagging src\nD src/main.c",
       "cvs tag -d REL1\nD version.txt\nD src/main.c"},
      {cvs::compact_cvs_commit, "cvs commit -m fix\nChecking in main.c;\n100\nDone.", "cvs commit -m fix\nCM:main.c@100 Done."},
      {cvs::compact_cvs_commit, "Checking in b.c;\nnew revision: 1.2; previous revision: 1.1",
       "CM:b.c@? new revision: 1.2; previous revision: 1.1"},
      {cvs::compact_cvs_commit, "1.4\nChecking in a.c ;\nok", "CM:a.c @1.4 ok"},
      {cvs::compact_cvs_commit,
       "cvs commit -m mine\ncvs commit: Examining .\ncvs commit: Up-to-date check failed for `version.txt'\n"
       "cvs commit: Examining src\ncvs [commit aborted]: correct above errors first!",
       "cvs commit -m mine\ncvs commit: Up-to-date check failed for `version.txt'\n"
       "cvs [commit aborted]: correct above errors first!"},
      {cvs::compact_cvs_commit,
       "cvs commit -m x\ncvs commit: Examining .\n/srv/p/version.txt,v  <--  version.txt\n"
       "new revision: 1.4; previous revision: 1.3",
       "cvs commit -m x\n/srv/p/version.txt,v  <--  version.txt\nnew revision: 1.4; previous revision: 1.3"},
      {cvs::compact_cvs_status,
       "cvs status\n=======\n========\nFile: a.c\tStatus: Up-to-date\n   Working revision:\t1.4\nvery  short\n"
       "Existing Tags:\nplain  line",
       "cvs status\n=======\nFile: a.c Status: OK\nWR: 1.4\nvery short\nExisting Tags:\nplain  line"},
      {cvs::compact_cvs_unedit,
       "cvs unedit\nYou have no outstanding edits to src/a.c\nyou have no outstanding edits to b.c\ncvs unedit x",
       "cvs unedit\nNo edits: src/a.c\ncvs unedit x"},
      {cvs::compact_cvs_log_cmd,
       "cvs log a.c\nRCS file: /r/a.c,v\nsymbolic names:\ndescription:\n----------------------------\nrevision 1.2\n"
       "date: 2024/01/02 10:00:00;\tauthor: ann;  state: Exp;\nfix it\n=============",
       "cvs log a.c\nRCS file: /r/a.c,v\nrevision 1.2\ndate: 2024/01/02 10:00:00; author: ann; state: Exp;\nfix it\n"
       "============="},
      {cvs::compact_cvs_log_cmd, "cvs log nofile.c\ncvs log: nothing known about nofile.c",
       "cvs log nofile.c\ncvs log: nothing known about nofile.c"},
  };
  // The input is printed on failure, since the table has no names by which a row could be told
  // apart.
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.in;
}

TEST(CvsDispatch, RoutesAndPasses) {
  // One conflicted update serves several entries below. It mixes plain status letters with two
  // lines that report the conflict in words, so each entry shows both how it maps files and what
  // it does with failures.
  const std::string_view update =
      "cvs update -d\nU src/a.c\nC src/b.c\nrcsmerge: warning: conflicts during merge\n"
      "cvs update: conflicts found in src/b.c";
  // Without a capability the generic pass runs: it maps the status letters and puts "!" before
  // each of the two conflict lines. The update pass used further down maps the same letters but
  // adds no "!".
  EXPECT_EQ(cvs::compact_cvs_dispatch(update),
            "cvs update -d\nST:U src/a.c\nST:C src/b.c\n!rcsmerge: warning: conflicts during merge\n"
            "!cvs update: conflicts found in src/b.c");
  // This entry leaves the same text wholly alone, so U and C get no "ST:" prefix here.
  EXPECT_EQ(cvs::compact_cvs_other_for_ai(update), update);
  // The update pass keeps the second cvs line: it reports the conflict.
  const std::string_view kept =
      "cvs update -d\nST:U src/a.c\nST:C src/b.c\nrcsmerge: warning: conflicts during merge\n"
      "cvs update: conflicts found in src/b.c";
  EXPECT_EQ(cvs::compact_cvs_dispatch_with(update, caps()), kept);
  // The first 13 characters are "cvs update -d", so both strings swap just the command line. The
  // subcommand is recognised in capitals, and the command line is kept as typed rather than in
  // lower case.
  const std::string upper = "CVS UPDATE -d" + std::string(update.substr(13));
  EXPECT_EQ(cvs::compact_cvs_dispatch_with(upper, caps()), "CVS UPDATE -d" + std::string(kept.substr(13)));
  EXPECT_EQ(cvs::compact_cvs_dispatch_with("cvs update\ncvs update: Updating src\nU a.c\n", caps()),
            "cvs update\nST:U a.c");

  // At 29 bytes the text comes back untouched from the three entries in the loop, although longer
  // samples nearby have their M line rewritten and a rule of equals signs dropped. The size is
  // asserted because an edit to the fixture could push it into that other behaviour and change
  // what the loop checks.
  const std::string_view short29 = "cvs log\nM a.c\n===============";
  ASSERT_EQ(short29.size(), 29u);
  for (const auto fn : {cvs::compact_cvs_dispatch, cvs::compact_cvs_log_for_ai, cvs::compact_cvs_other_for_ai}) {
    EXPECT_EQ(fn(short29), short29);
  }
  // A failure line gets its "!" once: "!it failed" is not marked again. The rule of equals signs
  // is dropped, whereas "----  --" counts as text and has its blanks folded.
  EXPECT_EQ(cvs::compact_cvs_dispatch("x Error: y\n!it failed\nFAILED z\n========\n----  --\nplain"),
            "!x Error: y\n!it failed\n!FAILED z\n---- --\nplain");
  // The first line is kept as the anchor even when it would be noise further down: "Updating ."
  // stays while the two later "Updating" lines go.
  EXPECT_EQ(cvs::compact_cvs_log_for_ai("Updating .\nUpdating src\nUpdating doc\nM src/a.c"), "Updating .\nST:M src/a.c");
  // Without a capability the log, status and log-family entries must agree on both samples. A
  // change made to one of them alone shows up here.
  for (const std::string_view t : {std::string_view(update), std::string_view("Updating .\nUpdating src\nM src/a.c")}) {
    EXPECT_EQ(cvs::compact_cvs_log_for_ai(t), cvs::compact_cvs_status_for_ai(t));
    EXPECT_EQ(cvs::compact_cvs_log_family_for_ai(t), cvs::compact_cvs_log_for_ai(t));
  }
  // With the capability each subcommand reaches its compactor.
  EXPECT_EQ(cvs::compact_cvs_log_for_ai_with("cvs tag REL_1\ncvs tag: Tagging src\nT src/a.c", caps()),
            "cvs tag REL_1\nST:T src/a.c");
  // The tab between the two columns becomes one blank as well, so the file and its state stay on a
  // single line.
  EXPECT_EQ(cvs::compact_cvs_status_for_ai_with("cvs status\nFile: a.c\tStatus: Up-to-date", caps()),
            "cvs status\nFile: a.c Status: OK");
  EXPECT_EQ(cvs::compact_cvs_other_for_ai_with("cvs unedit\nYou have no outstanding edits to src/a.c", caps()),
            "cvs unedit\nNo edits: src/a.c");

  const std::string diff =
      "cvs diff -u a.c\nIndex: a.c\n" + std::string(67, '=') +
      "\nRCS file: /cvs/p/a.c,v\nretrieving revision 1.1\ndiff -u -r1.1 a.c\n--- a.c\t1 Jan 2024\n+++ a.c\t2 Jan 2024\n"
      "@@ -1,2 +1,2 @@\n-old\n+new\ncvs diff -u b.c\ncvs diff: Diffing src\ncvs diff: I know nothing about b.c";
  EXPECT_EQ(cvs::compact_cvs_diff_for_ai(diff),
            "cvs diff -u a.c\nIndex: a.c\nRCS file: /cvs/p/a.c,v\nretrieving revision 1.1\ndiff -u -r1.1 a.c\n"
            "+++ a.c\t2 Jan 2024\n@@ -1,2 +1,2 @@\n-old\n+new\ncvs diff -u b.c\ncvs diff: I know nothing about b.c");
  // History lines pass through as they are, down to the final newline that most other entries
  // drop, and empty input gives empty output.
  EXPECT_EQ(cvs::compact_cvs_history_lines(""), "");
  EXPECT_EQ(cvs::compact_cvs_history_lines("O 2024-01-02 ann a.c\n"), "O 2024-01-02 ann a.c\n");
}

// ---------------------------------------------------------------- cvs parsers

std::string pp(const VcsParser& p, std::string_view text) { return cvs::process_parser(p, text); }

TEST(CvsParsers, Table) {
  struct Case {
    // A reference, not a copy, so the parsers have to be named locals declared before the table; a
    // temporary in a row would be gone before the loop used it.
    const VcsParser& parser;
    std::string_view in;
    std::string_view out;
  };
  const cvs::CvsUpdateParser update;
  const cvs::CvsCommitParser commit;
  const cvs::CvsTagParser tag;
  const cvs::CvsEditParser edit;
  // A commit revision is taken from the line right after "Checking in": "1.5" and even "1_2.3" are
  // accepted, but "1.2a" is not, so that file falls back to "checkin" and the line is kept. The
  // tag name comes from the command line, past its option and in any case; without one the status
  // is plain "tag". A quoted word counts as a file when it looks like a path, so `bob@host' leaves
  // its line as printed. The edit target is reported from the command alone when no other line
  // follows.
  const std::vector<Case> cases = {
      {update, "cvs update\ncvs update: Updating .\nU src/a.c\nM src/b.c\n? junk.txt\nC src/c.c",
       "U src/a.c\nM src/b.c\n? junk.txt\nC src/c.c"},
      {update, "P src/d.c\nsrc/new/e.c\ncvs update: warning: x  was lost\ncvs update -d\nU\nUU src/a.c",
       "P src/d.c\nsrc/new/e.c\ncvs update: warning: x was lost\ncvs update -d\nU\nUU src/a.c"},
      {commit, "Checking in src/a.c;\n/cvs/p/src/a.c,v  <--  a.c\nnew revision: 1.5; previous revision: 1.4\ndone",
       "ST:checkin src/a.c\n/cvs/p/src/a.c,v  <--  a.c\nnew revision: 1.5; previous revision: 1.4\ndone"},
      {commit, "Checking in a.c;\n1.5\nfix typo", "ST:1.5 a.c\nfix typo"},
      {commit, "Checking in a.c;\nChecking in b.c;", "ST:checkin a.c\nST:checkin b.c"},
      {commit, "Checking in a.c;\n1_2.3", "ST:1_2.3 a.c"},
      {commit, "Checking in a.c;\n1.2a", "ST:checkin a.c\n1.2a"},
      {commit, "cvs commit: Up-to-date check failed for `version.txt'\ncvs [commit aborted]: correct above errors first!",
       "cvs commit: Up-to-date check failed for `version.txt'\ncvs [commit aborted]: correct above errors first!"},
      {tag, "cvs tag -b REL_2 src\ncvs tag: Tagging src\nT src/a.c", "ST:tag(REL_2) src/a.c"},
      {tag, "T src/a.c", "ST:tag src/a.c"},
      {tag, "CVS TAG -F REL_3\nT a.c", "ST:tag(REL_3) a.c"},
      {tag, "cvs tag -d", "cvs tag -d"},
      {tag, "cvs tag: warning: `src/x.c' is locked", "ST:tag src/x.c"},
      {tag, "cvs tag: `bob@host' said \"no way\"", "cvs tag: `bob@host' said \"no way\""},
      {tag, "W version.txt : REL1 already exists on version 1.2 : NOT MOVING tag to version 1.3",
       "W version.txt : REL1 already exists on version 1.2 : NOT MOVING tag to version 1.3"},
      {edit, "cvs edit src/a.c\n'src/a.c' is being Edited By ann", "ST:edited(ann) src/a.c"},
      {edit, "cvs edit src/a.c", "ST:edit src/a.c"},
      {edit, "cvs edit src/a.c\nsomething  else", "something else"},
      {edit, "'src/a.c' is locked", "ST:edited src/a.c"},
  };
  for (const Case& c : cases) EXPECT_EQ(pp(c.parser, c.in), c.out) << c.in;
  // A command line by itself yields no records, so there is no document and process_parser returns
  // the input with its newline intact.
  EXPECT_FALSE(update.parse("cvs update\n"));
  EXPECT_EQ(pp(update, "cvs update\n"), "cvs update\n");
  // Checked directly because process_parser shows the rendering alone; the kind number of the
  // document would otherwise go untested.
  const auto doc = commit.parse("Checking in a.c;");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->kind, 1);
}

// ---------------------------------------------------------------- bzr line rules and compactors

TEST(BzrLines, NoiseAndLongStatus) {
  // This rule judges one line without its context. "You are missing 3 revisions:" is noise here,
  // yet the status and log entries tested further down keep that heading, so a caller must not
  // rely on this rule alone for it.
  for (const std::string_view noise :
       {"Committing to: /srv/repo/", "Committed revision 12.", "All changes applied successfully.",
        "Branched 42 revisions.", "PULLED revision 7", "You are missing 3 revisions:", "These commits are missing in x",
        "2 revisions in branch x", "bzr push ../public", "To push to a branch, use: ..."}) {
    EXPECT_TRUE(bzr::is_bzr_noise(noise)) << noise;
  }
  // Lines that tell where the branch now stands are kept, and "Branched" without a count is not
  // enough to match. A push command line is noise while a pull command line is not.
  for (const std::string_view kept : {"Now on revision 12.", "Pushed up to revision 12.", "bzr pull", "Branched"}) {
    EXPECT_FALSE(bzr::is_bzr_noise(kept)) << kept;
  }
  // With a colon the path may be empty: "modified:" gives "ST:M " with a trailing blank, whereas
  // the bare word gives no value. The colon form accepts a capital, as in "Modified: src/a.c".
  // "unknown" is recognised with its colon and not with a blank. Renamed and reverted share the
  // letter R, so the short form no longer tells them apart.
  const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> status = {
      {"Modified: src/a.c", "ST:M src/a.c"}, {"added b.txt", "ST:A b.txt"}, {"renamed: a => b", "ST:R a => b"},
      // the blank form only as a commit writes it: a sentence is no status
      {"ADDED b.txt", std::nullopt},         {"Added the parser", std::nullopt},
      {"unknown x", std::nullopt},           {"reverted: x", "ST:R x"},     {"modified", std::nullopt},
      {"modified:", "ST:M "},                {"added", std::nullopt},       {"unknown:", "ST:? "},
  };
  for (const auto& [line, want] : status) {
    const auto got = bzr::map_bzr_long_status(line);
    EXPECT_EQ(got.has_value(), want.has_value()) << line;
    if (got && want) {
      EXPECT_EQ(*got, *want);
    }
  }
}

TEST(BzrCompactors, Table) {
  using Fn = std::string (*)(std::string_view);
  struct Case {
    Fn fn;
    std::string_view in;
    std::string_view out;
  };
  // The second push command disappears because a push command line counts as noise, while the
  // first survives as the opening line. In the commit row the words "modified" and "added" become
  // M and A, and the lines on target and revision are dropped. Revert maps the lower-case word
  // alone, so "Reverted d.c" stays as printed, and "  M  b.c" loses its indent but keeps its inner
  // blanks.
  const std::vector<Case> cases = {
      {bzr::compact_bzr_pull, "bzr pull\n\n+N  new.c\nAll changes applied successfully.\nNow on revision 5.",
       "bzr pull\n+N  new.c\nNow on revision 5."},
      {bzr::compact_bzr_push, "bzr push ../p\nbzr push ../q\nPushed up to revision 12.\nNo new revisions to push.",
       "bzr push ../p\nPushed up to revision 12.\nNo new revisions to push."},
      {bzr::compact_bzr_merge, "bzr merge ../t\nAll changes applied successfully.\nText conflict in a.c",
       "bzr merge ../t\nText conflict in a.c"},
      {bzr::compact_bzr_commit,
       "bzr commit -m x\nCommitting to: /srv/repo/\nmodified a.c\nadded b.c\nCommitted revision 7.",
       "bzr commit -m x\nST:M a.c\nST:A b.c"},
      {bzr::compact_bzr_revert, "bzr revert\nreverted a.c\nreverted\tb.c\nreverted: c.c\n  M  b.c\nReverted d.c",
       "bzr revert\nST:R a.c\nST:R b.c\nST:R : c.c\nM  b.c\nReverted d.c"},
      {bzr::compact_bzr_revert, "reverted", "ST:R "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.in;
  // Blank lines alone come out as an empty string from all six, with no clean marker and no
  // leftover newline.
  for (const auto fn : {bzr::compact_bzr_pull, bzr::compact_bzr_push, bzr::compact_bzr_merge, bzr::compact_bzr_commit,
                        bzr::compact_bzr_revert, bzr::compact_bzr_log_cmd}) {
    EXPECT_EQ(fn(" \n\n\t\n"), "");
  }
}

// ---------------------------------------------------------------- bzr log

TEST(BzrLog, BlocksFileListsAndFailures) {
  // Two revisions in the long log form. The first has a mail address, a branch nick and a two-line
  // message, the second has none of these, so the expected lines show which parts are dropped and
  // which are joined.
  const std::string two =
      "------------------------------------------------------------\nrevno: 2\n"
      "committer: dev1 <dev1@example.org>\nbranch nick: trunk\ntimestamp: Tue 2024-01-02 10:00:00 +0000\n"
      "message:\n  Fix the parser\n  and its tests\n"
      "------------------------------------------------------------\nrevno: 1\ncommitter: dev1\n"
      "timestamp: Mon 2024-01-01 09:00:00 +0000\nmessage:\n  Initial import\n";
  // One revision becomes one line in the order number, time, author, message. The mail address and
  // branch nick are gone, and the two message lines are joined by a blank.
  const std::string r2 = "r2 Tue 2024-01-02 10:00:00 +0000 OW:@dev1 CM:Fix the parser and its tests";
  const std::string r1 = "r1 Mon 2024-01-01 09:00:00 +0000 OW:@dev1 CM:Initial import";
  struct Case {
    std::string in;
    std::string out;
  };
  // The first input line is kept as the anchor, so a log that opens with a rule or a "revno:" line
  // shows that line and then the record made from it. After a command line the rules are dropped
  // instead. Missing fields are skipped, but an empty timestamp still leaves its blank, hence the
  // two blanks in "r4 [merge]  OW:@"; at the end of a line that blank is trimmed, giving "r5". An
  // indented merged revision gets its own record, and loose words outside a message follow the
  // record.
  const std::vector<Case> cases = {
      {two, std::string(60, '-') + "\n" + r2 + "\n" + r1},
      {"bzr log -r 1..2\n" + two, "bzr log -r 1..2\n" + r2 + "\n" + r1},
      {"revno: 2\nMessage:\n  Fixes: 12\nmore", "revno: 2\nr2 CM:Fixes: 12 more"},
      {"revno: 2\nloose words\n  msg", "revno: 2\nr2 CM:msg\nloose words"},
      {"revno: 4 [merge]\ncommitter:\ntimestamp:", "revno: 4 [merge]\nr4 [merge]  OW:@"},
      {"revno: 5\ntimestamp:", "revno: 5\nr5"},
      {"revno: 1\n\nrevno: 2\nmessage:\n  a\nrevno: 3", "revno: 1\nr1\nr2 CM:a\nr3"},
      {"revno: 3\n    ------\n    revno: 2.1.1\n    message:\n      merged", "revno: 3\nr3\nr2.1.1 CM:merged"},
      // A verbose log's file lists end the message and keep their files.
      {"bzr log -v\nrevno: 2\nmessage:\n  Fix\nadded:\n  NEWS.txt\nmodified:\n  README.md\n  src/a.c\nrevno: 1\n"
       "message:\n  Start",
       "bzr log -v\nr2 CM:Fix\nST:A NEWS.txt\nST:M README.md\nST:M src/a.c\nr1 CM:Start"},
      // A log cut short says so.
      {"bzr log\nrevno: 2\nmessage:\n  Fix\n\nbrz: ERROR: Connection closed: Unexpected end of message",
       "bzr log\nr2 CM:Fix\n!brz: ERROR: Connection closed: Unexpected end of message"},
      {"bzr log --line\n2: dev1 2024-01-02 Fix\n------\n1: dev1 2024-01-01 Start\nYou are missing 3 revisions:",
       "bzr log --line\n2: dev1 2024-01-02 Fix\n1: dev1 2024-01-01 Start\nYou are missing 3 revisions:"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(bzr::compact_bzr_log_cmd(c.in), c.out) << c.in;
  // The structured form reports no value when it finds nothing to build from, while the command
  // form above answers the same input with an empty string.
  EXPECT_FALSE(bzr::compact_bzr_log_structured(""));
}

// ---------------------------------------------------------------- bzr dispatch and entries

TEST(BzrDispatch, RoutesPassesAndCleanMarker) {
  const std::string_view commit =
      "bzr commit -m fix\nCommitting to: /srv/repo/\nmodified hello.c\nCommitted revision 7.";
  for (const auto fn : {bzr::compact_bzr_log_for_ai, bzr::compact_bzr_status_for_ai, bzr::compact_bzr_other_for_ai,
                        bzr::compact_bzr_log_family_for_ai}) {
    EXPECT_EQ(fn(commit), "bzr commit -m fix\nST:M hello.c");
  }
  // Skips the 18 bytes of "bzr commit -m fix" and its newline, leaving a body without a command
  // line.
  const std::string_view bare = commit.substr(18);
  // The two entries differ once the command line is gone: the log entry holds on to whatever line
  // comes first, even a noise line, whereas the other entry below drops it.
  EXPECT_EQ(bzr::compact_bzr_log_for_ai(bare), "Committing to: /srv/repo/\nST:M hello.c");
  EXPECT_EQ(bzr::compact_bzr_other_for_ai(bare), "ST:M hello.c");
  // Errors, conflicts and failures are marked with "!" and a line that has the mark is not given a
  // second one. The push command is dropped as noise, while "bzr st" and the unknown "bzr x"
  // remain.
  EXPECT_EQ(bzr::compact_bzr_dispatch("out\nbzr: ERROR: Not a branch\n!it failed\n2 conflicts encountered.\nFailed x\n"
                                      "bzr st\nbzr x\nbzr push y"),
            "out\n!bzr: ERROR: Not a branch\n!it failed\n!2 conflicts encountered.\n!Failed x\nbzr st\nbzr x");
  EXPECT_EQ(bzr::compact_bzr_dispatch("bzr status\n12345678901234567890"), "bzr status\n12345678901234567890");

  // The status pass, by the subcommand read through the capability.
  const std::string_view st =
      "bzr status -S\n M  MANIFEST.in\n+N  NEWS.txt\n?   notes.txt\nM  README\n M  Src/x.c\n-D gone.c\nK x\n"
      "unknown:\nbzr status\nYou are missing 3 revisions:";
  // The columns before the path are read without regard to their width, so " M  ", "M  " and "+N
  // " all shrink to one letter. "-D" and "K" have no mapping and stay as printed, the repeated
  // command line goes, and the heading about lacking revisions remains.
  const std::string_view st_out =
      "bzr status -S\nST:M MANIFEST.in\nST:A NEWS.txt\nST:? notes.txt\nST:M README\nST:M Src/x.c\n-D gone.c\nK x\n"
      "ST:? \nYou are missing 3 revisions:";
  EXPECT_EQ(bzr::compact_bzr_dispatch_with(st, caps()), st_out);
  // The first 14 bytes are "bzr status -S" with its newline in both strings, so only the command
  // line changes. A capital in the subcommand still selects the status pass.
  EXPECT_EQ(bzr::compact_bzr_dispatch_with("bzr Status\n" + std::string(st.substr(14)), caps()),
            "bzr Status\n" + std::string(st_out.substr(14)));
  // "st" takes the generic pass; "bazaar" is no command of this tool.
  EXPECT_EQ(bzr::compact_bzr_dispatch_with("bzr st\n M  MANIFEST.in\n?   notes.txt", caps()),
            "bzr st\nM  MANIFEST.in\n?   notes.txt");
  EXPECT_EQ(bzr::compact_bzr_dispatch_with("bzr log -r 3\nrevno: 3\nmessage:\n  x", caps()), "bzr log -r 3\nr3 CM:x");

  const std::string_view missing = "\nbzr status\nYou are missing 3 revisions:\n";
  // A branch that lacks revisions is not clean: the heading stays.
  EXPECT_EQ(bzr::compact_bzr_status_for_ai_with(missing, caps()), "bzr status\nYou are missing 3 revisions:");
  EXPECT_EQ(bzr::compact_bzr_status_for_ai_with("bzr st\nYou are missing 3 revisions:", caps()),
            "bzr st\nYou are missing 3 revisions:");
  // The marker appears when a status command had output but nothing of it was left after the noise
  // went. Any kept line, such as the heading above, prevents it.
  EXPECT_EQ(bzr::compact_bzr_status_for_ai_with("bzr st\nAll changes applied successfully.", caps()),
            "bzr st\nST:[CLEAN]");
  EXPECT_EQ(bzr::compact_bzr_status_for_ai_with("bzr log\nYou are missing 3 revisions:", caps()),
            "bzr log\nYou are missing 3 revisions:");
  EXPECT_EQ(bzr::compact_bzr_status_for_ai(missing), "bzr status\nYou are missing 3 revisions:");
  // A command line with no output under it is returned alone; no marker is added, since there was
  // no body to judge.
  EXPECT_EQ(bzr::compact_bzr_status_for_ai_with("bzr status", caps()), "bzr status");
  EXPECT_EQ(bzr::compact_bzr_other_for_ai_with(missing, caps()), "bzr status\nYou are missing 3 revisions:");
  // The marker rests on the subcommand, and resolve counts for it as status does. It also needs
  // the tool's own command word and a capability, which the next two checks take away in turn.
  EXPECT_TRUE(bzr::should_append_bzr_clean_marker_with("bzr resolve --all", caps()));
  EXPECT_FALSE(bzr::should_append_bzr_clean_marker_with("bazaar status", caps()));
  EXPECT_FALSE(bzr::should_append_bzr_clean_marker("bzr status"));
}

// ---------------------------------------------------------------- bzr parsers

TEST(BzrParsers, Table) {
  struct Case {
    // Held by reference, so the parsers below must stay alive as long as the table does.
    const VcsParser& parser;
    // Owned strings rather than views, because some rows build their text at run time and a view
    // of such a temporary would dangle once the table is built.
    std::string in;
    std::string out;
  };
  const bzr::BzrDiffParser diff;
  const bzr::BzrPullParser pull;
  const bzr::BzrPushParser push;
  const bzr::BzrMergeParser merge;
  const bzr::BzrResolveParser resolve;
  const bzr::BzrBranchParser branch;
  const std::string long_path = std::string(216, 'a') + ".c";
  const std::string longer_path = std::string(217, 'a') + ".c";
  // The two paths are 218 and 219 bytes long, and the table expects both lines back whole.
  const std::string path_lines = long_path + "\n" + longer_path;
  // Counts are read as unsigned 64-bit numbers: 18446744073709551615 still fits, one more does
  // not, and that line then stays as text. "Pulled +3" counts as 3 but "Pulled -3" does not parse.
  // Pulled and total counts merge into "pull 3/12 revs" when both are present. Rule lines go
  // outside a hunk's own text, while "-=====" carries a diff sign and is kept. In a resolve list a
  // blank line does not end the list, but the summary line does, so c/d.c after it gets no status.
  const std::vector<Case> cases = {
      {diff, "bzr diff\n=== modified file 'src/a.c'\n--- src/a.c\t2024\n+++ src/a.c\t2024\n@@ -1,3 +1,3 @@\n int a;\n"
             "-int b;\n+int c;",
       "DIFF://src/a.c\n--- src/a.c\t2024\n+++ src/a.c\t2024\n@@ -1,3 +1,3 @@\n int a;\n-int b;\n+int c;"},
      {diff, "@@ -1 +1 @@\n \n" + std::string(60, '=') + "\n" + std::string(60, '-') + "\n--\n+++\n\tx",
       "@@ -1 +1 @@\n--\n+++\nx"},
      // A Markdown underline removed inside a hunk stays a hunk line.
      {diff, "=== modified file 'README.md'\n@@ -1,5 +1,4 @@\n Title\n-=====\n \n one\n-two\n+TWO\n=====",
       "DIFF://README.md\n@@ -1,5 +1,4 @@\n Title\n-=====\n one\n-two\n+TWO"},
      {diff, "=== modified file 'a b.c'\n=== added file 'src/n.rs'", "=== modified file 'a b.c'\n=== added file 'src/n.rs'"},
      {diff, path_lines, path_lines},
      {diff, "src/a.c: gone", "src/a.c: gone"},
      {pull, "bzr pull\nPulled 3 revisions.\nTotal 12 revisions", "pull 3/12 revs"},
      {pull, "Pulled +3\nPulled -3\nPulled three\nPulled\nbzr pull --overwrite\nBZR PULL",
       "pull 3 revs\nPulled -3\nPulled three\nPulled\nbzr pull --overwrite"},
      {pull, "Total 18446744073709551615 revs", "total 18446744073709551615 revs"},
      {pull, "Total 18446744073709551616 revs", "Total 18446744073709551616 revs"},
      {push, "bzr push ../public\nPushed up to revision 12.", "push ../public\nPushed up to revision 12."},
      {push, "No remote branch to push to.\nTo push to a branch, use:", "push: no remote"},
      {push, "bzr push x\nNo remote branch to push to.", "push: no remote -> x"},
      {push, "bzr push\nbrz: ERROR: No push location known or specified.",
       "brz: ERROR: No push location known or specified."},
      {merge, "bzr merge\nMerging from: ../trunk\nMerging from:\nAll changes applied successfully.\n+N  new.txt\nM  a.c",
       "merge ../trunk\nMerging from:\napplied\n+N  new.txt\nM a.c"},
      {resolve, "Resolved conflicts in:\nsrc/a.c\n\nlib/b.c\n2 conflicts resolved\nc/d.c",
       "ST:resolved src/a.c\nST:resolved lib/b.c\n2 conflicts resolved\nc/d.c"},
      {branch, "bzr branch ../trunk work\nBranched 42 revisions.", "branch ../trunk work\n42 revs"},
      {branch, "Branched 42", "42 revs"},
  };
  for (const Case& c : cases) EXPECT_EQ(bzr::process_parser(c.parser, c.in), c.out) << c.in;
  // The casts give the braced list one element type; pointers to four different classes would not
  // let the loop deduce it.
  for (const VcsParser* p : {static_cast<const VcsParser*>(&diff), static_cast<const VcsParser*>(&pull),
                             static_cast<const VcsParser*>(&merge), static_cast<const VcsParser*>(&resolve)}) {
    EXPECT_FALSE(p->parse(" \n\t\n"));
  }
  // A bare command line gives the parser nothing to report, so there is no document and the caller
  // falls back to the raw text.
  EXPECT_FALSE(pull.parse("bzr pull"));
  EXPECT_FALSE(diff.parse("bzr diff"));
  EXPECT_EQ(diff.parse("@@ x")->kind, 2);
  // The number is read after the prefix and any extra blanks, and the words behind it are ignored:
  // "Pulled  7 more" gives 7.
  EXPECT_EQ(bzr::parse_bzr_revision_count_line("Pulled  7 more", "Pulled "), 7u);
  EXPECT_FALSE(bzr::parse_bzr_total_revisions_line("Total"));
}

// ---------------------------------------------------------------- routes of the VCS plugin

using vcs::VcsOutcome;
using vcs::VcsTool;

// The tool's own row for the subcommand read through the test capability;
// an "else" row runs its entry with that capability too.
std::string routed(VcsTool tool, VcsOutcome outcome, std::string_view t) {
  const bool is_cvs = tool == VcsTool::Cvs;
  // A text whose subcommand cannot be read gets an empty one here, so the lookup still runs and
  // can land on the outcome's "else" row.
  const std::string sub =
      plovarine::plugins::vcs_tool_kit::subcommand_for_tool_with(t, is_cvs ? "cvs" : "bzr", caps()).value_or("");
  const vcs::AiRouteRow* row = vcs::find_ai_route(vcs::ai_route_rows(tool), outcome, sub, "");
  // With no matching row the text is passed on unchanged instead of being lost.
  if (row == nullptr) return std::string(t);
  // A row that names a subcommand already points at its final compactor. The diff and history
  // compactors are called directly too, as neither is given a capability here. What is left are
  // the "else" rows, whose entries the switch below calls in the form that takes one.
  if (!row->subcommand.empty() || outcome == VcsOutcome::Diff || outcome == VcsOutcome::CvsHistory) {
    return row->compactor(t);
  }
  switch (outcome) {
    case VcsOutcome::Status:
      return is_cvs ? cvs::compact_cvs_status_for_ai_with(t, caps()) : bzr::compact_bzr_status_for_ai_with(t, caps());
    case VcsOutcome::Log:
      return is_cvs ? cvs::compact_cvs_log_family_for_ai_with(t, caps())
                    : bzr::compact_bzr_log_family_for_ai_with(t, caps());
    default:
      return is_cvs ? cvs::compact_cvs_other_for_ai_with(t, caps()) : bzr::compact_bzr_other_for_ai_with(t, caps());
  }
}

// A row holds a plain function that takes the text alone, so the tool and the outcome have to be
// fixed at compile time. Each instantiation is one such function that passes both on to routed.
template <VcsTool T, VcsOutcome O>
std::string routed_as(std::string_view t) {
  return routed(T, O, t);
}

// One row per outcome with no subcommand named, so each catches whatever command the text holds.
// The subcommand is then looked up again inside routed, this time in the built rows and with the
// test capability. The array lives at namespace scope because the plugin is handed a span over it.
const vcs::AiRouteRow kCvsCapRows[] = {
    {VcsOutcome::Status, "", "", "status", routed_as<VcsTool::Cvs, VcsOutcome::Status>},
    {VcsOutcome::Diff, "", "", "diff", routed_as<VcsTool::Cvs, VcsOutcome::Diff>},
    {VcsOutcome::Log, "", "", "log", routed_as<VcsTool::Cvs, VcsOutcome::Log>},
    {VcsOutcome::Other, "", "", "other", routed_as<VcsTool::Cvs, VcsOutcome::Other>},
};
const vcs::AiRouteRow kBzrCapRows[] = {
    {VcsOutcome::Status, "", "", "status", routed_as<VcsTool::Bzr, VcsOutcome::Status>},
    {VcsOutcome::Diff, "", "", "diff", routed_as<VcsTool::Bzr, VcsOutcome::Diff>},
    {VcsOutcome::Log, "", "", "log", routed_as<VcsTool::Bzr, VcsOutcome::Log>},
    {VcsOutcome::Other, "", "", "other", routed_as<VcsTool::Bzr, VcsOutcome::Other>},
};

struct PluginRun {
  std::string text;      // as compressed
  std::string restored;  // decompressed, identifiers resolved
  std::string mode;
};

// Compresses one text and restores it again. The manager, dedup engine and arena are created anew
// for each call, so no identifier or seen block from one input can reach the next and the order of
// tests does not matter.
PluginRun run_plugin(std::string_view input, std::uint8_t profile, bool with_caps = true) {
  const vcs::VcsPlugin plugin(vcs::VcsPlugin::DefaultsOnly{});
  // Left empty when with_caps is false; the plugin then routes by its built rows.
  vcs::AiRouteTables tables;
  if (with_caps) {
    // The return type is spelled out because the branches return arrays of different kinds and a
    // span, which would not deduce to one type. Tools other than cvs and bzr keep their built
    // rows.
    tables.tool_rows = [](VcsTool tool) -> std::span<const vcs::AiRouteRow> {
      if (tool == VcsTool::Cvs) return kCvsCapRows;
      if (tool == VcsTool::Bzr) return kBzrCapRows;
      return vcs::ai_route_rows(tool);
    };
  }
  // Needs a name: an unnamed temporary would end at the semicolon, and the compression below would
  // run without this setting.
  vcs::ScopedVcsAiCompact ai(true, profile);
  auto manager = std::make_shared<plovarine::core::dictionary_manager::DictionaryManager>();
  const auto engine = plovarine::core::dictionary_engine::DictionaryEngine::with_manager(manager);
  plovarine::core::dedup_engine::DedupEngine dedup(plovarine::core::dedup_engine::DedupConfig{});
  plovarine::core::utils::arena::Arena arena;
  plovarine::core::timestamp_converter::TimestampConverter ts;
  const auto slice = plovarine::testing::PluginHarness::slice_of(input);
  const auto r = plugin.compress_with_tables({slice, engine, dedup, arena, ts}, tables);
  PluginRun out;
  // The token values are appended to an owned string, so the result does not point into the slice
  // or the arena, both of which end with this function.
  for (const auto& tok : r->tokens) out.text += tok.value.view();
  // Looked up with count first because at throws on an absent key; a run without the entry gives
  // an empty mode that a test can report.
  out.mode = r->metadata->count("mode") ? r->metadata->at("mode") : "";
  // Taken after compression, since a snapshot made earlier would lack the identifiers that this
  // run added.
  const auto dict = manager->snapshot();
  // Restoring takes two steps: the plugin undoes its own form first, and then the identifiers
  // still in the text are resolved through the snapshot.
  out.restored = dict.resolve_recursive(plugin.decompressed(out.text, dict));
  return out;
}

// Every cell of the two tools' routing rows, chosen with a capability that
// lists cvs and bzr: the outcome, the row and what it gives.
TEST(CvsBzrRoutes, EveryCell) {
  const vcs::VcsPlugin plugin(vcs::VcsPlugin::DefaultsOnly{});
  // Outcome selection takes a single optional capability, whereas the subcommand lookup takes the
  // whole list, so the one entry is wrapped here.
  const std::optional<RunRouteCapability> cap(caps().front());
  struct Case {
    VcsTool tool;
    std::string_view text;
    std::uint8_t profile;
    VcsOutcome outcome;
    std::string_view what;
    std::string_view out;  // "" when only the row is checked
  };
  const std::string_view diff = "cvs diff a.c\nIndex: a.c\n--- a.c\t1\n+++ a.c\t2\n@@ -1 +1 @@\n-a\n+b";
  // In these rows profile 1 leads to Status, 2 to Log and 4 to Other, while the diff and history
  // rows pass 0 and are told apart by their text. Commands with a parser of their own name it in
  // the expected label; the remaining ones name the general entry of their outcome. "cvs commit -m
  // x" stays in front of the parsed record, whereas the edit and tag command lines are used up by
  // it.
  const std::vector<Case> cases = {
      {VcsTool::Cvs, "cvs edit src/a.c\n'src/a.c' is being edited by ann", 1, VcsOutcome::Status, "pp(CvsEditParser)",
       "ST:edited(ann) src/a.c"},
      {VcsTool::Cvs, "cvs update\nU src/a.c\nC src/b.c", 1, VcsOutcome::Status, "pp(CvsUpdateParser)",
       "U src/a.c\nC src/b.c"},
      {VcsTool::Cvs, "cvs status a.c\nFile: a.c\tStatus: Up-to-date", 1, VcsOutcome::Status,
       "compact_cvs_status_for_ai", ""},
      {VcsTool::Cvs, diff, 0, VcsOutcome::Diff, "compact_cvs_diff_for_ai",
       "cvs diff a.c\nIndex: a.c\n+++ a.c\t2\n@@ -1 +1 @@\n-a\n+b"},
      {VcsTool::Cvs, "cvs commit -m x\nChecking in a.c;\n1.5\nfix typo", 2, VcsOutcome::Log, "pp(CvsCommitParser)",
       "cvs commit -m x\nST:1.5 a.c\nfix typo"},
      {VcsTool::Cvs, "cvs tag REL_2\nT src/a.c", 2, VcsOutcome::Log, "pp(CvsTagParser)", "ST:tag(REL_2) src/a.c"},
      {VcsTool::Cvs, "cvs log a.c\nrevision 1.2\ndate: 2024", 2, VcsOutcome::Log, "compact_cvs_log_family_for_ai", ""},
      {VcsTool::Cvs, "cvs release x\nok", 4, VcsOutcome::Other, "compact_cvs_other_for_ai", ""},
      {VcsTool::Cvs, "cvs history -c\nM 2024-01-02 ann 1.2 a.c", 0, VcsOutcome::CvsHistory,
       "compact_cvs_history_lines", "cvs history -c\nM 2024-01-02 ann 1.2 a.c"},
      {VcsTool::Bzr, "bzr status\nmodified:\n  a.c", 1, VcsOutcome::Status, "compact_bzr_status_for_ai", ""},
      {VcsTool::Bzr, "bzr diff\n=== modified file 'a.c'\n--- a.c\n+++ a.c\n@@ -1 +1 @@\n-a\n+b", 0, VcsOutcome::Diff,
       "compact_bzr_diff_for_ai", "bzr diff\nDIFF://a.c\n--- a.c\n+++ a.c\n@@ -1 +1 @@\n-a\n+b"},
      {VcsTool::Bzr, "bzr branch ../t w\nBranched 4 revisions.", 2, VcsOutcome::Log, "pp(BzrBranchParser)",
       "branch ../t w\n4 revs"},
      {VcsTool::Bzr, "bzr pull\nPulled 3 revisions.", 2, VcsOutcome::Log, "pp(BzrPullParser)", "pull 3 revs"},
      {VcsTool::Bzr, "bzr push ../p\nPushed up to revision 2.", 2, VcsOutcome::Log, "pp(BzrPushParser)",
       "push ../p\nPushed up to revision 2."},
      {VcsTool::Bzr, "bzr merge ../t\nAll changes applied successfully.", 2, VcsOutcome::Log, "pp(BzrMergeParser)",
       "bzr merge ../t\napplied"},
      {VcsTool::Bzr, "bzr log\nrevno: 1\nmessage:\n  x", 2, VcsOutcome::Log, "compact_bzr_log_family_for_ai", ""},
      {VcsTool::Bzr, "bzr info\nStandalone tree", 4, VcsOutcome::Other, "compact_bzr_other_for_ai", ""},
  };
  for (const Case& c : cases) {
    // An assertion that stops the test, because the row lookup below would mean nothing with a
    // wrong outcome.
    ASSERT_EQ(plugin.select_outcome_with(c.text, c.tool, c.profile, cap), c.outcome) << c.text;
    const std::string sub = plovarine::plugins::vcs_tool_kit::subcommand_for_tool_with(
                                c.text, c.tool == VcsTool::Cvs ? "cvs" : "bzr", caps())
                                .value_or("");
    const vcs::AiRouteRow* row = vcs::find_ai_route(vcs::ai_route_rows(c.tool), c.outcome, sub, "");
    ASSERT_NE(row, nullptr) << c.text;
    EXPECT_EQ(row->what, c.what) << c.text;
    ASSERT_NE(row->compactor, nullptr) << c.text;
    // An empty expectation means that no output is compared, not that the output should be empty.
    if (!c.out.empty()) {
      EXPECT_EQ(routed(c.tool, c.outcome, c.text), c.out) << c.text;
    }
  }
}

TEST(CvsBzrRoutes, ThroughThePlugin) {
  struct Case {
    std::string_view text;
    std::uint8_t profile;
    std::string_view mode;
    // A piece of text that has to be present after restoring. The rest of the output is left open,
    // so these rows do not break when the short form changes.
    std::string_view kept;
  };
  // Nearly each row carries a warning, an error or a heading that noise removal could swallow
  // together with the chatter around it. The mode follows the profile here: 1 gives "ai-compact",
  // 2 gives "ai-compact-log" and 4 gives "ai-compact-other".
  const std::vector<Case> cases = {
      {"cvs update\ncvs update: Updating .\nU src/a.c\nC src/b.c\nrcsmerge: warning: conflicts during merge\n", 1,
       "ai-compact", "rcsmerge: warning: conflicts during merge"},
      {"cvs commit -m mine\ncvs commit: Examining .\ncvs commit: Up-to-date check failed for `version.txt'\n"
       "cvs [commit aborted]: correct above errors first!\n",
       2, "ai-compact-log", "cvs [commit aborted]: correct above errors first!"},
      {"cvs release x\nrelease: ok\n", 4, "ai-compact-other", "release: ok"},
      {"bzr status -S\n M  MANIFEST.in\n?   MANIFEST.txt\nYou are missing 3 revisions:\n", 1, "ai-compact",
       "You are missing 3 revisions:"},
      {"bzr log -v\nrevno: 2\nmessage:\n  Fix\nadded:\n  NEWS.txt\n\nbrz: ERROR: Connection closed: x\n", 2,
       "ai-compact-log", "!brz: ERROR: Connection closed: x"},
      {"bzr pull\nPulled 3 revisions.\nTotal 12 revisions\nbrz: ERROR: failed to lock\n", 2, "ai-compact-log",
       "brz: ERROR: failed to lock"},
  };
  for (const Case& c : cases) {
    const PluginRun r = run_plugin(c.text, c.profile);
    EXPECT_EQ(r.mode, c.mode) << c.text;
    // The search runs on the restored text, since the compressed form may hold an identifier in
    // place of the words looked for.
    EXPECT_NE(r.restored.find(c.kept), std::string::npos) << c.text << "\n---\n" << r.restored;
  }
  // The built rows route without a capability as well (each "else" row).
  const PluginRun plain = run_plugin("cvs log a.c\nrevision 1.2\nsymbolic names:\nfix it\n", 2, false);
  EXPECT_EQ(plain.mode, "ai-compact-log");
  EXPECT_NE(plain.restored.find("revision 1.2"), std::string::npos) << plain.restored;
}

// ---------------------------------------------------------------- real output

std::map<std::string, std::string> real_outputs(std::string_view tool, std::string_view program,
                                                const std::filesystem::path& scratch) {
  return plovarine::test_support::recorded_outputs(tool, program, scratch);
}

// Folds tabs, newlines and runs of blanks to one blank so that texts broken into lines differently
// can be compared. Leading blanks are dropped, but one blank may remain at the end: "a\t\n b "
// becomes "a b ".
std::string squeeze(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const char b = (c == '\t' || c == '\n') ? ' ' : c;
    if (b == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += b;
  }
  return out;
}

// Each file name, revision and failure line of `input` is in `restored`.
void expect_survives(std::string_view name, std::string_view input, std::string_view restored,
                     std::initializer_list<std::string_view> files) {
  // Squeezed once for the whole check, because a message joined onto one line would not match its
  // separate lines otherwise.
  const std::string flat = squeeze(restored);
  // A name is demanded only when this input mentions it, so one list of files can serve the whole
  // set of recordings.
  for (const std::string_view f : files) {
    if (input.find(f) != std::string_view::npos) {
      EXPECT_NE(restored.find(f), std::string_view::npos) << name << ": " << f << "\n" << restored;
    }
  }
  kit::for_each_trimmed(input, [&](std::string_view t) {
    // Empty means that this line is not checked. It is reset for each line, so a demand cannot
    // carry over to the next one.
    std::string want;
    if (t.starts_with("revision ")) want = t;
    // a revision number, read ("r3") or as printed
    if (t.starts_with("revno: ") && flat.find(squeeze(t)) == std::string::npos) want = "r" + std::string(t.substr(7));
    // Comes last so that a failure word overrides a revision found above: the whole line must then
    // survive, in any letter case of the word.
    for (const std::string_view word : {"conflict", "error", "failed", "aborted", "nothing known", "not moving"}) {
      if (plovarine::core::utils::text::contains_ascii_ci(t, word)) want = t;
    }
    if (!want.empty()) {
      EXPECT_NE(flat.find(squeeze(want)), std::string::npos) << name << ": " << want << "\n" << restored;
    }
  });
}

// Chooses the profile from the start of a recording's name. Anything not listed, such as commit,
// tag, log or missing, falls through to 2.
std::uint8_t profile_of(std::string_view name) {
  if (name.starts_with("status") || name.starts_with("update")) return 1;
  if (name.starts_with("diff")) return 3;
  if (name.starts_with("annotate") || name.starts_with("error")) return 4;
  return 2;
}

TEST(CvsRealOutput, EveryRouteKeepsFilesRevisionsAndFailures) {
  plovarine::test_support::TempDir scratch("cvs_real");
  const auto outputs = real_outputs("cvs", "cvs", scratch.path());
  // Guards against an empty or cut-down set of recordings, with which the loop would check little
  // or nothing and still pass.
  ASSERT_GE(outputs.size(), 10u);
  for (const auto& [name, text] : outputs) {
    const PluginRun r = run_plugin(text, profile_of(name));
    EXPECT_TRUE(r.mode.starts_with("ai-compact")) << name;
    expect_survives(name, text, r.restored, {"version.txt", "main.c", "notes.txt", "nofile.c"});
  }
  // Mended: the refusal and the unmoved tag are no longer dropped.
  EXPECT_NE(cvs::compact_cvs_commit(outputs.at("commit_refused")).find("cvs [commit aborted]"), std::string::npos);
  EXPECT_NE(cvs::compact_cvs_tag(outputs.at("tag_unmoved")).find("NOT MOVING"), std::string::npos);
  EXPECT_NE(cvs::compact_cvs_commit(outputs.at("commit")).find("new revision: 1.4"), std::string::npos);
  EXPECT_NE(cvs::compact_cvs_dispatch_with(outputs.at("update_conflict"), caps()).find("cvs update: conflicts found"),
            std::string::npos);
}

TEST(BzrRealOutput, EveryRouteKeepsFilesRevisionsAndFailures) {
  plovarine::test_support::TempDir scratch("bzr_real");
  // The recordings are filed under bzr but come from the program brz, so the two names differ
  // here, unlike in the cvs test.
  const auto outputs = real_outputs("bzr", "brz", scratch.path());
  ASSERT_GE(outputs.size(), 12u);
  for (const auto& [name, text] : outputs) {
    const PluginRun r = run_plugin(text, profile_of(name));
    EXPECT_TRUE(r.mode.starts_with("ai-compact")) << name;
    expect_survives(name, text, r.restored,
                    {"README.md", "MANIFEST.in", "NEWS.txt", "NEWS2.txt", "notes.txt", "a.c", "nowhere"});
  }
  // Mended: short status keeps capitals, a rule line removed in a hunk stays,
  // a verbose log keeps its file lists.
  const std::string st = bzr::compact_bzr_dispatch_with(outputs.at("status_short"), caps());
  // The four entries are searched for as one string with its newlines, which pins their order and
  // that no line stands between them.
  EXPECT_NE(st.find("ST:M MANIFEST.in\nST:A NEWS2.txt\nST:? notes.txt\nST:M src/a.c"), std::string::npos) << st;
  // The newline on both sides makes sure that "-=====" stands as a line of its own and is not part
  // of a longer one.
  EXPECT_NE(bzr::compact_bzr_diff_for_ai(outputs.at("diff_rule")).find("\n-=====\n"), std::string::npos);
  const std::string log = bzr::compact_bzr_log_cmd(outputs.at("log_verbose"));
  EXPECT_NE(log.find("r2 Tue 2024-01-02 10:00:00 +0000 OW:@Dev One CM:Fix the parser\nST:A NEWS.txt\nST:M README.md"),
            std::string::npos)
      << log;
}

// Lines that read like the tools' own chatter but stand inside a log message
// or an annotated file, and list headings: with the switch on, through the
// routing rows (with and without a capability) and the dispatchers, each one
// is still there (messages may be joined onto one line).
TEST(CvsBzrRealOutput, MessagesAndContentAreNoNoise) {
  struct Case {
    std::string_view tool;  // fixture folder
    std::string_view name;
    std::uint8_t profile;
    std::vector<std::string_view> kept;
  };
  // The kept phrases open like noise lines, for example "Annotations for the parser" beside
  // "Annotations for a.c". In the annotate rows the leading "): " ties the match to the text
  // behind the author column, so that a header line with similar words cannot satisfy it.
  const std::vector<Case> cases = {
      {"cvs", "log_chatter", 2,
       {"updating docs", "Checking in the fix", "New directory layout", "Annotations for the parser"}},
      {"cvs", "annotate_chatter", 4,
       {"): updating the cache", "): Checking in later", "): New directory layout", "): done"}},
      {"bzr", "log_chatter", 2,
       {"Pulled in the upstream fixes", "Branched off for 2.0", "All changes applied by hand;", "Added the parser"}},
      {"bzr", "log_short_chatter", 2,
       {"Pulled in the upstream fixes", "Branched off for 2.0", "All changes applied by hand;", "Added the parser"}},
      {"bzr", "missing", 2,
       {"You have 1 extra revision:", "You are missing 1 revision:", "Trunk only", "All changes applied by hand;"}},
  };
  // Collected once for each tool and used again by the later rows, since making the recordings for
  // each row would repeat the same work.
  std::map<std::string, std::map<std::string, std::string>> outputs;
  plovarine::test_support::TempDir scratch("cvs_bzr_chatter");
  for (const Case& c : cases) {
    const std::string tool(c.tool);
    if (!outputs.count(tool)) {
      // Each tool gets its own folder, so files left by one set of recordings cannot mix with
      // those of the other.
      std::filesystem::create_directories(scratch.path() / tool);
      outputs[tool] = real_outputs(tool, tool == "cvs" ? "cvs" : "brz", scratch.path() / tool);
    }
    const std::string& text = outputs[tool].at(std::string(c.name));
    const bool is_cvs = tool == "cvs";
    // The two plugin routes are judged by their restored text and the dispatcher by its direct
    // output, so a phrase lost in routing can be told from one lost in the compactor; the route
    // name is printed on failure.
    std::vector<std::pair<std::string, std::string>> routes = {
        {"plugin", run_plugin(text, c.profile).restored},
        {"plugin without capability", run_plugin(text, c.profile, false).restored},
        {"dispatch", is_cvs ? cvs::compact_cvs_dispatch_with(text, caps()) : bzr::compact_bzr_dispatch_with(text, caps())},
    };
    for (const auto& [route, out] : routes) {
      const std::string flat = squeeze(out);
      for (const std::string_view k : c.kept) {
        EXPECT_NE(flat.find(squeeze(k)), std::string::npos) << c.tool << " " << c.name << " " << route << ": " << k
                                                           << "\n" << out;
      }
    }
  }
  // "Added the parser" is a message, no file status
  for (const auto& [name, text] : outputs["bzr"]) {
    EXPECT_EQ(bzr::compact_bzr_dispatch_with(text, caps()).find("ST:A the parser"), std::string::npos) << name;
  }
  // the two paragraphs of one revision stay in it
  EXPECT_NE(bzr::compact_bzr_log_cmd(outputs["bzr"].at("log_chatter"))
                .find("CM:Pulled in the upstream fixes Branched off for 2.0 All changes applied by hand; Added the parser"),
            std::string::npos);
}

// The faults' own shapes, through each route a text can take.
TEST(CvsBzrRoutes, ChatterShapesInsideRecords) {
  struct Case {
    std::string_view text;
    std::uint8_t profile;
    std::vector<std::string_view> kept;
    std::string_view gone;  // noise that still goes ("" for none)
  };
  // Each text puts words from the noise rules where they are content: in a log message, in
  // annotated code, or in a warning such as "updating a.c failed". Several also hold real noise,
  // such as "Logging src" or "Committed revision 3.", so keeping too much is caught as well as
  // dropping too much.
  const std::vector<Case> cases = {
      {"cvs log a.c\n----------------------------\nrevision 1.2\ndate: 2024/01/02 10:00:00;  author: ann;  state: Exp;\n"
       "updating the docs\nChecking in a fix\nM notes\n=============================================\n"
       "cvs log: Logging src\n",
       2, {"updating the docs", "Checking in a fix", "M notes"}, "Logging src"},
      {"cvs annotate cache.c\n\nAnnotations for cache.c\n***************\n"
       "1.1          (dev1     16-Dec-26):   /* avoid updating the cache twice */\n"
       "1.2          (dev2     17-Dec-26):   static int hits;\n",
       4, {"/* avoid updating the cache twice */", "static int hits;"}, ""},
      {"cvs update\ncvs update: Updating .\ncvs update: warning: updating a.c failed\nU b.c\n", 1,
       {"warning: updating a.c failed"}, "Updating ."},
      {"bzr pull\nAll changes applied successfully.\n    2 Dev One\t2024-01-02\n      Pulled the fixes\n"
       "Now on revision 2.\n",
       2, {"Pulled the fixes", "Now on revision 2."}, ""},
      {"bzr commit -m x\nCommitting to: /srv/t/\nadded NEWS.txt\nAdded the parser\nCommitted revision 3.\n", 2,
       {"ST:A NEWS.txt", "Added the parser"}, "Committed revision"},
      {"bzr merge ../t\nAll changes applied successfully.\nbrz: ERROR: cannot merge, all changes applied\n", 2,
       {"brz: ERROR: cannot merge, all changes applied"}, ""},
  };
  for (const Case& c : cases) {
    for (const bool with_caps : {true, false}) {
      const std::string out = run_plugin(c.text, c.profile, with_caps).restored;
      for (const std::string_view k : c.kept) EXPECT_NE(out.find(k), std::string::npos) << c.text << "\n" << out;
      // Removal is demanded only with the capability. Without it the built rows are held to
      // keeping the content, and they may leave some noise behind.
      if (with_caps && !c.gone.empty()) {
        EXPECT_EQ(out.find(c.gone), std::string::npos) << c.text << "\n" << out;
      }
    }
  }
}

// The status rewrite on one 4 MiB line full of the words it shortens:
// linear, well within a second.
TEST(CvsCrafted, LongStatusLineStaysLinear) {
  // Each pass adds 28 bytes with two phrases to shorten, so reaching 4 MiB takes about 150
  // thousand passes. A rewrite that moved the rest of the line for each hit would then be far
  // slower than one that builds its output in a single sweep.
  std::string text = "cvs status a.c\nFile: a.c\tStatus:";
  while (text.size() < (4u << 20)) text += " Up-to-date Locally Modified";
  text += "\n";
  // A steady clock cannot jump when the system time is adjusted, so the measured span is real
  // elapsed time.
  const auto start = std::chrono::steady_clock::now();
  const std::string out = cvs::compact_cvs_dispatch_with(text, caps());
  const auto took = std::chrono::steady_clock::now() - start;
  // Checks that the rewrite did take place, as returning the text untouched would meet the time
  // limit too. The message shows just the first 80 bytes, because printing the whole line would
  // flood the log.
  EXPECT_TRUE(out.starts_with("cvs status a.c\nFile: a.c Status: OK M OK M")) << out.substr(0, 80);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
}

}  // namespace
