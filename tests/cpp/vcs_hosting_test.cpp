/*
 * Checks that the compactors for hosting command-line clients turn raw client output into short
 * tagged lines without losing failures, mostly by comparing exact strings. A text starts with the
 * command that was run, and the lines after it are that command's output. Shared text helpers are
 * tested first, then each client's routes, called with the capability list from caps(), and its
 * generic line pass. Later tests cut across clients: refusals that must survive, the 50-byte gate,
 * the routing table, inputs of several megabytes, and a full compress and rehydrate round trip
 * that must not carry a token.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/rehydration_pipeline/types.hpp"
#include "plugins/vcs_az_plugin/types.hpp"
#include "plugins/vcs_bitbucket_plugin/types.hpp"
#include "plugins/vcs_gerrit_plugin/types.hpp"
#include "plugins/vcs_gh_plugin/types.hpp"
#include "plugins/vcs_glab_plugin/types.hpp"
#include "plugins/vcs_hosting_kit/types.hpp"
#include "plugins/vcs_plugin/ai_routes.hpp"
#include "plugins/vcs_plugin/types.hpp"
#include "plugins/vcs_repo_plugin/types.hpp"

namespace {

namespace gh = plovarine::plugins::vcs_gh_plugin;
namespace glab = plovarine::plugins::vcs_glab_plugin;
namespace az = plovarine::plugins::vcs_az_plugin;
namespace bb = plovarine::plugins::vcs_bitbucket_plugin;
namespace gerrit = plovarine::plugins::vcs_gerrit_plugin;
namespace repo = plovarine::plugins::vcs_repo_plugin;
namespace kit = plovarine::plugins::vcs_hosting_kit;
namespace vcs = plovarine::plugins::vcs_plugin;
using plovarine::core::plugin_config_loader::RunRouteCapability;

// A "vcs" run-route capability that knows every hosting client's word.
const std::vector<RunRouteCapability>& caps() {
  // Built once, on the first call, and kept until the program ends, so tests can hold the returned
  // reference and capture it in their lambdas by reference.
  static const std::vector<RunRouteCapability> c = [] {
    RunRouteCapability cap;
    cap.name = "vcs";
    // Besides the client names the list holds git, the first word of the push case in the Gerrit
    // routes test.
    cap.route.command_keywords = {"gh", "glab", "az", "bitbucket", "gerrit", "repo", "git"};
    cap.route.route_group = "vcs";
    return std::vector<RunRouteCapability>{cap};
  }();
  return c;
}

// Both views point at string literals in the tables below. A case built from a temporary string
// would leave them dangling.
struct Case {
  std::string_view input;
  std::string_view expected;
};

using Fn = std::string (*)(std::string_view);

// Uses EXPECT rather than ASSERT, so one wrong case does not hide the ones after it, and prints
// the input because the line number alone would not tell which case failed.
void expect_cases(Fn fn, std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(fn(c.input), c.expected) << c.input;
}

// ---------------------------------------------------------------- shared kit

TEST(HostingKit, LinesAlertsHeadersJsonNumbers) {
  // Trimming covers more than ASCII blanks: the three escaped bytes are U+2003, an em space, and
  // they go along with the carriage return. The empty line in the middle yields no entry at all.
  // The views point into the literal, which outlives them.
  EXPECT_EQ(kit::read_lines(" a \r\n\n\xE2\x80\x83 b\n"), (std::vector<std::string_view>{"a", "b"}));
  // The escaped bytes are the tick U+2713. Repeated ticks are removed together, not just the
  // first.
  EXPECT_EQ(kit::strip_check_marks("\xE2\x9C\x93\xE2\x9C\x93 done "), "done");
  // An alert is trimmed and marked with a leading exclamation mark. The next two checks give the
  // limits: a line that already has the mark does not get a second one, upper-case words count
  // too, and ordinary text gives no value.
  EXPECT_EQ(*kit::map_az_alert("  merge failed"), "!merge failed");
  EXPECT_EQ(*kit::map_az_alert("!already REJECTED"), "!already REJECTED");
  EXPECT_FALSE(kit::map_az_alert("all fine"));
  // The flag decides whether lower-case column names count: the same three words are refused with
  // false and accepted with true. Two words are refused even with true, so a short title is less
  // easily taken for a header.
  EXPECT_TRUE(kit::is_column_header("ID TITLE BRANCH", false));
  EXPECT_FALSE(kit::is_column_header("title author status", false));
  EXPECT_TRUE(kit::is_column_header("title author status", true));
  EXPECT_FALSE(kit::is_column_header("ID TITLE", true));
  // Numbers come back as text. An empty string is a value that was found, unlike the two cases
  // after it, where an unclosed quote or a missing number gives no value.
  EXPECT_EQ(kit::extract_json_value(R"({"id": 42, "name":"x"})", "id"), "42");
  EXPECT_EQ(kit::extract_json_value(R"({"name": ""})", "name"), "");
  EXPECT_FALSE(kit::extract_json_value(R"({"name": "open)", "name"));
  EXPECT_FALSE(kit::extract_json_value(R"({"id": })", "id"));
  // The note in parentheses and the blank after the comma both go, leaving bare names joined by
  // commas.
  EXPECT_EQ(kit::reviewer_list("alice (required), bob"), "alice,bob");
  // A leading plus is allowed but needs a digit after it, and a minus is refused. 4294967296 is 2
  // to the power 32, one more than 32 bits can hold, so it fails here and passes the 64-bit check.
  EXPECT_TRUE(kit::is_u32_word("+7"));
  EXPECT_FALSE(kit::is_u32_word("+"));
  EXPECT_FALSE(kit::is_u32_word("4294967296"));
  EXPECT_TRUE(kit::is_u64_word("4294967296"));
  EXPECT_FALSE(kit::is_u32_word("-1"));
}

// ---------------------------------------------------------------- gh

TEST(GhCompact, Pieces) {
  // The row is read from both ends: number and state in front, date and author at the back, and
  // what remains in the middle is the title. Here 2024-05-31 becomes CR, the word before it
  // becomes OW, and the title moves last because it is the part of free length.
  EXPECT_EQ(*gh::parse_gh_pr_row("#42 [OPEN] Fix the parser octocat 2024-05-31"),
            "#42 ST:OPEN OW:@octocat CR:2024-05-31 Fix the parser");
  // Without a bracketed state the row still parses and shows a question mark, and without a date
  // the last word is the author.
  EXPECT_EQ(*gh::parse_gh_pr_row("#7 Fix it now alice"), "#7 ST:? OW:@alice Fix it now");
  // A repository name between number and state is dropped rather than read as part of the title.
  EXPECT_EQ(*gh::parse_gh_pr_row("#9 octo/repo [DRAFT] Add x bob"), "#9 ST:DRAFT OW:@bob Add x");
  // Two words after the number are too few to tell title from author, so there is no value. The
  // next row fails because its number lacks the hash.
  EXPECT_FALSE(gh::parse_gh_pr_row("#1 too short"));
  EXPECT_FALSE(gh::parse_gh_pr_row("42 [OPEN] no hash here"));
  // Keys match regardless of case and of a leading list dash. Known keys get a short tag, while an
  // unknown one such as Reviewer is only put in lower case. A missing colon or a blank value gives
  // no result.
  EXPECT_EQ(*gh::compact_gh_kv("- State: OPEN"), "ST:OPEN");
  EXPECT_EQ(*gh::compact_gh_kv("MILESTONE: v2"), "MS:v2");
  EXPECT_EQ(*gh::compact_gh_kv("Reviewer: carol"), "reviewer:carol");
  EXPECT_EQ(*gh::compact_gh_kv("url: https://github.com/o/r/pull/3"), "URL:gh:o/r/pull/3");
  EXPECT_FALSE(gh::compact_gh_kv("no colon"));
  EXPECT_FALSE(gh::compact_gh_kv("empty:  "));
  // The first link ends in #issue, which is not a number, so the result comes from #7 later in the
  // line. The next check takes 12 from the end of the path in spite of two trailing slashes, and
  // text with neither form comes back unchanged.
  EXPECT_EQ(gh::compact_gh_result("see https://github.com/o/r/pull/12#issue https://x/#7"), "#7");
  EXPECT_EQ(gh::compact_gh_result("https://github.com/o/r/pull/12//"), "#12");
  EXPECT_EQ(gh::compact_gh_result("plain"), "plain");
  EXPECT_EQ(gh::abbreviate_gh_url("https://api.github.com/repos/o/r https://gist.github.com/a"), "api:o/r gist:a");
}

// Covers the routes chosen by the subcommand, where each expected text keeps the command line
// first and drops the trailing newline.
TEST(GhCompact, DispatcherAndRoutes) {
  const auto& c = caps();
  const auto d = [&](std::string_view t) { return gh::compact_gh_dispatch_with(t, c); };
  // Under 50 bytes nothing changes.
  const std::string short_text = "gh pr list\n#1 [OPEN] a b c d e f g h i j k\n";
  // Guards the check that follows: the text is 43 bytes, and if someone made it 50 or longer, the
  // comparison would no longer be about the size limit.
  ASSERT_LT(short_text.size(), 50u);
  EXPECT_EQ(gh::compact_gh_log_for_ai(short_text), short_text);
  EXPECT_EQ(d("gh pr list -R octo/repo\n#42 [OPEN] Fix the parser octocat 2024-05-31\nShowing 1 of 1\n"),
            "gh pr list -R octo/repo\n#42 ST:OPEN OW:@octocat CR:2024-05-31 Fix the parser");
  // The link gives the number 12 on the A line, and labels spread over two lines are gathered into
  // one LB line, in the order they came.
  EXPECT_EQ(d("gh pr create --fill\nCreating pull request for feat into main\n"
              "\xE2\x9C\x93 Created pull request https://github.com/o/r/pull/12\nLabeled as bug\nLabeled as ui\n"),
            "gh pr create --fill\nA:#12\nLB:bug,ui");
  EXPECT_EQ(d("gh pr merge 12 --squash\n\xE2\x9C\x93 Merged pull request #12 (Fix)\n"
              "\xE2\x9C\x93 Deleted branch feat and switched to branch main\n"),
            "gh pr merge 12 --squash\nMRG:#12 (Fix)\nD:feat and switched to branch main");
  // Each run becomes one line of its own. Mixing the fields of two runs would show a status on the
  // wrong run.
  EXPECT_EQ(d("gh run list --limit 2\nrun: 1\nstatus: completed\nduration: 1m\n\nrun: 2\nevent: push\n"),
            "gh run list --limit 2\nRN:1 ST:completed DUR:1m\nRN:2 EV:push");
  // Only fields at the left margin are read, so the indented line is skipped although it has the
  // form of a key and a value.
  EXPECT_EQ(d("gh run view 1234567\nstatus: failure\n  indented: skipped\njobs: 3\nbranch: main\n"),
            "gh run view 1234567\nST:failure JB:3 BR:main");
  // Several fields may share an input line, as name, id and full_name do here, and all of them end
  // up on a single output line.
  EXPECT_EQ(d("gh api repos/o/r\n{\n\"name\": \"r\", \"id\": 5, \"full_name\": \"o/r\",\n"
              "\"html_url\": \"https://github.com/o/r\"\n}\n"),
            "gh api repos/o/r\nNM:r ID:5 FN:o/r URL:gh:o/r");
  EXPECT_EQ(d("gh auth status\ngithub.com\n  \xE2\x9C\x93 Logged in to github.com account octocat (keyring)\n"
              "  - Active account: true\n"),
            "gh auth status\nactive account:true");
}

TEST(GhCompact, GenericPass) {
  // In the last case the refusal gains an exclamation mark, while the link, which is not on the
  // client's own host, stays as it was.
  expect_cases(gh::compact_gh_dispatch, {
      // headers, long rules and acknowledgements go; a nine-hyphen line stays
      {"gh pr status --repo octo/repo\nTITLE BRANCH STATE\n----------\n---------\nCreated issue #5\nsecond: x\n",
       "gh pr status --repo octo/repo\n---------\nsecond:x"},
      // an error word keeps an acknowledgement line; a later gh line is ordinary
      {"gh issue create -t Crash --body x\nCreated issue error in template\ngh again\n",
       "gh issue create -t Crash --body x\nCreated issue error in template\ngh again"},
      {"gh repo clone octo/repo into here\nmerge failed on branch main\nhttps://example.org/x\n",
       "gh repo clone octo/repo into here\n!merge failed on branch main\nhttps://example.org/x"},
  });
}

// ---------------------------------------------------------------- glab

TEST(GlabCompact, Routes) {
  const auto& c = caps();
  const auto d = [&](std::string_view t) { return glab::compact_glab_dispatch_with(t, c); };
  // Differs from the gh rows: a date after the author is not tagged but stays at the end of the
  // title, and merge requests keep their exclamation mark instead of a hash.
  EXPECT_EQ(d("glab mr list -R g/p\n!12 [open] Fix login flow alice 2024-05-31\n!13 Draft bob\n"),
            "glab mr list -R g/p\n!12 ST:open OW:@alice Fix login flow 2024-05-31\n!13 ST:? OW:@bob Draft");
  // Rows are read from the right, since the title has no fixed length. For issue 7 that gives the
  // state opened, the owner alice, a second name that is not printed, and the label bug. A dash
  // means an empty column, so issue 8 has no LB.
  EXPECT_EQ(d("glab issue list -R g/p\n7 Crash on start bug alice alice opened\n8 Slow - - bob opened\n"),
            "glab issue list -R g/p\n#7 ST:opened OW:@alice Crash on start LB:bug\n#8 ST:opened OW:@bob Slow");
  // Author loses the mail address and reviewers lose their notes. The description gets its own
  // line with its lines joined by blanks, yet the web address that follows it is still collected
  // into the first line.
  EXPECT_EQ(d("glab mr view 12\n!12\nStatus: open\nAuthor: alice <a@x.org>\nLabels: ui\n"
              "Reviewers: bob (approved), carol\nDescription:\nOne.\nTwo.\nThree.\nExpected: x\n"
              "Web URL: https://gitlab.com/g/p/-/merge_requests/12\n"),
            "glab mr view 12\n!12 ST:open OW:@alice RV:bob,carol URL:gl:g/p/-/merge_requests/12\n"
            "DESC: One. Two. Three.");
  EXPECT_EQ(d("glab issue view 7 --comments\nLabels: error-prone\nStatus: open\nMilestone: v1\n"),
            "glab issue view 7 --comments\nST:open\nDESC: Labels: error-prone");
  EXPECT_EQ(d("glab mr create --fill\nCreating merge request for feat into main\n"
              "Created merge request !12 Fix\nhttps://gitlab.com/g/p/-/merge_requests/12\n"),
            "glab mr create --fill\nA:!12 Fix");
  // The tick and the colon after the word issue make no difference, and the link line is dropped
  // because the number already names the issue.
  EXPECT_EQ(d("glab issue create -t Crash\n\xE2\x9C\x93 Created issue: #7 Crash on start\nhttps://gitlab.com/x\n"),
            "glab issue create -t Crash\nA:#7 Crash on start");
}

TEST(GlabCompact, GenericPassAndTests) {
  // The header, the rule of equals signs and the acknowledgement go. The failing row starts with
  // an exclamation mark as its merge request sign, so it gets no second one. Links are matched by
  // case: http is dropped and HTTP stays.
  expect_cases(glab::compact_glab_dispatch, {
      {"glab mr list -R group/project\nID TITLE AUTHOR\n==========\n!12 merge failed here\n"
       "Created Issue #3\nhttp://x\nHTTP://y\n",
       "glab mr list -R group/project\n!12 merge failed here\nHTTP://y"},
  });
  // The sign needs at least one digit after it, and an accepted plus is kept in the returned id.
  EXPECT_FALSE(glab::parse_glab_mr_id("!+"));
  EXPECT_EQ(*glab::parse_glab_mr_id("!+12 x"), "!+12");
  EXPECT_TRUE(glab::is_glab_desc_boundary("Steps to reproduce:"));
  EXPECT_FALSE(glab::is_glab_desc_boundary("Expected: no error"));
}

// ---------------------------------------------------------------- az

TEST(AzCompact, Routes) {
  const auto& c = caps();
  const auto d = [&](std::string_view t) { return az::compact_az_dispatch_with(t, c); };
  // The nested project object has its own id and name. Its name feeds PRJ, while p1 must not
  // replace a1 and Web must not replace web, so the two levels have to be kept apart.
  EXPECT_EQ(d("az repos list --project Web\n[\n{\n\"defaultBranch\": \"refs/heads/main\",\n\"id\": \"a1\",\n"
              "\"name\": \"web\",\n\"project\": {\n\"id\": \"p1\", \"name\": \"Web\"\n},\n}\n]\n"),
            "az repos list --project Web\nPRJ:Web REPO:web ID:a1 BR:refs/heads/main");
  // The alert is printed ahead of the collected fields although it is the last input line, so a
  // failure is read first.
  EXPECT_EQ(d("az repos show --repository web\n{\nremoteUrl: https://dev.azure.com/o/p/_git/web\n"
              "syncStatus: ok\nsize: 12\npush failed: quota\n"),
            "az repos show --repository web\n!push failed: quota\nPRJ:{ URL:az:o/p/_git/web SS:ok");
  EXPECT_EQ(d("az repos create --name web\n\xE2\x9C\x93 Repository created: https://dev.azure.com/o/p/_git/web\n"),
            "az repos create --name web\nA:web URL:az:o/p/_git/web");
  EXPECT_EQ(d("az repos delete --id a1 --yes\nRepository deleted: web (a1)\n"),
            "az repos delete --id a1 --yes\nD:web (a1)");
}

TEST(AzCompact, GenericPass) {
  // Escape sequences are removed even from the second text, which at 13 bytes is far below the
  // size limit. In the first, bare keys get tags while a quoted key only loses the blank after its
  // colon, and a key without a value stays as it is.
  expect_cases(az::compact_az_dispatch, {
      {"\x1b[1maz repos list\x1b[0m --project Web\n[\n{\n\"name\": \"web\",\ndefaultBranch: main\nName: x\n},\n"
       "Repository created ok here\nmerge failed\nempty:\n",
       "az repos list --project Web\n\"name\":\"web\",\nBR:main\nREPO:x\n},\n!merge failed\nempty:"},
      {"\x1b[31maz\x1b[0m x", "az x"},
  });
}

// ---------------------------------------------------------------- bitbucket

TEST(BitbucketCompact, Routes) {
  const auto& c = caps();
  const auto d = [&](std::string_view t) { return bb::compact_bb_dispatch_with(t, c); };
  // The state word anchors the row: the word before it is the author, and what lies between the
  // number and the author is the title. The second row contains open but no number, so it passes
  // through untouched.
  EXPECT_EQ(d("bitbucket pr list\nPR 12 Fix login alice merged 2024-05-31\nx y open z w\n"),
            "bitbucket pr list\n#12 ST:MERGED OW:@alice Fix login\nx y open z w");
  // Words before the state are the title, and owner and priority follow it. Issue 7 has no title,
  // which leaves two blanks before PRI. Row 9 has no state word and is kept as it came.
  EXPECT_EQ(d("bitbucket issue list\n7 open alice major\n8 Crash now closed bob minor\n9 a b c\n"),
            "bitbucket issue list\n#7 ST:OPEN OW:@alice  PRI:major\n#8 ST:CLOSED OW:@bob Crash now PRI:minor\n9 a b c");
  // Once the description starts, a line such as state: is text and must not overwrite the MERGED
  // read earlier. The Diff line ends the description. Unlike the glab view, the author keeps the
  // mail address here.
  EXPECT_EQ(d("bitbucket pr view 12\nPull request #12\nState: merged\nAuthor: alice <a@x.org>\n"
              "Reviewers: bob (approved), carol\nDescription:\nFirst line\nstate: not a key\n\nDiff\n"),
            "bitbucket pr view 12\nST:MERGED OW:@alice <a@x.org> RV:bob,carol\nDESC: First line state: not a key ");  // the blank line joins too
  EXPECT_EQ(d("bitbucket pr create --title Fix\nSource: feat -> main\nhttps://bitbucket.org/x\nnoise here\n"
              "\xE2\x9C\x93 Created PR #12\n"),
            "bitbucket pr create --title Fix\nSRC:feat->main\nCreated PR #12");
}

TEST(BitbucketCompact, GenericPass) {
  // Lines that start with pull request or URL: are dropped, except when they report a refusal. The
  // last line shows that exception and is marked as an alert.
  expect_cases(bb::compact_bb_dispatch, {
      {"bitbucket pr list --repo w/r\nID TITLE AUTHOR\n----------\npull REQUEST #3 x\nURL: x\nrow one\n"
       "Pull request #12 cannot be merged: merge conflict in src/app.py\n",
       "bitbucket pr list --repo w/r\nrow one\n!Pull request #12 cannot be merged: merge conflict in src/app.py"},
  });
}

// ---------------------------------------------------------------- gerrit

TEST(GerritCompact, Routes) {
  const auto& c = caps();
  const auto d = [&](std::string_view t) { return gerrit::compact_gerrit_dispatch_with(t, c); };
  // Votes are appended to the command line itself after a colon, so the whole result is one line:
  // Code-Review+2 (alice) turns into CR+2@alice.
  EXPECT_EQ(d("gerrit review --code-review +2 4f2a9c1\nCode-Review+2 (alice)\nVerified+1 (ci-bot)\n"),
            "gerrit review --code-review +2 4f2a9c1: CR+2@alice, V+1@ci-bot");
  // A change line opens a new record, and the fields below it belong to that record until the next
  // one. An unknown key such as custom is kept under its own name, not lost.
  EXPECT_EQ(d("gerrit query status:open project:web\nchange I8f2\n  id: I8f2\n  owner: alice\n"
              "  subject: Fix\n  status: NEW\n  reviewers: bob , carol\n  custom: kept\nchange I9a3\n"
              "  id: I9a3\n  subject: Add\n"),
            "gerrit query status:open project:web\nCHG @I8f2 ID:I8f2 OW:alice SJ:Fix ST:NEW RV:bob,carol custom:kept\n"
            "CHG @I9a3 ID:I9a3 SJ:Add");
  EXPECT_EQ(d("gerrit checkout 12345/2 --force\nSwitched to branch \"review/alice/fix\"\n"
              "Your branch is up to date with 'origin/main'.\n"),
            "gerrit checkout 12345/2 --force: *review/alice/fix (up-to-date)");
  // A plain git push is read by this client's route as well. The refs/changes/ and refs/heads/
  // prefixes are cut, and the second target is joined to the first with a comma.
  EXPECT_EQ(d("git push origin HEAD:refs/for/main\nremote: Processing changes: refs: 1, done\n"
              " * [new reference]   HEAD -> refs/changes/42/1\n main -> refs/heads/main\nPushed 1 change\n"),
            "git push origin HEAD:refs/for/main\n* [new reference]   HEAD->42/1, main\nPushed 1 change");
  // The rejected line already begins with an exclamation mark and keeps just that one, while the
  // error line gains one. The target stays refs/for/main in full, with the reason beside it.
  EXPECT_EQ(d("gerrit push origin HEAD:refs/for/main\n ! [remote rejected] HEAD -> refs/for/main (no new changes)\n"
              "error: failed to push some refs to 'ssh://review.example.com:29418/web'\n"),
            "gerrit push origin HEAD:refs/for/main\n! [remote rejected] HEAD->refs/for/main (no new changes)\n"
            "!error: failed to push some refs to 'ssh://review.example.com:29418/web'");
}

TEST(GerritCompact, GenericPass) {
  // Trailing dots alone do not make a line noise: the short Loading line goes and the long one
  // stays. Likewise a remote: line is progress unless it carries an error, in which case it is
  // kept and marked.
  expect_cases(gerrit::compact_gerrit_log_for_ai, {
      {"gerrit ls-projects --format text\ngerrit second\nLoading...\n"
       "A much longer progress line that ends in dots...\nhttps://review.example.com/c/web/+/1\n"
       "remote: processing\nremote: error: change rejected\nURL: https://github.com/o/r\n",
       "gerrit ls-projects --format text\nA much longer progress line that ends in dots...\n"
       "URL:gr:c/web/+/1\n!remote: error: change rejected\nURL:gh:o/r"},
  });
  EXPECT_TRUE(gerrit::is_gerrit_noise("Counting objects: 3"));
  EXPECT_FALSE(gerrit::is_gerrit_noise("remote: fatal: no"));
}

// ---------------------------------------------------------------- repo

TEST(RepoCompact, Routes) {
  const auto& c = caps();
  const auto d = [&](std::string_view t) { return repo::compact_repo_dispatch_with(t, c); };
  // The commit is taken from the text after HEAD is now at, and the project path loses its
  // trailing slash. A project line without that phrase cannot be split and is kept whole.
  EXPECT_EQ(d("repo sync -j8 --current-branch\nrepo sync again\nDownloading: 10%\nSyncing: 3/8\n"
              "project platform/build/: HEAD is now at 1a2b3c Fix\nproject x without phrase\n"),
            "repo sync -j8 --current-branch\nPRJ:platform/build @1a2b3c Fix\nproject x without phrase");
  // The current project is remembered from the last Upload project line. The first branch line
  // comes before any such line and is left alone, and later ones are prefixed with the project. A
  // rejected branch also gets the mark in front of the prefix.
  EXPECT_EQ(d("repo upload --cbr .\n * [new branch] HEAD -> refs/for/main\nUpload project: platform/build/\n"
              "To ssh://review.example.com:29418/build\n * [new branch]  HEAD -> refs/for/main\n"
              " ! [remote rejected] HEAD -> refs/for/main (no changes)\n1 project uploaded.\n"),
            "repo upload --cbr .\n* [new branch] HEAD -> refs/for/main\nPRJ:platform/build: HEAD -> refs/for/main\n"
            "!PRJ:platform/build: HEAD -> refs/for/main (no changes)");
  // A project line with no branch after its path is passed through unchanged, so a partly
  // understood status still names the project.
  EXPECT_EQ(d("repo status --jobs 4\nproject build/   branch main (ahead 1)\nproject tools/ branch dev\n"
              " - Modified: a.c\n - Renamed: b.c\n - Added: c.c\nproject other\n"),
            "repo status --jobs 4\nPRJ:build BR:main (ahead 1)\nPRJ:tools BR:dev\nM:a.c\nA:c.c\nproject other");
}

TEST(RepoCompact, GenericPassKeepsDiffAndFailures) {
  // Inside a hunk, a removed SQL comment looks just like the --- line of a file header. The hunk
  // promises 3 old and 2 new lines: keep and the two removals make 3, keep and the addition make
  // 2. Both removals are therefore content and have to stay.
  expect_cases(repo::compact_repo_log_for_ai, {
      {"repo diff platform/build\nproject platform/build/\ndiff --git a/sql/x.sql b/sql/x.sql\n"
       "index 1..2 100644\n--- a/sql/x.sql\n+++ b/sql/x.sql\n@@ -1,3 +1,2 @@ ctx\n keep\n"
       "--- drop the legacy table\n-drop table legacy;\n+  added\n",
       "repo diff platform/build\nproject platform/build/\nD:sql/x.sql\n@@-1,3->+1,2@@\nkeep\n"
       "--- drop the legacy table\n-drop table legacy;\n+added"},
      {"repo forall -c git status\nrepo: error: manifest missing or unreadable\nDownloading x\nhttps://a\n",
       "repo forall -c git status\n!repo: error: manifest missing or unreadable"},
      {"repo sync short", "repo sync short"},
  });
}

// ---------------------------------------------------------------- failures read as failures

TEST(HostingMends, FailuresThroughTheDispatchers) {
  const auto& c = caps();
  // A route that reads nothing of an API failure gives way to the line pass.
  EXPECT_EQ(gh::compact_gh_dispatch_with("gh pr list -R octo-org/repo\n"
                                         "HTTP 401: Bad credentials (https://api.github.com/graphql)\n"
                                         "Try authenticating with:  gh auth login\n",
                                         c),
            "gh pr list -R octo-org/repo\nhttp 401:Bad credentials (https://api.github.com/graphql)\n"
            "try authenticating with:gh auth login");
  // A failed check stays failed.
  EXPECT_EQ(gh::compact_gh_dispatch("gh pr checks 42 -R octo-org/repo\n\xE2\x9C\x97 unit-tests  1m2s\n"
                                    "\xE2\x9C\x93 lint  31s\n"),
            "gh pr checks 42 -R octo-org/repo\n!unit-tests 1m2s\nlint 31s");
  // The same for the clients that strip escapes first.
  EXPECT_EQ(bb::compact_bb_dispatch_with("\x1b[1mbitbucket pr view 12\x1b[0m\nHTTP 403: forbidden for this token\n", c),
            "bitbucket pr view 12\nHTTP 403: forbidden for this token");
  // The command alone is 28 bytes, under the size limit, so even its trailing newline stays.
  EXPECT_EQ(az::compact_az_dispatch_with("az repos list --project Web\n", c), "az repos list --project Web\n");
}

// Refusals that read "cannot" or "could not", and a GraphQL reply with an
// error list beside its data: through the routing rows (each outcome) and the
// dispatchers reading the subcommand, the failure is in the output and the
// reply is not a bare success line.
TEST(HostingMends, RefusalsAndErrorListsStay) {
  // A GraphQL reply can carry data and errors together. Here the repository was found and the
  // issue was not, so picking out only id and name would look like success. The last check of this
  // test holds the opposite side: the word error inside a description is not an error list.
  const std::string graphql =
      "gh api graphql -f query='query { repository(owner: \"o\", name: \"repo\") { id name issue(number: 99) { id } } }'\n"
      "{\n  \"data\": {\n    \"repository\": {\n      \"id\": \"R_1\",\n      \"name\": \"repo\",\n"
      "      \"issue\": null\n    }\n  },\n  \"errors\": [\n    {\n      \"type\": \"NOT_FOUND\",\n"
      "      \"path\": [\"repository\", \"issue\"],\n"
      "      \"message\": \"Could not resolve to an Issue with the number of 99.\"\n    }\n  ]\n}\n";
  // Hides the outer Case on purpose of shape: kept lists pieces that must appear somewhere in the
  // output, since the exact text differs from route to route.
  struct Case {
    std::string_view program;
    std::string text;
    std::vector<std::string_view> kept;
  };
  const std::vector<Case> cases = {
      {"bitbucket",
       "bitbucket pr view 12 --repo team/web\nPull request #12 cannot be merged: the source branch has conflicts\n"
       "State: OPEN\nAuthor: ann\n",
       {"Pull request #12 cannot be merged: the source branch has conflicts", "OPEN"}},
      {"bitbucket",
       "bitbucket pr create --source feature --destination main\n"
       "Could not create pull request: There are no changes to be pulled\n",
       {"Could not create pull request: There are no changes to be pulled"}},
      {"bitbucket",
       "bitbucket pr merge 12 --repo team/web\nPull request #12 cannot be merged: 1 of 2 required approvals\n",
       {"Pull request #12 cannot be merged: 1 of 2 required approvals"}},
      {"gh", graphql, {"\"errors\"", "NOT_FOUND", "Could not resolve to an Issue with the number of 99."}},
      {"gh",
       "gh api graphql -f query='query { repository(owner: \"o\", name: \"repo\") { id name } }'\n"
       "{\"data\":{\"repository\":{\"id\":\"R_1\",\"name\":\"repo\"}},\"errors\":[{\"type\":\"FORBIDDEN\","
       "\"message\":\"Resource not accessible by integration\"}]}\n"
       "gh: Resource not accessible by integration\n",
       {"FORBIDDEN", "\"message\":\"Resource not accessible by integration\"",
        "gh: Resource not accessible by integration"}},
  };
  for (const Case& c : cases) {
    // Pairs each output with the name of its route, so a failed search below tells which path lost
    // the text.
    std::vector<std::pair<std::string, std::string>> outs;
    // Diff is left out because these clients have no row for it, and the assertion in the loop
    // would end the test.
    for (const auto o : {vcs::VcsOutcome::Status, vcs::VcsOutcome::Log, vcs::VcsOutcome::Other}) {
      const auto* row = vcs::find_ai_route(vcs::ai_hosting_route_rows(c.program), o, "", "");
      ASSERT_NE(row, nullptr) << c.program;
      outs.emplace_back(std::string(row->what), row->compactor(c.text));
    }
    // Anything other than gh is sent to the Bitbucket dispatcher, so a case for a third client
    // needs its own branch here.
    outs.emplace_back("dispatch", c.program == "gh" ? gh::compact_gh_dispatch_with(c.text, caps())
                                                    : bb::compact_bb_dispatch_with(c.text, caps()));
    for (const auto& [route, out] : outs) {
      for (const std::string_view k : c.kept) {
        EXPECT_NE(out.find(k), std::string::npos) << route << ": " << k << "\n" << out;
      }
    }
  }
  // A reply without an error list still reads as one line.
  EXPECT_EQ(gh::compact_gh_api("gh api repos/o/repo\n{\n\"id\": 7,\n\"name\": \"repo\",\n"
                               "\"description\": \"Fix error handling\"\n}\n"),
            "gh api repos/o/repo\nNM:repo ID:7 DESC:Fix error handling");
}

// ---------------------------------------------------------------- size gate

TEST(HostingSizeGate, FortyNineBytesStayFiftyAreRead) {
  struct Gate {
    Fn fn;
    std::string_view head;
  };
  const Gate gates[] = {{gh::compact_gh_dispatch, "gh x\n"},     {glab::compact_glab_dispatch, "glab x\n"},
                        {az::compact_az_dispatch, "az x\n"},     {bb::compact_bb_dispatch, "bitbucket x\n"},
                        {gerrit::compact_gerrit_log_for_ai, "gerrit x\n"}, {repo::compact_repo_log_for_ai, "repo x\n"}};
  for (const auto& g : gates) {
    std::string text(g.head);
    // Gives every client something to change, a failure to mark and a double blank, so an
    // unchanged result shows that the text was not processed.
    text += "merge failed  ";
    // Fills up to exactly 49 bytes: for gh that is 5 + 14 + 30. The subtraction is unsigned, so a
    // head longer than 35 bytes would wrap to a huge count. The longest one here has 12.
    text.append(49 - text.size(), 'y');
    EXPECT_EQ(g.fn(text), text) << g.head;
    text += 'y';
    EXPECT_NE(g.fn(text), text) << g.head;
  }
}

// ---------------------------------------------------------------- routing rows

TEST(HostingRoutes, EveryRowReachesTheClientEntry) {
  struct Row {
    std::string_view program;
    vcs::VcsOutcome outcome;
    Fn entry;
  };
  using O = vcs::VcsOutcome;
  // The client programs use one entry for both Status and Log and another for Other. repo differs:
  // Status has its own entry, and Diff, Log and Other share one.
  const Row rows[] = {
      {"gh", O::Status, gh::compact_gh_log_for_ai},          {"gh", O::Log, gh::compact_gh_log_for_ai},
      {"gh", O::Other, gh::compact_gh_other_for_ai},         {"glab", O::Status, glab::compact_glab_log_for_ai},
      {"glab", O::Log, glab::compact_glab_log_for_ai},       {"glab", O::Other, glab::compact_glab_other_for_ai},
      {"az", O::Status, az::compact_az_log_for_ai},          {"az", O::Log, az::compact_az_log_for_ai},
      {"az", O::Other, az::compact_az_other_for_ai},         {"bitbucket", O::Status, bb::compact_bitbucket_log_for_ai},
      {"bitbucket", O::Log, bb::compact_bitbucket_log_for_ai}, {"bitbucket", O::Other, bb::compact_bitbucket_other_for_ai},
      {"gerrit", O::Status, gerrit::compact_gerrit_log_for_ai}, {"gerrit", O::Log, gerrit::compact_gerrit_log_for_ai},
      {"gerrit", O::Other, gerrit::compact_gerrit_other_for_ai}, {"repo", O::Status, repo::compact_repo_status_for_ai},
      {"repo", O::Diff, repo::compact_repo_other_for_ai},    {"repo", O::Log, repo::compact_repo_other_for_ai},
      {"repo", O::Other, repo::compact_repo_other_for_ai},
  };
  for (const auto& r : rows) {
    const auto* row = vcs::find_ai_route(vcs::ai_hosting_route_rows(r.program), r.outcome, "", "");
    ASSERT_NE(row, nullptr) << r.program;
    // Compares function addresses, not output, so two entries that happen to give the same text
    // are still told apart.
    EXPECT_EQ(row->compactor, r.entry) << r.program << " " << row->what;
  }
  // Diffs of the hosting clients stay with git's compactor; repo has its own.
  for (const auto p : {"gh", "glab", "az", "bitbucket", "gerrit"}) {
    EXPECT_EQ(vcs::find_ai_route(vcs::ai_hosting_route_rows(p), O::Diff, "", ""), nullptr) << p;
  }
}

// ---------------------------------------------------------------- crafted input

TEST(HostingCrafted, LargeInputsStayFast) {
  // One time limit covers all four inputs, including the time to build them. A steady clock is not
  // affected by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  std::string marks = "gh pr checks 1\n";
  // Makes 1398101 ticks of 3 bytes, just under 4 MiB on a single line. Removing them one at a time
  // by copying the rest would take quadratic time.
  for (int i = 0; i < (4 << 20) / 3; ++i) marks += "\xE2\x9C\x93";
  EXPECT_LE(gh::compact_gh_log_for_ai(marks).size(), marks.size());

  std::string votes = "gerrit review 4f2a9c1 --verified +1\n";
  for (int i = 0; i < 100000; ++i) votes += "Verified+1 (bot" + std::to_string(i) + ")\n";
  // The first 36 characters are the command and the colon that starts the vote list, which shows
  // that the review route handled the text.
  EXPECT_EQ(gerrit::compact_gerrit_dispatch_with(votes, caps()).substr(0, 36), "gerrit review 4f2a9c1 --verified +1:");

  std::string api = "gh api repos/o/r\n{\n\"description\": \"";
  api.append(4 << 20, 'x');
  api += "\"\n}\n";
  // One value fills nearly the whole input. The allowance of 8 bytes leaves a little room for
  // growth, but not for a second copy.
  EXPECT_LE(gh::compact_gh_dispatch_with(api, caps()).size(), api.size() + 8);

  // Opens 200000 objects and closes none, so a search for the matching brace that restarts at each
  // one would be quadratic. As the project object never ends, no PRJ field may come out.
  std::string open_obj = "az repos list\n{\"project\": {";
  for (int i = 0; i < 200000; ++i) open_obj += "{\"name\": \"x\",\n";
  EXPECT_EQ(az::compact_az_dispatch_with(open_obj, caps()).find("PRJ:"), std::string::npos);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 4000);
}

// The check whether a route kept more than command lines, on 4 MiB of one
// repeated command line with one other line: linear, well within a second.
TEST(HostingCrafted, RepeatedCommandLinesStayLinear) {
  // Each line is 56 bytes, so the loop stops after 74899 copies. The one different line comes
  // last, which forces a scan through all the repeats before it is found.
  std::string text;
  while (text.size() < (4u << 20)) text += "bitbucket pr create --source feature --destination main\n";
  text += "Could not create pull request: There are no changes to be pulled\n";
  // Started only after the text is built, so the one-second limit measures the dispatcher alone.
  const auto start = std::chrono::steady_clock::now();
  const std::string out = bb::compact_bb_dispatch_with(text, caps());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(out.find("Could not create pull request"), std::string::npos);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
}

// ---------------------------------------------------------------- secrets

TEST(HostingSecrets, TokenNeverLeavesWithTheSwitchOn) {
  namespace core = plovarine::core;
  // Has the shape of a GitHub personal access token, ghp_ and then 36 letters and digits, which
  // lets the checks below search for the prefix alone.
  const std::string token = "ghp_" + std::string("0123456789abcdefABCDEFghijklmnopqrst");
  std::string text = "gh auth status -t\ngithub.com\n  \xE2\x9C\x93 Logged in to github.com account octocat (keyring)\n"
                     "  - Active account: true\n  - Git operations protocol: https\n  \xE2\x9C\x93 Token: " +
                     token + "\n  - Token scopes: 'gist', 'read:org', 'repo'\n";
  // The counter makes each added line different, so the text reaches its length without being one
  // repeated line.
  for (int i = 0; text.size() < 2100; ++i) {
    text += "  - Host note " + std::to_string(i) + ": mirrored at https://github.com/octo-org/repo\n";
  }
  // Declared before the pipeline and alive until the end of the test, so it spans both compression
  // and rehydration.
  vcs::ScopedVcsAiCompact ai(true, 2);
  core::compression_pipeline::CompressionPipeline pipeline({}, plovarine::cli::app::get_plugins(),
                                                           core::metrics::MetricsCollector({}));
  const auto out = *pipeline.compress_str(text);
  // Looks at tokens one by one, which would miss a secret split between two of them. The searches
  // in the JSON and in the restored text look at the result as a whole.
  for (const auto& tok : out.tokens) EXPECT_EQ(tok.value.view().find("ghp_"), std::string_view::npos);
  const std::string json = core::compression::to_json(out);
  EXPECT_EQ(json.find(token), std::string::npos);
  // Catches a token that was merely shortened: the search for the full text would pass as soon as
  // one character was missing.
  EXPECT_EQ(json.find("ghp_0123"), std::string::npos);
  // Rebuilds the text from the dictionary made by the compression, so a secret tucked away there
  // would show up again in the restored text.
  core::rehydration_pipeline::RehydrationPipeline back(out.dictionary, {}, true);
  const std::string restored = *back.rehydrate(out);
  EXPECT_EQ(restored.find("ghp_0123"), std::string::npos);
  // Without this, an empty result would satisfy the search above while proving nothing.
  EXPECT_FALSE(restored.empty());
}

}  // namespace
