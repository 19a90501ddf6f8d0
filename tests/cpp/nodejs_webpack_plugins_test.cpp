/*
 * Feeds literal tool output to two compaction plugins, one for package managers, linters and test
 * runners and one for bundlers, and compares the folded text with what is expected. Tables of
 * WalkCase rows go through apply_advanced_compression, through a plugin's compress by way of
 * PluginHarness, or through walk(), which puts a disposable banner in front. Many rows expect
 * their input back unchanged, because a fold that loses an error or swallows an application's own
 * log is worse than no fold. Separate tests call single compactors to check how many lines they
 * cover, and check which texts each plugin claims at all.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/line_walk.hpp"
#include "plugin_harness.hpp"
#include "plugins/nodejs_plugin/types.hpp"
#include "plugins/webpack_vite_plugin/types.hpp"

namespace {

using namespace plovarine::plugins;
using plovarine::testing::PluginHarness;

// One table row. Both texts are compared whole, final line break included, so a row whose expected
// text equals its input states that nothing may fold there. The name is printed on failure, since
// the texts alone rarely show which rule broke.
struct WalkCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Joins the copies without a separator, so the line has to bring its own line break. A count of
// zero gives an empty string.
std::string repeat(std::string_view line, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += line;
  return out;
}

// One complete npm record with its line break, ready for repeat(). The number of copies decides
// the outcome in the tables below: three in front of an "added" line earn a summary, two do not.
const std::string kDeprecated = "npm WARN deprecated glob@7.2.3: Glob versions prior to v9 are no longer supported\n";

// Builds a report for one file: heading, errors, warnings, a blank line and the closing count. For
// example eslint_report(1, 7) gives an error at 1:5, warnings at 40:1 to 46:1 and "8 problems (1
// errors, 7 warnings)". The closing line uses the plural for a count of one too, and the expected
// texts rely on that.
std::string eslint_report(int errors, int warnings) {
  std::string out = "/home/dev/app/src/index.js\n";
  for (int k = 0; k < errors; ++k) {
    // Even steps name one rule and odd steps the other, so ten errors split five and five, while a
    // single error is a no-undef, the rule that the summary in the table names.
    out += "  " + std::to_string(k + 1) + ":5  error  'x' is not defined  " + (k % 2 == 0 ? "no-undef" : "no-unused-vars") + "\n";
  }
  // Numbering from 40 keeps the warnings' positions apart from those of the few errors, so an
  // expected text shows exactly which warnings survived.
  for (int k = 0; k < warnings; ++k) out += "  " + std::to_string(k + 40) + ":1  warning  Unexpected console  no-console\n";
  return out + "\n\u2716 " + std::to_string(errors + warnings) + " problems (" + std::to_string(errors) + " errors, " +
         std::to_string(warnings) + " warnings)\n";
}

// Runs the complete walk over one sample per tool. A section is replaced only when its tool's own
// records complete it; samples that lack the totals or the closing line come back as they were.
TEST(NodeJsWalk, SectionsFoldAsTheToolsPrintThem) {
  const std::string tsc_diag = "src/a.ts:10:5 - error TS2322: Type 'string' is not assignable to type 'number'.\n\n10   x = 'a';\n";
  // The + 1 keeps the line break. What is cut off is the blank line and the numbered source
  // excerpt, so this is the part of a diagnostic that must survive the fold.
  const std::string tsc_line = tsc_diag.substr(0, tsc_diag.find('\n') + 1);
  // The heading's 6 has to agree with the closing line's "Found 6 errors". Two diagnostics under
  // "Found 1 error" stay unfolded, as a row below shows.
  std::string tsc_expected = "[TSC] 6 errors, 0 warnings\n";
  // The source excerpt (its numbered code, markers and blank lines) goes.
  for (int k = 0; k < 6; ++k) tsc_expected += tsc_line;
  tsc_expected += "Found 6 errors in 3 files.\n";
  // Neighbouring rows mark the thresholds. Two npm deprecations before "added 57 packages" vanish
  // without a note, three become one "[NPM] 3 deprecation warnings suppressed" line, and an npm
  // error in between keeps the whole section. The short pnpm sample stays because its summary
  // would be longer than the text. Of seven eslint warnings five stay and 7 - 5 = 2 are reported
  // as not shown. Webpack's 1234 ms prints as 1.234s and 9 ms as 0.009s, whereas a time given as
  // 2.5s is left out of the heading.
  const std::vector<WalkCase> cases = {
      {"empty", "", ""},
      {"plain lines gain a final break", "hello\nworld", "hello\nworld\n"},
      {"pnpm", "Packages: +120\n" + repeat("Progress: resolved 20, reused 20, downloaded 0, added 0\n", 5) +
                   "Progress: resolved 120, reused 120, downloaded 0, added 120, done\nDone in 3.2s\n",
       "[PNPM] install deprecated=0 Packages: +120\nProgress: resolved 120, reused 120, downloaded 0, added 120, done\nDone in 3.2s\n"},
      {"pnpm not shorter", "Packages: +120\nProgress: resolved 1\nDone in 3.2s\n",
       "Packages: +120\nProgress: resolved 1\nDone in 3.2s\n"},
      {"yarn",
       "yarn install\n[1/4] Resolving packages...\n[2/4] Fetching packages...\n[3/4] Linking dependencies...\n"
       "[4/4] Building fresh packages...\nsuccess Saved lockfile.\nDone in 5.10s.\n",
       "[YARN] install warnings=0 steps=4\nDone in 5.10s.\n"},
      {"npm two warnings", repeat(kDeprecated, 2) + "added 57 packages in 3s\n", "added 57 packages in 3s\n"},
      {"npm three warnings", repeat(kDeprecated, 3) + "added 57 packages, and audited 58 packages in 2s\n\nfound 0 vulnerabilities\n",
       "[NPM] 3 deprecation warnings suppressed\nadded 57 packages in 2s\nfound 0 vulnerabilities\n"},
      {"npm zero added stays", kDeprecated + "added 0 packages in 1s\n", kDeprecated + "added 0 packages in 1s\n"},
      {"npm error ends the section", repeat(kDeprecated, 3) + "npm error code E404\nadded 5 packages in 1s\n",
       repeat(kDeprecated, 3) + "npm error code E404\nadded 5 packages in 1s\n"},
      {"tsc", repeat(tsc_diag, 6) + "Found 6 errors in 3 files.\n", tsc_expected},
      {"tsc single error closing line stays", repeat(tsc_diag, 1) + "\n20   y = 'b';\n" + "Found 1 error in src/a.ts:10\n",
       "[TSC] 1 errors, 0 warnings\n" + tsc_line + "Found 1 error in src/a.ts:10\n"},
      // A count that is not the closing line's is no count of the run.
      {"tsc count the closing line does not state", repeat(tsc_diag, 2) + "Found 1 error in src/a.ts:3\n",
       repeat(tsc_diag, 2) + "Found 1 error in src/a.ts:3\n"},
      {"tsc without its closing line stays", repeat(tsc_diag, 2) + "error Command failed with exit code 2.\n",
       repeat(tsc_diag, 2) + "error Command failed with exit code 2.\n"},
      {"tsc elaboration stays, the excerpt goes",
       "src/a.ts:3:7 - error TS2322: Type '{ a: number; }' is not assignable to type 'B'.\n"
       "  Object literal may only specify known properties, and 'a' does not exist in type 'B'.\n\n"
       "3 const b: B = { a: 1 };\n        ~\n\nFound 1 error in src/a.ts:3\n",
       "[TSC] 1 errors, 0 warnings\nsrc/a.ts:3:7 - error TS2322: Type '{ a: number; }' is not assignable to type 'B'.\n"
       "  Object literal may only specify known properties, and 'a' does not exist in type 'B'.\n"
       "Found 1 error in src/a.ts:3\n"},
      {"eslint errors are never capped", eslint_report(10, 2), eslint_report(10, 2)},
      {"eslint warnings past five fold", eslint_report(1, 7) + "0 errors and 7 warnings potentially fixable with the `--fix` option.\n",
       "[ESLINT] Top errors: no-undef (1)\n/home/dev/app/src/index.js\n  1:5  error  'x' is not defined  no-undef\n" +
           repeat("", 0) + "  40:1  warning  Unexpected console  no-console\n  41:1  warning  Unexpected console  no-console\n"
           "  42:1  warning  Unexpected console  no-console\n  43:1  warning  Unexpected console  no-console\n"
           "  44:1  warning  Unexpected console  no-console\n(2 more warnings not shown)\n"
           "\n\u2716 8 problems (1 errors, 7 warnings)\n0 errors and 7 warnings potentially fixable with the `--fix` option.\n"},
      {"webpack",
       "asset main.js 1.2 KiB [emitted] [minimized] (name: main)\nasset other.js 3 KiB [emitted]\nasset third.js 1 KiB\n"
       "12 modules\nwebpack 5.88.0 compiled successfully in 1234 ms\n",
       "[WEBPACK] Built 12 modules in 1.234s (details suppressed)\n[WEBPACK] Main assets: main.js (1.2), other.js (3)\n"
       "webpack 5.88.0 compiled successfully in 1234 ms\n"},
      {"webpack failure line stays", "asset main.js 1.2 KiB\n3 modules\nwebpack 5.88.0 compiled with 2 warnings in 9 ms\n",
       "[WEBPACK] Built 3 modules in 0.009s (details suppressed)\n[WEBPACK] Main assets: main.js (1.2)\n"
       "webpack 5.88.0 compiled with 2 warnings in 9 ms\n"},
      {"webpack time in seconds is not read", "asset main.js 1.2 KiB\n3 modules\nwebpack 5.88.0 compiled successfully in 2.5s\n",
       "[WEBPACK] Built 3 modules (details suppressed)\n[WEBPACK] Main assets: main.js (1.2)\n"
       "webpack 5.88.0 compiled successfully in 2.5s\n"},
      {"jest",
       "PASS src/a.test.js\nFAIL src/b.test.js\n  \u25cf adds\n\n    expected 3\n\nTest Suites: 1 failed, 1 passed, 2 total\n"
       "Tests:       1 failed, 5 passed, 6 total\nSnapshots:   0 total\nTime:        2.1 s\nRan all test suites.\n",
       "[JEST] Tests: 5 passed, 1 failed, 0 skipped (6 total, 2.1)\n[JEST] Failed suites: src/b.test.js (see details below)\n"
       "  \u25cf adds\n\n    expected 3\n\n"},
      {"jest without totals stays", "PASS src/a.test.js\nPASS src/b.test.js\n", "PASS src/a.test.js\nPASS src/b.test.js\n"},
      {"jest passing only", "PASS src/a.test.js\nTest Suites: 1 passed, 1 total\nTests:       3 passed, 3 total\n",
       "[JEST] Tests: 3 passed, 0 failed, 0 skipped (3 total)\n"},
      {"vitest",
       "\u2713 src/a.test.ts (3 tests) 12ms\n\u2717 adds numbers (5ms)\nTest Files  1 failed | 1 passed (2)\n"
       "Tests  1 failed | 3 passed (4)\nStart at  10:00:00\nDuration  1.2s\n",
       "[VITEST] Tests: 3 passed, 1 failed (4 total)\n[VITEST] Failed: adds numbers (see details below)\n"
       "Start at  10:00:00\nDuration  1.2s\n"},
      {"vitest total without parentheses", "\u2713 a (1 test)\nTests  7 passed\n", "[VITEST] Tests: 7 passed, 0 failed (7 total)\n"},
      {"skipped marks alone stay", "\u2193 a skipped\n\u2193 b skipped\n", "\u2193 a skipped\n\u2193 b skipped\n"},
      {"vite build failure is no test run", "\u2717 Build failed in 81ms\nerror during build:\n",
       "\u2717 Build failed in 81ms\nerror during build:\n"},
      {"only passing marks drop", "\u2713 12 tests passed\n\u2717 2 tests failed\nend\n", "\u2717 2 tests failed\nend\n"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, so one run shows each
  // rule a change has broken.
  for (const auto& c : cases) {
    EXPECT_EQ(nodejs_plugin::apply_advanced_compression(c.input), c.expected) << c.name;
  }
}

// The cap of five warnings runs over the whole report and does not start again for the next file.
// Errors are outside the count: 17 of them in two files pass untouched.
TEST(NodeJsWalk, EslintCapFoldsWarningsNeverAnError) {
  // Has no number in it, and rows ending with it still fold, so the cap works from the warning
  // lines themselves. The leading line break is the blank line that must still stand before the
  // closing line.
  const std::string close = "\n\u2716 x problems\n";
  // The copies are identical, so the rows also show that warnings are counted line by line and not
  // as distinct messages.
  const std::string w = "  1:1  warning  Unexpected console  no-console\n";
  // In the second row seven warnings of a.js shrink to five, and the note about the other 7 - 5 =
  // 2 comes after the errors of b.js, just ahead of the closing line. In the third row a.js uses
  // up the five, so both warnings of b.js fold; its heading stays, and the blank line before c.js
  // goes.
  const std::vector<WalkCase> cases = {
      {"errors of two files stay whole, the closing line too",
       "/app/src/a.js\n" + repeat("  9:5  error  'x' is not defined  no-undef\n", 9) + "\n/app/src/b.js\n" +
           repeat("  3:1  error  Missing semicolon  semi\n", 8) + "\n\u2716 17 problems (17 errors, 0 warnings)\n",
       "/app/src/a.js\n" + repeat("  9:5  error  'x' is not defined  no-undef\n", 9) + "\n/app/src/b.js\n" +
           repeat("  3:1  error  Missing semicolon  semi\n", 8) + "\n\u2716 17 problems (17 errors, 0 warnings)\n"},
      {"warnings in one file, errors in the next",
       "/app/src/a.js\n" + repeat(w, 7) + "\n/app/src/b.js\n" + repeat("  2:1  error  Missing semicolon  semi\n", 6) + close,
       "/app/src/a.js\n" + repeat(w, 5) + "\n/app/src/b.js\n" + repeat("  2:1  error  Missing semicolon  semi\n", 6) +
           "(2 more warnings not shown)\n" + close},
      {"a file of folded warnings alone keeps its name",
       "/app/src/a.js\n" + repeat(w, 5) + "\n/app/src/b.js\n" + repeat(w, 2) + "\n/app/src/c.js\n"
       "  2:1  error  Missing semicolon  semi\n" + close,
       "/app/src/a.js\n" + repeat(w, 5) + "\n/app/src/b.js\n/app/src/c.js\n  2:1  error  Missing semicolon  semi\n"
       "(2 more warnings not shown)\n" + close},
  };
  for (const auto& c : cases) EXPECT_EQ(nodejs_plugin::apply_advanced_compression(c.input), c.expected) << c.name;
}

// The words "deprecated" and "warning" also occur in application logs, where folding them would
// hide the cause of a failure. These rows pair real install records with such logs, first apart
// and then one after the other.
TEST(NodeJsWalk, InstallFoldNeedsThePackageManagersOwnRecords) {
  // Begins its lines with WARN and speaks of deprecation much as pnpm does, but names
  // configuration options where pnpm would name a package. Nothing in it may be taken for an
  // install record.
  const std::string app =
      "> node server.js\nWARN  [config] option 'legacyAuth' is deprecated and ignored; login now fails for SSO users\n"
      "WARN  [config] option 'sessionStore' is deprecated\nError: connect ECONNREFUSED 127.0.0.1:5432\n";
  // Holds two WARN records: one names a package, the other totals three subdependencies. The
  // leading blank belongs to the record and must not prevent the match.
  const std::string pnpm =
      " WARN  deprecated inflight@1.0.6: This module is not supported, and leaks memory.\n"
      " WARN  3 deprecated subdependencies found: glob@7.2.3, rimraf@3.0.2, npmlog@5.0.1\nPackages: +120\n" +
      repeat("Progress: resolved 20, reused 20, downloaded 0, added 0\n", 4) + "Done in 3.2s\n";
  // deprecated=2 counts the WARN lines, not the packages they mention, which would be 1 + 3 = 4.
  // Of the four equal progress lines one is left.
  const std::string folded = "[PNPM] install deprecated=2 Packages: +120\nProgress: resolved 20, reused 20, downloaded 0, added 0\nDone in 3.2s\n";
  // The last row puts the application's log right after "Done in 3.2s". The fold has to end there,
  // so the log follows the summary unchanged.
  const std::vector<WalkCase> cases = {
      {"an application's log stays", app, app},
      {"pnpm's records fold", pnpm, folded},
      {"the application's log after an install stays", pnpm + app, folded + app},
  };
  for (const auto& c : cases) EXPECT_EQ(nodejs_plugin::apply_advanced_compression(c.input), c.expected) << c.name;

  // yarn: "warning …" lines fold only beside yarn's install records; an
  // application's warnings, even under "yarn run" and its "Done in", stay.
  const std::string yarn =
      "yarn install v1.22.19\ninfo No lockfile found.\nwarning package.json: No license field\n"
      "[1/4] Resolving packages...\nwarning react-scripts > svgo@1.3.2: This SVGO version is no longer supported.\n"
      "[2/4] Fetching packages...\n[3/4] Linking dependencies...\n"
      "warning \" > react-dom@18.2.0\" has unmet peer dependency \"react@^18.2.0\".\n"
      "[4/4] Building fresh packages...\nsuccess Saved lockfile.\nDone in 5.10s.\n";
  // The three warnings are the missing license field, the svgo notice and the peer dependency; the
  // four steps are [1/4] to [4/4]. The info and success lines go without a count, and the "Done
  // in" line stays.
  const std::string yarn_folded = "[YARN] install warnings=3 steps=4\nDone in 5.10s.\n";
  // Opens with a yarn header and closes with "Done in" like an install, but has no numbered step.
  // The header and the closing line together are therefore not enough to fold the warnings between
  // them.
  const std::string run =
      "yarn run v1.22.19\n$ node server.js\nwarning [config] option 'legacyAuth' is deprecated; SSO logins fail\n"
      "warning [cache] redis at 127.0.0.1:6379 not reachable, sessions kept in memory\nDone in 0.42s.\n";
  const std::string app_warnings =
      "warning [config] option 'legacyAuth' is deprecated; SSO logins fail\n"
      "warning [cache] redis at 127.0.0.1:6379 not reachable, sessions kept in memory\nlistening on :8080\n";
  // The last row sets two yarn sections back to back. The first must fold and the second must not,
  // so what was recognised in the install may not carry over to the run that follows.
  const std::vector<WalkCase> yarn_cases = {
      {"yarn's records fold", yarn, yarn_folded},
      {"an application's warnings stay", app_warnings, app_warnings},
      {"warnings under yarn run stay", run, run},
      {"an application's warnings after an install stay", yarn + run, yarn_folded + run},
  };
  for (const auto& c : yarn_cases) EXPECT_EQ(nodejs_plugin::apply_advanced_compression(c.input), c.expected) << c.name;

  // Accepted forms: a bare package name that ends the line, a name with a version, a scoped name,
  // a count of subdependencies, and the same record with npm in front. Blanks before and after
  // WARN may vary.
  for (std::string_view line : {"WARN deprecated glob", " WARN  deprecated glob@7.2.3: Glob versions prior to v9",
                                "WARN  deprecated @babel/plugin-proposal-class-properties@7.18.6: merged",
                                "WARN  6 deprecated subdependencies found: a@1", "npm WARN deprecated rimraf@3.0.2:"}) {
    EXPECT_TRUE(nodejs_plugin::is_pnpm_deprecation(line)) << line;
  }
  // Each line misses one part of the record: text stands before "deprecated", prose follows a bare
  // word, the tag is WARNING, the D is a capital, or the count is not followed by
  // "subdependencies".
  for (std::string_view line : {"WARN  [config] option 'legacyAuth' is deprecated", "WARN deprecated option used by app",
                                "WARNING deprecated glob", "WARN  Deprecated", "WARN  3 deprecated options"}) {
    EXPECT_FALSE(nodejs_plugin::is_pnpm_deprecation(line)) << line;
  }
}

// A bare "Tests failed" note repeats what the vitest summary already counts, so it may go once
// there is such a summary, whether it stands inside the folded section or after it. Without a
// summary it is the sole sign of the failure and stays.
TEST(NodeJsWalk, FailedRunNoteGoesOnlyWithTheSummaryCountingIt) {
  const std::string vitest =
      "\u2713 src/a.test.ts (3 tests) 12ms\n\u2717 adds numbers (5ms)\nTest Files  1 failed | 1 passed (2)\n"
      "Tests  1 failed | 3 passed (4)\n";
  // Built from "1 failed | 3 passed (4)" with the passed count moved to the front. The failed test
  // keeps its name but loses its "(5ms)", and the line counting test files leaves no trace.
  const std::string summary = "[VITEST] Tests: 3 passed, 1 failed (4 total)\n[VITEST] Failed: adds numbers (see details below)\n";
  // Names a package that the summary does not mention, so dropping this line would lose
  // information. It stays in each position where the bare note is dropped.
  const std::string named = "FAILED: Tests failed in packages/api\n";
  const std::vector<WalkCase> cases = {
      {"note after the summary's window", vitest + "Start at  10:00:00\n FAIL  Tests failed. Watching for file changes...\n",
       summary + "Start at  10:00:00\n"},
      {"note inside the window", vitest + " FAIL  Tests failed. Watching for file changes...\n", summary},
      {"a named failure stays inside the window", vitest + named, summary + named},
      {"a named failure stays after the window", vitest + "Start at  10:00:00\n" + named, summary + "Start at  10:00:00\n" + named},
      {"no summary counts the note", "FAIL  Tests failed\nend\n", "FAIL  Tests failed\nend\n"},
      {"a named failure alone", named, named},
  };
  for (const auto& c : cases) EXPECT_EQ(nodejs_plugin::apply_advanced_compression(c.input), c.expected) << c.name;
}

// Guards against a rescan from each line. With 20000 lines that would mean about 20000 * 20000 / 2
// = 200 million line visits, because none of these inputs holds the totals or the closing line
// that would finish its section.
TEST(NodeJsWalk, CompactorsThatGiveNothingStayLinear) {
  // Many lines each of which opens a section that never completes.
  const std::vector<std::string> inputs = {repeat(kDeprecated, 20000), repeat("\u2193 skipped test\n", 20000),
                                           repeat("/app/src/a.js\n", 1) + repeat("  1:1  info  x\n", 20000),
                                           repeat("FAIL src/a.test.js\n", 20000)};
  for (const auto& in : inputs) {
    // The steady clock is not moved by changes to the system time, which could otherwise fail or
    // pass the limit by accident. Two seconds is generous for a linear pass and leaves room for
    // slow builds.
    const auto start = std::chrono::steady_clock::now();
    const std::string out = nodejs_plugin::apply_advanced_compression(in);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Compares sizes only, which avoids printing huge texts on failure. They can be equal because
    // each input already ends with a line break, so the walk has none to add.
    EXPECT_EQ(out.size(), in.size());
  }
}

// Calls the compactors directly, because the walked text does not show how many lines a section
// covered. A compactor returns an optional pair, the replacement text and the number of lines it
// stands for; an empty optional declines the section.
TEST(NodeJsCompactors, EdgeCases) {
  // Splits the text into lines and hands them to the given compactor. The generic parameter lets
  // one helper serve functions for different tools.
  auto run = [](auto compactor, std::string_view text) {
    const auto lines = plovarine::core::utils::line_walk::lines(text);
    return compactor(nodejs_plugin::Lines(lines));
  };
  // The byte total counts the line that ended the section.
  const auto pnpm = run(nodejs_plugin::compress_pnpm_install,
                        "WARN deprecated a@1\n" + std::string(200, 'x') + "\n");
  // Stops the test here if the compactor declined, since reading through an empty optional is
  // undefined behaviour.
  ASSERT_TRUE(pnpm.has_value());
  // The summary takes 28 bytes and the one WARN line it replaces only 20. It still counts as
  // shorter because the 201 bytes of the line that ended the section are added to the total, which
  // makes 221.
  EXPECT_EQ(pnpm->first, "[PNPM] install deprecated=1\n");
  // The long line enters the byte total but is not covered, so a caller that skips this many lines
  // still sees it.
  EXPECT_EQ(pnpm->second, 1u);
  // A word where the package count belongs makes the compactor decline instead of reporting zero
  // packages.
  EXPECT_FALSE(run(nodejs_plugin::compress_npm_install, "added x packages\n").has_value());
  const auto yarn = run(nodejs_plugin::compress_yarn_install,
                        "yarn install v1.22\n[1/4] Resolving packages...\n[2/4] Fetching packages...\nScope: all 3 workspace projects\n");
  ASSERT_TRUE(yarn.has_value());
  // The header and the two steps make three. The "Scope:" line is no yarn record, so it ends the
  // section and is left to the caller.
  EXPECT_EQ(yarn->second, 3u);
  const auto jest = run(nodejs_plugin::compress_jest_output,
                        "PASS a.test.js\nTest Suites: 1 passed, 1 total\nTests:       abc passed, 2 passed, 2 total\n\n\nnext\n");
  ASSERT_TRUE(jest.has_value());
  // "abc passed" carries no number and is passed over. The later "2 passed" on the same line
  // supplies the count.
  EXPECT_EQ(jest->first, "[JEST] Tests: 2 passed, 0 failed, 0 skipped (2 total)\n");
  EXPECT_EQ(jest->second, 3u);  // blanks after the last totals line stay outside
  const auto blanks = run(nodejs_plugin::compress_jest_output,
                          "PASS a.test.js\nTest Suites: 1 passed, 1 total\nTests:       2 passed, 2 total\n\nTime:        1 s\nx\n");
  ASSERT_TRUE(blanks.has_value());
  // The five are the PASS line, both totals lines, the blank line and the time. Had the blank line
  // ended the section, the time line would have been left behind on its own.
  EXPECT_EQ(blanks->second, 5u);  // a blank between two covered lines is covered
  // A summary line needs a number straight after its mark, which sets "3 passed" apart from a test
  // named "renders". The skipped mark does not qualify even with a number behind it.
  EXPECT_TRUE(nodejs_plugin::is_vitest_summary_line("  \u2713 3 passed"));
  EXPECT_FALSE(nodejs_plugin::is_vitest_summary_line("\u2713 renders"));
  EXPECT_FALSE(nodejs_plugin::is_vitest_summary_line("\u2193 2 skipped"));
  // In UTF-8 this digit is two bytes, both above 0x7F, so a test of the first byte for '0' to '9'
  // would miss it.
  EXPECT_TRUE(nodejs_plugin::starts_with_numeric("\u0663:1 error"));  // Arabic-Indic three
}

// A wrong claim would send another tool's output through these folds, so the refused rows matter
// as much as the accepted ones. They include container builds that run npm, a vite build and an
// application's log.
TEST(NodeJsDetect, ClaimsToolOutputOnly) {
  const nodejs_plugin::NodeJsPlugin plugin;
  PluginHarness h;
  // Two stack frames close behind the test output block the claim, while the same frames 40 lines
  // further down do not.
  const std::string frames = "  at f (/app/x.js:1:2)\n  at g (/app/y.js:3:4)\n";
  struct Case {
    std::string text;
    bool matched;
  };
  // Several pairs differ in one detail. The same PASS and totals lines are claimed under "> jest"
  // and refused without it, and "at Module.load" counts where its capitalised form does not. An
  // "added 57 packages" line is refused as soon as a container build step stands beside it.
  const std::vector<Case> cases = {
      {repeat(kDeprecated, 3) + "added 57 packages in 2s\n", true},
      {"Error: boom\n", false},  // a word prose also uses, no section to fold
      {"AT MODULE.load\nPackages: +3\nok\n", false},  // "at Module." counts in its own case only
      {"at Module.load\nPackages: +3\nok\n", true},
      {"> jest\nPASS src/a.test.js\nTests: 1 passed, 1 total\n", true},
      {"PASS src/a.test.js\nTests: 1 passed, 1 total\n", false},
      {"CONTAINER ID   IMAGE\nnpm WARN deprecated x\n", false},
      {"Step 4/7 : RUN npm ci\nadded 57 packages in 2s\n", false},
      {"added 57 packages in 2s\n#5 naming to docker.io/library/app\n", false},
      {"> jest\nPASS a.test.js\n" + frames, false},
      {"vite v8.4.2 building\n\u2713 5 modules transformed.\n\u2713 built in 134ms\n", false},
      {"> vitest run\n \u2713 src/a.test.ts (3 tests) 12ms\n", true},
      {"> jest\nPASS a.test.js\n" + repeat("x\n", 40) + frames, true},
      {"> node server.js\nWARN  [config] option 'legacyAuth' is deprecated; login now fails for SSO users\n"
       "Error: connect ECONNREFUSED 127.0.0.1:5432\n",
       false},
      {"$ pnpm install\n WARN  deprecated inflight@1.0.6: leaks memory\nPackages: +1\n", true},
  };
  for (const auto& c : cases) {
    const auto r = h.detect(plugin, c.text);
    EXPECT_EQ(r.matched, c.matched) << c.text;
    // The confidence is compared for claimed texts only; what it holds after a refusal is left
    // open here.
    if (r.matched) {
      EXPECT_FLOAT_EQ(r.confidence, 0.85f);
    }
  }
}

// The input has no final line break and neither may the result, although the walk itself adds one,
// as its "plain lines" row shows. The error line after the fold has to survive word for word.
TEST(NodeJsCompress, EndsLikeTheSliceAndKeepsErrors) {
  const nodejs_plugin::NodeJsPlugin plugin;
  PluginHarness h;
  const std::string in = repeat(kDeprecated, 4) + "added 3 packages in 1s\nnpm error code ERESOLVE";
  const std::string out = h.compress(plugin, in);
  EXPECT_EQ(out, "[NPM] 4 deprecation warnings suppressed\nadded 3 packages in 1s\nnpm error code ERESOLVE");
  // The fold is one way: decompress returns the summary as it stands and does not bring back the
  // four suppressed warnings.
  EXPECT_EQ(h.decompress(plugin, out), out);
}

// Four of these rows pair a dist path with a size, much like a bundler's asset report, where three
// such rows are enough to fold. Here each row is a file the package would contain.
const std::string kPackListing =
    "npm notice\nnpm notice Tarball Contents\nnpm notice 3.0kB dist/index.js\nnpm notice 2.1kB dist/index.js.map\n"
    "npm notice 3.0kB dist/render.js\nnpm notice 3.0kB dist/util.js\nnpm notice 97B package.json\nnpm notice Tarball Details\n";

// Compresses the body behind a banner line that the plugin drops, so the result, and with it the
// expected text of a row, covers the body alone. Without a manager the plugin leaves long hashes
// as they are.
std::string walk(std::string_view body, bool with_manager = true) {
  // A dropped banner line in front keeps the walked text shorter than the
  // slice, so the guard keeps it.
  const webpack_vite_plugin::WebpackVitePlugin plugin;
  PluginHarness h(with_manager);
  const std::string in = "Version: webpack 5.88.0 (a long banner line)\n" + std::string(body);
  return h.compress(plugin, in);
}

TEST(WebpackVite, WalkTable) {
  // The three vite assets add up to 0.46 + 1.39 + 143.40 = 145.25, printed as 145.2, while two
  // assets are too few to fold. Three hot updates fold by themselves, and two do when each has its
  // "module transformed" line; a single update keeps its line and loses that companion. An ERROR
  // line and the parse failure below it count as one error, not two.
  const std::vector<WalkCase> cases = {
      {"hash banner dropped", "Hash: 4f3a9c2b1d\nTime: 1234ms\nTime: compiled in 1234ms\n", "Time: compiled in 1234ms\n"},
      {"three hmr updates", "[vite] hmr update /src/A.vue\n[vite] hmr update /src/B.vue\n[vite] hmr update /src/C.vue\n",
       "[HMR] 3 modules updated\n"},
      {"hmr pairs",
       "[vite] hmr update /src/A.vue\n1 module transformed\n[vite] hmr update /src/B.vue\n1 module transformed\n",
       "[HMR] 2 modules updated\n"},
      {"single hmr", "[vite] hmr update /src/A.vue\n1 module transformed\nready\n", "[vite] hmr update /src/A.vue\nready\n"},
      {"vite assets",
       "dist/index.html 0.46 kB\ndist/assets/index.css 1.39 kB\ndist/assets/index.js 143.40 kB\n",
       "[FRONTEND_ASSETS: 3 items, 145.2 KiB total]\n"},
      {"two assets stay", "dist/index.html 0.46 kB\ndist/assets/index.js 1.39 kB\n",
       "dist/index.html 0.46 kB\ndist/assets/index.js 1.39 kB\n"},
      {"two warnings", "\u26a0\ufe0f warning: a\n\u26a0\ufe0f warning: b\n",
       "\u26a0\ufe0f warning: a\n\u26a0\ufe0f warning: b\n[BUILD_SUMMARY] 2 warnings\n"},
      {"three warnings", "\u26a0\ufe0f warning: a\n\u26a0\ufe0f warning: b\n\u26a0\ufe0f warning: c\n",
       "\u26a0\ufe0f warning: a\n\u26a0\ufe0f warning: b\n\u26a0\ufe0f warning: c\n[BUILD_SUMMARY] 3 warnings\n"},
      {"parse failure is the same error", "ERROR in ./src/index.js 1:0\nModule parse failed: Unexpected token\n",
       "ERROR in ./src/index.js 1:0\nModule parse failed: Unexpected token\n[BUILD_SUMMARY] 1 errors\n"},
      {"module groups", "modules by path ./src/ 12 KiB\n  ./src/a.js 1 KiB\n  ./src/b.js 2 KiB\nend\n",
       "[MODULES] 3 module groups\nend\n"},
      {"built modules", repeat("[./src/a.js] 1 KiB {main} [built]\n", 5), "[MODULES] 5 modules built]\n"},
      {"transformed run", repeat("12 modules transformed.\n", 3), "[MODULES] 3 modules transformed\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(walk(c.input), c.expected) << c.name;
}

// A long hash is swapped for a $M token only when the harness has a manager. The rest covers
// limits: slices under 50 bytes stay as they are, and so does text that a summary would make
// longer.
TEST(WebpackVite, HashesAndShortSlices) {
  const webpack_vite_plugin::WebpackVitePlugin plugin;
  const std::string hash = "0123456789abcdef0123456789abcdef";
  {
    PluginHarness h;
    const std::string in = "Version: webpack 5.88.0 (a long banner line)\nchunk main." + hash + ".js\n";
    const std::string out = h.compress(plugin, in);
    // Both checks are needed: the first alone would also pass if the hash had simply been deleted,
    // leaving no token in its place.
    EXPECT_EQ(out.find(hash), std::string::npos) << out;
    EXPECT_NE(out.find("$M"), std::string::npos) << out;
  }
  EXPECT_NE(walk("chunk main." + hash + ".js\n", false).find(hash), std::string::npos);
  PluginHarness h;
  // 6 + 32 + 11 = 49 bytes, one below the limit. Its "Hash:" start resembles the banner that the
  // table drops, so getting it back unchanged shows that the length is what decides.
  const std::string short_slice = "Hash: " + hash + " ready in 1";
  // Keeps the sample honest: if an edit made it 50 bytes or longer, the check below would no
  // longer test the short case.
  ASSERT_LT(short_slice.size(), 50u);
  EXPECT_EQ(h.compress(plugin, short_slice), short_slice);
  // Nothing folded: the summary would make the text longer.
  const std::string errors = "ERROR in ./src/a.js\nModule not found: Error: Can't resolve './b'\n";
  // The parse failure row in the table does get its summary line, because there the dropped banner
  // has already made up for the extra length.
  EXPECT_EQ(h.compress(plugin, errors), errors);
  // Sizes are brought to kilobytes with a factor of 1024, so 2 MB is 2 * 1024. The product is
  // exact in a double, which allows a plain comparison.
  EXPECT_EQ(webpack_vite_plugin::extract_size_kb("dist/a.js 2 MB"), 2048.0);
  // With the hash and the duration replaced by fixed words, two builds that differ in nothing else
  // give the same text.
  EXPECT_EQ(plugin.normalize("main." + hash + ".js in 12ms"), "main.[HASH].js in [TIME]");
}

// A version banner with its "ready in" time rates 0.9. A dist path rates 0.7, and only beside a
// bundler's own record such as "built in" or "[emitted]"; without one, even a path with a size is
// refused.
TEST(WebpackVite, Detect) {
  const webpack_vite_plugin::WebpackVitePlugin plugin;
  PluginHarness h;
  EXPECT_FLOAT_EQ(h.detect(plugin, "  VITE v5.0.0  ready in 300 ms\n").confidence, 0.9f);
  EXPECT_FALSE(h.detect(plugin, "dist/app.js 1 kB\n").matched);  // no bundler record
  EXPECT_FALSE(h.detect(plugin, "dist/ folder\n").matched);
  EXPECT_FALSE(h.detect(plugin, kPackListing).matched);
  EXPECT_FLOAT_EQ(h.detect(plugin, "dist/app.js 1 kB\n\u2713 built in 1.20s\n").confidence, 0.7f);
  EXPECT_FLOAT_EQ(h.detect(plugin, "main.js 1 KiB 0 [emitted] main\ndist/app.js\n").confidence, 0.7f);
}

// Calls compress without the banner of walk(), so the samples have to earn their fold from their
// own records, as real output would.
TEST(WebpackVite, AssetsFoldOnlyInABundlersReport) {
  const webpack_vite_plugin::WebpackVitePlugin plugin;
  PluginHarness h;
  // npm's listing of what a package would publish: every file stays.
  const std::string pack = h.compress(plugin, kPackListing);
  EXPECT_EQ(pack.find("FRONTEND_ASSETS"), std::string::npos) << pack;
  // Each string starts at the size, so the check does not depend on whether the "npm notice"
  // prefix was kept. The line break at the end makes sure that "index.js" is not found inside
  // "index.js.map".
  for (const char* file : {"3.0kB dist/index.js\n", "2.1kB dist/index.js.map\n", "3.0kB dist/render.js\n", "3.0kB dist/util.js\n"}) {
    EXPECT_NE(pack.find(file), std::string::npos) << file;
  }
  // The vite total is the sum of the plain sizes, 145.2; the gzip column would give 0.30 + 0.72 +
  // 46.08 = 47.1 and must be ignored. In the webpack table units are mixed: 2.5 MiB is 2560 KiB,
  // and 1.2 more gives 2561.2.
  const std::vector<WalkCase> cases = {
      {"vite report, every asset counted",
       "vite v5.0.0 building for production...\n\u2713 34 modules transformed.\ndist/index.html 0.46 kB \u2502 gzip: 0.30 kB\n"
       "dist/assets/index.css 1.39 kB \u2502 gzip: 0.72 kB\ndist/assets/index.js 143.40 kB \u2502 gzip: 46.08 kB\n\u2713 built in 1.20s\n",
       "vite v5.0.0 building for production...\n\u2713 34 modules transformed.\n[FRONTEND_ASSETS: 3 items, 145.2 KiB total]\n"
       "\u2713 built in 1.20s\n"},
      {"webpack table with emitted rows",
       "    Asset      Size  Chunks             Chunk Names\n   main.js  1.2 KiB       0  [emitted]  main\n"
       " vendor.js  2.5 MiB       1  [emitted]  vendor\n",
       "[FRONTEND_ASSETS: 3 items, 2561.2 KiB total]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.compress(plugin, c.input), c.expected) << c.name;
}

}  // namespace
