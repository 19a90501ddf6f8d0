#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/dictionary_manager/types.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/gcc_log_plugin/diagnostics_run.hpp"
#include "plugins/gcc_log_plugin/methods.hpp"

namespace {

using namespace plovarine::plugins::gcc_log_plugin;
using plovarine::core::dictionary_manager::DictionaryManager;
using plovarine::core::text_slicer::Slice;

struct WithManager {
  std::shared_ptr<DictionaryManager> manager = std::make_shared<DictionaryManager>();
  DictionaryEngine engine = DictionaryEngine::with_manager(manager);
};

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

DetectResult detect(std::string_view text) {
  Slice slice;
  slice.content = text;
  return GccLogPlugin{}.detect(slice);
}

// ---- detection

struct DetectCase {
  std::string text;
  bool matched;
  float confidence;
};

TEST(GccLogDetect, WeightsAddUpInTableOrder) {
  const std::string nm3 = "0000000000001139 T main\n0000000000004010 D counter\n0000000000001129 t scale\n";
  const std::string nm2 = "0000000000001139 T main\n0000000000004010 D counter\n";
  const std::vector<DetectCase> cases = {
      {"", false, 0.0f},
      {"[ 45%] Built target core", false, 0.0f},  // the progress prefix alone is exactly 0.3
      {"[ 45%] /usr/bin/gcc -shared -o libx.so a.o", true, 1.0f},
      {"cc1: error: disk full", true, 0.5f},
      {"error: disk full", false, 0.0f},  // no place, no program: another tool's
      {"see Test # in the docs", true, 0.4f},
      {"gcc -c a.c", true, 0.8f},
      {"[3/10] Building CXX object src/a.cpp.o", true, 1.0f},
      {"[3/10] Building CXX object src/a.cpp.o\n", true, 0.5f},
      {"make[1]: Entering directory '/w/src'", true, 0.8f},
      {"src/a.c:3:5: error: boom", true, 1.0f},
      // One plain record: cargo's words anywhere in it decline it, even at the
      // blank before its message; a file with a blank is read the long way.
      {"src/a.c:3:5: error: mismatched types error[E0308]", false, 0.0f},
      {"src/a.c:3:5: note:   Compiling demo v0.1.0", false, 0.0f},
      {"src/a.c:3:5: warning: test result: FAILED", false, 0.0f},
      {"my test result:3:5: warning: x", false, 0.0f},
      {"my src/a.c:3:5: warning: x", true, 1.0f},
      {"src/a.c:3:5: warning: error[", true, 1.0f},
      {nm3, true, 1.0f},
      {nm2, true, 0.35f},
      {"   text\t   data\t    bss\t    dec\t    hex\tfilename\n", true, 0.9f},
      {"Disassembly of section .text:\n", true, 0.9f},
      {"SYMBOL TABLE:\n", true, 0.4f},
      {"ar rcs libx.a a.o\na - a.o\n", true, 0.7f},
      // Two objdump symbol rows; no nm rows, which are whole lines of three fields.
      {"0000000000401126 g     F .text\t0000000000000016 main\n0000000000401000 g     F .init\t0000000000000000 _init\n",
       true, 0.4f},
      {"plain prose that mentions nothing\nof interest at all\n", false, 0.0f},
  };
  for (const auto& c : cases) {
    const DetectResult r = detect(c.text);
    EXPECT_EQ(r.matched, c.matched) << c.text;
    EXPECT_FLOAT_EQ(r.confidence, c.confidence) << c.text;
  }
}

// ---- the whole compaction

std::vector<std::string> warning_build() {
  std::vector<std::string> lines = {"gcc -Wall -c src/m.c -o m.o"};
  for (int k = 0; k < 5; ++k) {
    lines.push_back("src/m.c:1" + std::to_string(k) +
                    ":5: warning: implicit declaration of function 'foo' [-Wimplicit-function-declaration]");
    lines.push_back("   1" + std::to_string(k) + " |     foo();");
    lines.push_back("      |     ^~~");
  }
  lines.push_back("src/m.c:20:9: error: 'x' undeclared (first use in this function)");
  lines.push_back("   20 |     x = 1;");
  lines.push_back("      |     ^");
  return lines;
}

TEST(GccLogCompress, FoldsRepeatedWarningsAndDropsExcerpts) {
  const std::string expected = join({
      "gcc -Wall -c src/m.c -o m.o",
      "$GCC src/m.c:10:5 warning implicit declaration of function 'foo' [-Wimplicit-function-declaration]",
      "[DIAG] 2 context lines omitted",
      "$GCC src/m.c:11:5 warning implicit declaration of function 'foo' [-Wimplicit-function-declaration]",
      "[DIAG] 2 context lines omitted",
      "$GCC src/m.c:12:5 warning implicit declaration of function 'foo' [-Wimplicit-function-declaration]",
      "[WARNING] Same warning [-Wimplicit-function-declaration] implicit declaration of function 'foo' repeated 5 "
      "times (first 3 shown, 2 suppressed)",
      "[DIAG] 6 context lines omitted",
      "$GCC src/m.c:20:9 error 'x' undeclared (first use in this function)",
      "[DIAG] 2 context lines omitted",
      "",
      "[SUMMARY] 1 errors, 5 warnings",
  });
  const std::string input = join(warning_build());
  EXPECT_EQ(compress_text(input, {}, nullptr), expected);

  std::string crlf;
  for (const auto& line : warning_build()) crlf += line + "\r\n";
  EXPECT_EQ(compress_text(normalize_crlf(crlf).view(), {}, nullptr), expected);
  // Progress redrawn with carriage returns keeps its last state, not every
  // state glued together.
  EXPECT_EQ(normalize_crlf("a\r\nfetch 10%\rfetch 55%\rfetch 100%\r\nb\r").view(), "a\nfetch 100%\nb");
}

TEST(GccLogCompress, ExamplesOfEachFamily) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The result ends with a break only where the slice did.
      {"[3/10] Building CXX object src/a.cpp.o", "$NINJA 3/10 CXX src/a.cpp.o"},
      {join({"-- Check for working C compiler: /usr/bin/gcc - skipped", "    Start 1: unit_core",
             "1/2 Test #1: unit_core ....   Passed    0.01 sec", "    Start 2: unit_net",
             "2/2 Test #2: unit_net ....***Failed    0.02 sec", "", "The following tests FAILED:",
             "\t  2 - unit_net (Failed)", "Errors while running CTest"}),
       "$CMAKE check:skip compiler\n$CTEST start Start_1:_unit_core\n$CTEST pass #1 unit_core\n"
       "$CTEST start Start_2:_unit_net\n$CTEST fail #2 unit_net\n\n$CTEST failed:\n$CTEST fail 2 unit_net\n"
       "$CTEST error\n"},
      // Too short to gain: the summary lines would make it longer.
      {"a.c:3:5: error: bad\n    3 | x\n      | ^\n", "a.c:3:5: error: bad\n    3 | x\n      | ^\n"},
      {"", ""},
      {join({"0000000000001139 T main", "0000000000004010 D counter", std::string(17, ' ') + "U printf@GLIBC_2.2.5",
             "0000000000001129 t scale", "0000000000004014 b buffer"}),
       "$NM T main\n$NM D counter\n$NM U printf@GLIBC_2.2.5\n$NM local: b=1 t=1\n"},
      {"   text\t   data\t    bss\t    dec\t    hex\tfilename\n   1517\t    600\t      8\t   2125\t    84d\ta.out\n",
       "$SIZE\n$SIZE a.out text=1517 data=600 bss=8 dec=2125\n"},
      {"   text\t   data\t    bss\t    dec\t    hex\tfilename\n   1517\t    600\t      8\t   2125\t    84d\ta.out",
       "$SIZE\n$SIZE a.out text=1517 data=600 bss=8 dec=2125"},
  };
  for (const auto& c : cases) EXPECT_EQ(compress_text(c.input, {}, nullptr), c.expected) << c.input;
}

TEST(GccLogCompress, TimestampsBecomeOffsets) {
  TimestampConverter timestamps;
  const std::string input =
      "[2024-01-15T10:30:00Z] gcc -c a.c\n[2024-01-15T10:30:01.500Z] a.c:3:1: error: expected ';' before '}' token\n";
  EXPECT_EQ(compress_text(input, {}, &timestamps),
            "[T+0ms] gcc -c a.c\n[T+1500ms] $GCC a.c:3:1 error expected ';' before '}' token\n\n[SUMMARY] 1 errors\n");
  ASSERT_TRUE(timestamps.base());
}

// make -k: `size` prints its table, then a compile fails. The slice is a
// failed build, not a size report: the error and the counts stay.
TEST(GccLogCompress, FailedBuildWithSizeTableStaysABuildLog) {
  const std::string input = join({
      "gcc -Wall -o good good.c",
      "size good",
      "   text\t   data\t    bss\t    dec\t    hex\tfilename",
      "   1220\t    532\t      4\t   1756\t    6dc\tgood",
      "gcc -Wall -c bad.c -o bad.o",
      "bad.c: In function 'main':",
      "bad.c:5:5: error: 'x' undeclared (first use in this function)",
      "    5 |     x = compute_the_answer(first_argument, second_argument);",
      "      |     ^",
      "bad.c:5:5: note: each undeclared identifier is reported only once for each function it appears in",
      "make: *** [Makefile:7: bad] Error 1",
  });
  const std::string out = compress_text(input, {}, nullptr);
  EXPECT_FALSE(out.starts_with("$SIZE")) << out;
  EXPECT_NE(out.find("$GCC bad.c:5:5 error 'x' undeclared (first use in this function)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("make: *** [Makefile:7: bad] Error 1\n"), std::string::npos) << out;
  // make's failed step restates the compiler's error: one error.
  EXPECT_TRUE(out.ends_with("\n[SUMMARY] 1 errors, 1 notes\n")) << out;

  // The same dump without a failure keeps its binutils form.
  EXPECT_EQ(compress_text(join({"   text\t   data\t    bss\t    dec\t    hex\tfilename",
                                "   1220\t    532\t      4\t   1756\t    6dc\tgood"}),
                          {}, nullptr),
            "$SIZE\n$SIZE good text=1220 data=532 bss=4 dec=1756\n");
}

// The inline path dictionary writes the identifiers of diagnostic lines out
// (they are no path lines) and aliases the shared prefix of path listings
// with a number the call's dictionary has not given to any path.
TEST(GccLogCompress, PathsThroughTheInlineDictionary) {
  WithManager w;
  std::vector<std::string> lines;
  for (int k = 0; k < 4; ++k) {
    lines.push_back("/home/dev/project/src/core/m" + std::to_string(k) + ".c:" + std::to_string(k + 1) +
                    ":2: warning: unused variable 'v" + std::to_string(k) + "' [-Wunused-variable]");
    lines.push_back("    1 | int v" + std::to_string(k) + " = 0;");
    lines.push_back("      |     ^~");
    lines.push_back("      |     ~~");
  }
  const std::string diagnostics = compress_text(join(lines), w.engine, nullptr);
  EXPECT_NE(diagnostics.find("$GCC /home/dev/project/src/core/m0.c:1:2 warning unused variable 'v0' [-Wunused-variable]\n"),
            std::string::npos)
      << diagnostics;
  EXPECT_EQ(diagnostics.find("$P"), std::string::npos) << diagnostics;
  EXPECT_EQ(diagnostics.find("paths: "), std::string::npos) << diagnostics;
  // Without a block left, the text ends as the slice did.
  EXPECT_TRUE(diagnostics.ends_with("\n[SUMMARY] 4 warnings\n")) << diagnostics;

  lines.clear();
  for (int k = 0; k < 6; ++k) {
    lines.push_back(". /usr/include/x86_64-linux-gnu/bits/h" + std::to_string(k) + ".h");
    lines.push_back(".. /usr/include/x86_64-linux-gnu/sys/s" + std::to_string(k) + ".h");
  }
  const std::string listing = compress_text(join(lines), w.engine, nullptr);
  const std::size_t block = listing.find("paths: $P");
  ASSERT_NE(block, std::string::npos) << listing;
  const std::string alias = listing.substr(block + 7, listing.find('=', block) - block - 7);
  EXPECT_TRUE(listing.ends_with("paths: " + alias + "=/usr/include/x86_64-linux-gnu\n")) << listing;
  EXPECT_TRUE(listing.starts_with(". " + alias + "/bits/h0.h\n.. " + alias + "/sys/s0.h\n")) << listing;
  EXPECT_EQ(w.manager->path_for(alias), std::nullopt);

  // A slice without a final break: the block ends the text without one (the
  // decoder then takes the break before it), and a "paths: " line of the
  // log is the user's own and stays.
  std::string text = "paths: include=/usr/include; lib=/usr/lib/x86_64-linux-gnu\n" + join(lines);
  text.pop_back();
  const std::string kept = compress_text(text, w.engine, nullptr);
  EXPECT_TRUE(kept.starts_with("paths: include=/usr/include; lib=/usr/lib/x86_64-linux-gnu\n. ")) << kept;
  EXPECT_TRUE(kept.ends_with("=/usr/include/x86_64-linux-gnu")) << kept;
}

// Detection keeps its reading of a one-line slice for the compression that
// follows: only a line of the same bytes takes it, wherever that line lies
// (a copy elsewhere, or the same buffer rewritten in place), and its parts
// lie in that line.
TEST(GccLogCompress, ReadingKeptByDetectionServesOnlyTheSameBytes) {
  const std::string line = "src/a.c:12:5: warning: unused variable 'x' [-Wunused-variable]";
  const std::vector<std::string> others = {
      line,
      "src/b.c:34:7: warning: unused variable 'z' [-Wunused-variable]",
      "src/a.c:12:5:   error: unused variable 'x' [-Wunused-variable]",
      "src/a.c:12:5: warning: unused variable 'x' [-Wunused-variablE]",
      "src/a.c:12:5: warning unused variable 'x' [-Wunused-variable]",
  };
  const auto same = [](const std::optional<DiagnosticParts>& got, const std::optional<DiagnosticParts>& want) {
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!got) return;
    for (const auto part : {&DiagnosticParts::file, &DiagnosticParts::line, &DiagnosticParts::col,
                            &DiagnosticParts::lvl, &DiagnosticParts::msg}) {
      EXPECT_EQ((*got).*part, (*want).*part);
      EXPECT_EQ(((*got).*part).data(), ((*want).*part).data());
    }
    EXPECT_EQ(got->plain_file, want->plain_file);
  };
  for (const std::string& other : others) {
    SCOPED_TRACE(other);
    ASSERT_TRUE(detect(line).matched);
    const std::string copy = other;
    same(recall_plain_diagnostic(copy), parse_plain_diagnostic(copy));
    std::string buffer = line;
    ASSERT_TRUE(detect(buffer).matched);
    buffer.replace(0, buffer.size(), other);
    same(recall_plain_diagnostic(buffer), parse_plain_diagnostic(buffer));
    WithManager kept;
    WithManager fresh;
    const std::string answer = compress_text(buffer, kept.engine, nullptr);
    ASSERT_TRUE(detect("x.c:1:1: note: another record").matched);  // kept instead
    EXPECT_EQ(answer, compress_text(buffer, fresh.engine, nullptr));
  }
}

TEST(GccLogPlugin, DecompressGivesTheTextBack) {
  const std::string text = "$GCC $P1/a.c:1:2 error x\r\n[SUMMARY] 1 errors";
  EXPECT_EQ(GccLogPlugin{}.decompressed(text, {}), text);
}

// ---- one line at a time

TEST(GccLogLines, RulesWithoutDictionary) {
  struct Case {
    std::string line;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"   \t ", ""},
      {"[3/10] Building C object src/x.c.o", "$NINJA 3/10 CC src/x.c.o"},
      {"[7/9] Linking CXX executable bin/app", "$NINJA 7/9 LINK bin/app"},
      {"[1/2] Running custom command gen", "$NINJA 1/2 CUSTOM gen"},
      {"[2/2] Generating docs", "$NINJA 2/2 Generating docs"},
      // Behind a prefix the ninja rule, anchored at the line start, does not apply.
      {"[T+5ms] [3/10] Building CXX object a.o", "[T+5ms] [3/10] Building CXX object a.o"},
      {"  3 - net test (Timeout)", "$CTEST timeout 3 net_test"},
      {"  4 - slow (Not Run)", "  4 - slow (Not Run)"},
      {"3/3 Test #3: flaky ....***Failed  Timeout 1.0 sec", "$CTEST fail #3 flaky"},
      {"1/1 Test #1: t1 ....   Passed", "$CTEST pass #1 t1"},
      {"4/4 Test #4: slow one ...***Timeout 5.0 sec", "$CTEST timeout #4 slow_one"},
      {"-- The CXX compiler identification is GNU 12.2.0", "$CMAKE CXX=GNU 12.2.0"},
      {"-- The Fortran compiler identification is GNU 12.2.0", "$CMAKE C=GNU 12.2.0"},
      {"-- Detecting CXX compiler ABI info - done", "$CMAKE detect:ok CXX compiler ABI info"},
      {"-- Detecting C compile features - skipped", "$CMAKE detect:skip C compile features"},
      {"-- Configuring done", "$CMAKE configured"},
      {"-- Configuring done (0.1s)", "-- Configuring done (0.1s)"},
      {"-- -- Generating done", "$CMAKE generated"},
      {"-- Build files have been written to: /home/u/p/build", "$CMAKE build_dir /home/u/p/build"},
      {"/usr/bin/ld: main.o: in function 'run': undefined reference to bar",
       "$LD main.o:run undefined reference to bar"},
      {"/usr/bin/ld: main.c:(.text+0x1e): undefined reference to `foo'",
       "$LD main.c (.text+0x1e): undefined reference to `foo'"},
      {"x /usr/bin/ld: undefined reference", "x /usr/bin/ld: undefined reference"},
      {"main.c:(.text+0x1e): undefined reference to `foo'", "$LD main.c .text+0x1e undef foo"},
      {"ld: warning: creating DT_TEXTREL in a PIE", "ld: warning: creating DT_TEXTREL in a PIE"},
      {"src/a.c:1:2: fatal error: x.h: No such file", "$GCC src/a.c:1:2 fatal error x.h: No such file"},
      {"[12:00] src/a.c:1:2: warning: w", "[12:00] $GCC src/a.c:1:2 warning w"},
      {"make[2]: Entering directory '/home/u/proj/src'", "make[2] $MAKE 2 Entering /home/u/proj/src"},
      {"[T+3ms] make[1]: Leaving directory '/w'", "[T+3ms] $MAKE 1 Leaving /w"},
      {"skipping foo.o", " $SKIP foo.o"},
      {"ok", "ok"},
      // A place opens the line; one with blanks in it is a path from a root.
      {"/home/dev/my shop/a.c:3:5: error: x", "$GCC /home/dev/my shop/a.c:3:5 error x"},
      {"  xcb_util.c:31:27: error: 'XCB_ATOM_WM_NAME' undeclared", "  xcb_util.c:31:27: error: 'XCB_ATOM_WM_NAME' undeclared"},
      {"Fixed xcb_util.c:31:27: error: 'XCB_ATOM_WM_NAME' undeclared",
       "Fixed xcb_util.c:31:27: error: 'XCB_ATOM_WM_NAME' undeclared"},
      {"nofile:0:0: information: Cppcheck cannot find all the include files [missingIncludeSystem]",
       "nofile:0:0: information: Cppcheck cannot find all the include files [missingIncludeSystem]"},
      {"f1.c:2:26: style: Unused variable: x [unusedVariable]", "f1.c:2:26: style: Unused variable: x [unusedVariable]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(standardize_line(c.line, {}).view(), c.expected) << c.line;
    // Appended after what the buffer holds, with the line read by hand or not.
    for (const bool read : {false, true}) {
      const std::optional<DiagnosticParts> plain = parse_plain_diagnostic(c.line);
      std::string out = "x\n";
      append_standardized_line(out, c.line, {}, nullptr, read ? &plain : nullptr);
      EXPECT_EQ(out, "x\n" + std::string(c.expected)) << c.line;
    }
  }
}

TEST(GccLogLines, PathOperands) {
  WithManager w;
  Arena arena;
  const std::string line = "gcc -I../include -I/opt/vendor/include/deep -c ./src/app/main.c (see /usr/include/stdio.h)";
  const std::string_view out = replace_paths_in_text(line, w.engine, arena);
  const std::string vendor = w.manager->get_or_add_path("/opt/vendor/include");
  const std::string usr = w.manager->get_or_add_path("/usr/include");
  EXPECT_EQ(out, "gcc -I../include -I" + vendor + "/deep -c ./src/app/main.c (see " + usr + "/stdio.h)");

  // Kept as they are: a path that starts the line, a dotted word in prose,
  // nothing that could be a path.
  for (const std::string kept : {"/usr/include/stdio.h: first", "see .gitignore now", "no paths here", ""}) {
    const std::string_view same = replace_paths_in_text(kept, w.engine, arena);
    EXPECT_EQ(same, kept);
    if (!kept.empty()) {
      EXPECT_EQ(same.data(), kept.data()) << "copied: " << kept;
    }
  }
  // A relative operand after -L is a path even without a separator.
  EXPECT_EQ(replace_paths_in_text("ld -L.. -lm", w.engine, arena), "ld -L.. -lm");
}

// A file's token is recalled only for the manager that gave it: two calls'
// managers number the same file differently, and alternating between them
// writes each one's own token.
TEST(GccLogLines, FileTokensStayWithTheirManager) {
  WithManager first;
  WithManager second;
  second.manager->get_or_add_path("/some/other/registered/path");
  const std::string line = "src/app/core/unit.c:3:4: warning: w";
  for (int round = 0; round < 2; ++round) {
    for (WithManager* w : {&first, &second, &second, &first}) {
      std::string out;
      append_standardized_line(out, line, w->engine);
      EXPECT_EQ(out, "$GCC " + w->manager->get_or_add_path("src/app/core") + "/unit.c:3:4 warning w");
    }
  }
  std::string out;
  append_standardized_line(out, line, {});
  EXPECT_EQ(out, "$GCC src/app/core/unit.c:3:4 warning w");
}

TEST(GccLogLines, LongCompileLine) {
  std::string line = "g++";
  while (line.size() < 10000) line += " -I/opt/toolchain/include/pkg" + std::to_string(line.size()) + " -DFLAG=1";
  WithManager w;
  const CowStr out = standardize_line(line, w.engine);
  EXPECT_LT(out.view().size(), line.size());
  EXPECT_EQ(out.view().find("-I/opt/"), std::string_view::npos);
}

// ---- statistics and folding

TEST(GccLogStats, WarningSignatures) {
  struct Case {
    std::string line;
    std::optional<std::string> signature;
  };
  const std::vector<Case> cases = {
      {"a.c:1:2: warning: unused x [-Wunused] warning: again", "[-Wunused] unused x"},
      {"a.c:1:2: warning: no flag here", "[unknown] no flag here"},
      {"b.c:9:9: warning: no flag here", "[unknown] no flag here"},
      {"a.c:1:2: warning: open [-Wfoo", "[unknown] open"},
      {"a.c:1:2: error: not a warning", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gcc_warning_signature(c.line), c.signature) << c.line;
}

TEST(GccLogStats, ClassesAndSummary) {
  BuildStats stats;
  const std::vector<std::string> lines = {
      "main.c:(.text+0x1e): undefined reference to `foo'",
      "a.c:1:1: error: bad",
      "make: *** [all] Error 2",
      "a.c:2:2: warning: odd Error here",  // a warning: " Error " in its message is no make line
      "a.c:3:3: note: see here",
  };
  for (std::size_t i = 0; i < lines.size(); ++i) stats.classify(lines[i], i);
  EXPECT_EQ(stats.undefined_ref_count, 1u);
  EXPECT_EQ(stats.error_count, 2u);
  EXPECT_EQ(stats.warning_lines.size(), 1u);
  // make's "Error 2" restates the errors above it and is not counted again.
  EXPECT_EQ(stats.generate_summary(), "\n[SUMMARY] 2 errors, 1 warnings, 1 notes");

  BuildStats notes;
  notes.classify("a.c:3:3: note: see here", 0);
  EXPECT_FALSE(notes.has_issues());
  EXPECT_EQ(notes.generate_summary(), std::nullopt);
}

// A failed link or a failed make is an error of the build, whatever tool
// writes the line; make's own notes are not. The summary counts make's
// failed step only where no other error stands.
TEST(GccLogStats, LinkAndMakeFailuresCountAsErrors) {
  struct Row {
    std::string_view line;
    std::uint64_t errors;
  };
  const Row rows[] = {
      {"collect2: error: ld returned 1 exit status", 1},
      {"main.c:(.text+0xa): undefined reference to `scale'", 1},
      {"make: *** [Makefile:9: link] Error 1", 1},
      {"make[2]: *** [CMakeFiles/app.dir/build.make:97: app] Error 1", 1},
      {"ld.lld: error: undefined symbol: scale", 1},
      {"clang: error: linker command failed with exit code 1 (use -v to see invocation)", 1},
      {"make: *** No rule to make target 'install'.  Stop.", 1},
      {"Makefile:3: *** missing separator.  Stop.", 1},
      {"make: *** Waiting for unfinished jobs....", 0},
      {"make: Target 'all' not remade because of errors.", 0},
      {"/usr/bin/ld: main.o: in function `main':", 0},
  };
  for (const Row& r : rows) {
    BuildStats stats;
    stats.classify(r.line, 0);
    EXPECT_EQ(stats.error_count + stats.undefined_ref_count, r.errors) << r.line;
  }
  // A real failed link under make: two warnings, then the link fails.
  BuildStats build;
  const std::vector<std::string> lines = {
      "main.c:3:22: warning: unused variable 'unused' [-Wunused-variable]",
      "util.c:1:27: warning: unused variable 'spare' [-Wunused-variable]",
      "gcc -o app main.o util.o",
      "/usr/bin/ld: main.o: in function `main':",
      "main.c:(.text+0xa): undefined reference to `scale'",
      "collect2: error: ld returned 1 exit status",
      "make: *** [Makefile:4: app] Error 1",
  };
  for (std::size_t i = 0; i < lines.size(); ++i) build.classify(lines[i], i);
  // The undefined reference and collect2's exit; make's failed step counts
  // only where nothing else failed.
  EXPECT_EQ(build.generate_summary(), "\n[SUMMARY] 2 errors, 2 warnings");
  BuildStats make_alone;
  make_alone.classify("gcc -o app main.o util.o", 0);
  make_alone.classify("make: *** [Makefile:4: app] Error 1", 1);
  EXPECT_EQ(make_alone.generate_summary(), "\n[SUMMARY] 1 errors");
}

TEST(GccLogStats, FoldOnlyPastThreeRepeats) {
  const std::string w = "a.c:1:1: warning: shadowed [-Wshadow]";
  const std::string sig = *gcc_warning_signature(w);
  BuildStats three;
  for (std::size_t i : {0, 2, 4}) three.classify(w, i);
  for (std::size_t i : {0, 2, 4}) EXPECT_FALSE(three.should_fold_warning(i, sig));
  EXPECT_EQ(three.generate_fold_summary(sig), std::nullopt);

  BuildStats four;
  for (std::size_t i : {0, 2, 4, 6}) four.classify(w, i);
  EXPECT_FALSE(four.should_fold_warning(4, sig));
  EXPECT_TRUE(four.should_fold_warning(6, sig));
  EXPECT_FALSE(four.should_fold_warning(7, sig));  // not a line of the signature
  EXPECT_EQ(four.generate_fold_summary(sig),
            "[WARNING] Same warning [-Wshadow] shadowed repeated 4 times (first 3 shown, 1 suppressed)");
  EXPECT_EQ(four.generate_summary(), "\n[SUMMARY] 4 warnings");
}

// A text of three lines or fewer folds nothing: its warnings are counted
// without their signatures, and the compaction is the same as with them.
TEST(GccLogStats, TooFewLinesToFoldAreCountedInOneGroup) {
  const std::vector<std::string> lines = {"a.c:1:1: warning: shadowed [-Wshadow]", "a.c:2:1: warning: unused [-Wunused]",
                                          "a.c:3:1: warning: shadowed [-Wshadow]", "a.c:4:1: warning: shadowed [-Wshadow]",
                                          "a.c:5:1: warning: shadowed [-Wshadow]"};
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += (i > 0 ? "\n" : "") + lines[i];
    SCOPED_TRACE(text);
    BuildStats stats;
    stats.group_for(text);
    EXPECT_EQ(stats.grouped, n > 3);
    for (std::size_t i = 0; i < n; ++i) stats.classify(lines[i], i);
    EXPECT_EQ(stats.generate_summary(), "\n[SUMMARY] " + std::to_string(n) + " warnings");
    std::size_t folded = 0;
    for (const WarningLine& line : stats.signature_of_line) folded += stats.folds(line) ? 1 : 0;
    EXPECT_EQ(folded, n == 5 ? 1u : 0u);
    BuildStats grouped;
    for (std::size_t i = 0; i < n; ++i) grouped.classify(lines[i], i);
    EXPECT_EQ(grouped.generate_summary(), stats.generate_summary());
    // Three lines with a final break are grouped, without one they are not:
    // the compaction is the same but for that break.
    if (n == 3) {
      WithManager w;
      WithManager v;
      const std::string bare = compress_text(text, w.engine, nullptr);
      std::string ended = compress_text(text + "\n", v.engine, nullptr);
      ASSERT_TRUE(ended.ends_with('\n'));
      ended.pop_back();
      EXPECT_EQ(bare, ended);
    }
  }
}

TEST(GccLogStats, ManySignaturesFoldAlike) {
  // More signatures than are looked through one by one: each is found again
  // through the index and folds past its third line.
  BuildStats stats;
  constexpr std::size_t kSignatures = 12;
  std::vector<std::string> lines;
  for (std::size_t round = 0; round < 5; ++round) {
    for (std::size_t k = 0; k < kSignatures; ++k) {
      lines.push_back("a.c:" + std::to_string(round + 1) + ":1: warning: case " + std::to_string(k) + " [-Wx" +
                      std::to_string(k % 3) + "]");
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) stats.classify(lines[i], i);
  ASSERT_EQ(stats.warning_lines.size(), kSignatures);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string sig = *gcc_warning_signature(lines[i]);
    EXPECT_EQ(stats.should_fold_warning(i, sig), i >= 3 * kSignatures) << lines[i];
    EXPECT_EQ(stats.generate_fold_summary(sig),
              "[WARNING] Same warning " + sig + " repeated 5 times (first 3 shown, 2 suppressed)");
  }
  EXPECT_EQ(stats.group_of("[-Wx0] case 99"), BuildStats::kNoGroup);
  EXPECT_EQ(stats.generate_summary(), "\n[SUMMARY] 60 warnings");
}

TEST(GccLogStats, HeaderAndContextLines) {
  struct Case {
    std::string line;
    bool header;
    bool context;
  };
  const std::vector<Case> cases = {
      {"   12 |   x();", false, true},
      {"      |   ^", false, true},
      {"|x", false, true},
      {"12| x", false, false},
      {"foo | bar", false, false},
      {"  --> src/main.rs:1:1", true, false},
      {"note: see declaration", true, false},
      {"src/a.c:3:5: error: bad", true, false},
      {"src/a.c: In function 'main':", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_gcc_diagnostic_header_line(c.line), c.header) << c.line;
    EXPECT_EQ(is_gcc_diagnostic_context_line(c.line), c.context) << c.line;
  }
}

// On ASCII text the path operands are read by hand: they are the path
// pattern's matches, on texts built from the pieces where the two could part.
TEST(GccLogLines, PathOperandsReadByHandAreThePatternsMatches) {
  using plovarine::core::utils::regex::Regex;
  const Regex path{
      R"((?P<pre>-[IL]|[ \t(\("'])(?P<path>(?:[a-zA-Z]:\\|[/.])[\w\.\-\+_~=@#]+(?:[/\\][\w\.\-\+_~=@#]+)*))"};
  const std::vector<std::string> pieces = {"a",  "-", "/",  "\\", "C:", "c:\\", ".",  "..", "-I", "-L", "-I/", " ", "\t", "(",
                                           "\"", "'", "x+y", "~",  "=",  "@",     "#",  ":",  "_",  "Z",  "!",   ",", "-Ix"};
  std::uint64_t seed = 7;
  auto next = [&](std::size_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % n);
  };
  int matched = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string line;
    const std::size_t count = next(16);
    for (std::size_t k = 0; k < count; ++k) line += pieces[next(pieces.size())];
    std::vector<std::pair<std::size_t, std::size_t>> by_hand;
    std::vector<std::pair<std::size_t, std::size_t>> by_pattern;
    for (auto m = next_plain_path_operand(line, 0); m; m = next_plain_path_operand(line, m->end)) {
      by_hand.emplace_back(m->start, m->end);
    }
    path.for_each_match(line, [&](const auto& m) { by_pattern.emplace_back(m.start, m.end); });
    ASSERT_EQ(by_hand, by_pattern) << line;
    matched += by_pattern.empty() ? 0 : 1;
  }
  EXPECT_GT(matched, 5000);
}

// The hand-read line shapes agree with the patterns they stand in for, on
// texts built from the pieces where the two could part: drives, brackets,
// blanks, digits, levels, non-ASCII blanks and digits, line breaks.
TEST(GccLogLines, HandReadShapesAgreeWithThePatterns) {
  using plovarine::core::utils::regex::Regex;
  const Regex header{R"(^\s*(?:[^\s:]+:\d+:\d+:|\d+:\d+:)?\s*(?:fatal error|error|warning|note):|^\s*-->)"};
  const Regex context{R"(^\s*(?:\d+\s+\|.*|\|.*)$)"};
  const Regex path{
      R"((?P<pre>-[IL]|[ \t(\("'])(?P<path>(?:[a-zA-Z]:\\|[/.])[\w\.\-\+_~=@#]+(?:[/\\][\w\.\-\+_~=@#]+)*))"};
  const std::vector<std::string> pieces = {
      "a.c", "src/x y.cc", "build/long_directory/", ":", "12", "7", " ", "\t", "  ", "error", "warning", "note", "fatal error", ": ", "-->",
      "[", "]", "] ", "C:", "\\", "|", "\n", "\u00a0", "\u0663", "\u00e9", "-I", "-L", ".", "/", "(", "'", "x",
      "msg ‘q’", "\n  \n", "\n\u3000\n", "\v", "\nwarning: ", "[ 5", "%", "% ]", "]\n[", "undefined reference", "undefined",
      " reference", "[-W", "[-Wunused] ", " [-Wx]"};
  std::uint64_t seed = 12345;
  auto next = [&](std::size_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % n);
  };
  WithManager w;
  int matched = 0;
  int progress = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string line;
    const std::size_t count = 1 + next(9);
    for (std::size_t k = 0; k < count; ++k) line += pieces[next(pieces.size())];
    if (next(2) == 0) {
      const std::string place = "src/a.c:" + std::to_string(next(200)) + ":" + std::to_string(next(90)) + ":";
      line = next(2) == 0 ? place + line : line + place + pieces[next(pieces.size())] + " error: x";
    }

    const auto fast = parse_diagnostic(line);
    auto caps = patterns::diagnostic().captures(line);
    const bool pattern_matches = caps.has_value();  // what detection weighs
    // A record starts the line or follows the bracketed prefix that opens
    // it; the pattern also starts after a "]" further in.
    if (caps && !may_be_record_file(*caps->name("file"))) caps.reset();
    if (caps && caps->name("file")->data() != line.data()) {
      const std::size_t prefix = bracket_prefix_size(line);
      const auto at = static_cast<std::size_t>(caps->name("file")->data() - line.data());
      if (prefix == 0 || at < prefix ||
          !plovarine::core::utils::unicode::is_blank(std::string_view(line).substr(prefix, at - prefix))) {
        caps.reset();
      }
    }
    ASSERT_EQ(fast.has_value(), caps.has_value()) << line;
    if (fast) {
      EXPECT_EQ(fast->file, *caps->name("file")) << line;
      EXPECT_EQ(fast->line, *caps->name("line")) << line;
      EXPECT_EQ(fast->col, *caps->name("col")) << line;
      EXPECT_EQ(fast->lvl, *caps->name("lvl")) << line;
      EXPECT_EQ(fast->msg, *caps->name("msg")) << line;
    }
    const bool marker = patterns::ac_markers().contains_any(line) || line.find("-->") != std::string::npos;
    EXPECT_EQ(is_gcc_diagnostic_header_line(line), marker && header.is_match(line)) << line;
    if (const auto plain = parse_plain_diagnostic(line); plain && is_plain_diagnostic_header(*plain)) {
      EXPECT_TRUE(header.is_match(line)) << line;
    }
    EXPECT_EQ(is_gcc_diagnostic_context_line(line), context.is_match(line)) << line;
    EXPECT_EQ(contains_at(line, "undefined reference", 4), line.find("undefined reference") != std::string::npos)
        << line;
    const LineFacts facts = read_line_facts(line);
    const std::size_t warning_at = line.find("warning:");
    EXPECT_EQ(facts.warning_at, warning_at) << line;
    const std::size_t next_at = warning_at == std::string::npos ? warning_at : line.find("warning:", warning_at + 8);
    EXPECT_EQ(facts.next_warning_at, next_at) << line;
    // The warning signature as its parts read in full: flag from the line's
    // first "[-W" to the "]" after it, message up to the part's own first.
    if (warning_at != std::string::npos) {
      namespace unicode = plovarine::core::utils::unicode;
      const std::string_view rest = std::string_view(line).substr(warning_at + 8);
      const std::string_view part =
          unicode::trim(rest.substr(0, next_at == std::string::npos ? next_at : next_at - warning_at - 8));
      const std::size_t open = line.find("[-W");
      const std::size_t close = open == std::string::npos ? open : line.find(']', open);
      const std::string flag = close == std::string::npos ? "[unknown]" : line.substr(open, close - open + 1);
      EXPECT_EQ(gcc_warning_signature(line), flag + " " + std::string(unicode::trim(part.substr(0, part.find("[-W")))))
          << line;
    }
    const bool rewritable = line.find_first_of("-/\\") != std::string::npos && path.is_match(line);
    EXPECT_EQ(rewrite_paths(line, w.engine).is_owned(), rewritable) << line;
    // The shape test only ever spares the pattern where it cannot match.
    if (pattern_matches) {
      ++matched;
      EXPECT_TRUE(patterns::may_match_diagnostic(line)) << line;
    }
    EXPECT_EQ(patterns::diagnostic_matches(line), pattern_matches) << line;
    if (patterns::progress().is_match(line)) {
      ++progress;
      EXPECT_TRUE(patterns::may_hold_progress(line)) << line;
    }
  }
  EXPECT_GT(matched, 1000);
  EXPECT_GT(progress, 20);
}

// The same for the binutils line shapes.
TEST(GccLogBinutils, HandReadShapesAgreeWithThePatterns) {
  using plovarine::core::utils::regex::Regex;
  const Regex nm{
      R"(^(?:[0-9a-f]{8,16}| {16})\s+[AaBbCcDdGgIiNnRrSsTtUuVvWw?]\s+[A-Za-z_$][\w.$@]*(?:\s*$|[(<:].*$|\t\S+\s*$))"};
  const Regex binutils{R"(^(?:Sections:|Idx\s+Name\s+Size|Symbol table|[Tt]he \S+ sections are))"};
  const Regex readelf{R"(^(?:Section Headers:|\[Nr\]\s+Name\s+Type))"};
  const Regex offset{R"(^\s+[0-9a-f]{1,8}:[ \t])"};
  const std::vector<std::string> pieces = {"0000000000001139", "00401126", "3f5a1b2c", "abc", "                ",
                                           " ", "\t", "T", "t", "(", "?", "main", "_start", "$x", "\u00a0", "\u3000",
                                           "Idx", "Name", "Size", "The ", "the ", ".text", " sections are", "Sections:",
                                           "x", "é", ":", ": ", ":\t", "401126", "123456789", "  "};
  std::uint64_t seed = 4242;
  auto next = [&](std::size_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % n);
  };
  int nm_lines = 0;
  int instructions = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string line;
    const std::size_t count = 1 + next(7);
    if (next(2) == 0) {
      // An nm row, with one of its parts swapped for a piece now and then.
      const std::string parts[] = {next(2) == 0 ? "0000000000001139" : "                ", " ", "T", "\t", "main"};
      for (const std::string& part : parts) line += next(6) == 0 ? pieces[next(pieces.size())] : part;
    }
    if (next(3) == 0) {
      // An instruction line's start: white space, an offset, ":" and a blank.
      const std::vector<std::string> lead = {"  ", "\t", " ", "\u00a0", "", " \u3000"};
      const std::vector<std::string> offsets = {"401126", "abc", "123456789", "3f5a1b2c", "4011G6", ""};
      const std::vector<std::string> after = {": ", ":\t", ":", " :", ":x"};
      line = lead[next(lead.size())] + offsets[next(offsets.size())] + after[next(after.size())];
    }
    for (std::size_t k = 0; k < count; ++k) line += pieces[next(pieces.size())];
    const bool is_nm = line.size() >= 10 && nm.is_match(line);
    nm_lines += is_nm ? 1 : 0;
    EXPECT_EQ(is_nm_symbol_line(line), is_nm) << line;
    EXPECT_EQ(patterns::section_header(line), binutils.is_match(line) || readelf.is_match(line)) << line;
    instructions += offset.is_match(line) ? 1 : 0;
    EXPECT_EQ(patterns::instruction_offset(line), offset.is_match(line)) << line;
  }
  EXPECT_GT(instructions, 100);
  EXPECT_GT(nm_lines, 100);
}

// ---- finalisation

TEST(GccLogFinalize, ExpansionRespectsTokenBoundaries) {
  WithManager w;
  const std::string a = w.manager->get_or_add_path("/home/dev/alpha/src");
  std::string b;
  // Register until the second identifier begins with the first one's text.
  for (int k = 0; k < 200 && !(b.size() > a.size() && b.starts_with(a)); ++k) {
    b = w.manager->get_or_add_path("/home/dev/beta/src/part" + std::to_string(k));
  }
  ASSERT_TRUE(b.starts_with(a)) << a << " " << b;
  const std::string text = a + "/x.c " + b + "/y.c " + a + "_z $P999999/u.c " + a;
  EXPECT_EQ(expand_gcc_path_tokens(text, w.engine),
            "/home/dev/alpha/src/x.c " + *w.manager->path_for(b) + "/y.c " + a + "_z $P999999/u.c /home/dev/alpha/src");
  EXPECT_EQ(expand_gcc_path_tokens(text, {}), text);
}

TEST(GccLogFinalize, ChoosesTheShortestForm) {
  WithManager w;
  // Shorter and without identifiers: kept as it is.
  EXPECT_EQ(finalize_gcc_compaction("a long input line\n", "short\n", w.engine), "short\n");
  // Longer than the input: the input.
  EXPECT_EQ(finalize_gcc_compaction("x\n", "x\n\n[SUMMARY] 1 errors\n", w.engine), "x\n");
}

// The shortcut past the written-out form agrees with taking both forms in
// turn, on compact texts built from identifiers, path lines, breaks, "\r"
// and registered paths that hold "$", ";" or a break.
TEST(GccLogFinalize, ShortcutAgreesWithBothForms) {
  // Each form may number aliases: every run starts from the same registrations.
  auto registered = [](std::vector<std::string>& ids) {
    auto w = std::make_unique<WithManager>();
    for (const char* path : {"src/app/core/a.c", "/usr/include/stdio.h", "lib/one;two/x.c", "dir/with\nbreak",
                             "src/$HOME/project/b", "  padded/path.c", "build/$P1/gen.c", "plain_source_file.c", "My Documents",
                             "other_unit.cc"}) {
      ids.push_back(w->manager->get_or_add_path(path));
    }
    return w;
  };
  std::vector<std::string> pieces;
  registered(pieces);
  for (const char* piece : {":3:5 warning x", "\n", "\n", "\r", "/", "src/app/core/b.c", " ", "$P", "$P99", "_y"}) {
    pieces.emplace_back(piece);
  }
  std::uint64_t seed = 99;
  auto next = [&](std::size_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % n);
  };
  for (int i = 0; i < 20000; ++i) {
    std::string compact;
    for (std::size_t k = 1 + next(10); k > 0; --k) compact += pieces[next(pieces.size())];
    if (next(4) != 0) compact += "\n";
    std::string input(next(120), 'i');
    if (next(2) == 0) input += "\n";

    std::vector<std::string> ids;
    const auto w = registered(ids);
    std::string both = append_inline_path_dictionary(compact, w->engine);
    plovarine::core::utils::text::end_like(input, both);
    both = plovarine::core::utils::roi::prefer_non_expanding(input, std::move(both));
    if (both == input) {
      std::string expanded = expand_gcc_path_tokens(compact, w->engine);
      plovarine::core::utils::text::end_like(input, expanded);
      both = plovarine::core::utils::roi::prefer_non_expanding(input, std::move(expanded));
    }
    ASSERT_EQ(finalize_gcc_compaction(input, compact, registered(ids)->engine), both) << compact << "|" << input;
  }
}

// A slice kept by its size alone gets the answer, and leaves the
// registrations and reserved numbers, of its finalised form. Slices of one
// to four lines: diagnostics whose files have or lack directories, are short
// or long, hold ";", blanks or "$", whose messages hold paths, with blanks
// that put the written-out form on either side of the slice's size, with a
// bracketed prefix; other build lines, excerpts, blank lines, path lines
// and status lines; with and without a final break or "\r".
TEST(GccLogFinalize, SizingAgreesWithFinalisation) {
  const std::vector<std::string> files = {"a.c",           "shard_record_0_0.c", "src/app/core/unit.c", "lib/",
                                          "x/y.c",         "lib;one/x.c",        "my dir/file.c",       "$P3/a.c",
                                          "/usr/include/stdio.h", "build\\gen\\out.c", " spaced folder /unit.c",
                                          "r\xc3\xa9pertoire_long/x.c"};
  const std::vector<std::string> blanks = {"", " ", "   ", "      ", "\t\t\t\t\t\t\t"};
  const std::vector<std::string> levels = {"warning", "note", "error", "fatal error"};
  const std::vector<std::string> tails = {"", " /usr/include/stdio.h", " -I./inc", " [-Wunused]", " costs $P1", " x\r"};
  const std::vector<std::string> others = {"unit.c: In function \u2018f\u2019:",
                                           "    7 |     if (a < b) return;",
                                           "      |               ^",
                                           "",
                                           "   ",
                                           "src/app/core/other.c",
                                           "M  src/app/core/moved.c",
                                           "?? build/new/file.o",
                                           "M /usr/include/stdio.h",
                                           "A /usr/include/stdlib.h",
                                           "[1/2] Building CXX object src/app/core/x.o",
                                           "make[1]: Entering directory '/home/ci/project/src0'",
                                           "gcc -O1 -c src/app/core/unit.c -o unit.o",
                                           "plain words here",
                                           "sum $Q to pay"};
  std::uint64_t seed = 7;
  auto next = [&](std::size_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % n);
  };
  // Cases each guard decides, then generated ones.
  const std::vector<std::string> fixed = {
      // Rewritten path lines whose shared directory the block aliases.
      "M /usr/include/stdio.h\nA /usr/include/stdlib.h\nshard_record_0_0.c:1:2: warning: mm\n",
      "src/app/core/a.c\nsrc/app/core/b.c\nshard_record_0_0.c:1:2: warning: mm\n",
      "shard_record_0_0.c:1:2: note: m\n\n",
      "shard_record_0_0.c:1:2:   note: mmmm\n",
  };
  for (int i = 0; i < 6000 + static_cast<int>(fixed.size()); ++i) {
    std::string text;
    if (i < static_cast<int>(fixed.size())) text = fixed[static_cast<std::size_t>(i)];
    for (std::size_t k = text.empty() ? 1 + (next(2) == 0 ? 0 : next(4)) : 0; k > 0; --k) {
      if (!text.empty()) text += "\n";
      if (next(3) == 0) {
        text += others[next(others.size())];
        continue;
      }
      text += next(8) == 0 ? "[12:00] " : "";
      text += files[next(files.size())] + ":" + std::to_string(1 + next(300)) + ":" + std::to_string(1 + next(40)) +
              ":" + blanks[next(blanks.size())] + levels[next(levels.size())] + ": " + std::string(next(30), 'm') +
              tails[next(tails.size())];
    }
    if (i >= static_cast<int>(fixed.size())) text += next(3) == 0 ? "" : next(4) == 0 ? "\n\n" : "\n";
    // Each run whole, one after the other: a thread numbers from a block
    // of the manager it last numbered for. Half of them know a path before.
    const auto run = [&](bool size_first) {
      WithManager w;
      if (i % 2 == 0) w.manager->get_or_add_path("src/app/core");
      auto out = compact_or_keep(text, w.engine, nullptr, size_first);
      return std::make_pair(std::move(out), w.manager->reserve_path_number());
    };
    ASSERT_EQ(run(true), run(false)) << text;
  }
}

// ---- binutils dumps

TEST(GccLogBinutils, RowParsers) {
  EXPECT_EQ(parse_objdump_disasm_instruction("  401126:\t55                   \tpush   %rbp"), "push %rbp");
  EXPECT_EQ(parse_objdump_disasm_instruction("  40112a:\t48 89 7d f8          \tmov    %rdi,-0x8(%rbp)"),
            "mov %rdi,-0x8(%rbp)");
  // Only the address and bytes: a continuation line writes nothing.
  EXPECT_EQ(parse_objdump_disasm_instruction("  401131:\t00 00 00 "), std::nullopt);
  // A mnemonic of hex letters with an even length reads as a machine byte.
  EXPECT_EQ(parse_objdump_disasm_instruction("  4004d6:\td8 c1\tfadd   %st(1),%st"), "%st(1),%st");
  EXPECT_EQ(parse_objdump_disasm_instruction("not an instruction"), std::nullopt);

  using Reloc = std::pair<std::string, std::string>;
  EXPECT_EQ(parse_objdump_reloc_row("0000000000000011 R_X86_64_PLT32    puts-0x0000000000000004"),
            Reloc("R_X86_64_PLT32", "puts"));
  EXPECT_EQ(parse_objdump_reloc_row("000000000000000b R_X86_64_PC32     .rodata+0x0000000000000004"),
            Reloc("R_X86_64_PC32", ".rodata"));
  EXPECT_EQ(parse_objdump_reloc_row("0b R_X86_64_PC32 foo"), std::nullopt);  // offset too short

  auto five = parse_objdump_symbol_row("0000000000401126 g     .text\t0000000000000016 main");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->scope, "g");
  EXPECT_EQ(five->kind, "");
  EXPECT_EQ(five->name, "main");
  auto six = parse_objdump_symbol_row("0000000000000000 l    df *ABS*\t0000000000000000 a.c");
  ASSERT_TRUE(six);
  EXPECT_EQ(six->kind, "df");

  // The first field is read by bytes only where ASCII settles it: Unicode
  // white space (no-break, ideographic) still ends or opens a field.
  struct Row {
    std::string line;
    bool symbol;
  };
  for (const Row& row : std::vector<Row>{
           {"0000000000401126\u00a0g     .text\t0000000000000016 main", true},
           {"\u3000 0000000000401126 g     .text\t0000000000000016 main", true},
           {"   0000000000401126 g     .text\t0000000000000016 main", true},
           {"401126x g     .text\t0000000000000016 main", false},
           {"012 g     .text\t0000000000000016 main", false},
           {"00000000004011260 g     .text\t0000000000000016 main", false},
       }) {
    EXPECT_EQ(parse_objdump_symbol_row(row.line).has_value(), row.symbol) << row.line;
  }
  EXPECT_TRUE(is_nm_symbol_line("                 U puts"));
  EXPECT_TRUE(is_nm_symbol_line("0000000000401126 T main"));
  EXPECT_FALSE(is_nm_symbol_line("Tools 0000000000401126 T main"));

  // Lines trimmed of Unicode white space still show their headings.
  const BinutilsScan scan = scan_binutils(
      "\u3000Disassembly of section .text:\u00a0\n"
      " RELOCATION RECORDS FOR [.text]:\n"
      "0000000000000011 R_X86_64_PLT32    puts-0x0000000000000004\n");
  EXPECT_TRUE(scan.disasm_header);
  EXPECT_TRUE(scan.has_objdump_reloc_block());

  // Lines that start with a plain letter hold no heading or symbol row and
  // break a run of them; a relocation row or an archive member still counts
  // there.
  const BinutilsScan plain = scan_binutils(
      "main.o\n"
      "0000000000401126 T main\n"
      "                 U puts\n"
      "util.o\n"
      "0000000000401130 T helper\n"
      "xref 0000000000000011 R_X86_64_PLT32    puts-0x0000000000000004\n");
  EXPECT_EQ(plain.nm_run, 2u);
  EXPECT_EQ(plain.reloc_rows, 1u);
  EXPECT_EQ(plain.ar_member_lines, 2u);
  EXPECT_EQ(plain.ar_other_lines, 3u);
  EXPECT_EQ(plain.non_empty_lines, 6u);
}

// A text of one line: its headings alone give detection the same answers as
// the whole scan (runs of rows and blocks need several lines).
TEST(GccLogBinutils, OneLineScanAgreesWithTheWholeScan) {
  const auto seen = [](const BinutilsScan& s) {
    return std::vector<std::size_t>{s.has_objdump_disasm_block(), s.has_objdump_reloc_block(),
                                    s.has_ar_member_block(),      s.has_ar_create_block(),
                                    s.nm_run >= 2,                s.objdump_symbol_run >= 2,
                                    s.size_header,                s.section_header};
  };
  for (const std::string_view line : {
           "", "Disassembly of section .text:", "\u3000Disassembly of section .text:\u00a0",
           "RELOCATION RECORDS FOR [.text]:", "0000000000000011 R_X86_64_PLT32    puts-0x0000000000000004",
           "0000000000401126 g     .text\t0000000000000016 main", "0000000000401126 T main", "                 U puts",
           "   text\t   data\t    bss\t    dec\t    hex\tfilename", "Sections:",
           "Idx Name          Size      VMA               LMA               File off  Algn",
           "Section Headers:", "  [Nr] Name              Type             Address           Offset", "a - foo.o",
           "ar rcs libfoo.a foo.o bar.o", "ar: creating libfoo.a", "foo.o", "0000000000401126 <main>:",
           "  401126:\t55                   \tpush   %rbp", "src/main.c:3:5: warning: unused variable 'x'",
           "make[1]: Entering directory '/tmp/b'",
       }) {
    EXPECT_EQ(seen(scan_binutils_one_line(line)), seen(scan_binutils(line))) << line;
    // A final break adds no line.
    EXPECT_EQ(seen(scan_binutils_one_line(line)), seen(scan_binutils(std::string(line) + "\n"))) << line;
  }
}

TEST(GccLogBinutils, Compactions) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      // A heading alone compacts to nothing: no dump to write, the line pass reads it.
      {"Disassembly of section .text:\n", std::nullopt},
      {join({"a.out:     file format elf64-x86-64", "", "Disassembly of section .text:", "",
             "0000000000401126 <main>:", "  401126:\t55                   \tpush   %rbp",
             "  401127:\t48 89 e5             \tmov    %rsp,%rbp", "  40112a:\t00 00 00 "}),
       "$FUNC main\n$ASM push %rbp\n$ASM mov %rsp,%rbp\n"},
      {join({"RELOCATION RECORDS FOR [.text]:", "OFFSET           TYPE              VALUE",
             "0000000000000011 R_X86_64_PLT32    puts-0x0000000000000004"}),
       "$RELOC R_X86_64_PLT32 puts\n"},
      {join({"SYMBOL TABLE:", "0000000000000000 l    df *ABS*\t0000000000000000 a.c",
             "0000000000401126 g     .text\t0000000000000016 main",
             "0000000000401000 g     F .init\t0000000000000000 _init"}),
       "$OBJ ? main\n$OBJ F _init\n$OBJ local: df=1\n"},
      {"0000000000001129 t scale\n0000000000004014 b buffer\n", "$NM local: b=1 t=1\n"},
      // weak and unique symbols are no local ones: their rows stay as written, in place
      {"0000000000001129 t scale\n" + std::string(17, ' ') + "w __gmon_start__\n0000000000004014 u once\n"
       "0000000000004018 v maybe\n0000000000004014 b buffer\n",
       std::string(17, ' ') + "w __gmon_start__\n0000000000004014 u once\n0000000000004018 v maybe\n"
       "$NM local: b=1 t=1\n"},
      {"   text\t   data\t    bss\t    dec\t    hex\tfilename\n", "$SIZE\n"},
      {join({"Idx Name          Size      VMA               LMA               File off  Algn",
             "  0 .interp       0000001c  0000000000000318  0000000000000318  00000318  2**0",
             "                  CONTENTS, ALLOC, LOAD, READONLY, DATA"}),
       "$SECTION .interp size=0000001c\n"},
      {join({"Section Headers:", "  [Nr] Name              Type            Address          Off    Size   ES Flg Lk Inf Al",
             "  [ 0]                   NULL            0000000000000000 000000 000000 00      0   0  0",
             "  [ 1] .interp           PROGBITS        0000000000000318 000318 00001c 00   A  0   0  1"}),
       "$SECTION .interp size=00001c\n"},
      {join({"ar rcs libx.a a.o b.o", "a - a.o", "a - b.o"}), "$AR_CREATE a.o\n$AR_CREATE b.o\n"},
      {join({"a.o", "b.o", "sub/c.cpp", "libx.a", "README", "notes here"}),
       "$AR archive 4 members (a=1, cpp=1, o=2)"},
      {join({"a.o", "b.o", "sub/c.cpp", "README", "notes here", "more notes"}), std::nullopt},
      {"just some text\n", std::nullopt},
      // Indented "key: value" lines have an address-like key but no machine
      // bytes: no disassembly without objdump's layout.
      {"server:\n  a: 1\n  b: 2\n  c: 3\n", std::nullopt},
      {"limits:\n  ff: 10 20\n  a1: deny\n  b2: allow all\n", std::nullopt},
      // Without its heading and label, a run of real instruction lines still is one.
      {join({"  401126:\t55                   \tpush   %rbp", "  401127:\t48 89 e5             \tmov    %rsp,%rbp",
             "  40112a:\tc3                   \tret"}),
       "$ASM push %rbp\n$ASM mov %rsp,%rbp\n$ASM ret\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(compress_binutils_block(c.input), c.expected) << c.input;
}

// ---- what is read as a tool's record (lines nobody else's text is read as)

// The compiler's name and the level words make a claim only where a line is
// the tool's own: its command (first on the line, or with an option after
// it), its message, or a diagnostic record. The same words in prose, code,
// a setting or a URL, and any line of a unified diff, claim nothing.
TEST(GccLogDetect, ClaimsOnlyTheToolsOwnLines) {
  struct Row {
    std::string_view text;
    bool claimed;
  };
  const Row rows[] = {
      {"gcc -O2 -c a.c -o a.o\n", true},
      {"/usr/bin/x86_64-linux-gnu-g++-12 -std=c++20 -c b.cpp\n", true},
      {"+ gcc a.c\n", true},
      {"[ 10%] g++ b.cpp\n", true},
      {"cd /w/build && ccache gcc -c a.c\n", true},
      {"gcc: fatal error: no input files\n", true},
      {"gcc version 12.2.0 (Debian 12.2.0-14)\n", true},
      {"src/a.c:3:5: error: boom\n", true},
      {"notes first\nwarning: unused variable\n", false},
      {"gcc: warning: a.o: linker input file unused\n", true},
      {"The build uses gcc to compile.\n", false},
      {"  set(CMAKE_OBJC_DEPFILE_FORMAT gcc)\n", false},
      {"  if(\"x${lib}\" MATCHES \"^x(crt.*|gcc_eh.*|.*libgcc_eh.*)$\")\n", false},
      {"  {}  // Avoid https://gcc.gnu.org/bugzilla/show_bug.cgi?id=82134\n", false},
      {"CC = gcc\nLDLIBS = -lgcc\n", false},
      {"linking libgccjit\n", false},
      {"something went wrong, error: disk full\n", false},
      {"        raise ValueError(\"error: bad value\")\n", false},
      {"diff --git a/m.cmake b/m.cmake\n--- a/m.cmake\n+++ b/m.cmake\n@@ -1,3 +1,3 @@\n include(GNU)\n \n"
       "-  set(FORMAT gcc)\n+gcc -c a.c\n+src/a.c:3:5: error: boom\n",
       false},
      {"@@ -1,2 +1,2 @@\n-gcc -c a.c\n+gcc -O2 -c a.c\n", false},
  };
  for (const Row& r : rows) EXPECT_EQ(detect(r.text).matched, r.claimed) << r.text;
}

// An nm row is the whole line: an address or its blanks, one type letter,
// one symbol. Prose indented as deep (a docstring's continuation lines) is
// no row, and a text holding rows keeps every other line as written.
TEST(GccLogBinutils, NmRowsAreWholeLines) {
  struct Row {
    std::string_view line;
    bool row;
  };
  const Row rows[] = {
      {"0000000000001139 T main", true},
      {"0000000000001139 T main  ", true},
      {"                 U puts@GLIBC_2.2.5", true},
      {"0000000000001139 T main\t/src/a.c:3", true},  // nm -l
      {"0000000000001139 T std::vector<int>::push_back(int const&)", true},
      {"0000000000001139 T foo(int, char const*)", true},
      {"                   A hashlib constructor returning a new hash object. *OR*", false},
      {"                   A module supporting PEP 247.", false},
      {"0000000000001139 T main extra words", false},
      {"0000000000001139 T main\tplace and more", false},
  };
  for (const Row& r : rows) EXPECT_EQ(is_nm_symbol_line(r.line), r.row) << r.line;

  const std::string docstring =
      "    digestmod: A module supporting PEP 247.  *OR*\n"
      "               A hash name suitable for hashlib.new().\n"
      "                   A hashlib constructor returning a new hash object. *OR*\n"
      "                   A module supporting PEP 247.\n";
  EXPECT_EQ(compress_binutils_block(docstring), std::nullopt);
  EXPECT_FALSE(detect(docstring).matched);
  WithManager m;
  EXPECT_EQ(compress_text(docstring, m.engine, nullptr), docstring);

  // Rows among other lines: the rows become marker lines, the rest stays.
  EXPECT_EQ(compress_binutils_block(join({"a.o:", "0000000000000000 T main", "                 U puts", "",
                                          "b.o:", "0000000000000010 t helper"})),
            "a.o:\n$NM T main\n$NM U puts\nb.o:\n$NM local: t=1\n");
}

// A compiler's own line shapes count: "file:line[:col]: level: message",
// "program: level: message", a bare "level: message", the linker's
// undefined references, make's "*** ... Error n" and its stops, and CMake's
// errors. The words in any other line (grep hits, prose, a container
// build's closing error) count for nothing, and such a slice stays as it is.
TEST(GccLogStats, OnlyToolRecordsCount) {
  struct Row {
    std::string_view line;
    std::uint64_t errors, warnings, notes;
  };
  const Row rows[] = {
      {"main.c:4:5: error: unknown type name 'strin'", 1, 0, 0},
      {"main.c:4: error: old form without a column", 1, 0, 0},
      {"[ 45%] main.c:4:5: warning: unused variable 'x' [-Wunused-variable]", 0, 1, 0},
      {"cc1plus: warning: command-line option '-Wstrict-prototypes' is valid for C", 0, 1, 0},
      {"collect2: error: ld returned 1 exit status", 1, 0, 0},
      {"clang: error: linker command failed with exit code 1 (use -v to see invocation)", 1, 0, 0},
      {"main.c:3:3: note: declared here", 0, 0, 1},
      {"CMake Error at CMakeLists.txt:3 (find_package):", 1, 0, 0},
      {"make[1]: *** [Makefile:9: all] Error 2", 1, 0, 0},
      {"main.c:(.text+0xa): undefined reference to `scale'", 1, 0, 0},
      // grep -rn hits, prose, a container build's closing line
      {"Modules/CheckIPOSupported.cmake:78:    # error: the check failed", 0, 0, 0},
      {"Modules/FindBoost.cmake:1412:        message(SEND_ERROR \"Unable to find the requested Boost error: \")", 0, 0, 0},
      {"the build stops with an error: see below", 0, 0, 0},
      {"This Error handling note: explains Error codes", 0, 0, 0},
      {"an undefined reference to a name is reported by the linker", 0, 0, 0},
      {"Error: building at STEP \"RUN make\": while running runtime: exit status 2", 0, 0, 0},
      {"  warning: indented prose in a document", 0, 0, 0},
      // Other tools' level lines, which name neither a place nor a program:
      // a Rust panic's notes, kubectl's and git's errors, rustc's warnings.
      {"note: Some details are omitted, run with `RUST_BACKTRACE=full` for a verbose backtrace.", 0, 0, 0},
      {"error: error validating \"deploy.yaml\": error validating data: ValidationError(Deployment.spec)", 0, 0, 0},
      {"error: pathspec 'nope' did not match any file(s) known to git", 0, 0, 0},
      {"warning: unused variable: `x`", 0, 0, 0},
      // A place quoted in a changelog or in prose.
      {"  * xcb_util.c:31:27: error: 'XCB_ATOM_WM_NAME' undeclared, fixed", 0, 0, 0},
      {"Fixed xcb_util.c:31:27: error: 'XCB_ATOM_WM_NAME' undeclared", 0, 0, 0},
  };
  for (const Row& r : rows) {
    BuildStats stats;
    stats.classify(r.line, 0);
    std::uint64_t warnings = 0;
    for (const auto& g : stats.warning_lines) warnings += g.count;
    EXPECT_EQ(stats.error_count + stats.undefined_ref_count, r.errors) << r.line;
    EXPECT_EQ(warnings, r.warnings) << r.line;
    EXPECT_EQ(stats.note_count, r.notes) << r.line;
  }
}

// make's "skipping" line names one target; a sentence that starts with the
// word is no such line and stays as written.
TEST(GccLogLines, SkipNamesOneTarget) {
  EXPECT_EQ(standardize_line("skipping libfoo.a", {}).view(), " $SKIP libfoo.a");
  EXPECT_EQ(standardize_line("[T] skipping out/a.o", {}).view(), "[T] $SKIP out/a.o");
  for (const std::string_view prose : {"skipping the rest of the build when nothing changed",
                                       "skipping  two words", "skipping "}) {
    EXPECT_EQ(standardize_line(prose, {}).view(), prose);
  }
}

}  // namespace

// A compiler's run of diagnostics reaches over every line g++, clang and
// javac write around their records, and a build over the build tool's own
// lines and blank lines between two records, to its last record or closing
// line; it ends before the first line none of them would write.
TEST(GccLogRun, ReachesOverTheBuildsLinesOnly) {
  struct Row {
    const char* what;
    std::vector<std::string> run;    // the run's lines, its opening line first
    std::vector<std::string> after;  // the lines after it
  };
  const Row rows[] = {
      {"g++ template error",
       {"In file included from /usr/include/c++/12/map:61,", "                 from shop.cpp:1:",
        "shop.cpp: In instantiation of 'T add(T, T) [with T = P]':", "shop.cpp:9:6:   required from here",
        "shop.cpp:4:50: error: no match for 'operator+' (operand types are 'P' and 'P')",
        "    4 | template <typename T> T add(T a, T b) { return a + b; }", "      |                                                ~~^~~",
        "  +++ |+#include <string>", "compilation terminated.", "make: *** [Makefile:3: shop.o] Error 1"},
       {"$ echo done"}},
      {"gcc scope line and -Werror, a blank line inside the build",
       {"net.c: In function 'open_socket':", "net.c:41:9: error: unused variable 'flags' [-Werror=unused-variable]",
        "   41 |     int flags = 0;", "      |         ^~~~~", "cc1: all warnings being treated as errors", "",
        "net.c:50:1: error: after a blank line"},
       {"", "Release notes for 2.1"}},
      {"make -k -j2, two files' records between make's lines",
       {"a.c:3:5: warning: unused variable 'x' [-Wunused-variable]", "gcc -Wall -c b.c -o b.o",
        "a.c:4:9: error: 'y' undeclared (first use in this function)", "make: *** [Makefile:3: a.o] Error 1",
        "b.c: In function 'g':", "b.c:2:1: error: expected ';' before '}' token",
        "make: *** [Makefile:3: b.o] Error 1", "make: Target 'all' not remade because of errors."},
       {"$ ls"}},
      {"javac's details and closing counts",
       {"Shop.java:5: error: cannot find symbol", "    int total() { return missing + 1; }",
        "                         ^", "  symbol:   variable missing", "  location: class Shop",
        "Shop.java:3: warning: [rawtypes] found raw type: List", "    List raw = new ArrayList();", "    ^",
        "  missing type arguments for generic class List<E>", "  where E is a type-variable:",
        "    E extends Object declared in interface List", "Note: Shop.java uses unchecked or unsafe operations.",
        "1 error", "1 warning"},
       {"$ java Shop"}},
      {"SCons' failed step and verdict",
       {"a.c:4:9: error: 'y' undeclared (first use in this function)", "scons: *** [a.o] Error 1",
        "gcc -o b.o -c b.c", "b.c:2:1: error: expected ';' before '}' token", "scons: *** [b.o] Error 1",
        "scons: done building targets (errors occurred during build)."},
       {"scons: Reading SConscript files ..."}},
      {"the build's lines after its last record, with no record or closing line after them",
       {"a.c:3:5: warning: unused variable 'x' [-Wunused-variable]"},
       {"gcc -Wall -c z.c -o z.o", "[3/4] Linking C executable app", "", "app built in 2.1s"}},
      {"clang excerpt, caret and fix-it",
       {"warn.c:4:74: note: use '==' to turn this assignment into an equality comparison",
        "int f0(unsigned n) { if (i = 3) return 1; }", "                            ^", "                            ==",
        "4 warnings and 2 errors generated."},
       {"$ echo done"}},
      {"a grep hit after a record", {"a.c:3:5: warning: unused variable 'x' [-Wunused-variable]"},
       {"a.c:12:    int x = compute();"}},
      {"g++ in colours",
       {"\x1b[01m\x1b[Kshop.cpp:\x1b[m\x1b[K In function '\x1b[01m\x1b[Kint main()\x1b[m\x1b[K':",
        "\x1b[01m\x1b[Kshop.cpp:8:14:\x1b[m\x1b[K \x1b[01;31m\x1b[Kerror: \x1b[m\x1b[Kno matching function",
        "    8 |   \x1b[01;31m\x1b[Kv.push_back(1)\x1b[m\x1b[K;", "      |   \x1b[01;31m\x1b[K~~~~~~~~~~~^~~\x1b[m\x1b[K"},
       {"\x1b[01;32mdev@box\x1b[00m:~$ echo done"}},
      {"an excerpt without its caret line", {"a.c:3:5: error: expected ';'"}, {"next command output", "done"}},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(opens_diagnostics_run(r.run.front())) << r.what;
    // The run ends at the line break after its last line.
    const std::string run = join(r.run);
    EXPECT_EQ(diagnostics_run_end(run + join(r.after), 0), run.size() - 1) << r.what;
  }
  // Only a record with its place or program, a scope line or an inclusion
  // chain opens a run.
  for (const char* line : {"error: bare level words", "shop.cpp:9:6:   required from here", "      |   ^~~",
                           "tests/test_cart.py:12: in test_total", "Author: Dev One <dev@example.com>"}) {
    EXPECT_FALSE(opens_diagnostics_run(line) && may_open_diagnostics_run(line)) << line;
  }
  for (const char* line : {"cc1plus: fatal error: shop.h: No such file or directory",
                           "src/main.cpp:12:3: warning: unused variable 'x' [-Wunused-variable]",
                           "\x1b[01m\x1b[Kshop.cpp:8:14:\x1b[m\x1b[K \x1b[01;31m\x1b[Kerror: \x1b[m\x1b[Kno match"}) {
    EXPECT_TRUE(may_open_diagnostics_run(line) && opens_diagnostics_run(line)) << line;
  }
}
