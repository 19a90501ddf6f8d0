/*
 * Checks the git plugin's parsers, line helpers and text entry points by feeding them literal
 * output and comparing the compact text that comes back. Table tests go through parsed(), which
 * runs one parser and flattens its records with rendered(), so a case is a name, an input and a
 * list of strings. Other tests call process_parser or a compact_ or compress_ function, which take
 * and return whole texts, command line included. The last groups run a real git in a temporary
 * directory, skipping when none is on PATH, and compare recorded outputs with expected files.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/vcs_git_plugin/types.hpp"
#include "test_support.hpp"

namespace {

namespace git = plovarine::plugins::vcs_git_plugin;
using git::VcsDocument;
using git::VcsParser;
using git::VcsRecord;

// Tests compare rendered strings rather than record fields, so two different kinds that render
// alike, such as a message and a text line, cannot be told apart here. A diff_files record is one
// element even though its text spans two lines.
std::vector<std::string> rendered(const std::vector<VcsRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.render());
  return out;
}

// A parser that returns no document and one that returns no records both give an empty vector.
// Tests that care about the difference call parse() themselves and look at has_value().
std::vector<std::string> parsed(const VcsParser& parser, std::string_view text) {
  auto doc = parser.parse(text);
  return doc ? rendered(doc->records) : std::vector<std::string>{};
}

// ---------------------------------------------------------------- record kit

class FixedParser final : public VcsParser {
 public:
  // Passing std::nullopt makes parse() report failure, while an engaged list, even one holding a
  // single empty line, makes it succeed. process_parser treats the two differently, so the
  // distinction must survive the constructor.
  explicit FixedParser(std::optional<std::vector<VcsRecord>> records) : records_(std::move(records)) {}
  // The text is ignored on purpose: what process_parser does with the command line and with blanks
  // can then be checked apart from any real parsing rule.
  std::optional<VcsDocument> parse(std::string_view) const override {
    if (!records_) return std::nullopt;
    // The list is copied, not moved, because parse() is const and the same parser is used for
    // several calls in ProcessParser.
    return VcsDocument{*records_, 1};
  }

 private:
  std::optional<std::vector<VcsRecord>> records_;
};

// The hash of a change is cut to at most ten bytes, and a shorter one stays whole. In the two-byte
// case nine ASCII bytes come first, so a cut at ten would fall inside the character and nine bytes
// remain. The author and date kinds normalise their line, whereas commit_entry keeps author and
// date as given, shortens the hash and trims the message.
TEST(GitRecordKit, RendersEveryKind) {
  const std::string hash40 = "0123456789abcdef0123456789abcdef01234567";
  const std::vector<std::pair<VcsRecord, std::string>> cases = {
      {VcsRecord::section("s"), "[s]"},
      {VcsRecord::branch("main"), "BR:main"},
      {VcsRecord::file_status("src/a.c", "UU"), "UU src/a.c"},
      {VcsRecord::file_status("src/a.c", std::nullopt), "src/a.c"},
      {VcsRecord::field("k", "v"), "[k] v"},
      {VcsRecord::diff_files("a.c", "b.c"), "--- a.c\n+++ b.c"},
      {VcsRecord::message("m"), "m"},
      {VcsRecord::author("Author: Build Bot <build.bot@example.org>"), "OW:@build.bot"},
      {VcsRecord::date("Date:   Mon Jan 15 10:30:00 2024 +0100"), "DT:2024-01-15 10:30:00"},
      {VcsRecord::change("0123456789abcdef"), "CH:0123456789"},
      {VcsRecord::change("abc"), "CH:abc"},
      // a cut inside a two-byte character backs off to its start
      {VcsRecord::change("012345678\xc3\xa9xyz"), "CH:012345678"},
      {VcsRecord::stat_line("x"), "x"},
      {VcsRecord::blame_line("y"), "y"},
      {VcsRecord::text_line("z"), "z"},
      {VcsRecord::commit_entry(hash40, "Build Bot <b@x>", "Mon Jan 15", "  fix  "),
       "CH:0123456789 OW:@Build Bot <b@x> DT:Mon Jan 15 CM:fix"},
  };
  for (const auto& [record, want] : cases) EXPECT_EQ(record.render(), want);
}

// A line of blanks, tabs or a lone carriage return counts as empty. The line found keeps its own
// leading and trailing blanks but loses its line ending, including the carriage return. With no
// such line the result is empty, not an error.
TEST(GitRecordKit, FirstNonEmptyLine) {
  EXPECT_EQ(git::first_non_empty_line(" \t\r\n\n  git status  \r\nx"), "  git status  ");
  EXPECT_EQ(git::first_non_empty_line(" \t\r\n\r\n"), "");
  EXPECT_EQ(git::first_non_empty_line(""), "");
}

// When the parser yields no document, the input comes back byte for byte, with its final newline.
// Otherwise the first non-empty input line is put in front of the records, joined by newlines.
TEST(GitRecordKit, ProcessParser) {
  const FixedParser none(std::nullopt);
  EXPECT_EQ(git::process_parser(none, ""), "");
  EXPECT_EQ(git::process_parser(none, "keep\n"), "keep\n");

  // Four records, two of them empty: the one between "a" and "b" survives as a blank line, while
  // the last one vanishes because the end of the joined text is trimmed.
  const FixedParser two({{VcsRecord::text_line("a"), VcsRecord::text_line(""), VcsRecord::text_line("b"),
                          VcsRecord::text_line("")}});
  // head keeps its trailing blanks; empty record lines stay between records
  EXPECT_EQ(git::process_parser(two, "\n\n  git x  \nrest\n"), "git x  \na\n\nb");
  // every line blank: the records alone
  EXPECT_EQ(git::process_parser(two, " \n\n"), "a\n\nb");

  // A single empty record leaves just the command line, whose trailing blank is now at the end of
  // the text and is trimmed. With a blank input as well, nothing would be left, so the input is
  // returned instead of an empty result.
  const FixedParser empty_record({{VcsRecord::text_line("")}});
  EXPECT_EQ(git::process_parser(empty_record, "git y \nrest"), "git y");
  EXPECT_EQ(git::process_parser(empty_record, "  \n"), "  \n");
}

// ---------------------------------------------------------------- identity

TEST(GitIdentity, Dates) {
  // Git's default form is reordered to year, month, day and time, the day is padded to two digits
  // and the zone is dropped. A date already in ISO order passes through with its zone. An unknown
  // month such as "Mai" is kept in place of a number, so 29 Mai 2024 gives "2024-Mai-29". Repeated
  // "Date:" labels are all removed, as is a comma after the day.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Date:   Mon Jan 15 10:30:00 2024 +0100", "2024-01-15 10:30:00"},
      {"Jan 5 09:01:02 2023 -0500", "2023-01-05 09:01:02"},
      {"Date: 2024-01-15 10:30:00 +0100", "2024-01-15 10:30:00 +0100"},
      {"", ""},
      {"Thu Feb 29, 10:00:00 2024 +0000", "2024-02-29 10:00:00"},
      {"Thu Mai 29 10:00:00 2024 +0000", "2024-Mai-29 10:00:00"},
      {"Date:Date: Tue Mar 5 14:07:09 2024 +0100", "2024-03-05 14:07:09"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(git::normalize_git_datetime(in), want) << in;
}

TEST(GitIdentity, Authors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Author: Build Bot <build.bot@example.org>", "build.bot"},
      {"Author: Build Bot", "Build Bot"},
      {"bot@example.org", "bot@example.org"},
      {"Build Bot <buildbot>", "buildbot"},
      {"Build Bot <>", ""},
      {"<@example.org>", ""},
      {"Author:Author:  x ", "x"},
      // a ">" before the "<" closes nothing
      {"a > b <c@d>", "c"},
      {"a > b <c", "a > b <c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(git::extract_author_local(in), want) << in;
}

TEST(GitIdentity, HashCandidates) {
  using V = std::vector<std::string>;
  // The command line changes what counts: after "git log --oneline" the first word of a row is
  // taken even if it is not hexadecimal, which is why "release" appears. The same rows without
  // that line yield just "a1b2c3".
  EXPECT_EQ(git::collect_git_log_hash_candidates("git log --oneline\nrelease notes\na1b2c3 fix\n"),
            (V{"release", "a1b2c3"}));
  EXPECT_EQ(git::collect_git_log_hash_candidates("release notes\na1b2c3 fix\n"), (V{"a1b2c3"}));
  // A bare hash with no text after it is not taken, and neither is a "commit" line with five
  // digits. Six digits are enough, so "abc123" is the sole result.
  EXPECT_EQ(git::collect_git_log_hash_candidates("deadbeefcafe\ncommit abc12\ncommit abc123 (HEAD)\n"),
            (V{"abc123"}));
  // In a reflog row the word before "HEAD@{" is taken as it stands, without a test for hexadecimal
  // digits.
  EXPECT_EQ(git::collect_git_log_hash_candidates("mainbranch HEAD@{0}: x\n"), (V{"mainbranch"}));
}

// Each distinct hash is mapped to the shortest prefix that no other one shares, with ten
// characters as the lower bound. Here a and b agree on their first 12 characters and need 13,
// while c differs from the start and gets 10. The second a is a duplicate: it adds no entry and
// does not force a longer prefix on the first.
TEST(GitIdentity, ShortestUniquePrefixes) {
  const std::string a = "0123456789ab" + std::string(28, 'a');
  const std::string b = "0123456789ab" + std::string(28, 'b');
  const std::string c = std::string(40, 'f');
  auto map = git::build_shortest_unique_prefix_map({a, b, c, a});
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at(a).size(), 13u);
  EXPECT_EQ(map.at(b).size(), 13u);
  EXPECT_EQ(map.at(c), c.substr(0, 10));

  const std::string full = "1a2b3c4d5e6f7a8b9c0d1a2b3c4d5e6f7a8b9c0d";
  // The seven-character hash is shorter than the lower bound and maps to itself. The full one
  // would differ from it at eight characters already, but the bound raises that to ten.
  map = git::build_shortest_unique_prefix_map({full, full.substr(0, 7)});
  EXPECT_EQ(map.at(full.substr(0, 7)), full.substr(0, 7));
  EXPECT_EQ(map.at(full), full.substr(0, 10));

  // a candidate that is all of another's prefix, both longer than 10
  map = git::build_shortest_unique_prefix_map({full, full.substr(0, 20)});
  // No shorter prefix separates the 20-character hash from the full one that begins with it, so it
  // stays whole; the full one needs one character more, 21.
  EXPECT_EQ(map.at(full.substr(0, 20)), full.substr(0, 20));
  EXPECT_EQ(map.at(full), full.substr(0, 21));

  // the written length never splits a character
  const std::string wide = "abcdefghi\xc3\xa9zz";
  // Nine ASCII bytes are followed by a two-byte character, so the usual cut at ten would fall in
  // its middle. The prefix is shortened to nine bytes, which puts it below the normal minimum of
  // ten.
  map = git::build_shortest_unique_prefix_map({wide});
  EXPECT_EQ(map.at(wide), "abcdefghi");
}

// Nothing measures the time here; a method that compares each hash with each other one would need
// about 20 billion comparisons for 200000 entries and show up as a very slow run.
TEST(GitIdentity, PrefixMapScalesToALongReflog) {
  std::vector<std::string> hashes;
  hashes.reserve(200000);
  for (std::uint64_t i = 0; i < 200000; ++i) {
    // Unsigned multiplication wraps without undefined behaviour, and an odd factor maps distinct
    // inputs to distinct 64-bit values. The text is 16, 16 and 8 hex digits, 40 in all, and its
    // last eight are i itself, so no two entries are equal and the size check below holds.
    std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull;
    hashes.push_back(fmt::format("{:016x}{:016x}{:08x}", x, x ^ 0xabcdefull, static_cast<unsigned>(i)));
  }
  const auto map = git::build_shortest_unique_prefix_map(hashes);
  EXPECT_EQ(map.size(), hashes.size());
  for (const auto& h : {hashes[0], hashes[199999]}) EXPECT_GE(map.at(h).size(), 10u);
}

// ---------------------------------------------------------------- line helpers

TEST(GitLineHelpers, LineTests) {
  // The blank after "hint:" is part of the test, and leading blanks defeat it, so a caller has to
  // trim the line first. The parenthesised advice that git status prints counts as a hint too.
  EXPECT_FALSE(git::is_git_hint_line("hint:"));
  EXPECT_TRUE(git::is_git_hint_line("hint: x"));
  EXPECT_TRUE(git::is_git_hint_line("(use \"git add\" to track)"));
  EXPECT_FALSE(git::is_git_hint_line("  hint: x"));
  EXPECT_TRUE(git::is_git_transfer_noise("Total 3 (delta 0), reused 0"));
  EXPECT_FALSE(git::is_git_transfer_noise("remote: Enumerating objects: 5, done."));
  // A slash or backslash is enough to make a word a path. Without one it depends on the name:
  // "NOTES.MD" passes in upper case, while "src", "Makefile" and "config.yaml" do not. Callers
  // rely on this to tell short status rows from other text, so widening it changes what the status
  // parser keeps.
  EXPECT_FALSE(git::looks_like_vcs_path("src"));
  EXPECT_TRUE(git::looks_like_vcs_path("a/b"));
  EXPECT_TRUE(git::looks_like_vcs_path("a\\b"));
  EXPECT_TRUE(git::looks_like_vcs_path("NOTES.MD"));
  EXPECT_FALSE(git::looks_like_vcs_path("config.yaml"));
  EXPECT_FALSE(git::looks_like_vcs_path("Makefile"));
}

TEST(GitLineHelpers, SimpleStatusPath) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::string>> want;
  };
  const std::vector<Case> cases = {
      {" M src/a.c", {{"M", "src/a.c"}}},
      {"?? notes.txt", {{"?", "notes.txt"}}},
      {"MM lib/x.c", {{"M", "lib/x.c"}}},
      {" M config.yaml", std::nullopt},
      {"M\tsrc/a.c", std::nullopt},  // a tab is no status column blank
      {"UU Makefile", std::nullopt},
      {"ab", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = git::parse_simple_status_path(c.line);
    // This has to be an assertion that ends the test: if a result came back where none was
    // expected, the comparison below would dereference an empty optional.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (got) {
      EXPECT_EQ(std::make_pair(got->code, got->path), *c.want) << c.line;
    }
  }
}

TEST(GitLineHelpers, Rewrites) {
  // For a conflict the text after the last " in " is taken as the place, so "deleted in HEAD and
  // modified in topic." gives "topic.", with its full stop. Without any " in " the place is empty.
  // "error:" and "fatal:" need a following blank to be recognised; "error:x" passes unchanged.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"CONFLICT (content): Merge conflict in src/main.c", "!CONFLICT:src/main.c"},
      {"CONFLICT (modify/delete): a.c deleted in HEAD and modified in topic.", "!CONFLICT:topic."},
      {"CONFLICT", "!CONFLICT:"},
      {"fatal: not a git repository", "!fatal:not a git repository"},
      {"error: x", "!error:x"},
      {"error:x", "error:x"},
      {"plain", "plain"},
  };
  for (const auto& [in, want] : errors) EXPECT_EQ(git::normalize_error_line(in), want) << in;
  // Runs of spaces shrink to one space, also at the ends of the line, and nothing is trimmed. Tabs
  // are left alone because some rows use them as column separators.
  EXPECT_EQ(git::collapse_multi_spaces("a  b\t\tc   "), "a b\t\tc ");
  EXPECT_EQ(git::collapse_multi_spaces("  x"), " x");
  EXPECT_EQ(git::compact_git_summary_line(" 1 file changed, 1 insertion(+)"), "1 file, 1 ins");
  EXPECT_EQ(git::compact_git_summary_line(" 3 files changed, 10 insertions(+), 2 deletions(-)"),
            "3 files, 10 ins, 2 del");
  EXPECT_EQ(git::compact_diff_stat_line("  src/a.c | 4 ++-- "), "src/a.c | 4 ++--");
  EXPECT_EQ(git::compact_git_reflog_line("HEAD@{2}: checkout: moving from main to feature/x"),
            "HEAD@{2}: co:main->feature/x");
  // The split is at the first " to ", so a target that itself contains " to " stays whole: from
  // "a", to "b to c".
  EXPECT_EQ(git::compact_git_reflog_line("HEAD@{0}: checkout: moving from a to b to c"), "HEAD@{0}: co:a->b to c");
  EXPECT_EQ(git::compact_git_reflog_line(" HEAD@{0}: commit: fix "), "HEAD@{0}: commit: fix");
}

// One leading plus sign and leading zeros are accepted; an empty text, a second sign, a minus,
// blanks or trailing letters give no value. A number too large for the type is refused rather than
// wrapped: 4294967296 is one above the 32-bit maximum and is accepted by the 64-bit version alone.
TEST(GitLineHelpers, Counts) {
  EXPECT_EQ(git::parse_git_count_u32("+007"), 7u);
  EXPECT_EQ(git::parse_git_count_u32("4294967295"), 4294967295u);
  EXPECT_EQ(git::parse_git_count_u32("4294967296"), std::nullopt);
  EXPECT_EQ(git::parse_git_count_u64("4294967296"), 4294967296ull);
  for (const char* bad : {"", "+", "++1", "-1", " 1", "1x", "x"}) EXPECT_EQ(git::parse_git_count_u32(bad), std::nullopt) << bad;
}

TEST(GitLineHelpers, ShortlogBucket) {
  std::vector<VcsRecord> records;
  std::string header;
  std::vector<std::string> lines{"stray"};
  // Without a header there is no author to attach the lines to, so the call changes nothing: no
  // record is added and the stray line stays in the list.
  git::flush_git_shortlog_bucket(records, header, lines);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(lines.size(), 1u);
  header = "Bot(2):";
  lines = {"a", "b"};
  git::flush_git_shortlog_bucket(records, header, lines);
  // The lines are deliberately not reset here. That the second record reads "Doc(0):" with nothing
  // behind it shows that the previous flush emptied them.
  header = "Doc(0):";
  git::flush_git_shortlog_bucket(records, header, lines);
  EXPECT_EQ(rendered(records), (std::vector<std::string>{"Bot(2): a | b", "Doc(0):"}));
  EXPECT_TRUE(header.empty());
}

TEST(GitLineHelpers, PullAndTransferRecords) {
  // Remote progress and the "Updating" line with a hash range are both dropped, leaving no
  // records. The next check shows that "Updating files:" is a different line and is kept.
  EXPECT_TRUE(git::parse_git_pull_records("git pull\nremote: Counting objects: 3\nUpdating 1a2b3c4..5d6e7f8\n").empty());
  EXPECT_EQ(rendered(git::parse_git_pull_records("git pull\nUpdating files: 100% (3/3), done.\nFast-forward\n")),
            (std::vector<std::string>{"Updating files: 100% (3/3), done.", "Fast-forward"}));

  // The last argument is the prefix of the header line to look for. The first match is kept and a
  // later one, "From b", is not; ref rows with a hash range are kept without their indentation,
  // while the new tag row is left out.
  EXPECT_EQ(rendered(git::parse_git_remote_transfer_records(
                "git fetch\nFrom a\nFrom b\n   1a2b3c4..5d6e7f8  main -> o/main\n * [new tag] v1 -> v1\n", "From ")),
            (std::vector<std::string>{"From a", "1a2b3c4..5d6e7f8  main -> o/main"}));
  // A rejected push keeps what says it failed, in line order.
  const std::string rejected =
      "git push origin main\nTo /srv/remote.git\n ! [rejected]        main -> main (fetch first)\n"
      "error: failed to push some refs to '/srv/remote.git'\nhint: Updates were rejected\n"
      "remote: error: hook declined\nremote: fatal: gone\nEverything up-to-date\n";
  // Hints and "Everything up-to-date" go, the error lines stay. For lines sent by the remote, the
  // "remote:" label is kept in front and the error marker is placed behind it, so a reader still
  // sees which side failed.
  EXPECT_EQ(rendered(git::parse_git_remote_transfer_records(rejected, "To ")),
            (std::vector<std::string>{"To /srv/remote.git", "! [rejected]        main -> main (fetch first)",
                                      "!error:failed to push some refs to '/srv/remote.git'",
                                      "remote: !error:hook declined", "remote: !fatal:gone"}));
}

// ---------------------------------------------------------------- log

TEST(GitLogParser, DefaultFormatMergeCommit) {
  const std::string hash = "1a2b3c4d5e6f7a8b9c0d1a2b3c4d5e6f7a8b9c0d";
  const std::string text = "git log\ncommit " + hash +
                           " (HEAD -> main, origin/main, tag: rel-1)\nMerge: 1a2b3c4 5d6e7f8\n"
                           "Author: Build Bot <build.bot@example.org>\nDate:   Tue Mar 5 14:07:09 2024 +0100\n\n"
                           "    Merge topic into main\n";
  // All header fields of the commit end up on one line: the hash cut to ten characters, the local
  // part of the author's address, the date without zone, the decorations, the parents joined by
  // "+", and then the message. In the decorations "origin/" shortens to "o/" and "tag: " to "t:".
  EXPECT_EQ(git::process_parser(git::GitLogParser{}, text),
            "git log\n1a2b3c4d5e @build.bot 2024-03-05 14:07:09 [HEAD -> main, o/main, t:rel-1] "
            "merge=1a2b3c4+5d6e7f8 Merge topic into main");
}

TEST(GitLogParser, Rules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  // The two hashes share 12 characters, so the log parser has to print 13 of each; the other cases
  // have a single hash and show at most ten.
  const std::string h1 = "0123456789ab" + std::string(28, '1');
  const std::string h2 = "0123456789ab" + std::string(28, '2');
  // Stat rows become records of their own and come out ahead of the line of the commit they belong
  // to, so order matters when reading the wanted lists. "commit  x" has an empty hash because of
  // the double blank: no line is written for it, and its message m1 waits and joins the next
  // commit as "abcdef1 m1 m2". Just one graph prefix is removed, so the nested "* commit 1234abcd"
  // is read as message text.
  const std::vector<Case> cases = {
      {"shared prefixes", "commit " + h1 + "\n    a\ncommit " + h2 + "\n    b\n",
       {h1.substr(0, 13) + " a", h2.substr(0, 13) + " b"}},
      {"stat rows before their commit",
       "commit " + h1 + "\n    Fix\n\n src/a.c | 4 ++--\n 1 file changed, 2 insertions(+), 2 deletions(-)\n",
       {"src/a.c | 4 ++--", "1 file, 2 ins, 2 del", h1.substr(0, 10) + " Fix"}},
      {"summary-shaped message and patch lines",
       "commit abcdef1\n    Update file handling; changed defaults\n    - bullet\ndiff --git a/x b/x\nindex 1..2\n"
       "--- a/x\n+++ b/x\n@@ -1 +1 @@\n context\n-old\n+new\n",
       {"Update file handling; changed defaults", "abcdef1 context"}},
      {"one-line rows only before a commit",
       "warning: x\na1b2c3d (HEAD -> main) Fix parser\ncommit abcdef1\n    m\na1b2c3d (HEAD -> main) Fix parser\n",
       {"a1b2c3d (HEAD -> main) Fix parser", "abcdef1 m a1b2c3d (HEAD -> main) Fix parser"}},
      {"graph prefix removed once", "commit abcdef1\n| * commit 1234abcd\n", {"abcdef1 * commit 1234abcd"}},
      {"empty hash keeps fields pending", "commit  x\n    m1\ncommit abcdef1\n    m2\n", {"abcdef1 m1 m2"}},
      {"a ) before ( gives no decorations", "commit abcdef1 x) (y\n    m\n", {"abcdef1 m"}},
      {"nothing recognised", "warning: only\n", {}},
      {"summaries that report omissions are kept",
       "git log --graph\n* commit abcdef1\n|     m\n[GRAPH] 12 commits (first 10 shown)\n... (2 more commits omitted)\n"
       "[REFLOG] 21 entries (first 20 shown, 1 omitted)\n",
       {"[GRAPH] 12 commits (first 10 shown)", "... (2 more commits omitted)",
        "[REFLOG] 21 entries (first 20 shown, 1 omitted)", "abcdef1 m"}},
  };
  // A plain expectation with the case name lets the loop continue after a mismatch, so one run
  // reports all failing cases.
  for (const auto& c : cases) EXPECT_EQ(parsed(git::GitLogParser{}, c.text), c.want) << c.name;
}

TEST(GitLogParser, ReflogAndShortlog) {
  const std::string reflog = "git reflog\na1b2c3d HEAD@{0}: checkout: moving from main to dev\n"
                             "HEAD@{1}: checkout: moving from main to dev\n";
  // A row that begins with a hash is kept word for word as long as no commit has been seen,
  // whereas one that begins with "HEAD@{" is shortened at once. The next check puts a commit line
  // first, after which the hash row is shortened as well.
  EXPECT_EQ(parsed(git::GitLogParser{}, reflog),
            (std::vector<std::string>{"a1b2c3d HEAD@{0}: checkout: moving from main to dev", "HEAD@{1}: co:main->dev"}));
  EXPECT_EQ(parsed(git::GitLogParser{}, "git reflog\ncommit abcdef1\na1b2c3d HEAD@{0}: checkout: moving from main to dev\n"),
            (std::vector<std::string>{"a1b2c3d HEAD@{0}: co:main->dev", "abcdef1"}));
  // An author line opens a bucket and the indented subjects below it are collected until a blank
  // line, the next author or the end of the text. The last bucket has no successor to close it, so
  // the end of input must flush it too.
  EXPECT_EQ(parsed(git::GitLogParser{}, "git shortlog\nBuild Bot (2):\n   Fix a\n   Fix b\n\nDocs Bot (1):\n   Add c\n"),
            (std::vector<std::string>{"Build Bot(2): Fix a | Fix b", "Docs Bot(1): Add c"}));
  EXPECT_EQ(parsed(git::GitLogParser{}, "git shortlog -s\n    12\tBuild Bot\n"), (std::vector<std::string>{"12\tBuild Bot"}));
}

// ---------------------------------------------------------------- status

TEST(GitStatusParser, Rules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  // The section heading decides how a row is read: "both modified" gives UU under unmerged paths
  // but M under changes to be committed, and the untracked section accepts names like "notes" that
  // the path test would refuse. For "##" rows the upstream part is cut off, and the second "##
  // main" adds no second record. "ahead x" and a count beyond 32 bits are dropped and not mistaken
  // for branch names.
  const std::vector<Case> cases = {
      {"long form",
       "On branch main\nChanges not staged for commit:\n  (use \"git add <file>...\" to update)\n\tmodified:   src/lib.c\n"
       "\trenamed:    a.c -> b.c\nno changes added to commit (use \"git add\")\n",
       {"BR:main", "M src/lib.c", "R a.c -> b.c"}},
      {"untracked takes everything", "Untracked files:\n\tbuild/\n\tnotes\n", {"? build/", "? notes"}},
      {"ignored", "Ignored files:\n\tout.o\n", {"I out.o"}},
      {"conflicts",
       "Unmerged paths:\n\tboth modified:   x.c\n\tdeleted by them: y.c\n\tboth added:      z.c\n\tboth deleted:    w.c\n"
       "\tweird: v.c\n",
       {"UU x.c", "UD y.c", "AA z.c", "DD w.c"}},
      {"both modified in changes", "Changes to be committed:\n\tboth modified:   m.c\n", {"M m.c"}},
      {"short branch rows",
       "## main...origin/main [ahead 2]\n## main\n## ahead 3\n## behind +007\n## ahead x\n## ahead 99999999999\n",
       {"BR:main", "AHEAD:3", "BEHIND:7"}},
      {"short rows", " M src/a.c\n?? notes.txt\n M config.yaml\nM\tsrc/a.c\n", {"M src/a.c", "? notes.txt"}},
      {"clean", "Your branch is up to date with 'origin/main'.\nnothing to commit, working tree clean\n", {}},
      {"stash drop", "Dropped refs/stash@{0} (1a2b3c4d)\n", {"Dropped refs/stash@{0} (1a2b3c4d)"}},
      {"errors survive any section",
       "Untracked files:\n\tnotes\nerror: Your local changes would be overwritten\nfatal: bad\n",
       {"? notes", "!error:Your local changes would be overwritten", "!fatal:bad"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(git::GitStatusParser{}, c.text), c.want) << c.name;
  // parsed() would hide the difference between no document and an empty one. It has to be no
  // document here, since process_parser then hands back the original text instead of a bare
  // command line.
  EXPECT_FALSE(git::GitStatusParser{}.parse("nothing to commit\n").has_value());
}

// ---------------------------------------------------------------- diff, show, blame

TEST(GitDiffParser, BudgetPerFile) {
  // The first patch has 150 added lines, far beyond what one file may keep; the second is tiny.
  // Together they show that the budget starts afresh at each "diff --git" line and that a cut in
  // one file does not swallow the next.
  std::string text = "git diff\ndiff --git a/src/x.c b/src/x.c\nindex 1..2 100644\n--- a/src/x.c\n+++ b/src/x.c\n@@ -1 +1 @@\n";
  for (int i = 0; i < 150; ++i) text += fmt::format("+line {}\n", i);
  text += "diff --git a/y.c b/y.c\n--- a/y.c\n+++ b/y.c\n@@ -1 +1 @@\n-a\n+b\n";
  const auto lines = parsed(git::GitDiffParser{}, text);
  ASSERT_EQ(lines.size(), 1u + 1u + 97u + 1u + 1u + 3u);
  EXPECT_EQ(lines[0], "DIFF://src/x.c");
  EXPECT_EQ(lines[1], "@@ -1 +1 @@");
  EXPECT_EQ(lines[98], "+line 96");
  EXPECT_EQ(lines[99], "<TRUNCATED>");
  EXPECT_EQ(lines[100], "DIFF://y.c");
  EXPECT_EQ(lines.back(), "+b");

  // No further file header follows this patch, so the marker must also be written when the input
  // ends.
  std::string last = "diff --git a/z b/z\n";
  for (int i = 0; i < 120; ++i) last += "+z\n";
  EXPECT_EQ(parsed(git::GitDiffParser{}, last).back(), "<TRUNCATED>");
}

TEST(GitDiffParser, Rules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  // A header without " b/" gives no file record, but the patch lines below it are still kept. Of
  // the name-status rows, a rename loses its score and becomes "old -> new", while the copy row
  // passes through with its tabs.
  const std::vector<Case> cases = {
      {"header without b/", "diff --git x y\n+a\n", {"+a"}},
      {"name-status",
       "git diff --name-status\nM\tsrc/a.c\nR100\told.c\tnew.c\nC75\ta.c\tb.c\n",
       {"M src/a.c", "R old.c -> new.c", "C75\ta.c\tb.c"}},
      {"name-only", "git diff --name-only\nsrc/a.c\n", {"src/a.c"}},
      {"stat", "git diff --stat\n src/a.c | 5 +++--\n 2 files changed, 3 insertions(+)\nBinary files a/x.png and b/x.png differ\n",
       {"src/a.c | 5 +++--", "2 files, 3 ins", "Binary files a/x.png and b/x.png differ"}},
      {"patch without headers", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n", {"@@ -1 +1 @@", "-a", "+b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(git::GitDiffParser{}, c.text), c.want) << c.name;
}

TEST(GitShowParser, CommitLineThenPatch) {
  const std::string hash = "1a2b3c4d5e6f7a8b9c0d1a2b3c4d5e6f7a8b9c0d";
  const std::string text = "git show\ncommit " + hash +
                           " (HEAD -> main)\nAuthor: Build Bot <build.bot@example.org>\n"
                           "Date:   Tue Mar 5 14:07:09 2024 +0100\n\n    Fix crash\n\n src/a.c | 2 +-\n"
                           "diff --git a/src/a.c b/src/a.c\nindex 1..2 100644\n--- a/src/a.c\n+++ b/src/a.c\n"
                           "@@ -1 +1 @@\n-old\n+new\n";
  // Unlike the log parser, which gives stat rows their own records, this one folds the stat row
  // into the commit line behind the message. The patch then follows as separate records in the
  // form the diff parser uses.
  EXPECT_EQ(parsed(git::GitShowParser{}, text),
            (std::vector<std::string>{"1a2b3c4d5e @build.bot 2024-03-05 14:07:09 Fix crash src/a.c | 2 +-",
                                      "DIFF://src/a.c", "@@ -1 +1 @@", "-old", "+new"}));
}

TEST(GitBlameParser, Rows) {
  const std::string text =
      "git blame src/a.c\n1a2b3c4d (Build Bot 2024-01-15 10:30:00 +0100 1) int main() {\n"
      "1a2b3c4d (Build Bot 2024-01-15 10:30:00 +0100 2) }\n"
      "1a2b3c4d (Build Bot 2024-01-15 10:30:00 +0100 3)\n"
      "9f8e7d6c (dev@x.org 2024-01-16 11:00:00 4) x\n"
      "1a2b3c4d src/a.c (Build ...)\nporcelain\n1a2b3c4d (a b c)\n";
  // A row with the same hash, author and time as the one before is shortened to "^", its line
  // number and its code, and a row without code shows "<BLANK>". An author given as an address is
  // cut at the "@", and the zone is dropped. Rows that do not fit the pattern are copied, so no
  // source line is lost.
  EXPECT_EQ(parsed(git::GitBlameParser{}, text),
            (std::vector<std::string>{"1a2b3c4d @Build Bot 2024-01-15 10:30:00 1 int main() {", "^ 2 }",
                                      "^ 3 <BLANK>", "9f8e7d6c @dev 2024-01-16 11:00:00 4 x",
                                      "1a2b3c4d src/a.c (Build ...)", "porcelain", "1a2b3c4d (a b c)"}));
}

// ---------------------------------------------------------------- repository and transfer

TEST(GitRepositoryParsers, Rules) {
  struct Case {
    const char* name;
    // A reference lets one table hold different parser types without slicing them. The parsers are
    // therefore local variables declared before the table, and they must outlive it; a temporary
    // in the initialiser would leave the reference dangling.
    const VcsParser& parser;
    std::string text;
    std::vector<std::string> want;
  };
  const git::GitRmParser rm;
  const git::GitTagParser tag;
  const git::GitRemoteParser remote;
  const git::GitCleanParser clean;
  const git::GitSubmoduleParser submodule;
  const git::GitBranchParser branch;
  const git::GitStashParser stash;
  const git::GitPushParser push;
  const git::GitFetchParser fetch;
  const git::GitPullParser pull;
  // Six arrow rows pointing right and one pointing left are spread around an ordinary line. Five
  // arrow rows are kept, both directions count towards that limit, "other" is not affected by it,
  // and one marker at the end stands for the two that were left out.
  std::string arrows = "git submodule summary\n";
  for (int i = 0; i < 5; ++i) arrows += fmt::format("  > change {}\n", i);
  arrows += "other\n< six\n> seven\n";
  // Several cases fix what happens to broken rows: an unclosed quote in "rm 'open" or an unclosed
  // bracket in a remote row means the line is copied. Remote rows with equal name and address
  // merge their access kinds, so fetch, push and fetch again give "(fetch/push)", while another
  // address starts a new record. For a stash pop the status records, with the UU row for the
  // conflict, come after the stash's own lines.
  const std::vector<Case> cases = {
      {"rm dedups paths", rm, "GIT RM -r src\nrm 'src/a.c'\nrm 'src/a.c'\ndeleted: src/a.c\nremove 'b.c'\nrm 'open\nhint: x\n",
       {"D src/a.c", "D b.c", "rm 'open"}},
      {"tag copies advice", tag, "git tag\nhint: x\nv1.0\n", {"hint: x", "v1.0"}},
      {"remote rows fold access kinds", remote,
       "git remote -v\norigin\thttps://h/r.git (fetch)\norigin  https://h/r.git (push)\norigin https://h/r.git (fetch)\n"
       "origin https://h/other.git (push)\nlonely (fetch)\nhint:   spaced   out\nbroken https://h (fetch\n",
       {"origin https://h/r.git (fetch/push)", "origin https://h/other.git (push)", "lonely (fetch)",
        "hint: spaced out", "broken https://h (fetch"}},
      {"clean dry run", clean, "git clean -n\nWould remove build/\nRemoving out.o\nDry run complete\n",
       {"? build/", "D out.o"}},
      {"submodule lines", submodule,
       "git submodule update\nSubmodule path 'lib/x': checked out '1a2b3c4''\nSubmodule 'lib/y' (https://h/y) registered\n"
       "Submodule path 'lib/z' other\n",
       {"lib/x @1a2b3c4", "lib/y  (https://h/y) registered", "Submodule path 'lib/z' other"}},
      {"submodule arrows", submodule, arrows,
       {"> change 0", "> change 1", "> change 2", "> change 3", "> change 4", "other", "<TRUNCATED>"}},
      {"branch list", branch, "git branch -v\n* main    1a2b3c4   tip\n  dev     5d6e7f8 old  one\n",
       {"* main 1a2b3c4 tip", "dev 5d6e7f8 old one"}},
      {"stash pop with a conflict", stash,
       "git stash pop\nGIT STASH\nAuto-merging a.txt\nCONFLICT (content): Merge conflict in a.txt\n"
       "On branch main\nUnmerged paths:\n\tboth modified:   a.txt\n a.txt | 2 +-\n"
       "error: could not restore\nSaved working directory and index state WIP on main: 1a2b3c4 x\n",
       {"a.txt | 2 +-", "Saved working directory and index state WIP on main: 1a2b3c4 x", "BR:main", "UU a.txt",
        "!error:could not restore"}},
      {"push", push, "git push\nTo /r.git\n   1a2b3c4..5d6e7f8  main -> main\n", {"To /r.git", "1a2b3c4..5d6e7f8  main -> main"}},
      {"fetch", fetch, "git fetch\nFrom /r\nFrom /s\n", {"From /r"}},
      {"pull", pull, "git pull\nUpdating 1a2b3c4..5d6e7f8\nFast-forward\n", {"Fast-forward"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.parser, c.text), c.want) << c.name;
  // Transfer noise alone yields no document, so the entry would fall back to the original text.
  EXPECT_FALSE(pull.parse("git pull\nTotal 3 (delta 0)\n").has_value());
}

// ---------------------------------------------------------------- history editing

TEST(GitHistoryEditingParsers, Rules) {
  struct Case {
    const char* name;
    const VcsParser& parser;
    std::string text;
    std::vector<std::string> want;
  };
  const git::GitMergeParser merge;
  const git::GitRebaseParser rebase;
  const git::GitCherryPickParser pick;
  const git::GitRevertParser revert;
  const git::GitBisectParser bisect;
  const git::GitResetParser reset;
  const git::GitRestoreParser restore;
  const git::GitSwitchParser sw;
  const git::GitCheckoutParser checkout;
  // The revert details are collected over the whole text: "parent p0" is printed after both
  // "Reverted commit" lines and still lands on the first one, together with the date 2024-01-15
  // written as 20240115. The second line gets no details. For reset, switch and bisect, a missing
  // closing quote or count gives an empty value or the original wording, not a lost line. Hints
  // survive in reset and switch but are dropped by checkout and merge.
  const std::vector<Case> cases = {
      {"merge", merge,
       "GIT MERGE topic\nAuto-merging    a.txt\nCONFLICT (content): Merge conflict in a.txt\nhint: x\n"
       "Automatic merge failed; fix conflicts and then commit the result.\ngit merge topic\n",
       {"Auto-merging a.txt", "!CONFLICT:a.txt", "Automatic merge failed; fix conflicts and then commit the result."}},
      {"rebase", rebase, "git rebase main\n# comment\nApplying:  fix\nAuto-merging    a.c\nSuccessfully rebased and updated.\n",
       {"AP:fix", "Auto-merging    a.c", "OK:rebase"}},
      {"cherry-pick keeps what it knows", pick,
       "git cherry-pick x\nFrom /r\nTo /s\nTotal 3 (delta 0)\n[main 1a2b3c4] fix\nAuto-merging   b.c\n"
       "error: could not apply\nCONFLICT (content): Merge conflict in b.c\nprogress 50%\nOn branch main\n",
       {"From /r", "[main 1a2b3c4] fix", "Auto-merging b.c", "!error:could not apply", "!CONFLICT:b.c",
        "On branch main"}},
      {"revert", revert,
       "git revert abc123\nReverting commit abc123::\nThis reverts commit abc123.\n"
       "which was originally committed on 2024-01-15\nReverted commit abc123.\nReverted commit def456.\n"
       "CONFLICT (content): in x\nmerge with parent p0 with parent p1\n 1 file changed, 1 deletion(-)\n",
       {"Reverting commit abc123", "Reverted commit abc123 (was 20240115; parent p0)", "Reverted commit def456",
        "CONFLICT (content): in x", "merge with parent p0 with parent p1", "1 file, 1 del"}},
      {"bisect", bisect,
       "git bisect good\nBisecting: 675 revisions left to test after this (roughly 10 steps)\n"
       "Bisecting: no number here\nBisecting: (roughly 3 steps)\nBisecting: 5 left (roughly many)\n"
       "We are now on branch 'fix'\n",
       {"Bisecting: 675 left (~10)", "Bisecting: no number here", "Bisecting: 3 left (~3)",
        "Bisecting: 5 left (roughly many)", "BR:fix"}},
      {"reset", reset,
       "GIT RESET --hard\ngit reset\nUnstaged changes after reset:\nM\tsrc/a.c\nM  src/b.c\nCommit '0123456789abcdef'\n"
       "Commit '\nhint: x\n",
       {"GIT RESET --hard", "M\tsrc/a.c", "M src/b.c", "CH:0123456789", "CH:", "hint: x"}},
      {"restore", restore, "git restore x\nRestored path:  a.c\nDiscarded changes in b.c\nodd line\n",
       {"Restored: a.c", "Discarded: b.c", "odd line"}},
      {"switch", sw,
       "git switch dev\nSwitched to branch 'dev'\nSwitched to a new branch 'topic'\nPrevious HEAD position was 1a2b3c4 x\n"
       "hint: y\nSwitched to branch '\n",
       {"BR:dev", "BR:*topic", "BR:prev@1a2b3c4", "hint: y", "BR:"}},
      {"checkout drops advice", checkout, "git checkout dev\nhint: y\nSwitched to branch 'dev'\n", {"BR:dev"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.parser, c.text), c.want) << c.name;
  EXPECT_FALSE(pick.parse("git cherry-pick x\nprogress\n").has_value());
  // Both numbers pass through the count parser, so the plus sign and the leading zeros disappear
  // from the output.
  EXPECT_EQ(git::compact_bisecting_line("Bisecting: +007 left roughly 03"), "Bisecting: 7 left (~3)");
  // a count beyond 64 bits is no number: the next number word is taken
  EXPECT_EQ(git::compact_bisecting_line("Bisecting: 99999999999999999999 x roughly 1"), "Bisecting: 1 left (~1)");
}

// ---------------------------------------------------------------- entries

std::string numbered(const char* shape, int n, int from = 0) {
  // The shape arrives at run time, so fmt::runtime is needed to switch off the compile-time format
  // check. Literal braces in a shape must be doubled: "HEAD@{{{0}}}" prints "HEAD@{7}" for 7.
  // Two-digit padding in the hashes keeps "a1b2c01" from being a prefix of another one.
  std::string out;
  for (int i = from; i < from + n; ++i) out += fmt::format(fmt::runtime(shape), i);
  return out;
}

TEST(GitEntries, StatusTreeKeepsLinesWithoutPaths) {
  // Exactly four rows have a path with a slash, the number at which the tree form starts. Makefile
  // and notes have no directory to be grouped under, and the branch and error lines have no path
  // at all, so these are the ones that could get lost in the rewrite.
  const std::string text =
      "git status\nOn branch main\nUnmerged paths:\n\tboth modified:   Makefile\nChanges to be committed:\n"
      "\tmodified:   src/a.c\n\tmodified:   src/b.c\n\tnew file:   src/lib/d.c\n\tdeleted:    src/e.c\n"
      "Untracked files:\n\tnotes\nerror: index.lock exists\n";
  const std::string out = git::compact_git_status_for_ai(text);
  // rfind with position 0 tests for a prefix. The lines without paths must come first and in their
  // original order; the tree below is checked just for two names, so its layout can change without
  // breaking this test.
  EXPECT_EQ(out.rfind("git status\nBR:main\nUU Makefile\n? notes\n!error:index.lock exists\n", 0), 0u) << out;
  EXPECT_NE(out.find("a.c"), std::string::npos) << out;
  EXPECT_NE(out.find("d.c"), std::string::npos) << out;
  // fewer than four paths: the parsed output as it is
  EXPECT_EQ(git::compact_git_status_for_ai("git status\n M src/a.c\n"), "git status\nM src/a.c");
}

TEST(GitEntries, DiffTreeOnlyForListings) {
  const std::string listing = "git diff --NAME-STATUS\nM\tsrc/a.c\nM\tsrc/b.c\nM\tsrc/c.c\nA\tsrc/d/e.c\n";
  EXPECT_NE(git::compact_git_diff_for_ai(listing), git::process_parser(git::GitDiffParser{}, listing));
  // The leading newline puts the command on the second line. The listing option is looked for on
  // the very first line, so this text gets the ordinary parser output and no tree.
  const std::string late = "\ngit diff --name-only\nsrc/a.c\nsrc/b.c\nsrc/c.c\nsrc/d/e.c\n";
  EXPECT_EQ(git::compact_git_diff_for_ai(late), git::process_parser(git::GitDiffParser{}, late));
}

TEST(GitEntries, GraphSummary) {
  const std::string ten = "git log --graph --oneline\n" + numbered("* a1b2c{:02} subject | x/y\n", 10);
  const std::string ten_out = git::compress_log_graph(ten);
  EXPECT_EQ(ten_out.find("[GRAPH]"), std::string::npos);
  EXPECT_NE(ten_out.find("a1b2c09 subject  xy"), std::string::npos) << ten_out;
  // Eleven rows have a subject and count as commits; the connector row and the bare "* 0abcdef" do
  // not, so the header says 11 and not 12. Ten are shown, leaving 11 - 10 = 1 omitted. With ten
  // commits, as above, no summary is made.
  const std::string eleven = "git log --graph --oneline\n" + numbered("* a1b2c{:02} subject\n", 11) + "|/\n* 0abcdef\n";
  const std::string summary = git::compress_log_graph(eleven);
  EXPECT_NE(summary.find("[GRAPH] 11 commits (use --no-graph for details)\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("a1b2c09 subject\n... (1 more commits omitted)"), std::string::npos) << summary;
  const std::string many = "git log --GRAPH --oneline\n" + numbered("* a1b2c{:02} subject of some length\n", 15);
  const std::string out = git::compact_git_log_enhanced(many);
  EXPECT_NE(out.find("[GRAPH] 15 commits (use --no-graph for details)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("a1b2c09 subject of some length\n... (5 more commits omitted)"), std::string::npos) << out;
  EXPECT_EQ(out.find("a1b2c10"), std::string::npos) << out;
  // a default-format graph holds one commit over several lines: not summarised
  const std::string full = "git log --graph\n" +
                           numbered("* commit 1a2b3c4d{0:02}\n| Author: Bot <b@x>\n| Date:   Mon Jan 15 10:30:00 2024 +0100\n|\n|     msg {0}\n|\n", 12);
  EXPECT_EQ(git::compress_log_graph(full), full);
  const std::string full_out = git::compact_git_log_enhanced(full);
  EXPECT_EQ(full_out.find("[GRAPH]"), std::string::npos);
  EXPECT_NE(full_out.find("1a2b3c4d11 @b 2024-01-15 10:30:00 msg 11"), std::string::npos) << full_out;
}

TEST(GitEntries, ReflogSummary) {
  // Twenty entries are the most that pass without a summary, and neither the blank line nor
  // "noise" counts as an entry.
  const std::string twenty = "git reflog\n" + numbered("a1b2c{0:02} HEAD@{{{0}}}: commit: c\n", 20) + "\nnoise\n";
  EXPECT_EQ(git::compress_reflog(twenty), twenty);
  const std::string long_reflog = "git reflog\n" + numbered("a1b2c{0:02} HEAD@{{{0}}}: checkout: moving from a to b\n", 21);
  const std::string out = git::compact_git_log_enhanced(long_reflog);
  // The rows shown keep their full wording, "checkout: moving from a to b", because they begin
  // with a hash and no commit line came before them. Entry 20 is the twenty-first and is the one
  // left out.
  EXPECT_EQ(out.rfind("git reflog\n[REFLOG] 21 entries (first 20 shown, 1 omitted)\na1b2c00 HEAD@{0}: checkout: moving from a to b\n", 0), 0u)
      << out;
  EXPECT_EQ(out.find("a1b2c20"), std::string::npos);
}

TEST(GitEntries, RebaseAndFilters) {
  const std::string plan =
      "git rebase -i HEAD~2\npick 1a2b3c4 one\n\npick 5d6e7f8 two\n# Rebase 0a..5d onto 0a (2 commands)\n# help\n";
  // The count comes from the "(2 commands)" comment, which is removed with the other comments and
  // the blank lines. The next two checks give a header without a usable plural count; the comments
  // still go, but no "[REBASE]" line is added.
  EXPECT_EQ(git::compress_rebase_interactive(plan),
            "git rebase -i HEAD~2\n[REBASE] 2 commits (interactive mode, help suppressed)\npick 1a2b3c4 one\npick 5d6e7f8 two");
  EXPECT_EQ(git::compress_rebase_interactive("x\n# Rebase a onto b (1 command)\npick a\n"), "x\npick a");
  EXPECT_EQ(git::compress_rebase_interactive("x\n# Rebase a onto b (+0x commands)\npick a\n"), "x\npick a");
  // A plan made up of comments alone would become empty, so it is returned unchanged. In the next
  // check blank lines stay, and the last line gains a newline it did not have.
  EXPECT_EQ(git::compact_git_rebase_todo_for_ai("# a\n# b\n"), "# a\n# b\n");
  EXPECT_EQ(git::compact_git_rebase_todo_for_ai("a\n\n# c\nb"), "a\n\nb\n");
  EXPECT_EQ(git::compact_redundant_git_tag_commands_for_ai("  GIT TAG \ngit tag v1\n"), "git tag v1\n");
}

TEST(GitEntries, WorktreeStashHelpGrep) {
  // The first path is itself the prefix of the two others, so it is named once as $P0 and the
  // suffixes "-fix" and "-doc" follow the alias directly. The column padding shrinks to one blank.
  EXPECT_EQ(git::compact_git_worktree_for_ai("git worktree list\n/home/dev/project      1a2b3c4 [main]\n"
                                              "/home/dev/project-fix  5d6e7f8 [fix]\n/home/dev/project-doc  9a8b7c6 [doc]\n"),
            "git worktree list\n[paths] $P0=/home/dev/project\n$P0 1a2b3c4 [main]\n$P0-fix 5d6e7f8 [fix]\n"
            "$P0-doc 9a8b7c6 [doc]");
  const std::string digits = "git worktree list\n/srv/work/tree1   1a2b3c4 [a]\n/srv/work/tree2   5d6e7f8 [b]\n";
  // tree1 and tree2 share a long beginning too, but no alias is made; just the padding is reduced.
  // A single worktree, checked next, comes back untouched.
  EXPECT_EQ(git::compact_git_worktree_for_ai(digits), "git worktree list\n/srv/work/tree1 1a2b3c4 [a]\n/srv/work/tree2 5d6e7f8 [b]");
  const std::string single = "git worktree list\n/home/dev/project 1a2b3c4 [main]\n";
  EXPECT_EQ(git::compact_git_worktree_for_ai(single), single);

  // The "stash@{n}: " label is removed and an entry with nothing behind it disappears. The
  // unclosed brace makes the fourth row an ordinary line, which is kept trimmed. The command line
  // is written in lower case.
  EXPECT_EQ(git::compact_git_stash_for_ai("GIT STASH LIST\nstash@{0}: WIP on main: x\nstash@{1}: \nstash@{2}\n stash@{3 open \nother\n"),
            "git stash list\nWIP on main: x\nstash@{3 open\nother");
  // Runs of blank lines shrink to one and the ones at the end go. An indented bracket row is
  // joined to the usage line above it, whereas a row that begins with a tab keeps its inner
  // spacing.
  EXPECT_EQ(git::compact_git_help_for_ai("\n\nusage: git [-v]\n           [--exec-path]\n   -x   y\n\tkeep  tab\nUsage: no\n\n\n"),
            "\nusage: git [-v] [--exec-path]\n-x y\n\tkeep  tab\nUsage: no");
  EXPECT_EQ(git::compact_git_grep_for_ai("git grep x\n\na.c:1:x\n\ngit grep x\n"), "git grep x\na.c:1:x\ngit grep x");
  EXPECT_EQ(git::compact_git_grep_for_ai(" \n"), " \n");
}

TEST(GitEntries, Router) {
  // no run-route capability files: only the help forms are compacted
  EXPECT_EQ(git::compact_git_other_for_ai("GIT Help log\n\n\nusage:  x\n"), "GIT Help log\n\nusage:  x");
  // The command must be "git help" with a single blank, in any letter case; with two blanks the
  // text is not recognised and passes through, as does output of other commands.
  EXPECT_EQ(git::compact_git_other_for_ai("git  help\n\n\nx\n"), "git  help\n\n\nx\n");
  EXPECT_EQ(git::compact_git_other_for_ai("git push\nTo x\n"), "git push\nTo x\n");
}

// ---------------------------------------------------------------- real git output

// Runs a shell script with a clean git environment: fixed identity and
// dates, C locale, no system or global configuration.
std::string sh(const std::filesystem::path& dir, const std::string& script) {
  // Both the directory and the script are placed between single quotes, so neither may contain
  // one; scripts use double quotes instead. The quotes also leave variables like $i to the inner
  // shell, while $PATH stands outside them and is expanded before env -i empties the environment.
  // HOME points to the directory, away from the user's settings.
  const std::string cmd = "cd '" + dir.string() +
                          "' && env -i PATH=\"$PATH\" HOME='" + dir.string() +
                          "' LC_ALL=C GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME='Build Bot' "
                          "GIT_AUTHOR_EMAIL=build.bot@example.org GIT_COMMITTER_NAME='Build Bot' "
                          "GIT_COMMITTER_EMAIL=build.bot@example.org GIT_AUTHOR_DATE='2024-01-15T10:30:00+0100' "
                          "GIT_COMMITTER_DATE='2024-01-15T10:30:00+0100' sh -c '" + script + "' 2>&1";
  std::string out;
  // A failed popen gives an empty string, which the callers notice through their checks on the
  // text. The exit status from pclose is ignored, because a rejected push is expected to fail and
  // its output is what matters.
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The tests that need git are skipped, not failed, on a machine without it.
bool have_git() { return std::system("git --version >/dev/null 2>&1") == 0; }

TEST(GitRealOutput, RejectedPushReadsAsFailure) {
  if (!have_git()) GTEST_SKIP() << "git not on PATH";
  plovarine::test_support::TempDir dir("git_push");
  // Both clones start from the empty repository. The first one pushes its commit, and the second
  // commits without fetching, so its later push is not a fast-forward and git has to refuse it.
  sh(dir.path(),
     "git init -q --bare -b main remote.git && git clone -q remote.git a 2>/dev/null && git clone -q remote.git b "
     "2>/dev/null && cd a && echo 1 > f && git add f && git commit -qm one && git push -q origin main && "
     "cd ../b && echo 2 > g && git add g && git commit -qm two");
  // The command is put in front because the parsers expect captured text to begin with the command
  // that was run. The assertion below confirms that git really refused the push before the parser
  // is judged on it.
  const std::string out = "git push origin main\n" + sh(dir.path() / "b", "git push origin main");
  ASSERT_NE(out.find("[rejected]"), std::string::npos) << out;
  const auto lines = rendered(git::parse_git_remote_transfer_records(out, "To "));
  ASSERT_GE(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0].rfind("To ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("! [rejected]", 0), 0u);
  EXPECT_EQ(lines[2].rfind("!error:failed to push some refs", 0), 0u);
}

TEST(GitRealOutput, MergeConflictsStayInStatus) {
  if (!have_git()) GTEST_SKIP() << "git not on PATH";
  plovarine::test_support::TempDir dir("git_merge");
  // a.txt is changed on both branches and b.txt is added on both with different content, which
  // gives one "both modified" and one "both added" row. The merge is followed by ";" and not "&&",
  // because it exits with an error on a conflict and git status must run all the same.
  const std::string status = sh(
      dir.path(),
      "git init -q -b main r && cd r && echo base > a.txt && git add a.txt && git commit -qm base && "
      "git checkout -qb topic && echo theirs > a.txt && echo theirs > b.txt && git add . && git commit -qm t && "
      "git checkout -q main && echo ours > a.txt && echo ours > b.txt && git add . && git commit -qm o && "
      "git merge topic >/dev/null; git status");
  EXPECT_EQ(parsed(git::GitStatusParser{}, status),
            (std::vector<std::string>{"BR:main", "UU a.txt", "AA b.txt"}))
      << status;
}

TEST(GitRealOutput, LogWithStat) {
  if (!have_git()) GTEST_SKIP() << "git not on PATH";
  plovarine::test_support::TempDir dir("git_log");
  // Git leaves out decorations when its output goes to a pipe, so --decorate is needed for the
  // "[HEAD -> main]" part. The log lists the newest commit first.
  const std::string log = "git log --stat\n" + sh(dir.path(),
                                                  "git init -q -b main r && cd r && mkdir src && echo a > src/a.c && "
                                                  "git add . && git commit -qm first && echo b >> src/a.c && "
                                                  "git commit -qam second && git log --stat --decorate");
  const auto lines = parsed(git::GitLogParser{}, log);
  // Two commits with three lines each: the file row, the summary and then the commit line. The
  // newer commit therefore ends at index 2 and the older one at index 5.
  ASSERT_EQ(lines.size(), 6u) << log;
  EXPECT_EQ(lines[0], "src/a.c | 1 +");
  EXPECT_EQ(lines[1], "1 file, 1 ins");
  EXPECT_NE(lines[2].find(" @build.bot 2024-01-15 10:30:00 [HEAD -> main] second"), std::string::npos) << lines[2];
  EXPECT_NE(lines[5].find(" @build.bot 2024-01-15 10:30:00 first"), std::string::npos) << lines[5];
}

TEST(GitRealOutput, GraphAndReflogSummaries) {
  if (!have_git()) GTEST_SKIP() << "git not on PATH";
  plovarine::test_support::TempDir dir("git_graph");
  // Twelve commits give 12 reflog entries, and five rounds of creating a branch and going back to
  // main add 10 more. The summary below thus counts 22 entries, 20 of them shown and 2 omitted.
  sh(dir.path(), "git init -q -b main r && cd r && for i in 1 2 3 4 5 6 7 8 9 10 11 12; do "
                 "echo $i > f; git add f; git commit -qm \"change $i\"; done && "
                 "for i in 1 2 3 4 5; do git checkout -qb b$i; git checkout -q main; done");
  // default format: each commit spans several graph lines, so no summary
  const std::string graph = "git log --graph\n" + sh(dir.path() / "r", "git log --graph");
  const std::string out = git::compact_git_log_enhanced(graph);
  EXPECT_EQ(out.find("[GRAPH]"), std::string::npos) << out;
  EXPECT_NE(out.find(" @build.bot 2024-01-15 10:30:00 change 12\n"), std::string::npos) << out;
  EXPECT_NE(out.find("change 1"), std::string::npos) << out;

  const std::string reflog = "git reflog\n" + sh(dir.path() / "r", "git reflog");
  const std::string summary = git::compact_git_log_enhanced(reflog);
  EXPECT_EQ(summary.rfind("git reflog\n[REFLOG] 22 entries (first 20 shown, 2 omitted)\n", 0), 0u) << reflog << summary;
}

// Small outputs of a scratch repository (tests/fixtures/git/make_fixtures.sh),
// each through the entry the VCS plugin uses for it, against the expected
// compact text beside it. PLOVARINE_WRITE_GIT_EXPECTED=1 rewrites those.
TEST(GitFixtures, EntriesOnRecordedOutput) {
  using Entry = std::string (*)(std::string_view);
  const std::vector<std::pair<std::string, Entry>> cases = {
      {"status_long", git::compact_git_status_for_ai},   {"status_short", git::compact_git_status_for_ai},
      {"status_merge", git::compact_git_status_for_ai},  {"diff_patch", git::compact_git_diff_for_ai},
      {"diff_name_status", git::compact_git_diff_for_ai}, {"log_default", git::compact_git_log_enhanced},
      {"log_stat", git::compact_git_log_enhanced},       {"log_oneline", git::compact_git_log_enhanced},
      {"log_graph", git::compact_git_log_enhanced},      {"log_reflog", git::compact_git_log_enhanced},
      {"show", git::compact_git_show_for_ai},            {"blame", git::compact_git_blame_for_ai},
      {"stash_pop", git::compact_git_stash_for_ai},
  };
  const std::filesystem::path dir = std::filesystem::path(PLOVARINE_FIXTURES_DIR) / "git";
  // Setting the variable is enough; its value is not looked at, so an empty one also turns on
  // writing.
  const bool write = std::getenv("PLOVARINE_WRITE_GIT_EXPECTED") != nullptr;
  // Binary mode keeps line endings as recorded. A file that cannot be opened reads as an empty
  // string without any error, which is why the input is checked for emptiness below.
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const auto& [name, entry] : cases) {
    const std::string input = read(dir / (name + ".txt"));
    ASSERT_FALSE(input.empty()) << name;
    const std::string got = entry(input);
    // In write mode nothing is compared and the test passes whatever the entries return, so the
    // rewritten files have to be read through before they are kept.
    if (write) {
      std::ofstream(dir / (name + ".expected"), std::ios::binary) << got;
      continue;
    }
    EXPECT_EQ(got, read(dir / (name + ".expected"))) << name;
  }
}

}  // namespace
