/*
 * Feeds pytest output to the pytest plugin and checks the text that comes back. The tables call
 * compact_pytest directly and compare whole strings, so a lost blank or line break fails a case.
 * The transcript test goes through PluginHarness::dispatch instead, so that the dispatcher's cut
 * at command lines takes part. Throughout, the expected text holds one PYTEST: count line in place
 * of the status lines, with failures named after it and foreign lines kept around it. The last
 * tests cover the caps on details and notes, detection, and the lines the plugin claims as its
 * own.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plugin_harness.hpp"
#include "plugins/pytest_plugin/types.hpp"

namespace {

using namespace plovarine::plugins::pytest_plugin;
using plovarine::testing::PluginHarness;

// Puts "\n" after the last line too, so join({"a", "b"}) is "a\nb\n" and an empty list gives "".
// The inputs built here therefore end in a line break, which matters because several expected
// texts below end without one.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Small inputs, each for one rule. The input's first line comes back as written even when it is
// also used further down, which is why "collected 3 items" stands twice in its case. With a
// closing result line the counts follow it: the quiet run has no status lines at all and still
// gives passed=3 failed=1.
TEST(PytestPlugin, CompactRuns) {
  // Built without a dictionary manager, like the engine of PluginHarness(false). The expected
  // texts spell out test ids and messages in full.
  const plovarine::core::dictionary_engine::DictionaryEngine bare;
  struct Case {
    std::string name;
    std::string input;
    // The whole output, not a part of it. A final line break is dropped when the output ends with
    // the summary or the closing result line, and stays when lines after the run are handed back
    // as written.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"anchor only", "=== test session starts ===\nnothing\n", "=== test session starts ===\nnothing\n"},
      {"verbose", join({"=== test session starts ===", "collected 2 items", "tests/test_a.py::test_one PASSED",
                        "tests/test_a.py::test_two FAILED", "==== 1 failed, 1 passed in 0.1s ===="}),
       "=== test session starts ===\ncollected 2 items\nPYTEST: passed=1 failed=1 skipped=0 errors=0 xfail=0 "
       "xpass=0\nFAILED tests/test_a.py::test_two\n==== 1 failed, 1 passed in 0.1s ===="},
      {"quiet", join({"..F.", "==== 1 failed, 3 passed, 2 warnings in 0.51s ===="}),
       "..F.\nPYTEST: passed=3 failed=1 skipped=0 errors=0 xfail=0 xpass=0\n==== 1 failed, 3 passed, 2 warnings in 0.51s ===="},
      {"reruns", join({"start", "t.py::test_x RERUN", "==== 1 passed, 1 rerun in 0.5s ===="}),
       "start\nPYTEST: passed=1 failed=0 skipped=0 errors=0 xfail=0 xpass=0 reruns=1\nRERUN t.py::test_x\n"
       "==== 1 passed, 1 rerun in 0.5s ===="},
      {"rerun short summary line",
       join({"start", "t.py::test_x RERUN", "RERUN t.py::test_x - assert 0", "==== 1 passed, 1 rerun in 0.5s ===="}),
       "start\nPYTEST: passed=1 failed=0 skipped=0 errors=0 xfail=0 xpass=0 reruns=1\nRERUN t.py::test_x\n"
       "RERUN t.py::test_x - assert 0\n==== 1 passed, 1 rerun in 0.5s ===="},
      {"collected anchor twice", join({"collected 3 items", "==== 3 passed in 0.5s ===="}),
       "collected 3 items\ncollected 3 items\nPYTEST: passed=3 failed=0 skipped=0 errors=0 xfail=0 xpass=0\n"
       "==== 3 passed in 0.5s ===="},
      // Failure lines the counts do not cover stay as written, after the
      // summary; status lines without the closing result line are not a
      // clean run.
      {"crash after two passes",
       join({"$ pytest -v tests/", "=== test session starts ===", "tests/a.py::test_one PASSED",
             "tests/a.py::test_two PASSED", "Fatal Python error: Segmentation fault", "",
             "Current thread 0x00007f1c (most recent call first):", "Segmentation fault (core dumped)"}),
       "$ pytest -v tests/\nPYTEST: passed=2 failed=0 skipped=0 errors=0 xfail=0 xpass=0 (no closing result line)\n"
       "Fatal Python error: Segmentation fault\n\nCurrent thread 0x00007f1c (most recent call first):\n"
       "Segmentation fault (core dumped)\n"},
      {"collection errors and a foreign error",
       join({"=== test session starts ===", "collected 0 items / 1 error",
             "ImportError while importing test module '/p/tests/test_db.py'.", "ERROR: database connection refused",
             "ERROR tests/test_db.py", "!!!! Interrupted: 1 error during collection !!!!", "==== 1 error in 0.31s ===="}),
       "=== test session starts ===\ncollected 0 items / 1 error\nPYTEST: passed=0 failed=0 skipped=0 errors=1 xfail=0 "
       "xpass=0\nERROR tests/test_db.py\nImportError while importing test module '/p/tests/test_db.py'.\n"
       "ERROR: database connection refused\n!!!! Interrupted: 1 error during collection !!!!\n==== 1 error in 0.31s ===="},
      // Ids and blanks of any script; a status word must end where its word does.
      {"status lines in any script",
       join({"start", "t.py::test_\u00e9 PASSED", "t.py::test_b\u00a0FAILED", "t.py::test_c PASSEDX",
             "t.py::test_d\tSKIPPED [50%]", "::test_e PASSED", "t.py::test_f XFAIL\u00e9", "t.py:: XPASS"}),
       "start\nt.py::test_c PASSEDX\nPYTEST: passed=1 failed=1 skipped=1 errors=0 xfail=0 xpass=0\n"
       "FAILED t.py::test_b\n::test_e PASSED\n"
       "t.py::test_f XFAIL\u00e9\nt.py:: XPASS\n"},
      {"a failed count without a closing line gets no note",
       join({"start", "t.py::test_a PASSED", "t.py::test_b FAILED"}),
       "start\nPYTEST: passed=1 failed=1 skipped=0 errors=0 xfail=0 xpass=0\nFAILED t.py::test_b"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_pytest(c.input, bare), c.expected) << c.name;
}

// Every failing test keeps its line past any number of failures, a test
// that never got its result is named, and the lines around the run come
// back as written, as do the blank lines inside it (after the summary, or
// above it in a run that stopped).
TEST(PytestPlugin, FailingTestsRunningTestAndSurroundings) {
  const plovarine::core::dictionary_engine::DictionaryEngine bare;
  // Ten detail lines, then three FAILED lines: 13 in all, one more than the 12 details the next
  // case allows. If both kinds shared one limit, the last FAILED line would be lost. The opening
  // line comes back twice, once as written and once with its blanks squeezed as a detail.
  const std::string mixed =
      ">   def broken(): raise RuntimeError(\"fixture setup exploded\")\nE   RuntimeError: fixture setup exploded\n"
      ">   def test_fail(): assert [1, 2, 3] == [1, 2, 4], \"lists differ\"\nE   AssertionError: lists differ\n"
      "E   assert [1, 2, 3] == [1, 2, 4]\nE     At index 2 diff: 3 != 4\nE     Use -v to get more diff\n"
      "test_mix.py:3: AssertionError\n>       raise ValueError(\"bad value 42\")\nE       ValueError: bad value 42\n"
      "FAILED test_mix.py::test_fail - AssertionError: lists differ\nFAILED test_mix.py::test_xpass_strict\n"
      "FAILED test_mix.py::test_print_fail - ValueError: bad value 42\n"
      "========== 3 failed, 1 passed, 1 skipped, 1 xfailed, 1 error in 0.02s ==========\n";
  const std::string header = "============================= test session starts ==============================\n";
  // Ends after a test id and a blank, with no status and no line break, as output does when the
  // process exits inside a test. That open line is what "test_exit.py::test_exit: no result" is
  // made from.
  const std::string exited = header +
                             "platform linux -- Python 3.11.2, pytest-7.2.1, pluggy-1.0.0+repack -- /usr/bin/python3\n"
                             "cachedir: .pytest_cache\nrootdir: /home/dev/ledger\ncollecting ... collected 3 items\n\n"
                             "test_exit.py::test_a PASSED                                              [ 33%]\n"
                             "test_exit.py::test_exit ";
  // The dots are the input's first line and so are kept; without them the first detail would be
  // kept as the first line and appear a second time.
  std::string thirty = "....\n";
  for (int i = 0; i < 30; ++i) thirty += "E       AssertionError: case " + std::to_string(i) + " mismatch\n";
  // Each entry starts with its line break instead of ending with one, so the same string can
  // follow the details directly in the expected text. The input drops the first break with
  // substr(1), since `thirty` already ends in one.
  std::string thirty_failed;
  for (int i = 0; i < 30; ++i) {
    thirty_failed += "\nFAILED test_30.py::test_f[" + std::to_string(i) + "] - AssertionError: case " +
                     std::to_string(i) + " mismatch";
  }
  // test_b fails twice here, in its status line and in the short summary line with the reason.
  // Both are kept in run_summary, but failed stays 1 because the closing line says so.
  const std::string run = header + "collected 2 items\n\nt.py::test_a PASSED [ 50%]\nt.py::test_b FAILED [100%]\n"
                          "FAILED t.py::test_b - assert 0\n==== 1 failed, 1 passed in 0.10s ====\n";
  const std::string github_head = "##[group]Run actions/checkout@v4\nwith:\n  repository: dev/ledger\n##[endgroup]\n"
                                  "##[group]Run python -m pytest\npython -m pytest\nshell: /usr/bin/bash -e {0}\n"
                                  "##[endgroup]\n";
  // Stands after the closing result line, so it must come back as written, final line break
  // included, and add nothing to the counts.
  const std::string github_tail = "##[error]Process completed with exit code 1.\nPost job cleanup.\n";
  const std::string jenkins_head = "[Pipeline] sh\n+ python3 -m pytest\n";
  // "ERROR: script returned exit code 1" starts like a pytest error line but belongs to the job:
  // the expected count stays errors=0.
  const std::string jenkins_tail = "[Pipeline] }\n[Pipeline] // stage\nERROR: script returned exit code 1\n"
                                   "Finished: FAILURE\n";
  // Starts at the collected line: the session header is left out once other lines stand before the
  // run, while a header that opens the input is kept as its first line. The blank line from below
  // "collected 2 items" moves to just before the closing line.
  const std::string run_summary = "collected 2 items\nPYTEST: passed=1 failed=1 skipped=0 errors=0 xfail=0 xpass=0\n"
                                  "FAILED t.py::test_b\nFAILED t.py::test_b - assert 0\n\n"
                                  "==== 1 failed, 1 passed in 0.10s ====";
  // The verbose run's collected line is the one sign that two tests never ran: it stays.
  const std::string exited_summary =
      "\ncollecting ... collected 3 items\n"
      "PYTEST: passed=1 failed=0 skipped=0 errors=0 xfail=0 xpass=0 (no closing result line)\n"
      "test_exit.py::test_exit: no result";
  struct Case {
    std::string name;
    std::string input;
    std::string expected;
  };
  // Two cases guard the "no result" line. A crash message printed on the running test's line still
  // names t.py::test_two, and the line itself stays. "std::cout << total;" also holds "::" but is
  // no test id, so it is only handed back.
  const std::vector<Case> cases = {
      {"details fill the list first", mixed,
       ">   def broken(): raise RuntimeError(\"fixture setup exploded\")\n"
       "PYTEST: passed=1 failed=3 skipped=1 errors=1 xfail=1 xpass=0\n"
       "> def broken(): raise RuntimeError(\"fixture setup exploded\")\nE RuntimeError: fixture setup exploded\n"
       "> def test_fail(): assert [1, 2, 3] == [1, 2, 4], \"lists differ\"\nE AssertionError: lists differ\n"
       "E assert [1, 2, 3] == [1, 2, 4]\nE At index 2 diff: 3 != 4\nE Use -v to get more diff\n"
       "test_mix.py:3: AssertionError\n> raise ValueError(\"bad value 42\")\nE ValueError: bad value 42\n"
       "FAILED test_mix.py::test_fail - AssertionError: lists differ\nFAILED test_mix.py::test_xpass_strict\n"
       "FAILED test_mix.py::test_print_fail - ValueError: bad value 42\n"
       "========== 3 failed, 1 passed, 1 skipped, 1 xfailed, 1 error in 0.02s =========="},
      {"thirty failures", thirty + thirty_failed.substr(1) + "\n==== 30 failed, 1 passed in 0.09s ====\n",
       [&] {
         std::string e = "....\nPYTEST: passed=1 failed=30 skipped=0 errors=0 xfail=0 xpass=0";
         // Only the first 12 of the 30 details are kept, cases 0 to 11, and the note below counts
         // the other 30 - 12 = 18. All 30 FAILED lines stay, since they name the tests.
         for (int i = 0; i < 12; ++i) e += "\nE AssertionError: case " + std::to_string(i) + " mismatch";
         return e + thirty_failed + "\n(18 more failure detail lines left out)\n==== 30 failed, 1 passed in 0.09s ====";
       }()},
      {"os._exit in a test", exited, header.substr(0, header.size() - 1) + "\n" + exited_summary},
      {"a crash on the running test's line",
       header + "t.py::test_one PASSED [ 50%]\nt.py::test_two Fatal Python error: Segmentation fault\n\n"
                "Current thread 0x00007f1c (most recent call first):\n",
       header + "t.py::test_two Fatal Python error: Segmentation fault\n"
           "PYTEST: passed=1 failed=0 skipped=0 errors=0 xfail=0 xpass=0 (no closing result line)\n"
           "t.py::test_two: no result\n\n"
           "Current thread 0x00007f1c (most recent call first):\n"},
      {"code after a stopped run names no test",
       header + "t.py::test_one PASSED [ 50%]\nstd::cout << total;\n",
       header.substr(0, header.size() - 1) +
           "\nPYTEST: passed=1 failed=0 skipped=0 errors=0 xfail=0 xpass=0 (no closing result line)\n"
           "std::cout << total;\n"},
      {"github job", github_head + run + github_tail, github_head + run_summary + "\n" + github_tail},
      {"jenkins job", jenkins_head + run + jenkins_tail, jenkins_head + run_summary + "\n" + jenkins_tail},
      {"github job, os._exit", github_head + exited + "\n" + github_tail,
       github_head + exited_summary + "\n" + github_tail},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_pytest(c.input, bare), c.expected) << c.name;
}

// In a transcript of several commands, the road hands the plugin one
// command at a time: each run is summarised under its own command line; a
// later command's lines (a status line among grep's output, a second run's
// verdict) never join the run before them.
TEST(PytestPlugin, TranscriptKeepsEveryCommandApart) {
  // One harness serves all cases, so its engine, dedup state and arena carry over from one to the
  // next. The dispatcher and its sticky slot are new in every dispatch call.
  PluginHarness h;
  // The progress row is 4 marks, 69 blanks and "[100%]", 79 columns together. It and the summary
  // heading vanish from the expected text, and the counts come from the closing line, which has no
  // "=" around it here.
  const std::string failing = "$ python3 -m pytest -q tests\n..F." + std::string(69, ' ') +
                              "[100%]\n=== short test summary info ===\nFAILED t.py::test_d - assert 2 == 3\n"
                              "1 failed, 3 passed in 0.05s\n";
  const std::string failing_summary = "$ python3 -m pytest -q tests\n"
                                      "PYTEST: passed=3 failed=1 skipped=0 errors=0 xfail=0 xpass=0\n"
                                      "FAILED t.py::test_d - assert 2 == 3\n1 failed, 3 passed in 0.05s\n";
  // The registry holds only the pytest plugin, so this command's text must pass through unchanged
  // between the runs.
  const std::string make = "$ make install\nmake: *** No rule to make target 'install'.  Stop.\n";
  const std::string crash = "$ python3 -m pytest -v tests\n=== test session starts ===\nt.py::test_a PASSED [ 50%]\n"
                            "t.py::test_b FAILED [100%]\nSegmentation fault (core dumped)\n";
  // Looks exactly like a passing status line. If it joined the stopped run before it, that run
  // would report passed=2 instead of 1.
  const std::string grep = "$ grep -n PASSED notes.txt\nt.py::test_x PASSED\n";
  struct Case {
    std::string name;
    std::string input;
    std::string expected;
  };
  // The last case cuts the final line break from input and expected text alike: dispatching must
  // neither add one nor drop one.
  const std::vector<Case> cases = {
      {"a second run after other commands", failing + make + "$ python3 -m pytest -q tests\n...." + std::string(69, ' ') +
                                                                        "[100%]\n4 passed in 0.02s\n",
       failing_summary + make + "$ python3 -m pytest -q tests\n"
                                "PYTEST: passed=4 failed=0 skipped=0 errors=0 xfail=0 xpass=0\n4 passed in 0.02s\n"},
      // The next command ends a run that stopped: it is told as it was,
      // its failure named and the crash kept.
      {"a stopped run before other commands", crash + make + grep,
       "$ python3 -m pytest -v tests\nPYTEST: passed=1 failed=1 skipped=0 errors=0 xfail=0 xpass=0\n"
       "FAILED t.py::test_b\nSegmentation fault (core dumped)\n" + make + grep},
      {"a run with no line break at its end", make + failing.substr(0, failing.size() - 1),
       make + failing_summary.substr(0, failing_summary.size() - 1)},
  };
  for (const auto& c : cases) {
    // Built anew for each case because dispatch takes the list over by move, which leaves nothing
    // to use again.
    plovarine::core::plugin_dispatcher::PluginList registry;
    registry.push_back(std::make_unique<PytestPlugin>());
    EXPECT_EQ(h.dispatch(std::move(registry), c.input), c.expected) << c.name;
  }
}

// Goes one past each cap and looks for pieces of the output, so the order of the lines is not
// checked here.
TEST(PytestPlugin, FailureLimitsAndNotes) {
  const plovarine::core::dictionary_engine::DictionaryEngine bare;
  std::vector<std::string> lines = {"start"};
  // Fills the 12 detail places with "assert 0" to "assert 11"; "assert late" is then the
  // thirteenth and must be missing from the output.
  for (int i = 0; i < 12; ++i) lines.push_back("E   assert " + std::to_string(i));
  lines.push_back("E   assert late");
  lines.push_back("FAILED t.py::test_z - assert 0");
  // Nine coverage totals, 0% to 8%, against a cap of eight: 7% is the last one kept and 8% is
  // dropped. The runs of blanks are squeezed to one, so the search below uses "TOTAL 10 2 7%".
  for (int i = 0; i < 9; ++i) lines.push_back("TOTAL  10  2  " + std::to_string(i) + "%");
  const std::string out = compact_pytest(join(lines), bare);
  EXPECT_EQ(out.find("assert late"), std::string::npos);
  EXPECT_NE(out.find("COVERAGE: TOTAL 10 2 7%"), std::string::npos);
  EXPECT_EQ(out.find("COVERAGE: TOTAL 10 2 8%"), std::string::npos);
  EXPECT_NE(out.find("E assert 11"), std::string::npos);
}

TEST(PytestPlugin, DetectAndTestIds) {
  PytestPlugin p;
  // The harness calls the plugin's detect straight away, without the trigger literals that
  // expect_detect also checks. A text that matches here could still be skipped by the dispatcher
  // if it held none of them.
  PluginHarness h;
  // The header is found whatever its letter case. The comparison is exact, so the plugin has to
  // return the very float 0.9f.
  EXPECT_EQ(h.detect(p, "=== Test Session Starts ===").confidence, 0.9f);
  EXPECT_EQ(h.detect(p, "x::test_y PASSED").confidence, 0.9f);
  EXPECT_EQ(h.detect(p, "pytest -q\n.F\n1 failed, 1 passed in 0.03s\n").confidence, 0.9f);
  EXPECT_FALSE(h.detect(p, "unit run ok").matched);
  // Naming pytest, or a test id without a status, is not a run.
  EXPECT_FALSE(h.detect(p, "notes about pytest:\n- it finds tests by name\n").matched);
  EXPECT_FALSE(h.detect(p, "see x::test_y for the case\n").matched);
  const plovarine::core::dictionary_engine::DictionaryEngine bare;
  EXPECT_EQ(compact_test_id("tests/test_a.py::test_two", bare), "tests/test_a.py::test_two");
  // Without "::" there is no file and test to tell apart, and the text must come back as it is.
  EXPECT_EQ(compact_test_id("no_separator", bare), "no_separator");
}

// Failure locations and run notes are told by hand over ASCII; the lines
// near them that differ in one byte must not be taken for pytest's own.
TEST(PytestPlugin, OwnsLocationAndNoteLinesExactly) {
  PytestPlugin p;
  // A location is a path ending in ".py" with no blank in it, a line number of digits only, then
  // ": " and an error name that may have dots; blanks at the end are allowed. Most of the false
  // rows break just one of these. The bytes of the accented name are written as \x escapes, which
  // run on over any hex digit: the "s" after \xa9 ends it, but a letter from a to f there would be
  // taken into the escape.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"test_sample.py:10: AssertionError", true},
      {"pkg/mod_3.py:7: errors.Custom_Error2", true},
      {"t\xc3\xa9st.py:3: NameError", true},
      {"mod.py:10: NameError   ", true},
      {".py:10: NameError", false},
      {"mod.py:10: 9Error", false},
      {"mod.py:10: Name Error", false},
      {"mod.py:10:NameError", false},
      {"mod.py:1x: NameError", false},
      {"mod.py:: NameError", false},
      {"my mod.py:10: NameError", false},
      {"mod.pyc:10: NameError", false},
      {"mod.py:10: NameError-x", false},
      {"generated xml file: /tmp/report.xml", true},
      {"- Generated XML File: /tmp/report.xml -", true},
      {"generated xml file:/tmp/report.xml", false},
      {"generated xml files: /tmp", false},
  };
  for (const auto& [line, owned] : cases) EXPECT_EQ(p.owns_line(line), owned) << line;
}

}  // namespace
