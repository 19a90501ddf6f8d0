/*
 * Checks two plugins that shorten build and test output, one for Rust and Go and one for .NET, by
 * comparing results on fixed texts byte for byte. Detection scores a text, compression rewrites
 * it, and for Rust and Go decompression puts shortened paths back. Other tests call the line
 * classifiers, the statistics and the folding step directly, which shows their work apart from
 * compress. The compressed text does not say what a path identifier stands for, so both halves of
 * a round trip must go through the same harness.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utils/text_utils.hpp"
#include "plugin_harness.hpp"
#include "plugins/dotnet_plugin/types.hpp"
#include "plugins/rust_go_plugin/types.hpp"

namespace {

using namespace plovarine::plugins;
using plovarine::testing::PluginHarness;

using plovarine::testing::DetectCase;
using plovarine::testing::expect_detect;
using plovarine::testing::lines;
using plovarine::testing::repeat;

// Each row gives a text, whether it matches, and the confidence. The phrase rows come out at twice
// the share of lines that hold a phrase: one line in five gives 0.4, three in six give 1.0. A test
// head is enough for 1.0 by itself, provided it stands within the first 15 lines. One note in 15
// lines is too little, and without a match the confidence is 0.
TEST(RustGoPlugin, Detect) {
  expect_detect(rust_go_plugin::RustGoPlugin{}, {
      {"test head within 15 lines", repeat("plain words", 14) + "running 3 tests\n", true, 1.0f},
      // The 16th line is past the head; fifteen plain lines score nothing.
      {"test head as 16th line", repeat("plain words", 15) + "running 3 tests\n", false, 0.0f},
      {"one error code in 10 lines", "error[E0308]: mismatched types\n" + repeat("plain words", 9), true, 0.4f},
      {"one note in 15 lines", "note: see above\n" + repeat("plain words", 14), false, 0.0f},
      {"go run", "=== RUN   TestA\n--- PASS: TestA (0.00s)\nPASS\n", true, 1.0f},
      {"progress dots alone are no record", "....\n....\n", false, 0.0f},
      {"path lines, any decimal digits",
       "goroutine 1 [running]:\n\t/app/main.go:12 +0x1d\n\t/app/main.go:\u0661\u0662\n -->  src/a.rs:1:2\nplain\n", true,
       0.8f},
      {"unexpected argument inside a line", "cli: found unexpected argument '-x'\n" + repeat("plain words", 4), true,
       0.4f},
      {"test result after a blank", "x: test result: FAILED\n" + repeat("plain words", 4), true, 0.4f},
      {"test result opening the line", "test result: ok\n" + repeat("plain words", 4), false, 0.0f},
      // Both phrases past the first lines, and one at the very end.
      {"phrases on later lines",
       repeat("plain words", 3) + "x: test result: FAILED\ncli: found unexpected argument '-x'\nunexpected argument", true,
       1.0f},
      {"a frame needs its indent", "goroutine 1 [running]:\n" + repeat("/app/main.go:12", 6), false, 0.0f},
      {"prose", "The crate compiles fine.\n", false, 0.0f},
      {"empty", "", false, 0.0f},
  });
}

// A phrase is found wherever it stands in the lines read, the end of the
// text included.
TEST(RustGoPlugin, PhrasesAtEveryOffset) {
  const rust_go_plugin::RustGoPlugin plugin;
  for (const std::string_view phrase : {"found unexpected argument", "x: test result: ok"}) {
    // Moves the phrase one byte further each round, so its start takes 40 offsets in a row and a
    // search that overlooks some position fails here. The text has no final line break, so the
    // phrase also ends it.
    for (std::size_t pad = 0; pad < 40; ++pad) {
      const std::string text = repeat("plain words", 3) + std::string(pad, 'z') + " " + std::string(phrase);
      plovarine::core::text_slicer::Slice slice;
      slice.content = text;
      const auto r = plugin.detect(slice);
      EXPECT_TRUE(r.matched) << text;
      // One line in four holds the phrase, and twice that share is 0.5. A float stores 0.5
      // exactly, so the comparison needs no tolerance.
      EXPECT_EQ(r.confidence, 0.5f) << text;
    }
  }
}

TEST(RustGoPlugin, DotProgressLines) {
  const struct {
    std::string_view line;
    bool progress;
  } cases[] = {
      {"....", true},         {"..F.sEi", true},        {".. 3/10", true},   {"..\u00a012/40", true},
      {"..\t3/4 ", false},    {"..x", false},           {".. x", false},     {"error: x", false},
      {"", false},            {". 3/", false},          {"uu 1/\u0662", true},
  };
  for (const auto& c : cases) EXPECT_EQ(rust_go_plugin::is_dot_progress(c.line), c.progress) << c.line;
}

// A code is reported from its second occurrence on. In the "first code" row E0002 stands second on
// its line and does not count there, which leaves one occurrence of each code and so an empty
// result.
TEST(RustGoPlugin, ErrorStatistics) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // In the first row E0308 heads two lines and E0425 one, so E0308 alone is reported. The `rustc
  // --explain E0308` line names the code without the error[...] form and adds nothing.
  const std::vector<Case> cases = {
      // The counts alone: the error lines themselves follow in the slice.
      {"repeated and single codes",
       lines({"error[E0308]: mismatched types", " --> src/main.rs:2:18", "error[E0425]: cannot find value `x`",
              "error[E0308]: mismatched types", "error: could not compile `app`",
              "For more information about an error, try `rustc --explain E0308`."}),
       "[ERROR_STATS] error[E0308] occurred 2 times\n"},
      {"equal counts by first appearance",
       lines({"error[E0425]: a", "error[E0308]: b", "error[E0308]: b", "error[E0425]: a"}),
       "[ERROR_STATS] error[E0425] occurred 2 times; error[E0308] occurred 2 times\n"},
      {"only the first code of a line counts", lines({"error[E0001] then error[E0002]", "error[E0002]: x"}), ""},
      {"two codes once each", lines({"error[E0001]: a", "error[E0002]: b"}), ""},
      {"no code", "error: linking failed\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rust_go_plugin::extract_error_code_stats(c.text), c.expected) << c.name;
}

TEST(RustGoPlugin, CompressesSlices) {
  const rust_go_plugin::RustGoPlugin plugin;
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // Two errors with one code at two places, 2:18 and 3:18. The first row appends the 3:18 error
  // again: it counts towards the 3 in the statistics but is not written twice, so the counting
  // must see the text before repeats are removed.
  const std::string stats_input =
      lines({"error[E0308]: mismatched types", " --> src/main.rs:2:18", "  |", "2 |     let a: i32 = \"one\";",
             "  |            ^^^^^ expected `i32`", "", "error[E0308]: mismatched types", " --> src/main.rs:3:18",
             "  |", "3 |     let b: i32 = \"two\";", "  |            ^^^^^ expected `i32`", "",
             "error: could not compile `app` (bin \"app\") due to 2 previous errors"});
  // In the second row, which gets no statistics line, the excerpt `1 | fn a() {}` stays; just the
  // bare gutter and the marker without a label go. In the test run the four ok lines are dropped
  // and their number moves into the [TEST] line. The first "failures:" heading goes too, but the
  // blank lines on both sides of it stay, which is why two follow each other after "test b ...
  // FAILED".
  const std::vector<Case> cases = {
      // Each error keeps its headline, location and labelled markers;
      // excerpts go, blank lines (no line of rustc's) stay, and an error
      // printed twice at one place is written once.
      {"statistics first, then each error where it stands", stats_input + lines({"", "error[E0308]: mismatched types",
                                                                                " --> src/main.rs:3:18", "  |"}),
       lines({"[ERROR_STATS] error[E0308] occurred 3 times", "error[E0308]: mismatched types", " --> src/main.rs:2:18",
              "  |            ^^^^^ expected `i32`", "", "error[E0308]: mismatched types", " --> src/main.rs:3:18",
              "  |            ^^^^^ expected `i32`", "",
              "error: could not compile `app` (bin \"app\") due to 2 previous errors", ""})},
      {"two codes once each keep the text, bare gutters dropped",
       lines({"error[E0001]: first problem here", " --> src/a.rs:1:1", "  |", "1 | fn a() {}",
              "  |    ^ the label", "  |    ^^^", "error[E0002]: second problem here"}),
       lines({"error[E0001]: first problem here", " --> src/a.rs:1:1", "1 | fn a() {}", "  |    ^ the label",
              "error[E0002]: second problem here"})},
      {"no final line break stays so", "error[E0001]: a\n  |\nerror[E0002]: b", "error[E0001]: a\nerror[E0002]: b"},
      // The blank line between "failures:" and the test's output stays
      // above the output, where the run printed it.
      {"blank lines keep their side of the lines kept",
       lines({"running 5 tests", "test a ... ok", "test c ... ok", "test d ... ok", "test e ... ok", "test b ... FAILED",
              "", "failures:", "", "---- b stdout ----", "", "thread 'b' panicked at src/lib.rs:1:1:", "boom", "",
              "failures:", "    b", "",
              "test result: FAILED. 4 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s"}),
       lines({"[TEST] Running 5 tests", "[TEST] 4 passed, 1 failed, 0 ignored (details below)", "test b ... FAILED", "",
              "", "---- b stdout ----", "", "thread 'b' panicked at src/lib.rs:1:1:", "boom", "", "failures:", "    b", "",
              "test result: FAILED. 4 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s"})},
      {"nothing recognised", "just text\nmore text", "just text\nmore text"},
  };
  for (const auto& c : cases) {
    // A new harness for each row keeps it independent of what earlier rows left behind.
    PluginHarness h;
    EXPECT_EQ(h.compress(plugin, c.text), c.expected) << c.name;
  }
}

TEST(RustGoPlugin, PathLinesRoundTrip) {
  const rust_go_plugin::RustGoPlugin plugin;
  struct Case {
    std::string name;
    std::string text;
    std::string compressed;
    std::string restored;
  };
  // src is as long as $P1, so replacing it would gain nothing. crates/engine/src has 17 bytes, and
  // its identifier saves 14 of them.
  const std::vector<Case> cases = {
      {"short directory stays", "error[E0001]: x\n --> src/a.rs:1:2\n", "error[E0001]: x\n --> src/a.rs:1:2\n",
       "error[E0001]: x\n --> src/a.rs:1:2\n"},
      {"long directory becomes an identifier", "error[E0001]: x\n --> crates/engine/src/lib.rs:10:5\n",
       "error[E0001]: x\n --> $P1/lib.rs:10:5\n", "error[E0001]: x\n --> crates/engine/src/lib.rs:10:5\n"},
      // A frame keeps its indentation: frames nest under their calls by it.
      {"go frame", "goroutine 1 [running]:\nmain.main()\n\t/home/dev/project/main.go:12 +0x1d\n",
       "goroutine 1 [running]:\nmain.main()\n\t$P1/main.go:12 +0x1d\n",
       "goroutine 1 [running]:\nmain.main()\n\t/home/dev/project/main.go:12 +0x1d\n"},
  };
  for (const auto& c : cases) {
    // Both rewritten rows expect $P1, so the numbering has to start afresh for each, which a new
    // harness gives. Decompression needs that same harness to know which directory $P1 was.
    PluginHarness h;
    const std::string out = h.compress(plugin, c.text);
    EXPECT_EQ(out, c.compressed) << c.name;
    EXPECT_EQ(h.decompress(plugin, out), c.restored) << c.name;
  }
}

// The decoder visits only lines holding a "$": rewritten lines among others
// that hold one, with either line end, and without a final break.
TEST(RustGoPlugin, PathLinesAmongOtherDollarLines) {
  const rust_go_plugin::RustGoPlugin plugin;
  // $HOME, the lone $, the $$ and the last line all hold a "$" without being identifiers and must
  // come back unchanged, next to two path lines that share a directory.
  const std::string text =
      "error[E0001]: $HOME unset\n --> crates/engine/src/lib.rs:10:5\nnote: $ and $$ here\n"
      " --> crates/engine/src/main.rs:3:1\n$ cargo";
  PluginHarness h;
  const std::string out = h.compress(plugin, text);
  // Makes sure that a path really was rewritten; without this, a compressor that changes nothing
  // would pass the round trip.
  ASSERT_NE(out.find("$P1/lib.rs"), std::string::npos) << out;
  EXPECT_EQ(h.decompress(plugin, out), text);
  const auto crlf = [](std::string s) {
    // After the insert the line feed sits at at + 1, so the search goes on from at + 2. Starting
    // one byte earlier would find the same line feed again and never end.
    for (std::size_t at = s.find('\n'); at != std::string::npos; at = s.find('\n', at + 2)) s.insert(at, 1, '\r');
    return s;
  };
  // The line ends are converted after compression, so the decoder meets $P1 lines ending in CRLF
  // and has to restore the path while keeping the carriage return.
  EXPECT_EQ(h.decompress(plugin, crlf(out)), crlf(text));
}

TEST(RustGoPlugin, DecompressKeepsOtherBytes) {
  const rust_go_plugin::RustGoPlugin plugin;
  // This harness has compressed nothing, so $P1 and $P9 are unknown to it, and both are left as
  // written, in prose and in a path line alike.
  PluginHarness h;
  for (const std::string text : {"no final break", "crlf\r\nlines\r\n", "a $P1 b\r\n --> $P9/x.rs:1:2\r\nend",
                                 "goroutine   7   [chan receive]:\n"}) {
    EXPECT_EQ(h.decompress(plugin, text), text);
  }
}

// Calls the folding step directly, so its result is seen even where it is longer than the input:
// the 17 bytes of `   Compiling a v1` become a line of 47. A result line that closes a run without
// a failures section is absorbed into the [TEST] counts; after such a section it stays.
TEST(RustGoPasses, FoldsBlocks) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  std::string compiling;
  for (int i = 0; i < 40; ++i) compiling += "   Compiling crate" + std::to_string(i) + " v0.1.0\n";
  // In the terse run `..i 3/5` gives two passed and one ignored, `t::x --- FAILED` one failed, and
  // the next `.` one more passed: 3 + 1 + 1 covers the 5 announced. The run cut before its result
  // has the same lines and so the same counts. Where the sum falls short and a later line shows
  // that the run ended, the difference is reported: in the stack overflow row, 3 announced less 2
  // passed leaves 1 without result.
  const std::vector<Case> cases = {
      {"compile run and finished", compiling + "    Finished `dev` profile target(s) in 3.2s\n",
       "[CARGO] Compiling 40 crates (details suppressed)\n[CARGO] Finished `dev` profile target(s) in 3.2s\n"},
      {"compile run without finished", "   Compiling a v1\nnext\n",
       "[CARGO] Compiling 1 crates (details suppressed)\nnext\n"},
      // Only cargo's step: a name, a version, where it was built from.
      {"compile step with its source", "   Compiling my-app v0.1.0-rc.1+b2 (/src/my-app)\n",
       "[CARGO] Compiling 1 crates (details suppressed)\n"},
      {"prose opening with the word stays",
       "Compiling code to run on earlier releases of the JDK.\n   Compiling a v1 (x) extra\n"
       "Compiling a\n    Finished in a hurry\n",
       "Compiling code to run on earlier releases of the JDK.\n   Compiling a v1 (x) extra\nCompiling a\n"
       "    Finished in a hurry\n"},
      {"warning block",
       lines({"warning: unused variable: `x`", "  --> src/a.rs:2:9", "   |", "2  |     let x = 1;", "   |     ^^^  ",
              "   = note: on by default", "", "after"}),
       lines({"warning: unused variable: `x`", "  --> src/a.rs:2:9", "2  |     let x = 1;", "  = note: on by default",
              "", "after"})},
      {"labelled marker stays in the block", lines({"warning: w", "  |     ^^^ a label"}),
       lines({"warning: w", "  |     ^^^ a label"})},
      {"verbose test run with result",
       lines({"running 3 tests", "test a ... ok", "test b ... FAILED", "test c ... ignored", "",
              "test result: FAILED. 1 passed; 1 failed; 1 ignored; 0 measured"}),
       lines({"[TEST] Running 3 tests", "[TEST] 1 passed, 1 failed, 1 ignored (details below)", "test b ... FAILED"})},
      // The failures section stops the scan: counts come from what was covered.
      {"verbose test run cut by failures",
       lines({"running 3 tests", "test a ... ignored", "test b ... ok", "test c ... FAILED", "", "failures:", "",
              "---- c stdout ----", "test result: FAILED. 1 passed; 1 failed; 1 ignored"}),
       lines({"[TEST] Running 3 tests", "[TEST] 1 passed, 1 failed, 1 ignored (details below)", "test c ... FAILED",
              "---- c stdout ----", "test result: FAILED. 1 passed; 1 failed; 1 ignored"})},
      {"terse run", lines({"running 5 tests", "..i 3/5", "t::x --- FAILED", ".", "failures:", "---- t::x stdout ----",
                            "test result: FAILED. 3 passed; 1 failed; 1 ignored"}),
       lines({"[TEST] Running 5 tests", "[TEST] 3 passed, 1 failed, 1 ignored (details below)", "test t::x ... FAILED",
              "---- t::x stdout ----", "test result: FAILED. 3 passed; 1 failed; 1 ignored"})},
      // The text ends before the result line (a slice may): whether the run
      // finished is not known, so the count makes no claim, and a thread's
      // message stays.
      {"run cut before its result",
       lines({"running 5 tests", "..i 3/5", "t::x --- FAILED", ".", "thread 'main' panicked at src/main.rs:1:1:"}),
       lines({"[TEST] Running 5 tests", "[TEST] 3 passed, 1 failed, 1 ignored (details below)", "test t::x ... FAILED",
              "thread 'main' panicked at src/main.rs:1:1:"})},
      {"next run starts before a result",
       lines({"running 2 tests", "test a ... ok", "running 1 test", "test b ... ok", "test result: ok. 1 passed; 0 failed; 0 ignored"}),
       lines({"[TEST] Running 2 tests", "[TEST] 1 passed, 0 failed, 0 ignored, run did not finish (1 without result)",
              "[TEST] Running 1 tests", "[TEST] 1 passed, 0 failed, 0 ignored"})},
      {"head with more words", "running 3 tests now\ntest a ... ok\n", "running 3 tests now\ntest a ... ok\n"},
      // A count in other digits than ASCII is no count: the result line
      // falls back to what was covered.
      {"non-ASCII digits", lines({"running 1 test", "test a ... ok", "test result: ok. \u0661 passed; 0 failed; 0 ignored"}),
       lines({"[TEST] Running 1 tests", "[TEST] 1 passed, 0 failed, 0 ignored"})},
      {"go run with failing subtest",
       lines({"=== RUN   TestA", "--- PASS: TestA (0.00s)", "=== RUN   TestT", "=== RUN   TestT/small",
              "    t_test.go:9: got 2, want 0", "--- FAIL: TestT (0.00s)", "    --- FAIL: TestT/small (0.00s)", "FAIL",
              "FAIL\tpkg\t0.01s"}),
       lines({"[GO TEST] 1 passed, 1 failed", "=== RUN   TestT", "=== RUN   TestT/small", "    t_test.go:9: got 2, want 0",
              "--- FAIL: TestT (0.00s)", "    --- FAIL: TestT/small (0.00s)", "FAIL", "FAIL\tpkg\t0.01s"})},
      // A run whose test binary ended early: the thread that ended it stays,
      // and the count says the run did not finish.
      {"cargo run ended by a stack overflow",
       lines({"running 3 tests", "test a ... ok", "test b ... ok", "", "thread 'tests::deep' (23327) has overflowed its stack",
              "fatal runtime error: stack overflow, aborting", "error: test failed, to rerun pass `--lib`"}),
       lines({"[TEST] Running 3 tests", "[TEST] 2 passed, 0 failed, 0 ignored, run did not finish (1 without result)",
              "thread 'tests::deep' (23327) has overflowed its stack", "fatal runtime error: stack overflow, aborting",
              "error: test failed, to rerun pass `--lib`"})},
      {"terse cargo run aborting on a panic",
       lines({"running 2 tests", ".", "thread 't::x' panicked at src/lib.rs:3:5:", "boom",
              "fatal runtime error: failed to initiate panic, error 5"}),
       lines({"[TEST] Running 2 tests", "[TEST] 1 passed, 0 failed, 0 ignored, run did not finish (1 without result)",
              "thread 't::x' panicked at src/lib.rs:3:5:", "boom",
              "fatal runtime error: failed to initiate panic, error 5"})},
      // A go test that ends the process leaves no result line: it is named
      // and counted, and its lines stay as written.
      {"go test ending the process",
       "=== RUN   TestBalance\n--- PASS: TestBalance (0.00s)\n=== RUN   TestOpenDB\nFAIL\texample.com/ledger\t0.034s\nFAIL\n",
       lines({"[GO TEST] 1 passed, 1 failed", "TestOpenDB: no result", "=== RUN   TestOpenDB",
              "FAIL\texample.com/ledger\t0.034s", "FAIL"})},
      {"go test ended by log.Fatal",
       lines({"=== RUN   TestBalance", "--- PASS: TestBalance (0.00s)", "=== RUN   TestOpenDB",
              "2024/05/01 10:00:00 open ledger.db: no such file", "FAIL\texample.com/ledger\t0.034s"}),
       lines({"[GO TEST] 1 passed, 1 failed", "TestOpenDB: no result", "=== RUN   TestOpenDB",
              "2024/05/01 10:00:00 open ledger.db: no such file", "FAIL\texample.com/ledger\t0.034s"})},
      // A test that prints and then fails reports later; a package that
      // fails with every test passed still says it failed.
      {"go test reporting after its output",
       lines({"=== RUN   TestA", "hello", "--- FAIL: TestA (0.00s)", "FAIL", "FAIL\tpkg\t0.01s"}),
       lines({"[GO TEST] 0 passed, 1 failed", "=== RUN   TestA", "hello", "--- FAIL: TestA (0.00s)", "FAIL",
              "FAIL\tpkg\t0.01s"})},
      {"go package failing after its tests passed",
       lines({"=== RUN   TestA", "--- PASS: TestA (0.00s)", "FAIL", "FAIL\tpkg\t0.01s"}),
       lines({"[GO TEST] 1 passed, package failed", "FAIL", "FAIL\tpkg\t0.01s"})},
      // The package's closing line is go's own verdict: it stays.
      {"go run ending in ok", lines({"=== RUN   TestA", "--- PASS: TestA (0.00s)", "ok  \tpkg\t0.01s"}),
       lines({"[GO TEST] 1 passed, 0 failed", "ok  \tpkg\t0.01s"})},
      {"verbose go run",
       lines({"=== RUN   TestA", "--- PASS: TestA (0.00s)", "PASS", "ok  \tpkg\t0.01s"}),
       lines({"[GO TEST] 1 passed, 0 failed", "PASS", "ok  \tpkg\t0.01s"})},
  };
  // In the go rows the lines of a passed test are dropped and those of a failed one kept. A
  // failing subtest adds nothing to the count: TestT and TestT/small both fail, but the head says
  // 1 failed. A test that started and has no result counts as failed, hence 1 passed, 1 failed
  // with TestOpenDB. If the tests passed but the package did not, the head says "package failed"
  // in place of 0 failed.
  for (const auto& c : cases) EXPECT_EQ(rust_go_plugin::apply_advanced_compression(c.text), c.expected) << c.name;
}

TEST(RustGoPasses, LineTests) {
  EXPECT_TRUE(rust_go_plugin::is_cargo_test_head("running 12 tests"));
  // A sign and further words are accepted here, yet the folding step leaves "running 3 tests now"
  // alone, so passing this test is not enough for a run to be folded.
  EXPECT_TRUE(rust_go_plugin::is_cargo_test_head("running +1 test extra"));
  EXPECT_FALSE(rust_go_plugin::is_cargo_test_head("running many tests"));
  // Twenty nines exceed the largest unsigned 64-bit value, 18446744073709551615. Such a count
  // makes the line no head; it is neither wrapped nor clamped.
  EXPECT_FALSE(rust_go_plugin::is_cargo_test_head("running 99999999999999999999 tests"));
  const auto counts = rust_go_plugin::parse_test_result("test result: ok. 4 passed; 2 failed; 1 ignored;");
  // Ends the test if nothing was parsed, since the next lines dereference counts.
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->passed, 4u);
  EXPECT_EQ(counts->failed, 2u);
  EXPECT_EQ(counts->ignored, 1u);
  // One number that does not fit voids the whole line, although the other two are readable.
  EXPECT_FALSE(rust_go_plugin::parse_test_result("test result: ok. 99999999999999999999 passed; 0 failed; 0 ignored"));
}

TEST(DotNetPlugin, Detect) {
  // The scores add up: a frame gives 0.4, a namespace word 0.3 on top of it, and a compiler error
  // 0.5. The three together would make 1.2, and the expected value is capped at 1.0. A namespace
  // word by itself is not enough for a match, so its row reads 0.
  expect_detect(dotnet_plugin::DotNetPlugin{}, {
      {"namespace word alone", "uses System.IO here\n", false, 0.0f},
      {"one frame", "   at App.Run(String x)\n", true, 0.4f},
      {"frame and namespace", "System.Exception: x\n   at App.Run()\n", true, 0.7f},
      {"compiler error", "a.cs(1,2): error CS0103: no\n", true, 0.5f},
      {"everything", "System.X\n   at A.B()\na.cs(1,2): error CS1: m\n", true, 1.0f},
      {"mono frame alone", "  at App.Run (System.String x) [0x00001] in /a/b.cs:3\n", false, 0.0f},
  });
}

// A rewritten frame starts with two blanks whatever its indent was. The rows with a generic or a
// mono frame add a second frame that can be shortened: without it the slice would gain nothing,
// and the fallback to the input would hide whether the first frame is left alone by rule.
TEST(DotNetPlugin, Compresses) {
  const dotnet_plugin::DotNetPlugin plugin;
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // In "no shorter" the 11 bytes of `   at A.D()` would become the 13 of `  at A.D(...)`, so the
  // input is returned. In `A.B(String in (x))` the last " in " lies inside the arguments, so there
  // is no location to keep, and everything between the outer parentheses goes.
  const std::vector<Case> cases = {
      {"frame with location", "     at Shop.Orders.Get(Int32 id) in C:\\src\\Orders.cs:line 42\n",
       "  at Shop.Orders.Get(...) in C:\\src\\Orders.cs:line 42\n"},
      {"frame without location", "   at Shop.Orders.Get(Int32 id)\n", "  at Shop.Orders.Get(...)\n"},
      // A ")" in the path: the location is read from the last " in ".
      {"parenthesis in path", "   at A.B(Int32 x) in C:\\src (old)\\a.cs:line 3\n",
       "  at A.B(...) in C:\\src (old)\\a.cs:line 3\n"},
      {"parentheses in arguments and path", "at App.Run(String a) in C:\\src\\App (old)\\Run.cs:line 42\n",
       "  at App.Run(...) in C:\\src\\App (old)\\Run.cs:line 42\n"},
      {"\" in \" inside the arguments only", "   at A.B(String in (x))\n", "  at A.B(...)\n"},
      {"generic arity stays", "   at A.B`1.C(T x)\n   at A.D(Int32 a, Int32 b)\n", "   at A.B`1.C(T x)\n  at A.D(...)\n"},
      {"mono frames stay", "  at A.B (System.String x) [0x00001] in /a/b.cs:3\n   at A.D(Int32 a, Int32 b)\n",
       "  at A.B (System.String x) [0x00001] in /a/b.cs:3\n  at A.D(...)\n"},
      // A rewrite no shorter than its slice gives way to the slice.
      {"no shorter", "   at A.D()\n", "   at A.D()\n"},
      // A JVM frame is no .NET frame.
      {"jvm frame stays", "System.X\n\tat a.b.C.d(C.java:3)\n\tat a.b.C.e(Native Method)\n",
       "System.X\n\tat a.b.C.d(C.java:3)\n\tat a.b.C.e(Native Method)\n"},
      {"msbuild spacing", "src/a.cs(3,4):  error\tCS0103: The name 'x' [/p/a.csproj]\n",
       "src/a.cs(3,4): error CS0103: The name 'x' [/p/a.csproj]\n"},
      {"both passes", "   at A.B(Int32 x)\na.cs(1,2):  error CS1: m", "  at A.B(...)\na.cs(1,2): error CS1: m"},
      {"no final break stays so", "System.X\n   at A.B(Int32 x)", "System.X\n  at A.B(...)"},
  };
  for (const auto& c : cases) {
    PluginHarness h;
    EXPECT_EQ(h.compress(plugin, c.text), c.expected) << c.name;
  }
  EXPECT_EQ(plugin.normalize("C:\\Users\\alice\\x.cs"), "C:\\Users\\[USER]\\x.cs");
}

}  // namespace
