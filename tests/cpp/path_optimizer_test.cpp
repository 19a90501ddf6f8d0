// The inline path dictionary: token boundaries, the optimiser, the append
// operation and the expansion of alias blocks on decompression.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/compression_pipeline/types.hpp"
#include "core/metrics/types.hpp"
#include "core/plugin_dispatcher/types.hpp"
#include "core/dictionary_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/path_compressor/types.hpp"
#include "core/path_optimizer/types.hpp"
#include "core/rehydration_pipeline/types.hpp"

namespace {

using namespace plovarine::core;
using dictionary_engine::Dictionary;
using dictionary_engine::DictionaryEngine;
using dictionary_manager::DictionaryManager;
using path_optimizer::append_optimized_inline_path_dictionary_with_options;
using path_optimizer::gcc_path_dictionary_options;
using path_optimizer::optimize_path_dictionary_blocks_with_options;
using path_optimizer::PathDictionaryOptions;
using path_optimizer::PathLine;
using path_optimizer::token_boundary::contains_path_token_boundary;
using path_optimizer::token_boundary::replace_path_token_boundary;

// An identifier counts as whole when the byte after it is not a letter, digit, "-" or "_". In
// "$P12/x" the text "$P1" is followed by "2" and stays, while "/", "." and the end of the text
// allow the replacement.
TEST(PathTokenBoundaryTest, OnlyWholeIdentifiersAreReplaced) {
  EXPECT_EQ(replace_path_token_boundary("$P12/x $P1/y $P1", "$P1", "src"), "$P12/x src/y src");
  EXPECT_EQ(replace_path_token_boundary("$P1a $P1- $P1_ $P1.c", "$P1", "R"), "$P1a $P1- $P1_ R.c");
  EXPECT_TRUE(contains_path_token_boundary("x $P12 $P1", "$P1"));
  EXPECT_FALSE(contains_path_token_boundary("x $P12 $P1b", "$P1"));
}

struct LineCase {
  std::string line;
  // No value means that the line is not a path line. Otherwise it is split into what stands before
  // the path, the path and what follows it.
  std::optional<PathLine> expected;
};

// The first part is not always a byte copy of the line: "M  src/a.c" gives "M " with a single
// blank, and trailing blanks give an empty last part. Code that rebuilds a line from the three
// parts alone would lose blanks, which the status line case of the optimiser test forbids.
TEST(PathOptimizerTest, PathLines) {
  const std::vector<LineCase> cases = {
      {"?? new/file.c", PathLine{"?? ", "new/file.c", ""}},
      {"M  src/a.c", PathLine{"M ", "src/a.c", ""}},
      {"AM src/a.c (new)", PathLine{"AM ", "src/a.c", " (new)"}},
      {"  src/lib/x.rs", PathLine{"  ", "src/lib/x.rs", ""}},
      {"src/lib/x.rs  ", PathLine{"", "src/lib/x.rs", ""}},
      {"./run", PathLine{"", "./run", ""}},
      {"commit 1234/5", std::nullopt},
      {"paths: $P1=a/b", std::nullopt},
      {"two words/here", std::nullopt},
      {"plainword", std::nullopt},
      {"M  ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(path_optimizer::parse_vcs_path_line(c.line), c.expected) << c.line;
  // Candidates run from the shortest directory to the longest and leave out the last component,
  // since an alias stands for a directory.
  EXPECT_EQ(path_optimizer::generate_prefix_candidates("/usr/local/lib/x.so"),
            (std::vector<std::string>{"/usr", "/usr/local", "/usr/local/lib"}));
  // A doubled slash counts as one and the slash at the end opens no further component, so "c" is
  // the last component here and only "a" and "a/b" remain. The two checks after this one give an
  // empty list: a rename names two paths, and a bare file name has no directory.
  EXPECT_EQ(path_optimizer::generate_prefix_candidates("a//b/c/"), (std::vector<std::string>{"a", "a/b"}));
  EXPECT_TRUE(path_optimizer::generate_prefix_candidates("a/b -> c/d").empty());
  EXPECT_TRUE(path_optimizer::generate_prefix_candidates("file.c").empty());
}

struct OptimizeCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Entries of an existing block are first written out in the text, then new aliases are chosen from
// the path lines and numbered from $P1. In the last case $P2 expands through $P1 to
// "src/app/core", and that directory then becomes the new $P1. When no alias is worth its entry,
// the old block goes without a successor, together with the final line break. A text without a
// valid block comes back byte for byte, carriage returns included.
TEST(PathOptimizerTest, OptimiseBlocks) {
  const auto gcc = gcc_path_dictionary_options();
  const std::vector<OptimizeCase> cases = {
      {"no block", "a/b.c\r\nx\n", "a/b.c\r\nx\n"},
      {"no valid entry", "a/b.c\r\npaths: junk; =x; $P1=\n", "a/b.c\r\npaths: junk; =x; $P1=\n"},
      {"entries but no path line", "x $P1 y\r\npaths: $P1=some/dir\r\n", "x some/dir y"},
      // Gains: src -2, src/app 0, src/app/core 2.
      {"shared prefix", "src/app/core/a.c\nsrc/app/core/b.c\nsrc/app/core/c.c\npaths: $P9=unused/dir\n",
       "$P1/a.c\n$P1/b.c\n$P1/c.c\npaths: $P1=src/app/core\n"},
      // Only the path changes: the status, its blanks and an indentation stay.
      {"status line", "M  src/app/core/a.c\nsrc/app/core/b.c\nsrc/app/core/c.c\npaths: $P9=unused/dir\n",
       "M  $P1/a.c\n$P1/b.c\n$P1/c.c\npaths: $P1=src/app/core\n"},
      {"indented lines", "             src/app/core/a.c\n  src/app/core/b.c\nsrc/app/core/c.c\npaths: $P9=u/v\n",
       "             $P1/a.c\n  $P1/b.c\n$P1/c.c\npaths: $P1=src/app/core\n"},
      {"renames take no part", "R  src/app/core/a.c -> src/app/core/b.c\nsrc/app/core/c.c\npaths: $P9=u/v\n",
       "R  src/app/core/a.c -> src/app/core/b.c\nsrc/app/core/c.c"},
      {"block identifiers expand first", "$P2/a.c\n$P2/b.c\n$P2/c.c\npaths: $P1=src; $P2=$P1/app/core\n",
       "$P1/a.c\n$P1/b.c\n$P1/c.c\npaths: $P1=src/app/core\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(optimize_path_dictionary_blocks_with_options(c.input, gcc), c.expected) << c.name;
  // With the option off the text has to come back with its block, although the entry is unused.
  // The rename case above shows that an enabled run drops a block like that.
  PathDictionaryOptions off;
  off.enabled = false;
  EXPECT_EQ(optimize_path_dictionary_blocks_with_options("a/b\npaths: $P1=x\n", off), "a/b\npaths: $P1=x\n");
}

// All 20 lines share "src/app", which becomes $P1. The three files in the long subdirectory still
// repeat enough text to earn $P2, whose value is written with $P1. The entry for $P1 comes first
// in the block.
TEST(PathOptimizerTest, SecondPhaseAliasesASharedSubdirectory) {
  std::string text;
  for (int i = 0; i < 17; ++i) text += "src/app/f" + std::to_string(i) + ".c\n";
  for (int i = 0; i < 3; ++i) text += "src/app/very_long_subdirectory_name_here/g" + std::to_string(i) + ".c\n";
  text += "paths: $P9=x/y\n";
  const std::string out = optimize_path_dictionary_blocks_with_options(text, gcc_path_dictionary_options());
  // The last file of the first group and the first file of the second are searched as one piece,
  // so this also shows that the lines kept their order.
  EXPECT_NE(out.find("\n$P1/f16.c\n$P2/g0.c\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("paths: $P1=src/app; $P2=$P1/very_long_subdirectory_name_here\n")) << out;
}

TEST(PathOptimizerTest, LongPathLineStaysLinear) {
  std::string path;
  // Each of the 100,000 components takes three bytes, so a line holds about 300,000 bytes.
  // Building each of its prefixes as a separate string would copy about 15 GB per line, far beyond
  // the limit of two seconds below.
  for (int i = 0; i < 100000; ++i) path += "s" + std::to_string(i % 7) + "/";
  std::string text;
  for (int i = 0; i < 3; ++i) text += path + "f" + std::to_string(i) + ".c\n";
  text += "paths: $P9=x/y\n";
  // A steady clock does not jump when the system time is adjusted, so the measured span is real
  // elapsed time.
  const auto started = std::chrono::steady_clock::now();
  const std::string out = optimize_path_dictionary_blocks_with_options(text, gcc_path_dictionary_options());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // The alias has to stand for the longest shared directory: only the file names may remain behind
  // $P1. The message is cut to 60 bytes because the output holds the whole long path.
  EXPECT_TRUE(out.starts_with("$P1/f0.c\n$P1/f1.c\n$P1/f2.c\npaths: $P1=s0/s1/")) << out.substr(0, 60);
}

TEST(PathOptimizerTest, AppendCountsUsesAtBoundaries) {
  auto manager = std::make_shared<DictionaryManager>();
  const auto engine = DictionaryEngine::with_manager(manager);
  // Registration order sets the numbers, and the text below is written against them, so these
  // three calls cannot be reordered.
  ASSERT_EQ(manager->get_or_add_path("/usr/include/x"), "$P1");
  ASSERT_EQ(manager->get_or_add_path("/opt/tools/lib"), "$P2");
  ASSERT_EQ(manager->get_or_add_path("/srv/data/set"), "$P3");
  // $P1 twice (before "/" and at the end), $P2 once before "." and once
  // before a blank, $P3 only glued to a letter, "-" or "_".
  const std::string text = "$P1/a.c $P2.x $P3a $P3- $P3_ $P2 z $P1";
  // These defaults need two uses of an identifier before it is listed. $P1 and $P2 reach that,
  // while the three occurrences of $P3 are glued to further characters and count as none.
  const auto defaults = path_optimizer::current_path_dictionary_options();
  const std::string out = append_optimized_inline_path_dictionary_with_options(text, engine, defaults);
  // Every listed identifier is written out; no path line, so no block stays.
  EXPECT_EQ(out, "/usr/include/x/a.c /opt/tools/lib.x $P3a $P3- $P3_ /opt/tools/lib z /usr/include/x");

  PathDictionaryOptions uses2 = defaults;
  // One use is below the default threshold, so the text stays as it is. The same text under the
  // other options, next, is written out after a single use.
  EXPECT_EQ(append_optimized_inline_path_dictionary_with_options("$P1/a once", engine, uses2), "$P1/a once");
  EXPECT_EQ(append_optimized_inline_path_dictionary_with_options("$P1/a once", engine, gcc_path_dictionary_options()),
            "/usr/include/x/a once");
  EXPECT_EQ(append_optimized_inline_path_dictionary_with_options("$P7/a $P7/b", engine, gcc_path_dictionary_options()),
            "$P7/a $P7/b");  // unknown identifiers are left out
  // Without a manager there is no path to look up, so the identifier stays.
  EXPECT_EQ(append_optimized_inline_path_dictionary_with_options("$P1/a", DictionaryEngine{}, gcc_path_dictionary_options()),
            "$P1/a");
}

// The three lines starting with $P2 are written out to "src/app/core" and then share a new alias,
// while $P1 is used once and simply becomes its path. Numbers 1 and 2 belong to the manager, so
// the new alias is $P3. Reusing $P1 or $P2 would make the text ambiguous on decompression, where
// the dictionary's reading wins over a block entry.
TEST(PathOptimizerTest, AppendNumbersAliasesFromTheManager) {
  auto manager = std::make_shared<DictionaryManager>();
  const auto engine = DictionaryEngine::with_manager(manager);
  ASSERT_EQ(manager->get_or_add_path("/usr/include/x"), "$P1");
  ASSERT_EQ(manager->get_or_add_path("src/app/core"), "$P2");
  const std::string text = "$P2/a.c\n$P2/b.c\n$P2/c.c\n$P1/stdio.h";
  const std::string out = append_optimized_inline_path_dictionary_with_options(text, engine, gcc_path_dictionary_options());
  // The block alias takes the next number of the call (3), which no registered path holds.
  EXPECT_EQ(out, "$P3/a.c\n$P3/b.c\n$P3/c.c\n/usr/include/x/stdio.h\npaths: $P3=src/app/core\n");
  // The alias belongs to the text alone and is not registered as a path. Its number is used up all
  // the same: the next registration gets $P4, so a later dictionary identifier cannot collide with
  // the alias already written into a block.
  EXPECT_EQ(manager->path_for("$P3"), std::nullopt);
  EXPECT_EQ(manager->get_or_add_path("/next/registered"), "$P4");
}

// The flag says when the answer is the text with its identifiers written
// out and no block, the one case a caller may skip writing them out again.
TEST(PathOptimizerTest, AppendReportsAPlainWriteOut) {
  auto manager = std::make_shared<DictionaryManager>();
  const auto engine = DictionaryEngine::with_manager(manager);
  ASSERT_EQ(manager->get_or_add_path("src/app/core"), "$P1");
  // The second registration is part of the expected texts: it moves the block alias in the second
  // case to $P3.
  ASSERT_EQ(manager->get_or_add_path("/usr/include/x"), "$P2");
  const auto gcc = gcc_path_dictionary_options();
  struct Case {
    const char* name;
    std::string text;
    PathDictionaryOptions options;
    std::string expected;
    bool written_out;
  } cases[] = {
      {"identifiers written out", "see $P1/a.c here\nalso $P2 z\n", gcc,
       "see src/app/core/a.c here\nalso /usr/include/x z", true},
      {"a path line takes an alias", "$P1/a.c\n$P1/b.c\n$P1/c.c\n", gcc,
       "$P3/a.c\n$P3/b.c\n$P3/c.c\npaths: $P3=src/app/core\n", false},
      {"a carriage return keeps the long way", "x $P1/a.c\r\ny\n", gcc, "x src/app/core/a.c\ny", false},
      {"uses below the threshold are left out", "x $P1/a.c\n", path_optimizer::current_path_dictionary_options(),
       "x $P1/a.c\n", false},
      {"no identifier", "plain\n", gcc, "plain\n", false},
  };
  for (const auto& c : cases) {
    // The flag starts as the opposite of the expected value, so a call that leaves it untouched
    // fails in the true cases and in the false ones.
    bool written_out = !c.written_out;
    EXPECT_EQ(append_optimized_inline_path_dictionary_with_options(c.text, engine, c.options, &written_out), c.expected)
        << c.name;
    EXPECT_EQ(written_out, c.written_out) << c.name;
  }
}

// The user's line with $P9 has the full shape of a block but is neither expanded nor removed, and
// the lines on both sides of it share one alias. The new block goes to the very end. With one
// registered path, its alias is $P2. In the second check no block is written, and the final line
// break goes too.
TEST(PathOptimizerTest, AppendTakesOnlyItsOwnBlock) {
  auto manager = std::make_shared<DictionaryManager>();
  const auto engine = DictionaryEngine::with_manager(manager);
  ASSERT_EQ(manager->get_or_add_path("src/app/core"), "$P1");
  const auto gcc = gcc_path_dictionary_options();
  // The user's own "paths: " lines (one of them shaped like a block) stay
  // where they stood, as written; only the block written here is rebuilt.
  const std::string text =
      "paths: include=/usr/include; lib=/usr/lib/x86_64-linux-gnu\n$P1/a.c\n$P1/b.c\npaths: $P9=/etc/app\n$P1/c.c\n";
  EXPECT_EQ(append_optimized_inline_path_dictionary_with_options(text, engine, gcc),
            "paths: include=/usr/include; lib=/usr/lib/x86_64-linux-gnu\n$P2/a.c\n$P2/b.c\npaths: $P9=/etc/app\n"
            "$P2/c.c\npaths: $P2=src/app/core\n");
  // No path line: the identifiers are written out and the user's line stays.
  EXPECT_EQ(append_optimized_inline_path_dictionary_with_options("x $P1/a.c\npaths: lib=/usr/lib\n", engine, gcc),
            "x src/app/core/a.c\npaths: lib=/usr/lib");
}

// ---------------------------------------------------------------- decompression

std::string rehydrate(const std::string& text, Dictionary dict) {
  // The dictionary arrives by value, so it can be moved into the pipeline while the caller keeps
  // its own copy for the next case.
  rehydration_pipeline::RehydrationPipeline p(std::move(dict), {}, true);
  compression::CompressionOutput out;
  // The whole text goes in as a single token, so blocks and the lines they serve are seen
  // together.
  out.tokens.push_back(compression::Token::text(text));
  return *p.rehydrate(out);
}

// A block serves the lines between the previous block and itself. That is why $P7 can mean
// "one/dir" and then "two/dir", and why $P7 after the last block stays. Its line is removed once
// it has been read, even when some of its aliases cannot be resolved. If the dictionary already
// holds one of its identifiers, the line is treated as ordinary text and the dictionary expands
// the identifiers in it too.
TEST(PathBlockExpansionTest, AliasBlocksExpandBesideTheDictionary) {
  Dictionary dict;
  // Together with the block alias $P7, this entry shows both sources at work in one text. It also
  // makes a block that defines $P1 clash with the dictionary.
  dict.paths["$P1"] = "/usr/include/x";
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"alias beside the dictionary's $P1", "$P7/a.c\n$P7/b.c\n$P1/y.h\npaths: $P7=src/app/core\n",
       "src/app/core/a.c\nsrc/app/core/b.c\n/usr/include/x/y.h\n"},
      {"an entry the dictionary holds keeps today's reading", "$P1/a.c\n$P1/b.c\npaths: $P1=src/app/core\n",
       "/usr/include/x/a.c\n/usr/include/x/b.c\npaths: /usr/include/x=src/app/core\n"},
      {"values expand through the block", "$P8/a.c\n$P8/b.c\npaths: $P7=src/app; $P8=$P7/core\n",
       "src/app/core/a.c\nsrc/app/core/b.c\n"},
      {"two blocks reuse an alias", "$P7/a.c\npaths: $P7=one/dir\n$P7/b.c\r\npaths: $P7=two/dir\r\ntail $P7\n",
       "one/dir/a.c\ntwo/dir/b.c\r\ntail $P7\n"},
      {"boundary: longer identifiers and glued letters stay", "$P70/x $P7b $P7-c $P7.d\npaths: $P7=s/t\n",
       "$P70/x $P7b $P7-c s/t.d\n"},
      {"a block ending the text takes the break before it", "$P7/a.c\npaths: $P7=src/app", "src/app/a.c"},
      {"non-numbered entry is not a block", "$Pa/b\npaths: $Pa=q/r\n", "$Pa/b\npaths: $Pa=q/r\n"},
      {"an alias naming itself stays, one naming it too", "$P7/x $P8 $P9\npaths: $P7=$P7$P7; $P8=a$P7; $P9=b\n",
       "$P7/x $P8 b\n"},
      {"ten aliases nested expand", "$P20/x\npaths: $P11=r; $P12=$P11/a; $P13=$P12/b; $P14=$P13/c; $P15=$P14/d; "
       "$P16=$P15/e; $P17=$P16/f; $P18=$P17/g; $P19=$P18/h; $P20=$P19/i\n", "r/a/b/c/d/e/f/g/h/i/x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rehydrate(c.input, dict), c.expected) << c.name;
}

TEST(PathBlockExpansionTest, LargeAndCyclicBlocksStayFast) {
  std::string text;
  std::string block = "paths: ";
  // Numbers start at 101, away from the $P7 and $P8 of the second block. Testing each of the
  // 60,000 lines against each of the 60,000 entries would take 3.6 billion comparisons, so one
  // second is enough only if aliases are looked up directly.
  for (int i = 1; i <= 60000; ++i) {
    text += "$P" + std::to_string(i + 100) + "/f.c\n";
    if (i > 1) block += "; ";
    block += "$P" + std::to_string(i + 100) + "=dir/number" + std::to_string(i);
  }
  text += block + "\n";
  // $P7 leads to "$P8/a", that to "$P7/b/a", and so on without end. Expansion has to notice the
  // loop instead of following it.
  text += "$P7/x\npaths: $P7=$P8/a; $P8=$P7/b\n";
  const auto started = std::chrono::steady_clock::now();
  const std::string out = rehydrate(text, Dictionary{});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_TRUE(out.starts_with("dir/number1/f.c\ndir/number2/f.c\n"));
  // Both block lines are gone, also the cyclic one whose alias could not be resolved.
  EXPECT_EQ(out.find("paths: "), std::string::npos);
  // Aliases whose values lead back to each other never end: they stay.
  EXPECT_TRUE(out.ends_with("\n$P7/x\n")) << out.substr(out.size() - 40);
}

// Blocks are found by a scan for line breaks followed by the prefix's first
// byte; it must find every block line a plain line-by-line reading finds and
// no other: lines opening with "p", "paths:" and the prefix mid-line, at
// every place of the scan's 64-byte steps, at the text's start.
TEST(PathBlockExpansionTest, BlockLinesFoundAsALineByLineReadingFinds) {
  const std::string_view block = "paths: $P7=s/t";
  // Joined fillers can open a line with the prefix, as "paths:" followed by " paths: $Q7=s/t"
  // does, but they never form a numbered $P entry. Such lines must therefore survive.
  const std::string_view fillers[] = {"x", "p", "pa", "paths:", "paths", " paths: $Q7=s/t", "a paths: $Q7=s/t", "ppp"};
  std::uint32_t seed = 99;
  const auto next = [&] {
    // Unsigned arithmetic wraps at 32 bits, which is well defined and gives the same sequence on
    // each platform. The low bits of such a generator repeat after very few steps, the lowest one
    // simply alternating, so the shift drops them before callers take small remainders.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> lines;
    const std::size_t count = next() % 12;
    for (std::size_t k = 0; k < count; ++k) {
      if (next() % 4 == 0) {
        lines.emplace_back(block);
      } else {
        std::string line;
        // Up to 29 fillers of at most 16 bytes give lines from empty to 464 bytes, so line starts
        // fall at many different offsets and one line can span several scan steps.
        const std::size_t parts = next() % 30;
        for (std::size_t i = 0; i < parts; ++i) line += fillers[next() % std::size(fillers)];
        lines.push_back(line);
      }
    }
    // A text ending without a break ends with a line other than a block
    // (a block there takes the break before it: a case of its own above).
    const bool last_break = next() % 2 == 0 || (!lines.empty() && lines.back() == block);
    std::string text;
    std::string want;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const bool ends = k + 1 < lines.size() || last_break;
      text += lines[k];
      if (ends) text += '\n';
      // The plain reading drops a block line along with its own line break and keeps the rest. No
      // other line names $P7, so removing the blocks is the whole expected change.
      if (lines[k] != block) {
        want += lines[k];
        if (ends) want += '\n';
      }
    }
    std::string got = text;
    // The expansion works in place, hence the copy: the original text is still needed for the
    // failure message. The size limit is far above these texts and plays no part here.
    path_optimizer::expand_inline_path_blocks(got, Dictionary{}, 1 << 20);
    EXPECT_EQ(got, want) << text;
  }
}

TEST(PathBlockExpansionTest, CraftedGrowthIsBounded) {
  // Each alias doubles the one before it: unbounded, this is 2^40 bytes.
  std::string block = "paths: $P1=ab";
  // $P1 is two bytes long and each further alias is twice its predecessor: $P2 is 4 bytes, $P3 is
  // 8, and so on up to $P40.
  for (int i = 2; i <= 40; ++i) block += "; $P" + std::to_string(i) + "=$P" + std::to_string(i - 1) + "$P" + std::to_string(i - 1);
  std::string text = "$P40\n" + block + "\n";
  std::string expanded = text;
  path_optimizer::expand_inline_path_blocks(expanded, Dictionary{}, 1 << 20);
  // The limit passed in is 1 MiB and the check allows twice that. It fixes only the bound, not
  // which aliases are still written out when the limit is reached, so the exact text is left open.
  EXPECT_LE(expanded.size(), std::size_t{1} << 21);
  EXPECT_EQ(expanded.find("paths: "), std::string::npos);
}

// ---------------------------------------------------------------- end to end

// A compiler-log-like plugin: paths to identifiers, then the inline block
// with the compiler log's settings, kept only when not longer.
struct PathBlockPlugin : plugin_dispatcher::Plugin {
  std::string_view name() const override { return "path_block_test"; }
  std::uint8_t priority() const override { return 100; }
  plugin_dispatcher::DetectResult detect(const text_slicer::Slice&) const override { return {true, 0.9f}; }
  plugin_dispatcher::PluginResult compress(const plugin_dispatcher::CompressContext& ctx) const override {
    const std::string_view in = ctx.slice.content;
    // This has to run first: it registers the directories with the dictionary of the context, and
    // the next call looks up the same identifiers there. The rewritten text lives in the arena of
    // the context.
    const auto scoped = path_compressor::replace_paths_in_text_scoped(in, ctx.dict, &ctx.arena);
    std::string out = append_optimized_inline_path_dictionary_with_options(scoped.view(), ctx.dict,
                                                                           gcc_path_dictionary_options());
    // The slice carries no final break; the road adds it after the slice.
    if (out.ends_with('\n') && !in.ends_with('\n')) out.pop_back();
    // The comparison comes after the extra line break is taken off, or a result longer by just
    // that byte would be thrown away. A result of equal length is kept.
    if (out.size() > in.size()) out = std::string(in);
    plugin_dispatcher::CompressResult r;
    r.tokens.push_back(compression::Token::text(std::move(out)));
    r.plugin_name = name();
    return r;
  }
};

TEST(PathBlockExpansionTest, BuildLogRoundTripsThroughBlocksAndDictionary) {
  std::string log;
  // The size is tested before each round, so the log ends a little above 20,000 bytes. The seven
  // module numbers make directories repeat often, while the unit numbers keep file names distinct.
  for (int i = 0; log.size() < 20000; ++i) {
    const std::string n = std::to_string(i);
    const std::string mod = std::to_string(i % 7);
    log += "CC /home/ci/project/src/module" + mod + "/unit" + n + ".c\n";
    log += "LD /home/ci/project/build/module" + mod + "/unit" + n + ".o\n";
    log += "W /home/ci/project/src/module" + mod + "/unit" + n + ".c:" + n + ":3: unused variable 'v" + n + "'\n";
    log += "In file included from /usr/include/glib-2.0/glib" + mod + ".h:" + n + ",\n";
    if (i % 5 == 4) log += "\n";
  }
  plugin_dispatcher::PluginList plugins;
  plugins.push_back(std::make_unique<PathBlockPlugin>());
  compression_pipeline::CompressionPipeline pipeline({}, std::move(plugins), metrics::MetricsCollector({}));
  const auto output = pipeline.compress_str(log);
  ASSERT_TRUE(output.has_value());
  std::string compact;
  for (const auto& t : output->tokens) compact += t.str();
  // Without a block in the compressed text, the round trip below would pass and say nothing about
  // block expansion.
  ASSERT_NE(compact.find("paths: "), std::string::npos);
  // The paths the blocks took over are written as aliases; the dictionary
  // keeps only the identifiers the text still names.
  for (const auto& [id, path] : output->dictionary.paths) EXPECT_NE(compact.find(id), std::string::npos) << id;
  EXPECT_LT(compact.size(), log.size());

  // Decompression gets only the output and its dictionary and shares no state with the compressor,
  // so whatever it needs has to be in those two.
  rehydration_pipeline::RehydrationPipeline back(output->dictionary, {}, false);
  const auto text = back.rehydrate(*output);
  ASSERT_TRUE(text.has_value()) << text.error().to_string();
  EXPECT_EQ(text->find("paths: "), std::string::npos);
  // The comparison covers each byte, including the blank lines and the final line break that the
  // plugin does not see in its slice.
  EXPECT_EQ(*text, log);
}

}  // namespace
