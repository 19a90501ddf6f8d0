// Paths in free text as dictionary identifiers, and local common-prefix aliases.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/dictionary_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/path_compressor/types.hpp"
#include "core/utils/arena.hpp"

namespace {

using plovarine::core::dictionary_engine::DictionaryEngine;
using plovarine::core::dictionary_manager::DictionaryManager;
using plovarine::core::path_compressor::is_vcs_diff_header_line;
using plovarine::core::path_compressor::path_spans;
using plovarine::core::path_compressor::path_spans_by_pattern;
using plovarine::core::path_compressor::PathCompressor;
using plovarine::core::path_compressor::replace_paths_in_text_scoped;

// Each call makes its own manager, so identifiers start again at $P1. The cases below rely on
// that: with a shared manager, the directory of a second case would be numbered $P2 and its
// expected text would no longer match.
DictionaryEngine fresh_engine() { return DictionaryEngine::with_manager(std::make_shared<DictionaryManager>()); }

struct ScanCase {
  std::string input;
  std::string expected;
};

// Only the directory of a match becomes an identifier, and the last component stays readable:
// "/usr/include/stdio.h" splits into "/usr/include", written $P1, and "/stdio.h". In "copy
// to/usr/include/x.h" the match begins at "to", so the identifier stands for "to/usr/include".
TEST(PathScanTest, RewritesPathsAndLeavesTheRest) {
  const std::vector<ScanCase> cases = {
      {"no separators here", "no separators here"},
      {"see /usr/include/stdio.h now", "see $P1/stdio.h now"},
      // Short directories stay as written.
      {"src/main.c:3: error", "src/main.c:3: error"},
      // Header lines, also after leading blanks.
      {"diff --git a/src/main.c b/src/main.c", "diff --git a/src/main.c b/src/main.c"},
      {"Index: src/app/module.c", "Index: src/app/module.c"},
      {"   +++ b/lib/utility/util.c", "   +++ b/lib/utility/util.c"},
      // A header text needs its final blank.
      {"copy to", "copy to"},
      {"copy to/usr/include/x.h", "copy $P1/x.h"},
      // The host and path after a scheme stay; a port starts a new match.
      {"GET https://example.com/api/v1/users/list", "GET https://example.com/api/v1/users/list"},
      {"GET https://host:8080/api/v1/users/list", "GET https://host:$P1/list"},
      {"x http://files.example.org/a/b/c.txt", "x http://files.example.org/a/b/c.txt"},
      // "@" or "=" in a match.
      {"key/name=value/x and /opt/pkg@2/lib", "key/name=value/x and /opt/pkg@2/lib"},
      // Line endings survive byte for byte.
      {"/usr/include/a.h\r\n/usr/include/b.h\n/usr/include/c.h", "$P1/a.h\r\n$P1/b.h\n$P1/c.h"},
      {"/usr/include/a.h\r", "$P1/a.h\r"},
      {"C:\\work\\app\\main.c", "$P1\\main.c"},
  };
  for (const auto& c : cases) {
    const auto engine = fresh_engine();
    const auto out = replace_paths_in_text_scoped(c.input, engine);
    EXPECT_EQ(out.view(), c.expected) << c.input;
    // The expected flag is derived from the two strings, so a case whose input equals its expected
    // text also checks that no change is reported.
    EXPECT_EQ(out.changed(), c.input != c.expected) << c.input;
  }
}

// The direct scanner finds exactly the spans the path pattern finds: on
// random texts over the bytes that shape a path, and on a few written ones.
TEST(PathScanTest, ScannerAgreesWithThePattern) {
  const std::vector<std::string> written = {
      "see /usr/include/stdio.h:12 and ./a/b, ../c/d, C:\\x\\y.c, //host/share",
      "a.b-c/d+e~f=g@h#i/j\\k //x ///y /./z ..//q -/x +/y c:/d C:\\ C:\\\\e",
      "10.1.2.3 - - [14/Nov/2023:22:13:22 +0000] \"GET /api/v1/orders?id=5 HTTP/1.1\" 200",
      "caf\xc3\xa9/menu /\xc3\xa9t\xc3\xa9/x",  // non-ASCII: the pattern itself
  };
  for (const auto& text : written) EXPECT_EQ(path_spans(text), path_spans_by_pattern(text)) << text;

  // Two of these 18 bytes are separators and most of the others can touch a path, so short random
  // texts often hold spans or near misses.
  const std::string alphabet = "/\\.:-+_~=@#aZ09 ?\t";
  // The seed is fixed and the standard defines the output of mt19937, so a failing text comes back
  // on each run. Taking remainders keeps this true across libraries, which a standard distribution
  // would not.
  std::mt19937 rng(11);
  std::size_t found = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text(1 + rng() % 24, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    const auto want = path_spans_by_pattern(text);
    ASSERT_EQ(path_spans(text), want) << text;
    found += want.size();
  }
  // Two scanners that both found nothing would agree on each text. This floor on the number of
  // spans keeps the comparison from passing that way.
  EXPECT_GT(found, 5000u);
}

TEST(PathScanTest, PortSplitRegistersTheRestAsADirectory) {
  const auto engine = fresh_engine();
  const auto out = replace_paths_in_text_scoped("https://host:8080/api/v1/users/list", engine);
  EXPECT_EQ(out.view(), "https://host:$P1/list");
  EXPECT_EQ(engine.manager()->path_for("$P1"), "8080/api/v1/users");
}

TEST(PathScanTest, UnchangedInputIsReturnedWithoutACopy) {
  const std::string input = "plain words\nsrc/a.c\n";
  const auto out = replace_paths_in_text_scoped(input, fresh_engine());
  // Comparing addresses rather than contents shows that the view points into the input itself. The
  // input therefore has to outlive the result.
  EXPECT_EQ(out.view().data(), input.data());
  EXPECT_FALSE(out.changed());
  const std::string with_path = "/usr/include/stdio.h\n";
  // An engine built without a manager has nowhere to register a directory, so even a text with a
  // long path comes back as the same bytes.
  const auto none = replace_paths_in_text_scoped(with_path, DictionaryEngine{});
  EXPECT_EQ(none.view().data(), with_path.data());
}

TEST(PathScanTest, RewriteLandsInTheArenaWhenGiven) {
  // The arena is declared before the result because the rewritten text lives in it and the view
  // must not outlast it.
  plovarine::core::utils::arena::Arena arena;
  const auto engine = fresh_engine();
  const auto out = replace_paths_in_text_scoped("/usr/include/stdio.h", engine, &arena);
  EXPECT_FALSE(out.is_owned());
  EXPECT_EQ(out.view(), "$P1/stdio.h");
  // The same engine sees the same directory again and gives $P1 again. Without an arena the result
  // owns its string, which can then be moved out.
  auto owned = replace_paths_in_text_scoped("/usr/include/stdio.h", engine);
  EXPECT_TRUE(owned.is_owned());
  EXPECT_EQ(std::move(owned).into_string(), "$P1/stdio.h");
}

// Leading blanks are skipped before the header text is compared, and they include the three-byte
// ideographic space U+3000. The letter in the last negative case is also non-ASCII but no blank,
// so the line is no header.
TEST(PathScanTest, DiffHeaderLines) {
  for (const char* line : {"--- a/x", "+++ b/x", "*** x", "=== x", "Index: x", "diff --git a b", "diff -r a b",
                           "rename from x", "rename to x", "copy from x", "copy to x", " \t--- a", "copy to ",
                           "\xe3\x80\x80 +++ b/x", " \t\xe3\x80\x80+++ b/x"}) {
    EXPECT_TRUE(is_vcs_diff_header_line(line)) << line;
  }
  for (const char* line : {"copy to", "---x", "diff --stat", "Index:x", "", "M src/a.c", " \xc3\xa9--- a"}) {
    EXPECT_FALSE(is_vcs_diff_header_line(line)) << line;
  }
}

struct CompressorCase {
  std::string input;
  std::string expected;
  // Identifier and prefix pairs, listed in the order in which the compressor's own container is
  // iterated.
  std::vector<std::pair<std::string, std::string>> prefixes;
};

TEST(PathCompressorTest, CommonPrefixesBecomeLocalAliases) {
  const std::vector<CompressorCase> cases = {
      {"//depot/main/src/a.c\n//depot/main/src/b.c\n", "$P1/a.c\n$P1/b.c\n", {{"$P1", "//depot/main/src"}}},
      // The byte-prefix test counts src.old as covered; its occurrence stays.
      {"//depot/main/src/a.c //depot/main/src/b.c //depot/main/src.old",
       "$P1/a.c $P1/b.c //depot/main/src.old",
       {{"$P1", "//depot/main/src"}}},
      // A repeated whole path takes the alias ahead of its directory.
      {"/home/build/x.o\n/home/build/x.o\n", "$P1\n$P1\n", {{"$P1", "/home/build/x.o"}}},
      {"nothing to see", "nothing to see", {}},
  };
  for (const auto& c : cases) {
    PathCompressor pc;
    const std::string out = pc.extract_and_compress_from_text(c.input);
    std::vector<std::pair<std::string, std::string>> got(pc.prefixes.begin(), pc.prefixes.end());
    EXPECT_EQ(got, c.prefixes) << c.input;
    // Numbering starts at 1 and moves on once for each alias: 1 after a text without aliases, 2
    // after a text with one.
    EXPECT_EQ(pc.next_id, 1 + c.prefixes.size()) << c.input;
    EXPECT_EQ(out, c.expected) << c.input;
  }
}

TEST(PathCompressorTest, AliasesAccumulateAcrossCalls) {
  PathCompressor pc;
  pc.extract_and_compress_from_text("/srv/data/set/a /srv/data/set/b");
  // "/srv/data/set" occurs once here but still becomes $P1, because the first call left that alias
  // in the object. "/opt/tools/bin" is new and takes $P2, which leaves 3 as the next number.
  const std::string out = pc.extract_and_compress_from_text("/srv/data/set/c and /opt/tools/bin/x /opt/tools/bin/y");
  EXPECT_EQ(out, "$P1/c and $P2/x $P2/y");
  EXPECT_EQ(pc.next_id, 3u);
}

TEST(PathCompressorTest, LongSingleLineStaysFast) {
  std::string path;
  // Each segment is five bytes, so the path is 500,000 bytes long with 100,000 possible prefixes.
  // Work that grows with the square of the segment count would show here as a very long run, as no
  // time limit is asserted.
  for (int i = 0; i < 100000; ++i) path += "/seg" + std::to_string(i % 10);
  const std::string text = path + "\n" + path + "\n";
  PathCompressor pc;
  const std::string out = pc.extract_and_compress_from_text(text);
  EXPECT_EQ(out, "$P1\n$P1\n");
}

}  // namespace
