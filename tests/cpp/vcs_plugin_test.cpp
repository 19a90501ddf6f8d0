/*
 * Checks the version-control plugin from single-line predicates up to whole compress runs, mostly
 * with tables that pair an input with its expected result. Tests that need a plugin take the
 * built-in defaults, then call its methods directly or go through the harness for detection and
 * compression. The AI-compact tests hold a scoped switch with a profile number, hand a route table
 * (stub, empty or built-in) to the plugin, and read back the joined tokens and the recorded mode.
 * Path tests depend on order: a directory must be registered with a dictionary manager before an
 * identifier for it can be expanded or listed through an engine on that same manager.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/dedup_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/utils/text_utils.hpp"
#include "plugin_harness.hpp"
#include "plugins/vcs_hg_plugin/detectors.hpp"
#include "plugins/vcs_plugin/ai_routes.hpp"
#include "plugins/vcs_plugin/text_compact.hpp"
#include "plugins/vcs_plugin/types.hpp"
#include "plugins/vcs_svn_plugin/detectors.hpp"
#include "test_support.hpp"

namespace plovarine::plugins::vcs_plugin {
namespace {

using core::plugin_config_loader::RunRouteCapability;
using testing::PluginHarness;

// Returns a fresh plugin by value, so a test that changes a field such as max_blank_lines or
// command_whitelists alters its own instance and no other test's.
VcsPlugin defaults() { return VcsPlugin(VcsPlugin::DefaultsOnly{}); }

// ---------------------------------------------------------------- hosting first lines

TEST(VcsHostingDetectors, FirstLineDecidesAlone) {
  using Pred = bool (*)(std::string_view);
  // Each word is both the input and the key of its own predicate: the loops below build the
  // command line from the word and compare names to decide which predicate may answer true.
  const std::vector<std::pair<std::string_view, Pred>> preds = {
      {"gh", is_gh_log_block},       {"glab", is_glab_log_block}, {"az", is_az_log_block},
      {"bitbucket", is_bitbucket_log_block}, {"repo", is_repo_log_block}, {"gerrit", is_gerrit_log_block}};
  for (const auto& [word, pred] : preds) {
    const std::string cmd = std::string(word) + " pr list\nout\n";
    // Runs the full six by six grid: only the predicate of the same word may accept the line, so
    // no first line is claimed by two hosting tools.
    for (const auto& [other, other_pred] : preds) EXPECT_EQ(other_pred(cmd), other == word) << word << " vs " << other;
    // Blank lines and indentation before the word are skipped, so the first line with content
    // decides.
    EXPECT_TRUE(pred("\n  \n\t " + std::string(word) + " x\n")) << word;
    // One space after the word is enough, even when nothing but a line ending follows it.
    EXPECT_TRUE(pred(std::string(word) + " \r\n")) << word;
    // The word alone is refused because the space after it is part of the match; the next check
    // shows that a tab does not stand in for it.
    EXPECT_FALSE(pred(std::string(word))) << word;
    EXPECT_FALSE(pred(std::string(word) + "\tx")) << word;
    EXPECT_FALSE(pred("$ " + std::string(word) + " x")) << word;
    // The word must open the first line that has content; the same text one line further down does
    // not count.
    EXPECT_FALSE(pred("output\n" + std::string(word) + " x")) << word;
    // A byte order mark is not skipped here, unlike in classify_tool, which accepts one in front
    // of git.
    EXPECT_FALSE(pred("\xEF\xBB\xBF" + std::string(word) + " x")) << word;
    std::string upper(word);
    // Each word starts with a lower-case ASCII letter, so shifting by the distance between 'a' and
    // 'A' gives its capital: 'g' becomes 'G'. The cast is there because the arithmetic is done in
    // int.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_FALSE(pred(upper + " x")) << word;
    EXPECT_FALSE(pred("")) << word;
    EXPECT_FALSE(pred(" \n\n")) << word;
  }
  // A longer word that merely begins with the tool's name fails, since the next character is not a
  // space.
  EXPECT_FALSE(is_gh_log_block("ghost x"));
  EXPECT_FALSE(is_az_log_block("azure x"));
}

// ---------------------------------------------------------------- tools and command lines

TEST(VcsCommandLines, ToolKeys) {
  // Keys are trimmed and may be long names; the next line shows that case is ignored as well.
  EXPECT_EQ(vcs_tool_from_key("  subversion "), VcsTool::Svn);
  EXPECT_EQ(vcs_tool_from_key("PERFORCE"), VcsTool::P4);
  EXPECT_EQ(vcs_tool_from_key("bazaar"), VcsTool::Bzr);
  // A key must match whole: neither a name with something added nor a shortened name is accepted.
  for (const std::string_view bad : {"git2", "sv", ""}) EXPECT_FALSE(vcs_tool_from_key(bad)) << bad;
  // Printing a tool's name and parsing it again must give the same tool, for each entry of
  // kAllVcsTools.
  for (const VcsTool tool : kAllVcsTools) EXPECT_EQ(vcs_tool_from_key(vcs_tool_as_str(tool)), tool);
  std::size_t words = 0;
  // The list pointer is dereferenced without a check, so every tool needs a default list here.
  for (const auto& list : default_command_whitelists()) words += list->size();
  // Pins the total over all tools, so adding or removing a single default word means changing this
  // number too.
  EXPECT_EQ(words, 188u);
}

// Covers quote handling: inside double quotes a backslash escapes a quote or another backslash, so
// the message here stays one token, holding two plain quotes and one backslash.
TEST(VcsCommandLines, Tokens) {
  const auto words = parse_command_line_tokens(R"(git commit -m "say \"hi\" \\ now")");
  ASSERT_TRUE(words);
  EXPECT_EQ(*words, (std::vector<std::string>{"git", "commit", "-m", R"(say "hi" \ now)"}));
  EXPECT_FALSE(parse_command_line_tokens(R"(git commit -m 'it\'s')"));
  // An empty quoted word is dropped, so three written words give two tokens.
  EXPECT_EQ(*parse_command_line_tokens(R"(a "" b)"), (std::vector<std::string>{"a", "b"}));
  // Outside quotes a backslash is kept as it is and does not join or split words.
  EXPECT_EQ(*parse_command_line_tokens(R"(a\b c)"), (std::vector<std::string>{R"(a\b)", "c"}));
}

TEST(VcsCommandLines, ExplicitCommandAndEquivalence) {
  // Backslashes are not treated as directory separators, so this Windows path names no tool. The
  // next line shows that forward slashes are, with the case folded and .exe removed.
  EXPECT_FALSE(infer_tool_from_explicit_command("C:\\tools\\git.exe status\n"));
  EXPECT_EQ(infer_tool_from_explicit_command("/usr/bin/GIT.EXE status\n"), VcsTool::Git);
  EXPECT_EQ(infer_tool_from_explicit_command("\n  \"git\" status\n"), VcsTool::Git);
  // A keyword that consists of the suffix alone normalizes to nothing.
  EXPECT_EQ(normalize_command_keyword(".exe"), "");
  // Leading white space goes and one line ending goes, but the spaces at the end of the line stay.
  EXPECT_EQ(first_non_empty_line("\n \t  hg log  \r\nx"), "hg log  ");
  // Only one carriage return belongs to the line ending; a second one remains part of the line.
  EXPECT_EQ(first_non_empty_line("\n \t  hg log \r\r\nx"), "hg log \r");
  // Unlike first_non_empty_line, this trims both ends, so the extra carriage return disappears
  // too.
  EXPECT_EQ(first_explicit_command_line("  git log\r\r\nx"), std::optional<std::string_view>("git log"));
  EXPECT_FALSE(first_explicit_command_line("ls -l\n"));
  // Without run-route files no command parses.
  EXPECT_FALSE(parse_command_from_raw("git status\n"));
  EXPECT_FALSE(command_is("git status\n", "git", "status"));
  // Case and the number of spaces between words do not matter, but the next line shows that an
  // extra flag does.
  EXPECT_TRUE(command_lines_equivalent("git  Status", "GIT STATUS"));
  EXPECT_FALSE(command_lines_equivalent("git status -s", "git status"));
}

// Pins what counts as a hit for a command word. Matching is done on plain text with strict
// neighbours, not on tokens.
TEST(VcsCommandLines, CommandHits) {
  const std::vector<std::string> status{"status"};
  struct Case {
    std::string_view text;
    std::uint32_t hits;
  };
  // A hit needs a neighbour on both sides, one of them a space and the other a space or a line
  // break. So "a status\nb" scores 1, while "a status" at the end of the text, tabs on both sides
  // and line breaks on both sides score 0.
  for (const Case& c : std::vector<Case>{{"a status b", 1},
                                         {"a status\nb", 1},
                                         {"a\nstatus b", 1},
                                         {"status", 0},
                                         {"a status", 0},
                                         {"a\tstatus\tb", 0},
                                         {"a\nstatus\nb", 0}}) {
    EXPECT_EQ(command_hits(c.text, status), c.hits) << c.text;
  }
  // The list is not reduced to distinct words: diff is found once but listed twice, so it adds 2,
  // log adds 1 and show adds 0, which gives 3.
  EXPECT_EQ(command_hits("git diff log x\n", {"diff", "log", "show", "diff"}), 3u);
  EXPECT_EQ(command_hits("a b  c", {""}), 1u);  // an empty word stands between two spaces
  // An entry may be a phrase with a space in it, and its case is folded before the search.
  EXPECT_EQ(command_hits("x cherry pick y", {"Cherry Pick"}), 1u);
  EXPECT_EQ(command_hits("anything", {}), 0u);
}

// ---------------------------------------------------------------- shape detectors

TEST(VcsDetectors, Table) {
  using Pred = bool (*)(std::string_view);
  // One row per rule, with near misses next to accepted forms; the name is printed on failure
  // because many texts look alike.
  struct Case {
    const char* name;
    Pred pred;
    std::string_view text;
    bool expected;
  };
  // Some rows fix how loose a test is. A log needs a hash of seven hex digits, while the show test
  // takes "commit abc" once a stat line is there. The same unified diff passes both the svn and
  // the hg test, so shape alone cannot tell those two apart. Here svn info needs two known fields,
  // whereas the svn plugin's own test further down accepts a single Path line.
  const std::vector<Case> cases = {
      {"git status, any case", is_git_status_block, "ON BRANCH main\n", true},
      {"git status, no space", is_git_status_block, "On branchmain\n", false},
      {"short status with folder", is_git_status_fragment, " M src/a.c\n", true},
      {"short status bare file", is_git_status_fragment, " M a.c\n", false},
      {"long status", is_git_status_fragment, "\tmodified:   src/main.rs\n", true},
      {"six-char hash", is_git_log_block, "commit abcdef\n", false},
      {"seven-char hash in parens", is_git_log_block, "commit (abcdef1)\n", true},
      {"rebase todo", is_git_log_block, "  git rebase -i HEAD~3\n", true},
      {"show with stat", is_git_show_block, "commit abc\n 1 file changed\n", true},
      {"show needs commit", is_git_show_block, "1 file changed\n", false},
      {"unified diff: svn", is_svn_diff_block, "--- x\n+++ y\n@@ -1 +1 @@\n", true},
      {"unified diff: hg", is_hg_diff_block, "--- x\n+++ y\n@@ -1 +1 @@\n", true},
      {"svn info needs two", is_svn_info_block, "URL: http://x\n", false},
      {"svn info two", is_svn_info_block, "Path: .\nURL: http://x\n", true},
      {"p4 dirs empty", is_p4_dirs_block, "", false},
      {"p4 dirs space", is_p4_dirs_block, "//depot/a\n//depot/b c\n", false},
      {"p4 dirs list", is_p4_dirs_block, "//depot/a\n\n//depot/b\n", true},
      {"darcs status indented", is_darcs_status_block, "   A ./new.c\n", true},
      {"svn list date row", is_svn_list_block, "2024-01-02 alice 12 trunk/\n", true},
      {"svn blame row", is_svn_blame_block, "  42   alice   int x;\n", true},
      {"cvs log needs both", is_cvs_log_block, "revision 1.2\n", false},
      {"cvs log both", is_cvs_log_block, "revision 1.2\nDATE: x\n", true},
      {"name-only", is_git_name_only_or_status_block, "M\tsrc/a.c\nsrc/b.c\n", true},
      {"name-only prose", is_git_name_only_or_status_block, "hello world\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.pred(c.text), c.expected) << c.name;
}

TEST(VcsDetectors, PathTokens) {
  struct Case {
    std::string_view token;
    bool path;
  };
  for (const Case& c : std::vector<Case>{{".com", false},
                                         {".COM", false},
                                         {"www.example.com", true},
                                         {"a@b/c", false},
                                         {"https://x/y", false},
                                         {"--opt=a/b", false},
                                         {"Cargo.toml", true},
                                         {"Makefile", true},
                                         {"...", true},
                                         {"main.c", false},
                                         {"src/main.c", true},
                                         {".gitignore", false},
                                         {"\"src/a b.c\"", true},
                                         {"", false}}) {
    EXPECT_EQ(looks_like_vcs_path(c.token), c.path) << c.token;
  }
  // The last argument is the least number of matching lines: one is too few for 2. The next line
  // reaches 2, and its second match is indented, so indentation is skipped.
  EXPECT_FALSE(has_prefixed_lines("URL: a\n", {"URL:"}, 2));
  EXPECT_TRUE(has_prefixed_lines("URL: a\n  URL: b\n", {"URL:"}, 2));
  // The result pairs the decoded path with the number of input bytes used, which lets a caller go
  // on behind the token.
  const auto quoted = parse_git_path_token(R"("a\"b.c" x)");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->first, "a\"b.c");
  // Counts the raw token, with both quotes and the backslash: 8 bytes, although the decoded path
  // has only 5 characters.
  EXPECT_EQ(quoted->second, 8u);
  // An unquoted token ends at the first space, so a/x.c uses 5 bytes and the second path is left
  // unread.
  EXPECT_EQ(parse_git_path_token("a/x.c b/x.c")->second, 5u);
  // An unclosed quote gives no token, and in the next line neither does a leading space: the
  // caller must start exactly on the token.
  EXPECT_FALSE(parse_git_path_token("\"open"));
  EXPECT_FALSE(parse_git_path_token(" a"));
}

// Runs the per-tool predicates with no run-route files present. For hg status and hg heads, the
// bare output is accepted while the same output under its own command line is refused.
TEST(VcsDetectors, PerToolTestsWithoutRunRoutes) {
  EXPECT_TRUE(vcs_svn_plugin::is_svn_log_block("r12 | alice | 2024-01-02 | 1 line\n"));
  EXPECT_FALSE(vcs_svn_plugin::is_svn_status_block("svn status\nM a.c\n"));
  EXPECT_TRUE(vcs_svn_plugin::is_svn_info_block("x\n  Path: .\n"));
  // Field names are matched with their case and need a space after the colon, so neither line
  // counts.
  EXPECT_FALSE(vcs_svn_plugin::is_svn_info_block("Path:x\npath: x\n"));
  EXPECT_TRUE(vcs_svn_plugin::is_svn_list_block("1234 alice 2048 Jan 02 10:00 a.c\n"));
  // Revision, author and name alone do not make a listing row; the accepted row above also has a
  // size and a date.
  EXPECT_FALSE(vcs_svn_plugin::is_svn_list_block("1234 alice a.c\n"));
  // A number with nothing behind it is no blame row, and neither is a first column with a letter
  // in it.
  EXPECT_FALSE(vcs_svn_plugin::is_svn_blame_block("42\n42a x\n"));
  EXPECT_TRUE(vcs_hg_plugin::is_hg_status_block("M a.c\n"));
  // A diff line overrules the status row above it, although that row alone is accepted.
  EXPECT_FALSE(vcs_hg_plugin::is_hg_status_block("M a.c\ndiff -r 1 a.c\n"));
  EXPECT_FALSE(vcs_hg_plugin::is_hg_status_block("hg status\nM a.c\n"));
  EXPECT_TRUE(vcs_hg_plugin::is_hg_heads_block("changeset: 1\n"));
  EXPECT_FALSE(vcs_hg_plugin::is_hg_heads_block("hg heads\nchangeset: 1\n"));
}

// ---------------------------------------------------------------- classification and detection

TEST(VcsClassify, FirstWordRuleAndLadder) {
  // The first word of the first line decides when the line splits into words. "On branch main"
  // splits cleanly and its word On names no tool, so the git shape is not consulted.
  const VcsPlugin plugin = defaults();
  EXPECT_FALSE(plugin.classify_tool("On branch main\nnothing\n"));
  EXPECT_EQ(plugin.classify_tool("git status\nOn branch main\n"), VcsTool::Git);
  EXPECT_FALSE(plugin.classify_tool("$ git status\n"));
  EXPECT_FALSE(plugin.classify_tool("commit 0123456789abcdef\nAuthor: x\n"));
  // The ladder: a first line that leaves a quote open names no command;
  // the text's shape names a tool where its first line is that tool's record.
  EXPECT_EQ(plugin.classify_tool("diff --git a/it's b/it_s\nindex 1..2 100644\n"), VcsTool::Git);
  // The first two apostrophes enclose the path and the third, in "it's", stays open. Without that
  // third one the line would split into words and the shape would not be asked.
  EXPECT_EQ(plugin.classify_tool("svn: E155007: '/home/u/x' is no working copy, it's said\nChecked out revision 5.\n"),
            VcsTool::Svn);
  // The quote is open, so the shape is consulted, and the second line is git's. The first line is
  // not a git record, however, so no tool is named; the next check is the same for svn.
  EXPECT_FALSE(plugin.classify_tool("echo \"open\ndiff --git a/x b/x\n"));
  EXPECT_FALSE(plugin.classify_tool("echo \"open\nsvn: E1\nChecked out revision 5.\n"));
}

// A first line with quotes: its first word decides where the line splits
// into words (quotes closed, escapes in double quotes honoured); a quote
// left open gives no words, and the ladder decides.
TEST(VcsClassify, QuotedFirstLines) {
  const VcsPlugin plugin = defaults();
  struct Case {
    std::string_view text;
    std::optional<VcsTool> tool;
  };
  // The two git rows with backslashes look alike but differ: in the first the escaped quote stays
  // inside the word and the line splits, while in the second the escaped backslash lets the quote
  // close and the later single quote stays open, so even a line starting with git names nothing. A
  // byte order mark or a no-break space in front of the tool's name is skipped.
  const Case cases[] = {
      {"git log --format=\"%h %s\"\n", VcsTool::Git},
      {"\"git\" status\n", VcsTool::Git},
      {"make 'all'\ndiff --git a/x b/x\n", std::nullopt},
      {"make 'all\ndiff --git a/x b/x\n", std::nullopt},  // the shape is git's, the first line is not
      {"git \"a\\\"b\" x\n", VcsTool::Git},
      {"git \"a\\\\\" 'x\n", std::nullopt},
      {"\xEF\xBB\xBFgit 'x'\n", VcsTool::Git},
      {"  \xC2\xA0svn.exe 'x'\n", VcsTool::Svn},
      {"'x\nOn branch main\n", std::nullopt},
      {"On branch it's-fix\nnothing to commit\n", VcsTool::Git},
  };
  for (const Case& c : cases) EXPECT_EQ(plugin.classify_tool(c.text), c.tool) << c.text;
}

// Shows the score at work inside classify_by_shape, then that classify_tool asks for more than a
// score.
TEST(VcsClassify, SignatureScoreTies) {
  VcsPlugin plugin = defaults();
  // git and hg one phrase each; only hg has a command word between blanks.
  const std::string_view text = "\"open\nnot a git repository\nmercurial x\n";
  // Both tools have one phrase, and the tie goes to git.
  EXPECT_EQ(plugin.classify_by_shape(text), VcsTool::Git);
  // The lists are indexed by the enum's value. Giving hg the single word x lets the next call add
  // a hit for hg and break the tie.
  plugin.command_whitelists[static_cast<std::size_t>(VcsTool::Hg)] = std::vector<std::string>{"x"};
  EXPECT_EQ(plugin.classify_by_shape(std::string(text) + " x \n"), VcsTool::Hg);
  // The score alone names no tool for a text that opens with neither's record.
  EXPECT_FALSE(plugin.classify_tool(text));
  // One that opens with hg's own error does.
  EXPECT_EQ(plugin.classify_tool("abort: no repository found in '/home/u' (.hg not found), it's said\nmercurial x\n x \n"),
            VcsTool::Hg);
}

// Text with no command line above it is a tool's output only where its
// first line is that tool's record: a program's or a document's text that
// holds a line of such a shape further down is nobody's output. And a
// command line is the tool's only with its output under it, not with more
// commands to type or the fence of a document's code block.
TEST(VcsDetect, ClaimsOnlyTextThatOpensWithOutput) {
  const VcsPlugin plugin = defaults();
  PluginHarness h;
  // Keeps the shape's verdict and the final claim apart, so a row shows which of the two stages
  // refused or accepted the text.
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<VcsTool> by_shape;  // what the shape alone would name
    bool claimed;
  };
  // The four prose and source rows all have an apostrophe or quote left open in their first line,
  // which is what lets them reach the shape test and get a tool from it; detection must still
  // refuse them. The rows that start with git have no shape at all, so there the claim rests on
  // what stands under the command line.
  const Case cases[] = {
      {"rust comment", "// At this point we're pretty sure the path exists, so we can build on it.\n"
                       "let root = Path::new(&manifest_dir).join(\"src\");\n"
                       "let probe = Path::new(\"/proc/self\").exists() || root.is_dir();\n"
                       "return root.exists() || probe;\n",
       VcsTool::Svn, false},
      {"python comment", "        # Reject non-ASCII digits.\n"
                         "        if not cls._HEX_DIGITS.issuperset(hextet_str):\n"
                         "            raise ValueError(\"Only hex digits permitted in %r\" % hextet_str)\n"
                         "        # We do the length check second, since the value isn't checked yet\n"
                         "        return int(hextet_str, 16) | 0\n",
       VcsTool::Svn, false},
      {"docstring", "        A list of the final component's suffixes, if any.\n\n"
                    "        These include the leading periods. For example: ['.tar', '.gz']\n",
       VcsTool::Cvs, false},
      {"markdown paragraph", "A utility that's handy when the status of a build must be read by a person\n"
                             "rather than by a tool.\n",
       VcsTool::Cvs, false},
      {"git commands to type", "git fetch upstream HEAD\ngit rebase FETCH_HEAD\ngit push origin my-branch\n",
       std::nullopt, false},
      {"a command and a fence", "git push --force-with-lease origin my-branch\n```\n", std::nullopt, false},
      {"a command alone", "git push --force-with-lease origin my-branch\n", std::nullopt, false},
      // Output opening with the tool's own record, with or without its
      // command (without it, only where the first line names no program:
      // here a quote it leaves open).
      {"git status, a quote open", "On branch it's-fix\nnothing to commit, working tree clean\n", VcsTool::Git, true},
      {"git diff, a quote open", "diff --git a/it's.txt b/it_s.txt\nindex 1a2b3c4..5d6e7f8 100644\n", VcsTool::Git,
       true},
      {"svn log, a quote open", "r12 | ada | 2024-01-15 10:30:00 +0000 | 1 line: it's fixed\n", VcsTool::Svn, true},
      {"git status with its command", "git status\nOn branch main\nnothing to commit\n", VcsTool::Git, true},
      {"git push with its output", "git push origin main\nTo example.org:repo.git\n   1a2b3c4..5d6e7f8  main -> main\n",
       std::nullopt, true},
  };
  for (const Case& c : cases) {
    // The last row gets no tool from its shape and is claimed all the same, so detection must not
    // depend on the shape alone.
    EXPECT_EQ(plugin.classify_by_shape(c.text), c.by_shape) << c.name;
    EXPECT_EQ(h.detect(plugin, c.text).matched, c.claimed) << c.name;
  }
}

// Confidences are compared for exact equality, so the literals carry the digits of the float
// result and even a change in the last bit fails.
TEST(VcsDetect, ExactConfidences) {
  const VcsPlugin plugin = defaults();
  PluginHarness h;
  struct Case {
    std::string_view text;
    bool matched;
    float confidence;
  };
  // The rows fix relative strength as well: a git status scores 0.99, while a well-formed git diff
  // is matched at about 0.49, so a caller cannot read a value under one half as no match. The two
  // gh rows differ in the quote: the closed line splits into words and is refused, the open one is
  // matched.
  const std::vector<Case> cases = {
      {"git status\nOn branch main\n", true, 0.99f},
      {"On branch main\n", false, 0.0f},
      {"git log\ncommit 0123456789abcdef0123456789abcdef01234567\nAuthor: A <a@b.c>\n", true, 0.95f},
      {"hg log\nchangeset: 1:ab\nsummary: x\n", true, 0.590000033f},
      {"svn status\nM       main.c\n", true, 0.689999998f},
      {"git diff\ndiff --git a/x.c b/x.c\nindex 1..2 100644\n--- a/x.c\n+++ b/x.c\n@@ -1 +1 @@\n-a\n+b\n", true,
       0.48999998f},
      {"svn status\nrevision 1\n status diff log info add commit \n", true, 0.949999988f},
      {"svn info\nPath: .\nURL: http://x/y\n", true, 0.99f},
      {"gh pr list\n#1 fix\n", false, 0.0f},  // gh names no tool without an alias
      {"gh pr create --title \"x\n#1 fix\n", true, 0.95f},
  };
  for (const Case& c : cases) {
    const auto r = h.detect(plugin, c.text);
    EXPECT_EQ(r.matched, c.matched) << c.text;
    // The 0.0f in unmatched rows is filler; a confidence is checked only where a match is
    // expected.
    if (c.matched) {
      EXPECT_EQ(r.confidence, c.confidence) << c.text;
    }
  }
  {
    // With the switch on and profile 2, text of no tool at all is claimed with full confidence.
    // The inner block ends the guard's life before other profiles are tried.
    ScopedVcsAiCompact ai(true, 2);
    EXPECT_EQ(h.detect(plugin, "plain words\n").confidence, 1.0f);
  }
  // Profiles 0 and 7 do not widen the claim: plain words stay unmatched and git status keeps the
  // score it has without the switch.
  for (const std::uint8_t off_profile : {0, 7}) {
    ScopedVcsAiCompact ai(true, off_profile);
    EXPECT_FALSE(h.detect(plugin, "plain words\n").matched);
    EXPECT_EQ(h.detect(plugin, "git status\nOn branch main\n").confidence, 0.99f);
  }
  // Without command words the same svn status text scores 0.65 instead of about 0.69, so the word
  // list is worth some 0.04 here and the match does not depend on it.
  VcsPlugin emptied = defaults();
  emptied.command_whitelists = ToolWordMap{};
  EXPECT_EQ(h.detect(emptied, "svn status\nM       main.c\n").confidence, 0.65f);
  // Markers that look like the plugin's own, and the carriage return, pass through unchanged;
  // nothing is expanded here.
  EXPECT_EQ(plugin.decompressed("$P1 $VCS x\r\n", {}), "$P1 $VCS x\r\n");
}

// Program text that names a tool or runs one inside a script is not the
// tool's output; output whose lines merely resemble a script's stays claimed.
TEST(VcsDetect, ProgramTextIsNotClaimed) {
  const VcsPlugin plugin = defaults();
  PluginHarness h;
  struct Case {
    std::string_view text;
    bool matched;
  };
  // The difference lies in where a token stands. A line that ends with && or a backslash goes on
  // into the next one and reads as a script, while && in the middle of a typed command is fine.
  // The word fi alone at the margin marks a script, but "M fi", " fi" and "+fi" sit behind a
  // status letter or a diff marker and leave the output claimed.
  const Case cases[] = {
      // A module docstring (the ladder would read its lines as an svn listing).
      {"\"\"\"distutils.command.bdist\n\nImplements the Distutils 'bdist' command (create a built [binary]\n"
       "distribution).\"\"\"\n",
       false},
      {"r'''svn: see checked out revision\nr1 | x\n'''\n", false},
      // Script lines that run a tool: the script's grammar follows at the
      // margin, the command goes on past its line, or it is indented by a tab.
      {"\tgit read-tree -u -m HEAD || exit\nfi\n\nexit 0\n", false},
      {"git shortlog ^$baserev $headrev &&\ngit diff -M --stat --summary $patch $merge_base..$headrev || status=1\n",
       false},
      {"\tgit update-index --add --cacheinfo \"$6\" \"$2\" \"$4\" &&\n", false},
      {"svn log -q \\\n  -r HEAD\n", false},
      {"hg status\n;;\n", false},
      {"git branch $new_name $newest\nelse\n\tprintf \"Most recent: \"\n", false},
      {" git subtree add --prefix=\"sub dir\" --squash FETCH_HEAD\n\t) &&\n\ttest_create_commit x &&\n", false},
      {"\tgit commit -a -m \"B\"\n}\n", false},
      // Output: diff lines carry their marker, commit messages may say "done".
      {"git diff\ndiff --git a/x.sh b/x.sh\n--- a/x.sh\n+++ b/x.sh\n@@ -1,2 +1,2 @@\n fi\n-esac\n+fi\n", true},
      {"svn log\n------------------------------------------------------------------------\n"
       "r12 | alice | 2024-01-02 10:00:00 +0000 (Tue, 02 Jan 2024) | 1 line\n\ndone\n",
       true},
      {"git add . && git commit -m fix\n[main 1a2b3c4] fix\n 1 file changed, 1 insertion(+)\n", true},
      {"hg status\nM fi\n", true},
      {"git status\nOn branch main\nChanges not staged for commit:\n\tmodified:   run.sh\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(h.detect(plugin, c.text).matched, c.matched) << c.text;
}

// ---------------------------------------------------------------- line compaction

TEST(VcsLineCompaction, LeadingWhitespaceFolding) {
  struct Case {
    std::string_view line;
    std::string_view folded;
  };
  // The folding is no plain cap: three and five spaces both become two, four stay four, two tabs
  // become one space and an indented hash range loses its indentation. After a diff marker the
  // blanks are folded and the marker stays, while hunk headers and +++ lines are left alone.
  for (const Case& c : std::vector<Case>{{"     five", "  five"},
                                         {"   three", "  three"},
                                         {"    four", "    four"},
                                         {"  two", "  two"},
                                         {"-        x", "-  x"},
                                         {"\t\tdeep", " deep"},
                                         {"   1a2b3c4..5d6e7f8 up", "1a2b3c4..5d6e7f8 up"},
                                         {"@@ -1 +1 @@", "@@ -1 +1 @@"},
                                         {"+++      b/x", "+++      b/x"},
                                         {" x", " x"},
                                         {"", ""}}) {
    EXPECT_EQ(compact_leading_ws_with_language_guard(c.line, false), c.folded) << c.line;
  }
  // The guard turns folding off altogether, since in some languages the indentation carries
  // meaning.
  EXPECT_EQ(compact_leading_ws_with_language_guard("        deep", true), "        deep");
}

// The guard is state carried from line to line, so this test runs two files through one context to
// show that it is set and then cleared.
TEST(VcsLineCompaction, PythonDiffKeepsIndentationUntilNextFile) {
  const std::string in =
      "git diff\ndiff --git a/m.py b/m.py\n--- a/m.py\n+++ b/m.py\n         deep\n"
      "diff --git a/x.c b/x.c\n--- a/x.c\n+++ b/x.c\n         deep\n";
  WsContext ws;
  std::vector<std::string> out;
  // The context is updated before the line is folded, so a header takes effect for its own line
  // and the ones after it.
  core::utils::text::for_each_line(in, [&](std::string_view line) {
    update_ws_context_from_line(line, ws);
    out.push_back(compact_leading_ws_with_language_guard(line, ws.language_guard));
  });
  EXPECT_EQ(out[4], "         deep");
  EXPECT_EQ(out[8], "   deep");  // 8 spaces after the marker space become 2
  EXPECT_TRUE(ws.diff_header_seen);
  WsContext q;
  // A quoted path with a space in it must still be recognised by its .py ending.
  update_ws_context_from_line("diff --git \"a/s p.py\" \"b/s p.py\"", q);
  EXPECT_TRUE(q.language_guard);
  // /dev/null has no extension to judge by, so the guard set by the diff line stays; a deleted
  // Python file keeps its indentation.
  update_ws_context_from_line("+++ /dev/null", q);
  EXPECT_TRUE(q.language_guard);
  // A +++ line with a real name decides again, and here it clears the guard.
  update_ws_context_from_line("+++ b/b/readme.md", q);
  EXPECT_FALSE(q.language_guard);
}

// The steps are switched off one after another on the same plugin, so each later expectation
// includes the earlier settings.
TEST(VcsLineCompaction, HeaderAboveFoldedOutput) {
  VcsPlugin plugin = defaults();
  PluginHarness h(false);
  // The tool's output: blank runs capped, indentation folded; carriage
  // returns and a missing last line break stay.
  const std::vector<std::pair<std::string_view, std::string_view>> folded = {
      {"hg status\na\n\n\n\nb\n\n", "$VCS hg\nhg status\na\n\nb\n\n"},
      {"hg status\r\n\n\n     x", "$VCS hg\nhg status\r\n\n  x"},
      {"hg status\n\t\tdeep\r", "$VCS hg\nhg status\n deep\r"},
      {"hg status\nM a\n\n\n", "$VCS hg\nhg status\nM a\n\n"},
  };
  // In the first row three empty lines become one and the single one at the end stays. In the
  // second the five spaces before x become two, and the added header ends in a plain line feed
  // although the text uses carriage returns.
  for (const auto& [text, want] : folded) EXPECT_EQ(h.compress(plugin, text), want) << text;
  // The settings turn each step off; two blank lines may stay.
  plugin.compact_leading_ws = false;
  // The limit counts empty lines, not line breaks: three empty lines become two, which is three
  // line breaks in a row.
  plugin.max_blank_lines = 2;
  EXPECT_EQ(h.compress(plugin, "hg status\n\t\tdeep\n\n\n\nx\n"), "$VCS hg\nhg status\n\t\tdeep\n\n\nx\n");
  // With collapsing off the limit of 2 no longer applies, so all three empty lines stay.
  plugin.collapse_blank_lines = false;
  EXPECT_EQ(h.compress(plugin, "hg status\n  a\n\n\n\nx\n"), "$VCS hg\nhg status\n  a\n\n\n\nx\n");
  // Text that is no tool's output keeps its white space.
  EXPECT_EQ(h.compress(defaults(), "plain\n\n\n"), "plain\n\n\n");
  // A sentence naming the tool, or its command with nothing printed under
  // it, is no record of the tool's own: no header.
  for (const std::string_view text : {"CVS also includes zlib.\nIt is built first.\n", "hg status\n\n"}) {
    // The text must come back byte for byte, with no header in front.
    EXPECT_EQ(h.compress(plugin, text), text);
  }
}

// Covers input that must come back unchanged, down to its line endings, and the metadata that goes
// with it.
TEST(VcsLineCompaction, LosslessOutcome) {
  const VcsPlugin plugin = defaults();
  PluginHarness h;
  for (const std::string_view text : {"git status\nOn branch main\n", "git status\r\nOn branch main\r\n"}) {
    EXPECT_EQ(h.compress(plugin, text), text);
  }
  // A lone carriage return at the end is neither removed nor completed to a line ending.
  EXPECT_EQ(h.compress(plugin, "git status\nOn branch main\r"), "git status\nOn branch main\r");
  core::dedup_engine::DedupEngine dedup(core::dedup_engine::DedupConfig{});
  core::utils::arena::Arena arena;
  core::timestamp_converter::TimestampConverter ts;
  const core::dictionary_engine::DictionaryEngine engine;
  const auto slice = PluginHarness::slice_of("git status\nOn branch main\n");
  // Compresses without the harness, so that the result's metadata can be read.
  const auto r = plugin.compress({slice, engine, dedup, arena, ts});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->metadata->at("tool"), "git");
  EXPECT_EQ(r->metadata->at("mode"), "lossless");
  const auto slice2 = PluginHarness::slice_of("plain text\n");
  const auto r2 = plugin.compress({slice2, engine, dedup, arena, ts});
  // Unclaimed text still gets a metadata map, but an empty one, so a reader must test for a key
  // before using it.
  EXPECT_TRUE(r2->metadata->empty());
}

TEST(VcsLineCompaction, HeaderAndNewlineFinishers) {
  // A body without the command gets it from the raw text; the empty lines in front of the body go,
  // so no gap appears under the header.
  EXPECT_EQ(ensure_explicit_command_header("git status\nx", "\r\n\nbody"), "git status\nbody");
  // A body that already opens with the command in a shorter form gets no second header, even
  // though command_lines_equivalent treats the two lines as different.
  EXPECT_EQ(ensure_explicit_command_header("git status -s\nx", "git status\nbody"), "git status\nbody");
  // A body of blanks leaves the command line alone, without a line break.
  EXPECT_EQ(ensure_explicit_command_header("git status\nx", "  "), "git status");
  // ls names no tool, so there is no header to restore.
  EXPECT_EQ(ensure_explicit_command_header("ls\nx", "body"), "body");
  // The end of the body follows the raw text: if that ends in a line break one is added, and if
  // not every trailing carriage return and line feed is removed, as the next line shows.
  EXPECT_EQ(align_trailing_newline_with_raw("a\n", "b"), "b\n");
  EXPECT_EQ(align_trailing_newline_with_raw("a", "b\r\n\n"), "b");
}

// ---------------------------------------------------------------- path rewriting

TEST(VcsPathRewriting, Rules) {
  const VcsPlugin plugin = defaults();
  auto manager = std::make_shared<core::dictionary_manager::DictionaryManager>();
  const auto engine = core::dictionary_engine::DictionaryEngine::with_manager(manager);
  // The first argument switches the rewriting on; the manager behind the engine is shared by all
  // calls of this lambda, so its identifiers build up over the test.
  const auto rw = [&](std::string_view line) { return plugin.rewrite_line_with_paths(true, line, engine); };
  const std::string status = rw("\tmodified:   src/plugins/core/main.rs");
  // The prefix is one tab, the nine characters of "modified:" and three spaces, 13 bytes, and must
  // survive the rewriting.
  EXPECT_EQ(status.substr(0, 13), "\tmodified:   ");
  // Only the directory is replaced, so the file name stays readable.
  EXPECT_TRUE(status.ends_with("/main.rs"));
  EXPECT_NE(status.find("$P"), std::string::npos);
  // An added content line must stay as it is, since it is the file's text; the +++ header in the
  // next check is rewritten.
  EXPECT_EQ(rw("+ see src/plugins/core/x.rs"), "+ see src/plugins/core/x.rs");
  EXPECT_NE(rw("+++ b/src/plugins/core/x.rs").find("$P"), std::string::npos);
  EXPECT_EQ(rw("see https://example.org/some/long/dir/x.html"), "see https://example.org/some/long/dir/x.html");
  EXPECT_EQ(rw("lib/a.rs"), "lib/a.rs");  // a short directory stays
  const std::string short_status = rw("M  src/plugins/core/a.rs");
  // The status letter and both blanks after it stay, so the columns still line up.
  EXPECT_TRUE(short_status.starts_with("M  $P")) << short_status;
  EXPECT_TRUE(short_status.ends_with("/a.rs")) << short_status;
  // A short-status path that fails the path test is left to the scan.
  EXPECT_EQ(rw("M  f(x)"), "M  f(x)");
  EXPECT_EQ(plugin.rewrite_line_with_paths(false, "\tmodified:   src/plugins/core/main.rs", engine),
            "\tmodified:   src/plugins/core/main.rs");
  // An engine without a manager has nowhere to register a directory, so the line stays unchanged
  // even with the switch on.
  EXPECT_EQ(plugin.rewrite_line_with_paths(true, "\tmodified:   src/plugins/core/main.rs", {}),
            "\tmodified:   src/plugins/core/main.rs");
}

// ---------------------------------------------------------------- override files

TEST(VcsOverrides, LayersAndMessages) {
  // Builds three layers: the repository's config directory, the .plovarine directory and the file
  // named by the caller. Later layers win per key, and keys they leave out keep the earlier value.
  test_support::TempDir dir("vcs_overrides");
  const auto& root = dir.path();
  // The broken JSON is reported, and then the TOML file beside it is used for the same layer.
  test_support::write_file(root / "config" / "vcs_plugin.json", "{ broken");
  test_support::write_file(root / "config" / "vcs_plugin.toml",
                           "max_blank_lines = 0\n[command_whitelists]\nMercurial = [\"a\", \"b\"]\n");
  test_support::write_file(root / ".plovarine" / "vcs_plugin.json",
                           R"({"max_blank_lines": 3, "dictionaryize_paths": null, "replace_signatures": true,
                               "signatures": {"git": ["x"], "svn9": ["y"]}})");
  // The upper-case extension checks that the format is recognised without regard to case.
  test_support::write_file(root / "env.JSON", R"({"collapse_blank_lines": false})");
  VcsPlugin plugin = defaults();
  ::testing::internal::CaptureStderr();
  plugin.apply_sources(root, (root / "env.JSON").c_str());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("invalid repo config"), std::string::npos) << err;
  // This message must be absent, since the TOML file made the layer valid.
  EXPECT_EQ(err.find("no valid repo"), std::string::npos) << err;
  // An unknown tool key is reported but does not spoil its file: the limit of 3 from that file
  // still applies.
  EXPECT_NE(err.find("unknown VCS tool key in signatures: svn9"), std::string::npos) << err;
  // The TOML file set 0 and the later JSON file set 3.
  EXPECT_EQ(plugin.max_blank_lines, 3u);
  EXPECT_FALSE(plugin.collapse_blank_lines);
  // A null leaves the default in place; it does not count as false.
  EXPECT_TRUE(plugin.dictionaryize_paths);
  EXPECT_EQ(*plugin.commands_for(VcsTool::Hg), (std::vector<std::string>{"a", "b"}));
  // The file listed words for Mercurial only, so git keeps its 23 defaults: lists are replaced
  // tool by tool.
  EXPECT_EQ(plugin.commands_for(VcsTool::Git)->size(), 23u);
  // With replace_signatures the built-in phrases go: git, at index 0, has the file's one phrase,
  // and the next tool has no list at all.
  EXPECT_EQ(*plugin.signatures[0], std::vector<std::string>{"x"});
  EXPECT_FALSE(plugin.signatures[1]);
}

TEST(VcsOverrides, InvalidFiles) {
  test_support::TempDir dir("vcs_override_files");
  struct Case {
    std::string_view name;
    std::string_view content;
    std::string_view error_part;  // empty: valid
  };
  // Numbers must be whole and written so: 1.0 is refused like 1.5. A key given twice is refused
  // even with equal values. The name ".json" has no extension in the sense of std::filesystem, so
  // its format is unsupported, while an unknown key or a null limit is accepted.
  for (const Case& c : std::vector<Case>{{"a.json", R"({"max_blank_lines": -1})", "max_blank_lines"},
                                         {"b.json", R"({"max_blank_lines": 1.5})", "max_blank_lines"},
                                         {"c.json", R"({"max_blank_lines": 1.0})", "max_blank_lines"},
                                         {"d.json", R"({"replace_signatures": null})", "replace_signatures"},
                                         {"e.json", R"({"compact_leading_ws": true, "compact_leading_ws": true})",
                                          "duplicate"},
                                         {"f.json", R"({"signatures": {"git": [1]}})", "signatures"},
                                         {"g.yaml", "a: 1", "Unsupported VCS config format"},
                                         {".json", "{}", "Unsupported VCS config format"},
                                         {"h.toml", "a = 1\na = 2\n", ""},
                                         {"i.json", R"({"unknown": 1, "max_blank_lines": null})", ""}}) {
    test_support::write_file(dir.path() / c.name, c.content);
    const auto r = VcsPlugin::read_override_file(dir.path() / c.name);
    // This row has an empty error_part, which would otherwise mean valid, so it is handled before
    // that test.
    if (c.name == "h.toml") {
      EXPECT_FALSE(r) << "a TOML key given twice";
      continue;
    }
    if (c.error_part.empty()) {
      // The conditional keeps error() from being called on a result that holds a value.
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
    }
  }
  const auto missing = VcsPlugin::read_override_file(dir.path() / "nope.yaml");
  ASSERT_FALSE(missing);
  // The file is opened before its format is judged: a missing .yaml gives the read error with its
  // path, not the unsupported format message.
  EXPECT_TRUE(missing.error().starts_with("E_VCS_OVERRIDE_READ:" + (dir.path() / "nope.yaml").string() + ":"));
  // A device that never ends must be refused as unreadable, not read until memory runs out.
  const auto dev = VcsPlugin::read_override_file("/dev/zero");
  ASSERT_FALSE(dev);
  EXPECT_TRUE(dev.error().starts_with("E_VCS_OVERRIDE_READ:/dev/zero:")) << dev.error();
  // One byte over the limit is enough to be refused.
  test_support::write_file(dir.path() / "big.json", std::string(kMaxOverrideFileBytes + 1, ' '));
  EXPECT_FALSE(VcsPlugin::read_override_file(dir.path() / "big.json"));
}

// ---------------------------------------------------------------- AI-compact routing

std::string stub_status(std::string_view) { return "stub-status"; }
// The stubs return fixed words, so a result shows which route was taken without depending on a
// real compactor.
std::string stub_log(std::string_view) { return "stub-log"; }
std::string stub_other(std::string_view) { return "stub-other"; }
std::string stub_show(std::string_view) { return "stub-show"; }
// Hands the text back, so that a test can see what the plugin itself adds around a diff.
std::string stub_diff(std::string_view text) { return std::string(text); }
std::string stub_history(std::string_view) { return "stub-history"; }

// The second and third fields, which can tie a row to a subcommand and its argument, are left
// empty, so these rows also serve made-up commands such as git frob.
constexpr AiRouteRow kStubGit[] = {
    {VcsOutcome::Status, "", "", "status", stub_status}, {VcsOutcome::Diff, "", "", "diff", stub_diff},
    {VcsOutcome::Show, "", "", "show", stub_show},       {VcsOutcome::Log, "", "", "log", stub_log},
    {VcsOutcome::Other, "", "", "other", stub_other},
};
// Serves the tools other than git: it has no row for show but one for the cvs history outcome.
constexpr AiRouteRow kStubOthers[] = {
    {VcsOutcome::Status, "", "", "status", stub_status}, {VcsOutcome::Diff, "", "", "diff", stub_diff},
    {VcsOutcome::Log, "", "", "log", stub_log},          {VcsOutcome::Other, "", "", "other", stub_other},
    {VcsOutcome::CvsHistory, "", "", "history", stub_history},
};

// The spans point at the constexpr arrays above, which live for the whole program, so they stay
// valid after the lambdas return. Hosting tools get no rows.
AiRouteTables stub_tables() {
  AiRouteTables t;
  t.tool_rows = [](VcsTool tool) -> std::span<const AiRouteRow> {
    if (tool == VcsTool::Git) return kStubGit;
    return kStubOthers;
  };
  t.hosting_rows = [](std::string_view) -> std::span<const AiRouteRow> { return {}; };
  return t;
}

// The mode is empty when the run recorded none.
struct AiRun {
  std::string text;
  std::string mode;
};

// Runs one compression with the switch on for the whole call. Dedup state, arena and dictionary
// are made anew, so one run cannot influence the identifiers or repeats of the next.
AiRun run_ai(const VcsPlugin& plugin, std::string_view input, std::uint8_t profile, const AiRouteTables& tables) {
  ScopedVcsAiCompact ai(true, profile);
  core::dedup_engine::DedupEngine dedup(core::dedup_engine::DedupConfig{});
  core::utils::arena::Arena arena;
  core::timestamp_converter::TimestampConverter ts;
  const auto engine =
      core::dictionary_engine::DictionaryEngine::with_manager(std::make_shared<core::dictionary_manager::DictionaryManager>());
  const auto slice = PluginHarness::slice_of(input);
  const auto r = plugin.compress_with_tables({slice, engine, dedup, arena, ts}, tables);
  AiRun out;
  // Copies the tokens into a string of its own, so the result outlives the arena and the slice.
  for (const auto& tok : r->tokens) out.text += tok.value.view();
  // Looks for the key first, because at() throws when it is missing and unclaimed text has an
  // empty map.
  out.mode = r->metadata->count("mode") ? r->metadata->at("mode") : "";
  return out;
}

TEST(VcsAiRouting, ModesWithStubs) {
  const VcsPlugin plugin = defaults();
  const AiRouteTables tables = stub_tables();
  // The long line makes the input much larger than a stub's answer, so the compacted form is
  // clearly the shorter one.
  const std::string pad(200, 'z');
  struct Case {
    std::string text;
    std::uint8_t profile;
    std::string_view mode;
    std::string_view holds;
  };
  // The command line is kept above the compactor's text, as the first row shows, and status is the
  // outcome whose mode has no suffix. The frob rows match no shape: profile 4 sends one to the
  // other stub, profile 0 leaves the same text to the generic compaction, and profile 2 sends svn
  // to the log stub.
  const std::vector<Case> cases = {
      {"git status\nOn branch main\n" + pad + "\n", 0, "ai-compact", "git status\nstub-status\n"},
      {"git log\ncommit 0123456789abcdef\nAuthor: x\n" + pad + "\n", 0, "ai-compact-log", "stub-log"},
      {"git show\ncommit 0123456789abcdef\n 1 file changed\n" + pad + "\n", 0, "ai-compact-show", "stub-show"},
      {"git frob\n" + pad + "\n", 4, "ai-compact-other", "stub-other"},
      {"git frob\n" + pad + "\n", 0, "ai-compact-generic", "git frob"},
      {"svn frob\n" + pad + "\n", 2, "ai-compact-log", "stub-log"},
  };
  for (const Case& c : cases) {
    const AiRun r = run_ai(plugin, c.text, c.profile, tables);
    EXPECT_EQ(r.mode, c.mode) << c.text.substr(0, 20);
    EXPECT_NE(r.text.find(c.holds), std::string::npos) << r.text;
  }
  // No row for the tool: the generic outcome.
  const AiRouteTables unbuilt{[](VcsTool) { return std::span<const AiRouteRow>{}; },
                              [](std::string_view) { return std::span<const AiRouteRow>{}; }};
  // The text does select the status outcome, but a selected outcome without a row must not fail or
  // keep the plain mode name.
  EXPECT_EQ(run_ai(plugin, "git status\nOn branch main\n" + pad + "\n", 0, unbuilt).mode, "ai-compact-generic");
  // Git's rows are built: its status goes to the git status compactor, and
  // a rejected push keeps the lines that say so.
  EXPECT_EQ(run_ai(plugin, "git status\nOn branch main\n" + pad + "\n", 0, AiRouteTables{}).mode, "ai-compact");
  const AiRun push = run_ai(plugin,
                            "git push origin main\nTo /srv/remote.git\n ! [rejected]        main -> main (fetch first)\n"
                            "error: failed to push some refs to '/srv/remote.git'\n" + pad + "\n",
                            0, AiRouteTables{});
  EXPECT_NE(push.text.find("[rejected]"), std::string::npos) << push.text;
  EXPECT_NE(push.text.find("failed to push"), std::string::npos) << push.text;
  // Switch off: lossless or line compaction whatever the profile.
  PluginHarness h;
  EXPECT_EQ(h.compress(plugin, "git status\nOn branch main\n"), "git status\nOn branch main\n");
}

TEST(VcsAiRouting, ProfilesAtTheirLadderPoints) {
  const VcsPlugin plugin = defaults();
  const std::string log = "git log\ncommit 0123456789abcdef\nAuthor: x\n";
  const std::string listing = "src/a.c\nM\tsrc/b.c\n";
  // With no capability the subcommand gives no intent, so shape and profile alone decide.
  const std::optional<RunRouteCapability> none;
  struct Case {
    std::string_view text;
    std::optional<VcsTool> tool;
    std::uint8_t profile;
    VcsOutcome expected;
  };
  // Read with the order of the tests in mind: each profile from 1 to 4 forces its outcome at one
  // point, so a log text under profile 1 is taken as status before its shape is looked at, and
  // under profile 2 it would be a log either way. Profile 9 forces nothing, and without a tool
  // even profile 2 has no effect.
  const std::vector<Case> cases = {
      {log, VcsTool::Git, 0, VcsOutcome::Log},
      {log, VcsTool::Git, 1, VcsOutcome::Status},  // before the show, diff and log tests
      {log, VcsTool::Git, 3, VcsOutcome::Diff},    // before the log tests
      {log, VcsTool::Git, 2, VcsOutcome::Log},
      {"git frob\n", VcsTool::Git, 4, VcsOutcome::Other},
      {"git frob\n", VcsTool::Git, 9, VcsOutcome::None},
      {"hg frob\n", VcsTool::Hg, 2, VcsOutcome::Log},
      {"p4 frob\n", VcsTool::P4, 3, VcsOutcome::Diff},
      {"cvs frob\n", VcsTool::Cvs, 4, VcsOutcome::Other},
      // A name-only listing counts as a status match except under profile 3,
      // where the ladder goes on to the diff test.
      {listing, VcsTool::Git, 0, VcsOutcome::Status},
      {listing, VcsTool::Git, 3, VcsOutcome::Diff},
      {"frob\n", std::nullopt, 2, VcsOutcome::None},
  };
  for (const Case& c : cases) {
    // The profile is converted to int for the message, since a std::uint8_t would print as a
    // character.
    EXPECT_EQ(plugin.select_outcome_with(c.text, c.tool, c.profile, none), c.expected)
        << c.text << " profile " << int(c.profile);
  }
}

TEST(VcsAiRouting, IntentsAndCvsHistory) {
  const VcsPlugin plugin = defaults();
  // A command line parses only if its first word is among the keywords; the intents then map a
  // tool and subcommand to an outcome name.
  RunRouteCapability cap;
  cap.name = "vcs";
  cap.route.command_keywords = {"git", "cvs"};
  cap.route.route_group = "vcs";
  cap.run_intents["cvs"]["history"] = "diff";
  // The capitals check that intent names are read without regard to case.
  cap.run_intents["git"]["status"] = "STATUS";
  cap.run_intents["git"]["frob"] = "weird";
  const std::optional<RunRouteCapability> with(cap);
  // The intent for cvs history says diff, yet the dedicated history outcome wins.
  EXPECT_EQ(plugin.select_outcome_with("cvs history\nO x\n", VcsTool::Cvs, 0, with), VcsOutcome::CvsHistory);
  // With an intent of status, profile 3 and a name-only listing (the
  // command line holds a slash, so it reads as a path too): route none.
  EXPECT_EQ(plugin.select_outcome_with("git status ./src\nsrc/a.c\n", VcsTool::Git, 0, with), VcsOutcome::Status);
  EXPECT_EQ(plugin.select_outcome_with("git status ./src\nsrc/a.c\n", VcsTool::Git, 3, with), VcsOutcome::None);
  // Without a slash in the command line the text no longer reads as a listing, so the status
  // intent holds even under profile 3.
  EXPECT_EQ(plugin.select_outcome_with("git status\nsrc/a.c\n", VcsTool::Git, 3, with), VcsOutcome::Status);
  // An intent with an unknown name ends in Other, and so does a subcommand with no intent in the
  // next line.
  EXPECT_EQ(plugin.select_outcome_with("git frob\n", VcsTool::Git, 0, with), VcsOutcome::Other);
  EXPECT_EQ(plugin.select_outcome_with("git nothing\n", VcsTool::Git, 0, with), VcsOutcome::Other);
  // An intent reaches text whose tool is none.
  RunRouteCapability any = cap;
  // The keyword has to be added along with the intent, or the line would not parse as a command.
  any.route.command_keywords.push_back("mytool");
  any.run_intents["mytool"]["x"] = "log";
  EXPECT_EQ(plugin.select_outcome_with("mytool x\n", std::nullopt, 0, std::optional(any)), VcsOutcome::Log);
}

// Two files with the same pair of revisions: the revisions are to be stated once at the top, not
// once per file.
TEST(VcsAiRouting, RevisionFactsOfADiff) {
  const VcsPlugin plugin = defaults();
  std::string raw = "svn diff\n";
  for (const std::string_view f : {"a.c", "b.c"}) {
    raw += "Index: " + std::string(f) + "\n===================================================================\n";
    raw += "--- " + std::string(f) + "\t(revision 5)\n+++ " + std::string(f) + "\t(working copy)\n";
    raw += "@@ -1,3 +1,3 @@\n-old line of text here\n+new line of text here\n context line stays\n";
  }
  const AiRun r = run_ai(plugin, raw, 0, stub_tables());
  EXPECT_EQ(r.mode, "ai-compact-diff");
  EXPECT_TRUE(r.text.starts_with("svn diff\nold-rev: 5\nnew-rev: working-copy\n")) << r.text;
  const auto count = [&](std::string_view s) {
    std::size_t n = 0;
    // Moves on by one character after each hit, so overlapping occurrences would be counted too.
    for (auto at = r.text.find(s); at != std::string::npos; at = r.text.find(s, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("old-rev: 5"), 1u);
  EXPECT_EQ(count("new-rev: working-copy"), 1u);
}

// Mercurial's rows are built: log, diff and (with a capability that knows
// hg's subcommands) push output take their rows' compactors.
TEST(VcsAiRouting, HgRowsRouteRealShapes) {
  const VcsPlugin plugin = defaults();
  const std::string log =
      "hg log\n"
      "changeset:   1:e260d3a78431\ntag:         tip\nuser:        Build Bot <bot@example.org>\n"
      "date:        Tue Mar 05 14:08:09 2024 +0000\nsummary:     Return one from main\n\n"
      "changeset:   0:c0995cf6621a\nuser:        Build Bot <bot@example.org>\n"
      "date:        Tue Mar 05 14:07:09 2024 +0000\nsummary:     Initial import\n\n";
  // Calls the compactor alone and gets full dates: the author's mail address is cut to @bot and
  // the time keeps its seconds. There is no line break at the end; the full run below adds one to
  // match its input.
  EXPECT_EQ(find_ai_route(ai_route_rows(VcsTool::Hg), VcsOutcome::Log, "", "")->compactor(log),
            "hg log\nCH:1:e260d3a78431 tag:tip OW:@bot DT:2024-03-05 14:08:09 CM:Return one from main\n"
            "CH:0:c0995cf6621a OW:@bot DT:2024-03-05 14:07:09 CM:Initial import");
  // the road's conventions then write the dates in their short form
  const AiRun l = run_ai(plugin, log, 0, AiRouteTables{});
  EXPECT_EQ(l.mode, "ai-compact-log");
  EXPECT_EQ(l.text,
            "hg log\nCH:1:e260d3a78431 tag:tip OW:@bot DT:20240305 14:08 CM:Return one from main\n"
            "CH:0:c0995cf6621a OW:@bot DT:20240305 14:07 CM:Initial import\n");

  const std::string diff =
      "hg diff\ndiff -r 8c2b -r 1a2b src/a.c\n--- a/src/a.c\tTue Mar 05 14:08:09 2024 +0000\n"
      "+++ b/src/a.c\tTue Mar 05 14:09:09 2024 +0000\n@@ -1,1 +1,1 @@\n-old line\n+new line\n";
  const AiRun d = run_ai(plugin, diff, 0, AiRouteTables{});
  EXPECT_EQ(d.mode, "ai-compact-diff");
  // The two -r values move behind the path, and the file headers lose their timestamps, while the
  // hunk stays as it was.
  EXPECT_EQ(d.text, "hg diff\nDIFF://src/a.c (8c2b 1a2b)\n--- a/src/a.c\n+++ b/src/a.c\n@@ -1,1 +1,1 @@\n-old line\n"
                    "+new line\n");

  RunRouteCapability cap;
  cap.name = "vcs";
  cap.route.command_keywords = {"hg"};
  cap.route.route_group = "vcs";
  // Has two target lines on purpose: the expected text keeps the first, shortened to "push:
  // /srv/b", and drops the second.
  const std::string push = "hg push\npushing to /srv/b\nsearching for changes\npushing to /srv/c\nno changes found\n";
  // Push output is routed as a log; the row is then looked up by that outcome together with the
  // subcommand, so a wrong outcome here would make the next checks pointless.
  ASSERT_EQ(plugin.select_outcome_with(push, VcsTool::Hg, 0, std::optional(cap)), VcsOutcome::Log);
  const AiRouteRow* row = find_ai_route(ai_route_rows(VcsTool::Hg), VcsOutcome::Log, "push", "");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->what, "pp(HgPushParser)");
  EXPECT_EQ(row->compactor(push), "hg push\npush: /srv/b\nsearching for changes\nno changes found");
  // An unknown subcommand falls back to the tool's general row for the outcome.
  EXPECT_EQ(find_ai_route(ai_route_rows(VcsTool::Hg), VcsOutcome::Other, "frob", "")->what, "compact_hg_other_for_ai");
}

TEST(VcsAiRouting, TableLookup) {
  const auto git = ai_route_rows(VcsTool::Git);
  // A row that names subcommand and argument is preferred; with another argument the lookup falls
  // back to the rebase row, and a bare stash, which matches no narrower row, to the general log
  // row.
  EXPECT_EQ(find_ai_route(git, VcsOutcome::Log, "rebase", "-i")->what, "compact_git_rebase_enhanced");
  EXPECT_EQ(find_ai_route(git, VcsOutcome::Log, "rebase", "x")->what, "pp(GitRebaseParser)");
  EXPECT_EQ(find_ai_route(git, VcsOutcome::Log, "stash", "")->what, "compact_git_log_enhanced");
  EXPECT_EQ(find_ai_route(git, VcsOutcome::Log, "stash", "list")->what, "pp(GitStashParser)");
  EXPECT_EQ(find_ai_route(ai_route_rows(VcsTool::Cvs), VcsOutcome::CvsHistory, "", "")->what,
            "compact_cvs_history_lines");
  // No matching row gives a null pointer, which a caller must test for. For repo the same outcome
  // does have a row, and it leads to its general compactor.
  EXPECT_EQ(find_ai_route(ai_hosting_route_rows("gh"), VcsOutcome::Diff, "", ""), nullptr);
  EXPECT_EQ(find_ai_route(ai_hosting_route_rows("repo"), VcsOutcome::Diff, "", "")->what, "compact_repo_other_for_ai");
}

// ---------------------------------------------------------------- AI text routines

TEST(VcsAiText, Sizes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Units are steps of 1024: 1,048,576 is 1M, 1536 is 1.5K and 1023 stays in bytes. A number too
  // large for 64 bits is left as written. A comma must be followed by exactly three digits to
  // belong to the number, so "1,234,5678" is read as 1,234, giving 1.2K, and ",5678" stays behind
  // it.
  for (const Case& c : std::vector<Case>{{"1,048,576 bytes", "1M"},
                                         {"1023 B", "1023B"},
                                         {"1536 b", "1.5K"},
                                         {"99999999999999999999 bytes", "99999999999999999999 bytes"},
                                         {"filesize=2048", "filesize=2K"},
                                         {"size: 900", "size: 900"},
                                         {"size: 1,234,5678", "size: 1.2K,5678"},
                                         {R"({"size": 4096})", R"({"size": 4K})"},
                                         {"no sizes", "no sizes"}}) {
    EXPECT_EQ(compact_size_mentions_for_text(c.in), c.out) << c.in;
  }
  // 2089 / 1024 is about 2.04 and 3045 / 1024 about 2.97. Both round to a zero decimal, but only
  // the first is written without it.
  EXPECT_EQ(compact_human_size_text("2089"), "2K");
  EXPECT_EQ(compact_human_size_text("3045"), "3.0K");
  EXPECT_FALSE(compact_human_size_text("+"));
}

TEST(VcsAiText, ConventionsGuardsAndMarkers) {
  EXPECT_EQ(normalize_compact_vcs_conventions("created 2024-01-15 10:30:45 by x"), "created 20240115 10:30 by x");
  // The compacted text must be shorter to be taken. Trailing line breaks are left out of the
  // comparison: here "a" is shorter than "ab", and in the next line two characters stand against
  // two, so the compacted form is kept although it has more bytes.
  EXPECT_EQ(prefer_non_expanding("a\n", "ab"), "a\n");
  EXPECT_EQ(prefer_non_expanding("ab", "xy\n\n"), "xy\n\n");
  // Two bare names around the dash are not enough; the accepted marker below has a depot path with
  // its revision and a local path.
  EXPECT_FALSE(parse_p4_diff_pair_marker("==== a - b ===="));
  EXPECT_FALSE(parse_p4_diff_pair_marker("===="));
  const auto pair = parse_p4_diff_pair_marker("==== //depot/a.c#3 - /ws/a.c ====");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, "//depot/a.c#3");
  EXPECT_EQ(pair->second, "/ws/a.c");
}

TEST(VcsAiText, GenericCompaction) {
  const VcsPlugin plugin = defaults();
  // Without a manager no path is replaced, so these cases show the text rules alone.
  const core::dictionary_engine::DictionaryEngine engine;
  const auto c = [&](std::string_view in, bool fold = false) {
    return compact_vcs_text_with_paths(plugin, in, engine, fold);
  };
  // Rulers and transfer progress carry no information, so a text made only of them becomes empty.
  EXPECT_EQ(c("----------\nremote: Counting objects: 5, done.\n"), "");
  EXPECT_EQ(c("Total 5 (delta 2), reused 0 (delta 0)\nTotal 5\n"), "Total 5");
  // Empty lines at the start go, three in a row become one, and the final line break is dropped.
  EXPECT_EQ(c("\na\n\n\n\nb\n"), "a\n\nb");
  // Only neighbouring duplicates are merged; the x after y stays.
  EXPECT_EQ(c("x\nx\ny\nx\n"), "x\ny\nx");
  // A remote line is the exception: its repeat is dropped although another line stands between.
  EXPECT_EQ(c("To https://h/r\nok\nTo https://h/r\n"), "To https://h/r\nok");
  // Inside a diff the blanks after the marker belong to the file's text and stay.
  EXPECT_EQ(c("diff --git a/x b/x\n+  added\n+++ b/x\n"), "diff --git a/x b/x\n+  added\n+++ b/x");
  // The zone at the end goes whether it is a name in brackets or an offset, but a date line
  // without a recognisable date stays whole.
  EXPECT_EQ(c("Date:   Mon Jan 15 10:30:45 2024 (UTC)"), "Date:   Mon Jan 15 10:30:45 2024");
  EXPECT_EQ(c("Date: Mon Jan 15 2024 +05:30"), "Date: Mon Jan 15 2024");
  EXPECT_EQ(c("Date: today"), "Date: today");
  // With folding on, three blanks between columns become two, so the columns can still be told
  // apart. A tab or two blanks, as in the next line, become one.
  EXPECT_EQ(c("ID   STATUS   TITLE", true), "ID  STATUS  TITLE");
  EXPECT_EQ(c("a\tb  c", true), "a b c");
}

TEST(VcsAiText, InlinePathDictionary) {
  auto manager = std::make_shared<core::dictionary_manager::DictionaryManager>();
  const auto engine = core::dictionary_engine::DictionaryEngine::with_manager(manager);
  const VcsPlugin plugin = defaults();
  // Register two directories through the path rewriting.
  const std::string a = plugin.rewrite_line_with_paths(true, "src/plugins/alpha/x.rs", engine);
  const std::string b = plugin.rewrite_line_with_paths(true, "src/plugins/betas/y.rs", engine);
  // The rewritten path is the identifier, a slash and the file name, so everything before the
  // first slash is the identifier.
  const std::string ida = a.substr(0, a.find('/'));
  const std::string idb = b.substr(0, b.find('/'));
  // Used once: written out, no line.
  EXPECT_EQ(append_inline_path_dictionary("git status\n" + a + "\n", engine), "git status\nsrc/plugins/alpha/x.rs\n");
  // Used three times: listed after the command line.
  std::string text = "git status\n";
  // Three uses make the extra line worth its length, while the single use above was cheaper to
  // write out.
  for (int i = 0; i < 3; ++i) text += ida + "/f" + std::to_string(i) + ".rs\n";
  const std::string out = append_inline_path_dictionary(text, engine);
  EXPECT_TRUE(out.starts_with("git status\n[paths] " + ida + "=src/plugins/alpha\n")) << out;
  // Followed by a word character it is not an occurrence.
  EXPECT_EQ(append_inline_path_dictionary(ida + "x " + ida + "_", engine), ida + "x " + ida + "_");
  // Without a manager nothing is written out and no line is made.
  EXPECT_EQ(append_inline_path_dictionary(ida + "/a " + idb + "/b", core::dictionary_engine::DictionaryEngine{}),
            ida + "/a " + idb + "/b");
}

}  // namespace
}  // namespace plovarine::plugins::vcs_plugin

namespace plovarine::plugins::vcs_plugin {
namespace {

TEST(VcsAckLines, Table) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // The rules run in order and the first that fits wins, so "Author: a = b" keeps its " = " while
  // "removed: a = b" loses the blanks. Many need the exact text: the pull request line is
  // shortened only behind its check mark, and a trailing blank stops the Public rule. Command
  // lines and indented list items pass unchanged.
  for (const Case& c : std::vector<Case>{
           {"git log --oneline", "git log --oneline"},
           {"p4 move a b", "p4 move a b"},
           {"cvs checkout: Updating src", "updating src"},
           {"\xE2\x9C\x93 Created pull request #42", "pr+ #42"},
           {"Created pull request #42", "Created pull request #42"},
           {"Public: true", "public:y"},
           {"Public: true ", "Public: true "},
           {"Sending        src/main.c", "M src/main.c"},
           {"Transmitting file data .done", ""},
           {"//depot/a.c#3 - opened for edit", "E //depot/a.c#3"},
           {"a.c - moved from b.c", "mv b.c -> a.c"},
           {"added foo", "added foo"},
           {"added foo = bar", "added foo=bar"},  // the " = " rule comes first
           {"HEAD@{2}: checkout: moving from main to dev", "HEAD@{2}: co main->dev"},
           {"Date 2024/01/15 10:30:45 user 'msg'", "Date 2024/01/15 10:30 user 'msg'"},
           {"M 2024-01-15 10:30 +0000 user 1.2 f.c dir == host", "M 2024-01-15 +0000 user 1.2 f.c dir == host"},
           {"   M file.c", "M file.c"},
           {"   - item", "   - item"},
           {"   a: b", "   a: b"},
           {"x = 1", "x=1"},
           {"removed: a = b", "removed: a=b"},
           {"Author: a = b", "au:a = b"},
           {"Switched to branch 'main'", "branch: main"},
           {"Switched to branch 'main' in sub", "branch: main @ sub"},
           {"Total 3 changes", "Total 3 changes"},
           {"Merge made by the 'ort' strategy.", "merge: ort"},
           {"'a.c' locked by user 'bob'.", "lock a.c by bob"},
           {"'a.c' unlocked.", "unlock a.c"},
           {"project src/app/ branch main (dirty)", "p src/app@main d"},
           {"", ""},
       }) {
    EXPECT_EQ(compact_common_vcs_ack_line(c.in), c.out) << c.in;
  }
  // On equal length the first argument wins; only a shorter second one replaces it.
  EXPECT_EQ(prefer_shorter_line("abc", "xyz"), "abc");
  EXPECT_EQ(prefer_shorter_line("abc", "xy"), "xy");
}

}  // namespace
}  // namespace plovarine::plugins::vcs_plugin

namespace plovarine::plugins::vcs_plugin {
namespace {

// Checks two things the simpler test above cannot show: the order of the listed directories, and
// the use of a listed directory inside a deeper path.
TEST(VcsAiText, InlinePathDictionaryOrderAndDepotAliases) {
  auto manager = std::make_shared<core::dictionary_manager::DictionaryManager>();
  const auto engine = core::dictionary_engine::DictionaryEngine::with_manager(manager);
  // Register enough directories that identifiers reach two digits.
  std::vector<std::string> ids;
  // Makes 11 directories, lib followed by 0 to 10 letters x, so index 1 is libx and index 10 has
  // the longest name.
  for (int i = 0; i < 11; ++i) {
    const std::string tok = core::dictionary_engine::to_readable_path_token(
        *manager, "//depot/main/lib" + std::string(i, 'x') + "/a.c");
    ids.push_back(tok.substr(0, tok.find('/')));
  }
  const std::string& small = ids[1];
  const std::string& big = ids[10];
  // The rest needs identifiers of different length, so the test stops here if the numbering ever
  // changes.
  ASSERT_LT(small.size(), big.size());
  std::string text;
  // Each identifier is used three times, enough to be listed, and the longer one comes first on
  // each line, so order of appearance cannot give the expected result by chance.
  for (int i = 0; i < 3; ++i) text += big + "/f.c " + small + "/g.c\n";
  text += "//depot/main/libx/deep/z.c and //depot/main/libxy\n";
  const std::string out = append_inline_path_dictionary(text, engine);
  // The text has no command line, so the list becomes its very first line.
  ASSERT_TRUE(out.starts_with("[paths] " + small + "=")) << out;
  EXPECT_LT(out.find(small + "="), out.find(big + "="));
  // The listed value //depot/main/libx becomes the parent alias of a deeper
  // depot path; a longer name that merely begins with it stays.
  EXPECT_NE(out.find(small + "/deep/z.c"), std::string::npos) << out;
  EXPECT_NE(out.find("//depot/main/libxy"), std::string::npos) << out;
}

}  // namespace
}  // namespace plovarine::plugins::vcs_plugin
