// CI job logs and test reports: the job summary, line-prefix unwrapping,
// peeling of short logs, and JUnit/SARIF summaries, hostile input included.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/plugin_dispatcher/result_check.hpp"
#include "core/utils/command_lines.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/xml_pull.hpp"
#include "plugin_harness.hpp"
#include "plugins/artifact_summary_plugin/types.hpp"
#include "plugins/ci_log_plugin/types.hpp"
#include "plugins/pytest_plugin/types.hpp"

namespace {

namespace ci = plovarine::plugins::ci_log_plugin;
namespace art = plovarine::plugins::artifact_summary_plugin;
using plovarine::testing::PluginHarness;

// Ends each part with a line break, the last one too, so lines({"a", "b"}) gives "a\nb\n". The
// expected texts of the summary table end without that break, which pins that compact_ci_log does
// not carry it over. The blank-text row is the exception: it is written out by hand and comes back
// with both its breaks.
std::string lines(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    out.append(p);
    out.push_back('\n');
  }
  return out;
}

// One table row, shared by the summary, unwrap and JUnit tables. The name is only printed when a
// row fails. The unwrap table gives an empty expected text a meaning of its own: the call must
// return no value, not an empty string.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// The summary names every step and is followed by the job's own output as
// written; a step's status is the provider's verdict, not words in its
// output.
TEST(CiLogCompaction, SummaryTable) {
  // Each expected text is the complete output: the job's first line as written, the CI|SUMMARY
  // record, one CI|STEP record per step, error records, then the remaining lines without the group
  // markers. In the first row Deps has l=2 because "done" comes after ::endgroup:: and still
  // counts to that group, next to "npm ci".
  const std::vector<Case> cases = {
      // GitHub's step output follows the end of the step's group.
      {"run, group and job steps", lines({"Run build", "::group::Deps", "npm ci", "::endgroup::", "done"}),
       "Run build\nCI|SUMMARY|provider=github_actions status=success steps=2 errors=0 warn=0 art=0 cache=0 retry=0\n"
       "CI|STEP|n=build st=ok l=0 e=0 w=0\nCI|STEP|n=Deps st=ok l=2 e=0 w=0\nnpm ci\ndone"},
      {"zero failed is no error", lines({"[ci] step: test", "5 passed, 0 failed"}),
       "[ci] step: test\nCI|SUMMARY|provider=custom_ci status=success steps=1 errors=0 warn=0 art=0 cache=0 retry=0\n"
       "CI|STEP|n=test st=ok l=1 e=0 w=0\n5 passed, 0 failed"},
      {"test result with no failures", lines({"### Step: cargo", "test result: ok. 12 passed; 0 failed; 0 ignored"}),
       "### Step: cargo\nCI|SUMMARY|provider=custom_ci status=success steps=1 errors=0 warn=0 art=0 cache=0 retry=0\n"
       "CI|STEP|n=cargo st=ok l=1 e=0 w=0 t=12 f=0\ntest result: ok. 12 passed; 0 failed; 0 ignored"},
      // Error lines are counted; without the provider's verdict the step
      // did not fail.
      {"two errors, one error line", lines({"[ci] step: a", "error: one", "error: two"}),
       "[ci] step: a\nCI|SUMMARY|provider=custom_ci status=success steps=1 errors=2 warn=0 art=0 cache=0 retry=0\n"
       "CI|STEP|n=a st=ok l=2 e=2 w=0\n!CI|ERROR|s=a msg=error: one\nerror: one\nerror: two"},
      {"annotation keeps its parameters", lines({"::group::lint", "::error file=a.c,line=3::bad thing"}),
       "::group::lint\nCI|SUMMARY|provider=github_actions status=failed steps=1 errors=1 warn=0 art=0 cache=0 "
       "retry=0\nCI|STEP|n=lint st=failed l=1 e=1 w=0\n!CI|ERROR|s=lint msg=error file=a.c,line=3::bad thing\n"
       "::error file=a.c,line=3::bad thing"},
      {"teamcity status and text",
       lines({"##teamcity[blockOpened name='Compile']", "##teamcity[message text='disk full' status='ERROR']"}),
       "##teamcity[blockOpened name='Compile']\nCI|SUMMARY|provider=teamcity status=failed steps=1 errors=1 warn=0 "
       "art=0 cache=0 retry=0\nCI|STEP|n=Compile st=failed l=1 e=1 w=0\n!CI|ERROR|s=Compile msg=disk full\n"
       "##teamcity[message text='disk full' status='ERROR']"},
      {"section_start without a bracket", lines({"section_start:123:build_script", "make"}),
       "section_start:123:build_script\nCI|SUMMARY|provider=gitlab_ci status=success steps=1 errors=0 warn=0 art=0 "
       "cache=0 retry=0\nCI|STEP|n=build_script st=ok l=1 e=0 w=0\nmake"},
      {"section_start ending in a bracket", lines({"section_start:123:prepare[collapsed=true]", "make"}),
       "section_start:123:prepare[collapsed=true]\nCI|SUMMARY|provider=gitlab_ci status=success steps=1 errors=0 "
       "warn=0 art=0 cache=0 retry=0\nCI|STEP|n=prepare st=ok l=1 e=0 w=0\nmake"},
      {"no provider phrase", lines({"compile", "link"}),
       "compile\nCI|SUMMARY|provider=ci status=success steps=1 errors=0 warn=0 art=0 cache=0 retry=0\n"
       "CI|STEP|n=job st=ok l=2 e=0 w=0\nlink"},
      {"blank text stays", "  \n\n", "  \n\n"},
      // A "success" inside "successfully" says nothing once the job failed.
      {"upload after a failing cargo test",
       lines({"##[group]Run cargo test", "test result: FAILED. 2 passed; 1 failed; 0 ignored",
              "error: test failed, to rerun pass `--lib`", "##[error]Process completed with exit code 101.", "##[endgroup]", "##[group]Run actions/upload-artifact@v4",
              "Artifact test-log has been successfully uploaded!", "##[endgroup]"}),
       "##[group]Run cargo test\nCI|SUMMARY|provider=github_actions status=failed steps=2 errors=3 warn=0 art=0 "
       "cache=0 retry=0\nCI|STEP|n=Run cargo test st=failed l=3 e=2 w=0 t=2 f=1\n"
       // Every step is named, the one that passed after the failure too.
       "CI|STEP|n=Run actions/upload-artifact@v4 st=ok l=1 e=0 w=0\n!CI|ERROR|s=Run cargo test "
       "msg=test failed: passed=2 failed=1\ntest result: FAILED. 2 passed; 1 failed; 0 ignored\n"
       "error: test failed, to rerun pass `--lib`\n"
       "##[error]Process completed with exit code 101.\nArtifact test-log has been successfully uploaded!"},
      {"ten failed is not zero failed", lines({"[ci] step: t", "Summary: 10 failed, 140 passed, 150 total"}),
       "[ci] step: t\nCI|SUMMARY|provider=custom_ci status=success steps=1 errors=1 warn=0 art=0 cache=0 retry=0\n"
       "CI|STEP|n=t st=ok l=1 e=1 w=0\n!CI|ERROR|s=t msg=Summary: 10 failed, 140 passed, 150 total\n"
       "Summary: 10 failed, 140 passed, 150 total"},
  };
  // The comparison is exact, so a new field, another record order or an extra line break in
  // compact_ci_log changes every row that holds a summary. Change the rows together with the
  // record format.
  for (const auto& c : cases) EXPECT_EQ(ci::compact_ci_log(c.input), c.expected) << c.name;
}

// A line that fails the job (any non-zero exit code, an error annotation, a
// failed-job line) sets the status, and no later success undoes it.
// go test's output in each provider's job shape: GitHub's downloaded log,
// GitLab's trace (sections hidden behind "\r" and escapes), a Jenkins
// pipeline.
std::string github_job(std::string_view output, bool failed) {
  // The output is spliced in directly before the next line, so it must end with its own line break
  // or the verdict would be glued to its last line. The doubled braces are fmt's escape and come
  // out as "{0}". A passed job has no verdict line at all; only the missing ##[error] tells it
  // apart.
  return fmt::format("##[group]Run actions/checkout@v4\nwith:\n  fetch-depth: 1\n##[endgroup]\n"
                     "##[group]Run go test ./...\ngo test ./...\nshell: /usr/bin/bash -e {{0}}\n##[endgroup]\n{}{}"
                     "Post job cleanup.\n",
                     output, failed ? "##[error]Process completed with exit code 1.\n" : "");
}

// The verdict stands after section_end, outside the section that ran the command. That makes this
// shape the hard one for blaming the right step: the failure has to be traced back to step_script.
// The output must end with a line break here too, as section_end follows it directly.
std::string gitlab_job(std::string_view output, bool failed) {
  return fmt::format(
      "\x1b[0KRunning with gitlab-runner 16.11.0 (abcd1234)\x1b[0;m\n"
      "section_start:1715679062:prepare_executor\r\x1b[0K\x1b[0K\x1b[36;1mPreparing the \"docker\" executor\x1b[0;m\n"
      "Using Docker executor with image golang:1.22 ...\nsection_end:1715679063:prepare_executor\r\x1b[0K\n"
      "section_start:1715679064:step_script\r\x1b[0K\x1b[0K\x1b[36;1mExecuting \"step_script\" stage of the job "
      "script\x1b[0;m\n\x1b[32;1m$ go test ./...\x1b[0;m\n{}section_end:1715679065:step_script\r\x1b[0K\n{}",
      output, failed ? "\x1b[31;1mERROR: Job failed: exit code 1\x1b[0;m\n" : "\x1b[32;1mJob succeeded\x1b[0;m\n");
}

// Doubled braces turn into single ones, so the stage opens with "[Pipeline] { (Test)" and the step
// is expected to be called Test. The failing form closes with two lines, the script's exit code
// and the "Finished:" line, both after the end of the pipeline and so far from the stage that
// failed.
std::string jenkins_job(std::string_view output, bool failed) {
  return fmt::format(
      "Started by user admin\n[Pipeline] Start of Pipeline\n[Pipeline] node\n[Pipeline] {{\n[Pipeline] stage\n"
      "[Pipeline] {{ (Test)\n[Pipeline] sh\n+ go test ./...\n{}[Pipeline] }}\n[Pipeline] // stage\n[Pipeline] }}\n"
      "[Pipeline] // node\n[Pipeline] End of Pipeline\n{}",
      output, failed ? "ERROR: script returned exit code 1\nFinished: FAILURE\n" : "Finished: SUCCESS\n");
}

// The same go test output runs through all three job shapes, once failing and once passing. What
// differs between providers is then only the wrapping, and a failed expectation points to how one
// provider's markers or verdict are read.
TEST(CiLogCompaction, AFailedStepKeepsItsLinesInEachProviderShape) {
  // This text is chosen to be misread: "--- FAIL:" looks like a step header written with dashes,
  // and bare FAIL lines look like names. The check for "n=FAIL" further down guards against either
  // one opening a step.
  const std::string failing =
      "--- FAIL: TestFail (0.00s)\n    m_test.go:4: Add(2,2) = 4, want 5\nFAIL\nFAIL\texample.com/gom\t0.004s\nFAIL\n";
  const std::string passing = "=== RUN   TestAdd\n--- PASS: TestAdd (0.00s)\nPASS\nok  \texample.com/gom\t0.004s\n";
  // The job member is a plain function pointer, so any helper taking the output and a failed flag
  // can be added as a shape. failed_step is the name the records must give to the step that ran
  // the command, in the provider's own wording.
  struct Shape {
    std::string_view provider;
    std::string (*job)(std::string_view, bool);
    std::string_view failed_step;
  };
  const Shape shapes[] = {{"github_actions", github_job, "Run go test ./..."},
                          {"gitlab_ci", gitlab_job, "step_script"},
                          {"jenkins", jenkins_job, "Test"}};
  for (const Shape& shape : shapes) {
    // Escapes come off before compaction because the GitLab shape puts them in front of its first
    // line and its verdict. The records and lines can then be compared as plain text.
    const std::string failed = ci::compact_ci_log(plovarine::core::utils::strip_ansi(shape.job(failing, true)));
    // The blank after "status=failed" closes the field, so a longer status value that merely
    // begins with the same letters would not satisfy the search.
    EXPECT_NE(failed.find(fmt::format("CI|SUMMARY|provider={} status=failed ", shape.provider)), std::string::npos)
        << failed;
    // A failed status alone is not enough: the verdict or the test output must also have been
    // counted, otherwise the summary would say failed and report no errors at once.
    EXPECT_EQ(failed.find(" errors=0 "), std::string::npos) << failed;
    EXPECT_EQ(failed.find("n=FAIL"), std::string::npos) << failed;
    // The step that ran the command failed, not the job around it.
    EXPECT_NE(failed.find(fmt::format("CI|STEP|n={} st=failed ", shape.failed_step)), std::string::npos) << failed;
    // "job" is the step name given to lines that stand outside any named step. The GitLab and
    // Jenkins verdicts do stand outside, so this catches a failure booked where its line was found
    // instead of on the step that caused it.
    EXPECT_EQ(failed.find("n=job st=failed"), std::string::npos) << failed;
    // The failed step's lines follow the summary as written, in order.
    const std::size_t records_end = failed.rfind("CI|");
    ASSERT_NE(records_end, std::string::npos);
    // The search starts at the last record, so a match has to come from the kept lines and not
    // from an error message quoting them. The text is looked for in one piece, which means a
    // dropped, reordered or edited line breaks the match. Its final line break is cut off because
    // the summary may end right there.
    EXPECT_NE(failed.find(failing.substr(0, failing.size() - 1), records_end), std::string::npos)
        << shape.provider << "\n" << failed;

    // A job with no failure: records free of escapes, then the job's own
    // output as written and none of the provider's scaffolding.
    const std::string passed = ci::compact_ci_log(plovarine::core::utils::strip_ansi(shape.job(passing, false)));
    EXPECT_NE(passed.find(fmt::format("CI|SUMMARY|provider={} status=success ", shape.provider)), std::string::npos)
        << passed;
    EXPECT_EQ(passed.find(" st=failed "), std::string::npos) << passed;
    EXPECT_NE(passed.find(passing.substr(0, passing.size() - 1)), std::string::npos) << passed;
    // The search begins at the first line break because a summary keeps the job's first line as
    // written, and in the GitHub shape that line is itself a "##[group]" marker. Starting at zero
    // would report a marker that is meant to stay.
    for (std::string_view scaffolding : {"section_", "##[group]", "[Pipeline]", "Using Docker executor", "\r"}) {
      EXPECT_EQ(passed.find(scaffolding, passed.find('\n')), std::string::npos) << scaffolding << "\n" << passed;
    }
  }
}

// go's test results and a diff's file headers open no step; GitLab's step
// is the section's own name. "--- " and "+++ " open a step only in
// Buildkite's log (its own markers), "Run " not in another provider's; a
// .NET or Mono trace's separator never does.
TEST(CiLogCompaction, StepHeaders) {
  // Each row is a line, the provider it is read under, and the step name or no value when the line
  // opens no step. A plain "Run make check" loses its first word and gives "make check", while
  // "##[group]Run make check" keeps the title whole and gives "Run make check", even under
  // gitlab_ci.
  const std::tuple<std::string_view, std::string_view, std::optional<std::string>> by_provider[] = {
      {"+++ Running tests", "buildkite", "Running tests"},
      {"--- Build", "buildkite", "Build"},
      {"--- Build", "github_actions", std::nullopt},
      {"+++ Running tests", "ci", std::nullopt},
      {"   --- End of inner exception stack trace ---", "github_actions", std::nullopt},
      {"--- End of inner exception stack trace ---", "buildkite", std::nullopt},
      {"--- End of stack trace from previous location ---", "azure_pipelines", std::nullopt},
      {"--- FAIL: TestFail (0.00s)", "buildkite", std::nullopt},
      {"Run make check", "github_actions", "make check"},
      {"Run make check", "ci", "make check"},
      {"Run make check", "gitlab_ci", std::nullopt},
      {"##[group]Run make check", "gitlab_ci", "Run make check"},
  };
  for (const auto& [line, provider, name] : by_provider) {
    EXPECT_EQ(ci::parse_step_name(line, provider), name) << provider << ": " << line;
  }
  // These rows call parse_step_name without a provider, where dashes and plus signs open nothing.
  // In the section rows the name ends at "\r" or at the option bracket, so "build[collapsed=true]"
  // followed by "\r" gives "build" whatever brackets the title holds. Without a "\r", a title
  // after the options is taken instead: "Build it".
  const std::pair<std::string_view, std::optional<std::string>> rows[] = {
      {"--- FAIL: TestFail (0.00s)", std::nullopt},
      {"    --- PASS: TestTable/small (0.00s)", std::nullopt},
      {"--- SKIP: TestNet (0.00s)", std::nullopt},
      {"--- a/src/calc.go", std::nullopt},
      {"+++ b/src/calc.go", std::nullopt},
      {"--- /dev/null", std::nullopt},
      {"--- calc.go.orig\t2024-05-14 10:00:00.000000000 +0200", std::nullopt},
      {"+++ Running tests", std::nullopt},
      {"--- Build", std::nullopt},
      {"section_start:1715679062:prepare_executor\r\x1b[0K\x1b[0K\x1b[36;1mPreparing the \"docker\" executor",
       "prepare_executor"},
      {"section_start:1715679062:prepare_executor\rPreparing the \"docker\" executor", "prepare_executor"},
      {"section_start:1:build[collapsed=true]\r\x1b[0KBuild [release]", "build"},
      {"section_start:1:build[collapsed=true] Build it", "Build it"},
  };
  for (const auto& [line, name] : rows) EXPECT_EQ(ci::parse_step_name(line), name) << line;
  // Every line the road cuts a slice at is a step header of every provider.
  for (std::string_view line : {"::group::Build", "##[group]Run make", "##[section]Starting: Build",
                                "section_start:1:build\rBuild", "[Pipeline] { (Build)",
                                "##teamcity[blockOpened name='Build']", "travis_fold:start:install"}) {
    // Two separate functions have to agree here: opens_step says where a text may be cut, and
    // parse_step_name names what starts there. Only this direction is checked. A marker newly
    // accepted by opens_step belongs in this list, so that a cut cannot land on a line the plugin
    // does not take for a header.
    EXPECT_TRUE(plovarine::core::utils::command_lines::opens_step(line)) << line;
    for (std::string_view provider : {"github_actions", "gitlab_ci", "ci"}) {
      // Only the presence of a name is checked, since the point is that such markers count under
      // any provider, including one whose own log would not contain them.
      EXPECT_TRUE(ci::parse_step_name(line, provider).has_value()) << provider << ": " << line;
    }
  }
}

// The provider's verdict, whatever a later line says.
TEST(CiLogCompaction, AFailedJobStaysFailed) {
  // status holds the whole "status=..." field as the summary writes it, so a row can expect
  // canceled or unstable as well as plain failed or success.
  struct Row {
    std::string_view failure;
    std::string_view status;
  };
  // The rows separate a verdict on the job from similar words of a tool. "Process completed with
  // exit code 143." fails the job, the same sentence with code 0 does not, and "error Command
  // failed with exit code 1." leaves it a success because a tool printed it.
  const Row rows[] = {
      {"##[error]Process completed with exit code 2.", "status=failed"},
      {"Process completed with exit code 143.", "status=failed"},
      {"Exited with code exit status 3", "status=failed"},
      {"The command \"make test\" exited with 2.", "status=failed"},
      {"ERROR: Job failed: canceled", "status=canceled"},
      // A tool's own words are no verdict: the job's line decides.
      {"error Command failed with exit code 1.", "status=success"},
      {"2024-05-14 10:00:01.123 UTC [42] ERROR:  relation \"users\" does not exist", "status=success"},
      {"ERROR: Job failed: exit code 2", "status=failed"},
      {"Finished: FAILURE", "status=failed"},
      {"Finished: UNSTABLE", "status=unstable"},
      {"Process completed with exit code 0.", "status=success"},
  };
  for (const Row& r : rows) {
    // The tested line is placed between successes: a restored cache before it, an upload and "Job
    // succeeded" after it. If the last verdict won, the failing rows would read success.
    const std::string out =
        ci::compact_ci_log(lines({"[ci] step: cache", "Cache restored successfully", "### Step: test", r.failure,
                                  "Uploaded artifact successfully", "Job succeeded"}));
    EXPECT_NE(out.find("CI|SUMMARY|"), std::string::npos) << out;
    // Blanks on both sides make this match a complete field of the summary record.
    EXPECT_NE(out.find(fmt::format(" {} ", r.status)), std::string::npos)
        << r.failure << "\n" << out;
  }
  // Another provider's words in a job's output are output: a GitLab job
  // that prints a Jenkins log passed.
  const std::string gitlab = ci::compact_ci_log(lines(
      {"Running with gitlab-runner 16.11.0", "section_start:1:step_script", "$ cat jenkins.log",
       "ERROR: script returned exit code 1", "Finished: FAILURE", "section_end:1:step_script", "Job succeeded"}));
  // The first line settles the provider as GitLab, so the Jenkins lines printed by cat carry no
  // verdict and "Job succeeded" decides.
  EXPECT_NE(gitlab.find("status=success "), std::string::npos) << gitlab;
  // Not being a verdict does not make the line disposable: it is the job's output and must still
  // be there, as a line of its own.
  EXPECT_NE(gitlab.find("\nFinished: FAILURE\n"), std::string::npos) << gitlab;
  // Travis runs its script outside its folds: a failure there is the job's.
  const std::string travis = ci::compact_ci_log(lines(
      {"travis_fold:start:install", "npm ci", "travis_fold:end:install", "$ npm test", "1 failing",
       "The command \"npm test\" exited with 1.", "Done. Your build exited with 1."}));
  // The fold closed before npm test ran, so install must not inherit the later failure. The lines
  // after the fold belong to no named step, and the failure is booked on the fallback step "job",
  // checked next.
  EXPECT_NE(travis.find("CI|STEP|n=install st=ok "), std::string::npos) << travis;
  EXPECT_NE(travis.find("CI|STEP|n=job st=failed "), std::string::npos) << travis;
}

// A panic and a killed process are the only hints to what went wrong here, and no record is
// expected to quote them. They have to survive in the text below the records.
TEST(CiLogCompaction, FailureReportsTheRecordsDoNotShowStay) {
  const std::string out = ci::compact_ci_log(
      lines({"::group::test", "thread 'main' panicked at src/lib.rs:3:5:", "Killed", "::endgroup::", "done"}));
  // Matching the end of the output pins three things at once: both lines stay in order, the
  // ::endgroup:: marker between "Killed" and "done" is gone, and no line break follows the last
  // line.
  EXPECT_TRUE(out.ends_with("\nthread 'main' panicked at src/lib.rs:3:5:\nKilled\ndone")) << out;
}

// Every task writes both a Starting and a Finishing marker. Nine tasks must therefore give steps=9
// and not 18. Tasks 1 to 8 hold one warning each and task 9 holds the single error, which gives
// errors=1 and warn=8.
TEST(CiLogCompaction, AzureTasksCountOnceAndTheFailingOneIsListed) {
  std::string log;
  for (int i = 1; i <= 9; ++i) {
    log += fmt::format("##[section]Starting: Task{}\n", i);
    log += i < 9 ? "##[warning]slow disk\n" : "##[error]Bash exited with code '1'.\n";
    log += fmt::format("##[section]Finishing: Task{}\n", i);
  }
  const std::string out = ci::compact_ci_log(log);
  EXPECT_NE(out.find("steps=9 errors=1 warn=8"), std::string::npos) << out;
  EXPECT_NE(out.find("CI|STEP|n=Task9 st=failed l=1 e=1 w=0"), std::string::npos) << out;
  // Every task is named, in the order they ran.
  EXPECT_NE(out.find("CI|STEP|n=Task6 st=ok l=1 e=0 w=1"), std::string::npos) << out;
  // A missing Task5 fails this check as well: find would return npos, the largest value, which is
  // not below the position of Task9.
  EXPECT_LT(out.find("n=Task5"), out.find("n=Task9"));
}

TEST(CiLogCompaction, Helpers) {
  // The number wanted is the one in front of the keyword, not the first in the text: "2 passed; 1
  // failed" gives 1 for "failed". The capital "FAILED." at the start has no number before it and
  // must not end the search.
  EXPECT_EQ(ci::parse_count_before_keyword(" FAILED. 2 passed; 1 failed; 0 ignored", "failed"), 1u);
  EXPECT_EQ(ci::parse_count_before_keyword(" 12 passed; 3 failed", "failed"), 3u);
  // A number too large for the result type counts as no number and is not clamped. The next row
  // shows the consequence: the oversized number is passed over and the search goes on to the left,
  // past the "x", until it finds 7.
  EXPECT_EQ(ci::parse_count_before_keyword("99999999999999999999999 passed", "passed"), std::nullopt);
  EXPECT_EQ(ci::parse_count_before_keyword("7 x 99999999999999999999999 passed", "passed"), 7u);
  EXPECT_EQ(ci::parse_count_before_keyword("none here", "passed"), std::nullopt);
  // The 64-character limit includes the dots: 61 characters and "..." make 64. A text of exactly
  // 64 is left alone, as the truncate check below shows.
  EXPECT_EQ(ci::clean_step_name(std::string(70, 'x')), std::string(61, 'x') + "...");
  EXPECT_EQ(ci::clean_step_name("  ' (a  b) ' "), " (a b) ");  // uncovered blanks stay
  // Nothing is left once the brackets are stripped, and an empty name would leave the "n=" field
  // of a record blank, so a fixed word stands in.
  EXPECT_EQ(ci::clean_step_name("[]"), "step");
  EXPECT_EQ(ci::truncate(std::string(64, 'e')), std::string(64, 'e'));
  EXPECT_EQ(ci::extract_service_value("x name='a b' y", "name"), "a b");
  // Without the closing quote the value has no known end, so the result is no value and not the
  // rest of the line.
  EXPECT_EQ(ci::extract_service_value("x name='a b", "name"), std::nullopt);
  EXPECT_TRUE(ci::is_step_end("  ##[section]Finishing: Build"));
  EXPECT_EQ(ci::parse_step_name("[Pipeline] { (Deploy))"), "Deploy");
  // The leading "Run " is removed repeatedly and runs of blanks shrink to one, so the same command
  // gets the same name however it was spaced.
  EXPECT_EQ(ci::parse_step_name("Run Run  make  check"), "make check");
  EXPECT_EQ(ci::parse_step_name("##teamcity[compilationStarted compiler='javac']"), "compile javac");
}

// What a summary may leave out: the providers' own markers and scaffolding,
// never a verdict, an annotation or a tool's line; and what it writes.
TEST(CiLogPlugin, OwnedAndWrittenLines) {
  const ci::CiLogPlugin plugin;
  // True marks lines a summary may leave out without trace. A wrongly owned line would vanish
  // unnoticed, so the false rows matter most: they hold verdicts, annotations, the echoed command
  // and a tool's bracketed "[warn]", which looks much like a marker. The empty line is not owned
  // either.
  const std::pair<std::string_view, bool> owned[] = {
      {"section_start:1715679062:step_script\rExecuting \"step_script\" stage of the job script", true},
      {"section_end:1715679063:step_script", true},
      {"##[group]Run npm test", true},
      {"##[endgroup]", true},
      {"Running with gitlab-runner 16.11.0 (91a27b2a)", true},
      {"  on docker-auto-scale 0277ea0f, system ID: s_0e6850b2bce1", true},
      {"Checking out 4f2a9c1e as detached HEAD (ref is main)...", true},
      {"[Pipeline] sh", true},
      {"ERROR: Job failed: exit code 1", false},
      {"Job succeeded", false},
      {"##[error]Process completed with exit code 1.", false},
      {"::error file=a.c,line=3::bad thing", false},
      {"Finished: FAILURE", false},
      {"$ npx prettier --check .", false},
      {"[warn] Code style issues found in 2 files. Run Prettier with --write to fix.", false},
      {"", false},
  };
  for (const auto& [line, is_owned] : owned) EXPECT_EQ(plugin.owns_line(line), is_owned) << line;
  EXPECT_TRUE(plugin.writes_line("CI|STEP|n=step_script st=failed l=3 e=0 w=0"));
  EXPECT_TRUE(plugin.writes_line("!CI|ERROR|s=step_script msg=Job failed: exit code 1"));
  // The record prefix includes the bar. Text that merely starts with "CI" must not pass for a line
  // the plugin wrote.
  EXPECT_FALSE(plugin.writes_line("CI is green"));
}

// A job's summary differs from the job only in the plugin's own lines: the
// engine's check of a summary takes it.
TEST(CiLogPlugin, SummariesPassTheEnginesCheck) {
  const ci::CiLogPlugin plugin;
  PluginHarness h;
  // The same failing output is used for jobs that pass as well, so the engine's check also sees a
  // job whose text reports a failed test while the provider's verdict is success.
  const std::string failing = "--- FAIL: TestFail (0.00s)\n    m_test.go:4: Add(2,2) = 4, want 5\nFAIL\n";
  int summaries = 0;
  for (auto job : {github_job, gitlab_job, jenkins_job}) {
    for (const bool failed : {true, false}) {
      std::string slice = plovarine::core::utils::strip_ansi(job(failing, failed));
      // The runner's lines a GitLab summary stands for.
      for (int i = 0; i < 30; ++i) slice += "Uploading artifacts for failed job to coordinator... 201 Created\n";
      const std::string out = h.compress(plugin, slice);
      // An unchanged slice means no summary was made, so there is nothing to compare. Such
      // combinations are skipped and not counted.
      if (out == slice) continue;
      ++summaries;
      // The check relies on the plugin's own owns_line and writes_line: whatever is missing from
      // the output must be owned, and whatever is new must be in the plugin's record form.
      // Changing either of those, or the records, can make summaries fail here.
      EXPECT_TRUE(plovarine::core::plugin_dispatcher::lines_differ_only_in_own_family(plugin, slice, out))
          << slice << "\n----\n" << out;
    }
  }
  // Without this the test would pass having checked nothing if every slice came back unchanged.
  EXPECT_GT(summaries, 0);
}

TEST(CiLogPlugin, UnwrapTable) {
  const ci::CiLogPlugin plugin;
  // Many rows carry a "[Pipeline] x" line although they test something else. Without a CI marker
  // the whole text is declined, as the server log row shows, and a line kept as written could not
  // be told from a text that was not processed. Here "[Pipeline] x" becoming "x" proves that the
  // text was worked on.
  const std::vector<Case> cases = {
      {"timestamp and header", "2024-05-01T10:00:00.1234567Z ##[group]Run tests\n", "##[group]Run tests\n"},
      {"no CI marker: a server log keeps its times", "2024-05-01T10:00:00.123Z 0 [Warning] x\n", ""},
      {"timestamp and pipeline prefix, CRLF kept",
       "2024-05-01T10:00:00Z [Pipeline] sh\r\n2024-05-01T10:00:01Z + make\r\nplain", "sh\r\n+ make\r\nplain"},
      {"no space after Z", "2024-05-01T10:00:00Zmake\n[Pipeline] x\n", "2024-05-01T10:00:00Zmake\nx\n"},

      {"T too far before Z", "2024-05-01T10:00:00.123456789012345678901Z make\n[Pipeline] x",
       "2024-05-01T10:00:00.123456789012345678901Z make\nx"},
      {"multi-byte start", "\xc3\xa9" "024-05-01T10:00:00Z make\n[Pipeline] x", "\xc3\xa9" "024-05-01T10:00:00Z make\nx"},
      {"nothing to remove", "hello\nworld\n", ""},
      {"pipeline prefix alone", "[Pipeline] echo hi\nx", "echo hi\nx"},
      // GitLab's stream prefix stays after its time; Jenkins' bracketed
      // times are no prefix of this kind.
      {"GitLab stream prefix", "2024-05-14T09:31:02.123456Z 00O section_start:1:build\n",
       "00O section_start:1:build\n"},
      {"Jenkins bracketed time", "[2024-05-14T09:31:02.123Z] [Pipeline] sh\n", ""},
      // Only lines that open with a prefix lose it: lines before the first
      // such one that hold its literals elsewhere stay as written.
      {"literals inside earlier lines",
       "Found Z value\nsee [Pipeline] x\n2024-05-01T10:00:00Z ##[group]Run\nZ \n[Pipeline] y",
       "Found Z value\nsee [Pipeline] x\n##[group]Run\nZ \ny"},
      {"literals in no prefix", "ZONE Z ##[group]x\nsee [Pipeline] y\n", ""},
  };
  for (const auto& c : cases) {
    const auto out = plugin.unwrap(c.input);
    // An empty expectation stands for "nothing to remove", which unwrap reports as no value so
    // that the caller can keep the text it has.
    if (c.expected.empty()) {
      EXPECT_FALSE(out.has_value()) << c.name;
    } else {
      // This must be an ASSERT, since the next line dereferences the optional and doing that
      // without a value is undefined.
      ASSERT_TRUE(out.has_value()) << c.name;
      EXPECT_EQ(*out, c.expected) << c.name;
    }
  }
}

// Peeling splits a job in two: first is the envelope, with the opening line and the summary
// records, and second is the job's own output. It declines when there is nothing to split, as with
// a single line or with markers that enclose no output.
TEST(CiLogPlugin, PeelSplitsScaffoldingFromOutput) {
  const ci::CiLogPlugin plugin;
  EXPECT_FALSE(plugin.peel_document("only line\n").has_value());
  EXPECT_FALSE(plugin.peel_document("first\n::group::x\n::endgroup::\n##[section]y\n").has_value());
  const auto peeled = plugin.peel_document("cargo build\n::group::Build\ncompiling a\n\n::endgroup::\n");
  ASSERT_TRUE(peeled.has_value());
  // every body line keeps its break, the last one's the text's own
  EXPECT_EQ(peeled->second, "compiling a\n\n");
  // This input lacks a final line break and the body must not gain one. "linking b" stands after
  // the group's end and still goes to the body, directly behind the group's own output.
  EXPECT_EQ(plugin.peel_document("cargo build\n::group::Build\ncompiling a\n::endgroup::\nlinking b")->second,
            "compiling a\nlinking b");
  // The opening line belongs to no named step, so it counts as step "job" with l=1 and the total
  // is steps=2. Build reads l=0 although it has output, because those lines are in the body and
  // not in the envelope.
  EXPECT_EQ(peeled->first,
            "cargo build\nCI|SUMMARY|provider=github_actions status=success steps=2 errors=0 warn=0 art=0 cache=0 "
            "retry=0\nCI|STEP|n=job st=ok l=1 e=0 w=0\nCI|STEP|n=Build st=ok l=0 e=0 w=0");
}

// The markers sit behind a time on every line, so peeling has to unwrap first or it would not see
// the group at all. Both halves are then expected without times.
TEST(CiLogPlugin, TimesComeOffBeforePeeling) {
  const ci::CiLogPlugin plugin;
  const auto peeled = plugin.peel_document(
      "2024-05-02T09:14:03.1234567Z Run tests\n2024-05-02T09:14:03.2234567Z ##[group]Build\n"
      "2024-05-02T09:14:03.3234567Z compiling a\n2024-05-02T09:14:03.4234567Z ##[endgroup]\n"
      "2024-05-02T09:14:03.5234567Z Error: Process completed with exit code 2.\n");
  ASSERT_TRUE(peeled.has_value());
  EXPECT_EQ(peeled->second, "compiling a\nError: Process completed with exit code 2.\n");
  // The failure is in the body; the envelope's summary does not read success.
  EXPECT_NE(peeled->first.find("status=failed"), std::string::npos) << peeled->first;
  EXPECT_TRUE(peeled->first.starts_with("Run tests\n")) << peeled->first;
}

// A CI summary needs a CI log's own records: a JSON log stream whose
// messages say "job … done", or a log with a run of junk bytes, is no job,
// whole or peeled.
TEST(CiLogPlugin, NoJobWithoutItsOwnRecords) {
  // Two lookalikes are tried. The JSON stream has 20 messages such as "job 6 done", with that one
  // at level error. The other text holds junk bytes, broken pieces of "::" and "##[" markers and a
  // sentence about an exit code. Each has CI words but no real marker.
  const ci::CiLogPlugin plugin;
  PluginHarness h;
  std::string ndjson;
  for (int i = 0; i < 20; ++i) {
    ndjson += fmt::format("{{\"level\":\"{}\",\"msg\":\"job {} done\"}}\n", i == 6 ? "error" : "info", i);
  }
  std::string junk = "2024-05-14 10:00:00 INFO worker 0 processed batch\n";
  // 37 is odd, so the 128 values are all different. They start at 11, 48, 85 and spread over
  // control, text and high bytes. At i = 83 the value is 10, which puts a line break inside the
  // run.
  for (int i = 0; i < 128; ++i) junk.push_back(static_cast<char>((i * 37 + 11) % 256));
  junk += "\n::\x01\x02\x03\n##[\x04\x05]\n2024-05-14 10:00:01 ERROR disk full on /var\nthe job exited with code 3\n";
  for (const std::string& text : {ndjson, junk}) {
    // Both entries are asked, because a text declined by detect could still be summarized through
    // peel_document.
    EXPECT_FALSE(plugin.peel_document(text).has_value()) << text;
    EXPECT_FALSE(h.detect(plugin, text).matched) << text;
  }
  // The same lines inside a job's own records are a job.
  EXPECT_TRUE(plugin.peel_document("::group::Worker\n" + ndjson + "::endgroup::\n").has_value());
}

// A peeled job whose body fails: the summary counts the whole job and does
// not repeat the body's lines.
TEST(CiLogPlugin, PeeledFailedJobCountsItsBody) {
  // The trace goes in with its escapes and "\r" still present, unlike in the compaction tests. The
  // step must nevertheless be found and marked failed from a verdict that follows its section.
  const ci::CiLogPlugin plugin;
  const auto peeled = plugin.peel_document(gitlab_job(
      "--- FAIL: TestFail (0.00s)\n    m_test.go:4: Add(2,2) = 4, want 5\nFAIL\nFAIL\texample.com/gom\t0.004s\n",
      true));
  ASSERT_TRUE(peeled.has_value());
  EXPECT_NE(peeled->first.find("CI|STEP|n=step_script st=failed"), std::string::npos) << peeled->first;
  EXPECT_EQ(peeled->first.find(" errors=0 "), std::string::npos) << peeled->first;
  // A line of the test output in the envelope would appear twice once both halves are put
  // together. The next check makes sure it is in the body, indentation included.
  EXPECT_EQ(peeled->first.find("m_test.go"), std::string::npos) << peeled->first;
  EXPECT_NE(peeled->second.find("    m_test.go:4: Add(2,2) = 4, want 5\n"), std::string::npos);
}

// A peeled failed job keeps the lines that failed it, in each provider's
// words ("Finished: FAILURE" holds no error word), whether its body shows
// the reason or only a test left running.
TEST(CiLogPlugin, PeeledFailedJobKeepsTheLinesThatFailIt) {
  const ci::CiLogPlugin plugin;
  // failure_lines lists what the envelope must still contain, in the provider's wording. A leading
  // "\n", as before "Finished: FAILURE", also demands that the text starts a line of its own and
  // is not quoted inside a record.
  struct Shape {
    std::string (*job)(std::string_view, bool);
    std::vector<std::string_view> failure_lines;
  };
  const Shape shapes[] = {
      {github_job, {"Process completed with exit code 1."}},
      {gitlab_job, {"Job failed: exit code 1"}},
      {jenkins_job, {"script returned exit code 1", "\nFinished: FAILURE"}},
  };
  // The second body only shows a test that started. Nothing in it says that the job failed, so the
  // provider's closing lines are the sole evidence and losing them would hide the reason.
  for (const std::string_view body : {"--- FAIL: TestFail (0.00s)\n    m_test.go:4: Add(2,2) = 4, want 5\nFAIL\n",
                                      "=== RUN   TestHang\n"}) {
    for (const Shape& shape : shapes) {
      const auto peeled = plugin.peel_document(shape.job(body, true));
      ASSERT_TRUE(peeled.has_value()) << body;
      for (const std::string_view line : shape.failure_lines) {
        EXPECT_NE(peeled->first.find(line), std::string::npos) << line << "\n" << peeled->first;
      }
    }
  }
}

TEST(CiLogPlugin, APieceOfATextIsNoJob) {
  const ci::CiLogPlugin plugin;
  auto slice = PluginHarness::slice_of("::group::Build\nmake\n::endgroup::\n##[error]Process completed with exit code 2.\n");
  EXPECT_TRUE(plugin.detect(slice).matched);
  // Only this flag differs from the slice accepted above. The verdict in the text may concern a
  // job whose beginning lies elsewhere, so a partial slice is declined whatever it holds.
  slice.partial = true;
  EXPECT_FALSE(plugin.detect(slice).matched);
  // A piece without the provider's verdict on the job states no status.
  for (const char* piece : {"::group::Build\nmake\n::endgroup::\n",
                            "\x1b[0Ksection_start:1715679011:step_script\r\x1b[0K\x1b[36;1mScript\x1b[0;m\nmake\n",
                            "[Pipeline] { (Build)\n[Pipeline] sh\n+ make\n"}) {
    // These pieces open steps but never say how the job ended. Reporting "success" for them would
    // be a guess.
    EXPECT_FALSE(plugin.detect(PluginHarness::slice_of(piece)).matched) << piece;
  }
}

TEST(CiLogPlugin, DetectAndRoundTrip) {
  const ci::CiLogPlugin plugin;
  PluginHarness h;
  // The marker is matched without regard to case. The confidence below is compared exactly, so
  // adjusting the detector's score means adjusting it here as well.
  EXPECT_TRUE(h.detect(plugin, "::GROUP::Build\nmake\n::error::boom\n").matched);
  EXPECT_FLOAT_EQ(h.detect(plugin, "::group::Build\nmake\n::error::boom\n").confidence, 0.94f);
  // Prose naming a CI phrase is no CI log.
  EXPECT_FALSE(h.detect(plugin, "We moved from CircleCI to another runner last year.\n").matched);
  // Diff headers and a sentence about an exit code each resemble a CI signal. Together they still
  // do not make a log, since no real marker is present.
  EXPECT_FALSE(h.detect(plugin, "--- a/x\n+++ b/x\nthe job exited with code 3\n").matched);
  // A summary never longer than the slice; no line break the slice lacked.
  EXPECT_EQ(h.compress(plugin, "::group::a\nb"), "::group::a\nb");
  // Foreign text decodes byte for byte.
  const std::string foreign = "a $1 b\r\nunknown $M9 and $x\r\nno break";
  // The text mixes "$" words, one CRLF, one bare line break and no break at the end, each of which
  // a careless decoder could alter.
  EXPECT_EQ(h.decompress(plugin, foreign), foreign);
}

// No time is measured: work that grows with the square of the length would show as a run that
// takes far too long. "Z" and digits are chosen because unwrap looks at them when it searches for
// a time prefix, so every position is a candidate.
TEST(CiLogPlugin, MegabyteLinesStayLinear) {
  const ci::CiLogPlugin plugin;
  const std::string line(4 << 20, 'Z');
  const std::string text = "::group::x\n" + line + " failed failed failed\n" + std::string(1 << 20, '1') + " passed";
  const std::string out = ci::compact_ci_log(text);
  // One line is one error, although it says "failed" three times.
  EXPECT_NE(out.find("errors=1"), std::string::npos);
  EXPECT_FALSE(plugin.unwrap(std::string(2 << 20, '2') + "Z x\n" + std::string(2 << 20, 'T')).has_value());
  std::string fails = "test result: ";
  for (int i = 0; i < 200000; ++i) fails += "failed ";
  // There are 200000 keywords and no number before any of them. A search that went back to the
  // start of the text for each keyword would do the work over and over.
  EXPECT_EQ(ci::parse_count_before_keyword(fails, "failed"), std::nullopt);
}

// ---- test reports ----

std::string junit(std::string_view cases, std::string_view suite_attrs = R"( name="s" tests="3")") {
  // The attributes are placed directly after "<testsuite", so they must begin with a blank or be
  // empty. An empty text is how tests force the totals to be counted from the cases, because the
  // default already claims tests="3".
  return fmt::format("<?xml version=\"1.0\"?>\n<testsuites>\n<testsuite{}>\n{}\n</testsuite>\n</testsuites>\n",
                     suite_attrs, cases);
}

TEST(ArtifactSummary, JunitTable) {
  // A total on the suite wins over counting: one case under the default attributes still gives
  // tests=3, while an empty attribute list with two cases gives tests=2 and the suite name "?".
  // Times that are not finite, such as "inf" or "1e400", read as 0.000s. Of the properties, python
  // is kept and "other" is dropped.
  const std::vector<Case> cases = {
      {"counts cases without a tests attribute",
       junit(R"(<testcase name="a"/><testcase name="b"><failure message="boom"/></testcase>)", ""),
       "<?xml version=\"1.0\"?>\nJUNIT|SUMMARY|suites=1 tests=2 failures=1 errors=0 skipped=0 time=0.000s\n"
       "!JUNIT|FAIL|suite=? test=b time=0.000s msg=boom"},
      {"suite counts without failing cases",
       junit(R"(<testcase name="a"/>)", R"( name="s" tests="4" failures="2" time="1.5")"),
       "<?xml version=\"1.0\"?>\nJUNIT|SUMMARY|suites=1 tests=4 failures=2 errors=0 skipped=0 time=1.500s"},
      {"the message alone where one is given, CDATA ignored",
       junit(R"(<testcase classname="m.C" name="t" time="0.25"><failure message="x &amp; y">a &lt; b<![CDATA[hidden]]></failure></testcase>)"),
       "<?xml version=\"1.0\"?>\nJUNIT|SUMMARY|suites=1 tests=3 failures=1 errors=0 skipped=0 time=0.000s\n"
       "!JUNIT|FAIL|suite=s test=m.C::t time=0.250s msg=x & y\nJUNIT|SLOW|test=m.C::t time=0.250s"},
      {"errors, skips and properties",
       junit(R"(<properties><property name="python" value="3.11"/><property name="other" value="x"/></properties>
<testcase name="e"><error type="OSError"/></testcase><testcase name="k"><skipped message="no db"/></testcase>)",
             R"( name="s" hostname="box" time="inf")"),
       "<?xml version=\"1.0\"?>\nJUNIT|SUMMARY|suites=1 tests=2 failures=0 errors=1 skipped=1 time=0.000s\n"
       "JUNIT|PROPS|hostname=box python=3.11\n!JUNIT|ERROR|suite=s test=e time=0.000s msg=OSError\n"
       "JUNIT|SKIP|sample=k reason=no db"},
      {"text before the first tag",
       "$ cat report.xml\n" + junit(R"(<testcase name="t" time="1e400"><failure message="m"/></testcase>)"),
       "$ cat report.xml\nJUNIT|SUMMARY|suites=1 tests=3 failures=1 errors=0 skipped=0 time=0.000s\n"
       "!JUNIT|FAIL|suite=s test=t time=0.000s msg=m"},
  };
  for (const auto& c : cases) EXPECT_EQ(art::compact_artifact_summary(c.input), c.expected) << c.name;
}

// A report that cannot be read to its end is returned unchanged. Counts from the readable part
// would look complete and could hide failures that come later.
TEST(ArtifactSummary, RejectedReportsPassWhole) {
  const std::vector<std::string> bad = {
      junit(R"(<testcase name="a"><failure message="m"></testcase>)"),  // mismatched end tag
      // cut inside a failing case, as an input piece may end
      "<testsuite name=\"s\">\n<testcase name=\"t\"><failure message=\"boom\">trace\n",
      "<testsuite><testcase name=\"a\"/> a < b </testsuite>",  // stray "<"
  };
  for (const auto& text : bad) EXPECT_EQ(art::compact_artifact_summary(text), text);
}

TEST(ArtifactSummary, ElevenFailuresListTenAndNameTheLast) {
  std::string cases;
  // Cases t0 to t10 fail and t11 is an error, which makes 12 bad cases. Ten are listed, t0 to t9,
  // and the remaining two, one failure and one error, share the closing record.
  for (int i = 0; i < 11; ++i) cases += fmt::format(R"(<testcase name="t{}"><failure/></testcase>)", i);
  cases += R"(<testcase classname="c" name="t11"><error message="boom"/></testcase>)";
  const std::string out = art::compact_artifact_summary(junit(cases, ""));
  EXPECT_NE(out.find("failures=11 errors=1"), std::string::npos);  // counted from the kept cases
  std::size_t n = 0;
  for (std::size_t p = out.find("!JUNIT|FAIL"); p != std::string::npos; p = out.find("!JUNIT|FAIL", p + 1)) ++n;
  EXPECT_EQ(n, 10u);
  // The error appears as "c::t11" because it has a class name, while t10 has none. Ending the
  // match here also shows that nothing follows the record.
  EXPECT_TRUE(out.ends_with("\n!JUNIT|MORE|n=2 tests=t10,c::t11")) << out;
}

TEST(ArtifactSummary, HostileXml) {
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
  // Each entity holds ten of the one before it, so lol1 stands for 10 copies, lol2 for 100 and
  // lol9 for 10^9, about three gigabytes of text if it were expanded. The summary must show the
  // reference as written.
  for (int i = 1; i <= 9; ++i) {
    laughs += fmt::format("<!ENTITY lol{} \"", i);
    for (int j = 0; j < 10; ++j) laughs += i == 1 ? "&lol;" : fmt::format("&lol{};", i - 1);
    laughs += "\">\n";
  }
  laughs += "]>\n<testsuite name=\"s\" tests=\"1\"><testcase name=\"t\"><failure message=\"AssertionError &lol9;\"/>"
            "<failure>AssertionError &lol9;</failure></testcase></testsuite>\n";
  const std::string out = art::compact_artifact_summary(laughs);
  EXPECT_NE(out.find("msg=AssertionError &lol9;"), std::string::npos) << out;

  // These 300000 elements are opened and none is closed. A reader that called itself for each
  // level would exhaust the stack. The report is incomplete, so it comes back whole.
  std::string deep = "<testsuite><testcase name=\"x\">";
  for (int i = 0; i < 300000; ++i) deep += "<a>";
  EXPECT_EQ(art::compact_artifact_summary(deep), deep);

  // The name stands behind 100000 other attributes, so it is only found if the whole tag is read,
  // without a limit on attributes that would silently drop the case's name.
  std::string attrs = "<testsuite tests=\"1\"><testcase";
  for (int i = 0; i < 100000; ++i) attrs += fmt::format(" a{}=\"v\"", i);
  attrs += " name=\"last\"><failure message=\"m\"/></testcase></testsuite>";
  EXPECT_NE(art::compact_artifact_summary(attrs).find("test=last"), std::string::npos);
}

TEST(ArtifactSummary, XmlReaderEvents) {
  namespace xml = plovarine::core::utils::xml_pull;
  // The small document covers each event kind, shown as a number: 0 opens an element, 1 is an
  // element closed in its own tag, 2 closes one and 3 is text. The comment yields no event.
  xml::Reader r("pre <a x=\"1&gt;\"><!-- c --><b/>t &amp; u</a>");
  std::vector<std::string> seen;
  while (auto e = r.next()) seen.push_back(fmt::format("{}:{}{}", static_cast<int>(e->kind), e->name, e->text));
  // next() returning nothing ends the loop, and that alone does not say whether the document ended
  // or reading failed, so error() has to be asked afterwards.
  EXPECT_FALSE(r.error());
  // Text arrives trimmed, "pre " as "pre", but with its entities still encoded. Decoding is a
  // separate step for whoever uses the text.
  EXPECT_EQ(seen, (std::vector<std::string>{"3:pre", "0:a", "1:b", "3:t &amp; u", "2:a"}));
  // The first x holds an unknown entity and is passed over in favour of the second, where 65 is
  // "A" and hexadecimal 42 is "B". Character zero, below, is refused altogether.
  EXPECT_EQ(xml::attribute(" x=\"&bogus;\" x='&#65;&#x42;'", "x"), "AB");
  EXPECT_EQ(xml::decode_entities("&#0;"), std::nullopt);
}

std::string sarif_result(std::string_view level, std::string_view rule, std::string_view line = "3") {
  // line is spliced in as a bare JSON number, so callers can pass "-0" or "1e2", which are valid
  // JSON but no usable line numbers. The message has two blanks on purpose, to show that the
  // summary shrinks them to one.
  return fmt::format(
      R"({{"level":"{}","ruleId":"{}","message":{{"text":"m  {}"}},"locations":[{{"physicalLocation":{{"artifactLocation":{{"uri":"a.c"}},"region":{{"startLine":{}}}}}}}]}})",
      level, rule, rule, line);
}

std::string sarif(std::string_view results, std::string_view invocations = "[]") {
  // The two arguments differ in form: results is a comma-separated list without brackets, while
  // invocations brings its own.
  return fmt::format(
      R"({{"version":"2.1.0","$schema":"sarif","runs":[{{"tool":{{"driver":{{"name":"clang"}}}},"invocations":{},"results":[{}]}}]}})",
      invocations, results);
}

TEST(ArtifactSummary, SarifTable) {
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += (i ? "," : "") + sarif_result("error", "r");
  const std::string many = art::compact_artifact_summary(sarif(thirty));
  EXPECT_NE(many.find("results=30 error=30 warning=0"), std::string::npos);
  std::size_t n = 0;
  for (std::size_t p = many.find("!SARIF|RESULT"); p != std::string::npos; p = many.find("!SARIF|RESULT", p + 1)) ++n;
  EXPECT_EQ(n, 12u);
  // The first entry is already in the text, so the loop adds 17 to reach the 18 that remain when
  // 12 of 30 results are listed. Repeated entries are written out each time and not merged.
  std::string rest = "!SARIF|MORE|n=18 results=r@a.c:3";
  for (int i = 1; i < 18; ++i) rest += ",r@a.c:3";
  EXPECT_NE(many.find("\n" + rest + "\nSARIF|RULES|r=30"), std::string::npos) << many;

  // Levels are read without regard to case, so "ERROR" counts as error. "Serious" is no known
  // level: it counts as a warning, which makes five with e twice, f and g, but its own record
  // still says level=serious.
  const std::string mixed = sarif(sarif_result("ERROR", "a") + "," + sarif_result("Serious", "b", "-0") + "," +
                                      sarif_result("note", "c", "1e2") + "," + sarif_result("none", "d") + "," +
                                      sarif_result("warning", "e") + "," + sarif_result("warning", "e") + "," +
                                      sarif_result("warning", "f") + "," + sarif_result("warning", "g"),
                                  R"([{"executionSuccessful":false},{"executionSuccessful":false,"commandLine":"cc a.c"},{"executionSuccessful":false}])");
  const std::string out = art::compact_artifact_summary(mixed);
  EXPECT_NE(out.find("SARIF|SUMMARY|runs=1 results=8 error=1 warning=5 note=1 none=1 tools=clang inv=3 exec=fail:3"),
            std::string::npos)
      << out;
  // All three invocations failed and count in exec=fail:3, but only the second names a command, so
  // it is the one with something to show in a record.
  EXPECT_NE(out.find("!SARIF|EXEC|cmd=cc a.c\n"), std::string::npos);
  EXPECT_NE(out.find("!SARIF|RESULT|level=error rule=a loc=a.c:3 msg=m a"), std::string::npos);
  EXPECT_NE(out.find("level=serious rule=b loc=a.c msg"), std::string::npos);  // "-0" is no line
  EXPECT_NE(out.find("rule=c loc=a.c msg"), std::string::npos);                 // nor is "1e2"
  // Rules are ordered by count and then by name: e has two results and comes first, and the rules
  // with one follow alphabetically.
  EXPECT_NE(out.find("SARIF|RULES|e=2,a=1,b=1,c=1,d=1,f=1"), std::string::npos) << out;

  const std::string echoed = "$ cat out.sarif\n" + sarif(sarif_result("error", "a"));
  // Text before the JSON makes the whole input pass unchanged. That differs from JUnit reports,
  // where a line ahead of the first tag is kept and the report is still summarized.
  EXPECT_EQ(art::compact_artifact_summary(echoed), echoed);
  std::string deep = R"({"runs":[], "tool":1, "results":2, "sarif":)";
  // Three million open brackets follow the keys that make the text look like a report. A parser
  // that recursed without a limit would run out of stack, so the depth has to be refused and the
  // text returned.
  deep += std::string(3000000, '[');
  EXPECT_EQ(art::compact_artifact_summary(deep), deep);
  // A report without cases gives no summary.
  EXPECT_FALSE(art::parse_junit("<testsuite></testsuite>").has_value());
}

TEST(ArtifactSummary, TextFunctions) {
  // The two-byte character occupies bytes 259 and 260, counted from zero, so a cut at 260 would
  // split it. The cut moves back to 259 to keep the text valid UTF-8. The dots come on top of the
  // limit here, unlike in the step names of the CI log.
  std::string msg(259, 'a');
  msg += "\xc3\xa9" + std::string(40, 'b');
  EXPECT_EQ(art::truncate(msg, 260), std::string(259, 'a') + "...");
  // A line break and the blanks around it become one space, while a tab within a line stays.
  EXPECT_EQ(art::one_line("a\r\n  b\tc"), "a b\tc");
  EXPECT_EQ(art::attr_usize(R"( n="+12")", "n"), 12u);
  // The value has to be a number as a whole. "1 2" is not read as 1 but gives 0, the same as an
  // unusable value, and "nan" below becomes 0.0 so that it cannot spoil a sum.
  EXPECT_EQ(art::attr_usize(R"( n="1 2")", "n"), 0u);
  EXPECT_EQ(art::attr_f64(R"( time="nan")"), 0.0);
  EXPECT_EQ(art::attr_f64(R"( time="2.5e-1")"), 0.25);
}

TEST(ArtifactSummary, DetectAndPytestReports) {
  const art::ArtifactSummaryPlugin plugin;
  PluginHarness h;
  const std::string report = junit(R"(<testcase name="t"><failure message="m"/></testcase>
<testcase classname="tests.test_mod" name="test_one" time="0.001"/>
<testcase classname="tests.test_mod" name="test_two" time="0.001"/>)",
                                   R"( name="pytest" errors="0" failures="1" skipped="0" tests="3")");
  EXPECT_TRUE(h.detect(plugin, report).matched);
  EXPECT_TRUE(h.detect(plugin, sarif(sarif_result("error", "a"))).matched);
  EXPECT_FALSE(h.detect(plugin, "the runs and results of the tool\n").matched);
  const std::string out = h.compress(plugin, report);
  // Nothing follows the failure, so the two passing cases of 0.001s earn no record for being slow.
  // The final line break is there because the report ended with one.
  EXPECT_TRUE(out.ends_with("msg=m\n")) << out;
  // pytest's own plugin leaves the reports it writes to the report summary.
  EXPECT_FALSE(h.detect(plovarine::plugins::pytest_plugin::PytestPlugin(), report).matched);
}

// Reads the file in binary mode so that its line breaks arrive unchanged. A file that cannot be
// opened gives an empty string and no error.
std::string capture(const std::string& relative) {
  std::ifstream in(std::string(PLOVARINE_FIXTURES_DIR) + "/" + relative, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ArtifactSummary, RealReports) {
  const art::ArtifactSummaryPlugin plugin;
  PluginHarness h;
  const std::string ctest = capture("reports/ctest_junit.xml");
  // Tells a missing fixture apart from a wrong summary, as capture returns an empty text in that
  // case.
  ASSERT_FALSE(ctest.empty());
  EXPECT_EQ(h.compress(plugin, ctest),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\nJUNIT|SUMMARY|suites=1 tests=2 failures=1 errors=0 skipped=0 "
            "time=0.000s\nJUNIT|PROPS|hostname=\n!JUNIT|FAIL|suite=(empty) test=fails::fails time=0.014s msg=expected 3 "
            "got 4\nJUNIT|SLOW|test=fails::fails time=0.014s\n");
  // This variable hides the sarif() helper for the rest of the test.
  const std::string sarif = h.compress(plugin, capture("reports/clang_analyze.sarif"));
  EXPECT_NE(sarif.find("SARIF|SUMMARY|runs=1 results=1 error=0 warning=1 note=0 none=0 tools=clang"), std::string::npos);
  EXPECT_NE(sarif.find("!SARIF|RESULT|level=warning rule=core.NullDereference loc=file:///home/dev/proj/bad.c:2 "
                       "msg=Dereference of null pointer"),
            std::string::npos);
  EXPECT_EQ(sarif.find("codeFlows"), std::string::npos);
  // Fourteen failing ctest tests: ten lines, and the other four named.
  const std::string many = h.compress(plugin, capture("reports/ctest_junit_many_failures.xml"));
  // Fourteen failures minus the ten listed leave four, ledger_11 to ledger_14, which the closing
  // record has to name.
  EXPECT_NE(many.find("tests=15 failures=14"), std::string::npos) << many;
  // Their output is each failure's message; that of the four named only
  // stays as written.
  EXPECT_EQ(many.find("balance 10: expected"), many.rfind("balance 10: expected")) << many;
  EXPECT_NE(many.find("\nbalance 14: expected 3 got 4\n"), std::string::npos) << many;
  EXPECT_NE(many.find("\n!JUNIT|MORE|n=4 tests=ledger_11::ledger_11,ledger_12::ledger_12,ledger_13::ledger_13,"
                      "ledger_14::ledger_14\n"),
            std::string::npos)
      << many;
}

}  // namespace
