"""CI job logs and test reports through compress/decompress: job summaries,
CI line prefixes, and JUnit/SARIF reports made by real tools where they are
installed (committed captures otherwise)."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import plovarine
from test_fidelity import lost_failures


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


def joined_tokens(text):
    return "".join(t["Text"] for t in json.loads(plovarine.compress(text))["tokens"] if "Text" in t)


def test_github_job_summary():
    lines = (["::group::Build"] + [f"alpha {i:03} omega" for i in range(80)] + ["::endgroup::", "Run make check"]
             + [f"beta {i:03} omega" for i in range(60)] + ["::error::Process completed with exit code 2."])
    # The job's own output stays whole; with markers this short, the
    # summary's records would only add to it: the job comes back as written.
    text = "\n".join(lines) + "\n"
    assert round_trip(text) == text


def test_failed_job_with_a_successful_upload_reads_failed():
    text = ("##[group]Run cargo test\n" + "".join(f"test tests::case_{i:02} ... ok\n" for i in range(20))
            + "test result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out\n"
            + "error: test failed, to rerun pass `--lib`\n##[error]Process completed with exit code 101.\n"
            + "##[endgroup]\n##[group]Run actions/upload-artifact@v4\n"
            + "Artifact test-log has been successfully uploaded!\n##[endgroup]\n")
    out = round_trip(text)
    # The failed step's lines come back as written, which leaves a summary
    # no shorter than this job: the job itself comes back, never a success.
    assert "status=success" not in out
    assert "".join(f"test tests::case_{i:02} ... ok\n" for i in range(20)) in out
    assert "error: test failed, to rerun pass `--lib`\n" in out


def test_timestamps_and_pipeline_prefixes_are_removed():
    text = ("2024-05-02T09:14:03.1234567Z ##[group]Run x\r\n"
            "2024-05-02T09:14:03.2234567Z [Pipeline] echo hi\r\n"
            "2024-05-02T09:14:03.3234567Z hello")
    out = round_trip(text)
    assert out.replace("\r", "") == "##[group]Run x\necho hi\nhello"


def test_foreign_text_decodes_byte_for_byte():
    text = "price $1 and\r\nan unknown $M9 here\r\n::group:: $ shell\r\nno final break"
    out = plovarine.compress(text)
    assert plovarine.decompress(out) == joined_tokens(text) or plovarine.decompress(out) == text
    doc = json.loads(out)
    doc["tokens"] = [{"Text": text}]
    assert plovarine.decompress(json.dumps(doc)) == text


def test_large_ci_log_round_trip_is_its_tokens():
    block = ["::group::Step {n}", "compiling module {n} of the parser", "linking target {n}", "::endgroup::", ""]
    lines = []
    size = n = 0
    while size < 4 << 20:
        lines.extend(b.format(n=n) for b in block)
        size += sum(len(line) + 1 for line in lines[-len(block):])
        n += 1
    text = "\n".join(lines) + "\n::error::Process completed with exit code 1.\n"
    doc = json.loads(plovarine.compress(text))
    values = {k: v for m in doc["dictionary"].values() if isinstance(m, dict) for k, v in m.items()}

    def written_out(s):
        for _ in range(10):
            s2 = re.sub(r"\$[A-Z]*\d+", lambda m: values.get(m.group(0), m.group(0)), s)
            if s2 == s:
                break
            s = s2
        return s

    tokens = "".join(t["Text"] if "Text" in t else values.get(t.get("DictRef"), "") for t in doc["tokens"])
    assert plovarine.decompress(json.dumps(doc)) == written_out(tokens)


# A line that fails the job, then lines that read as success.
@pytest.mark.parametrize("failure,status", [
    ("##[error]Process completed with exit code 2.", "failed"),
    ("Error: Process completed with exit code 137.", "failed"),
    ("Exited with code exit status 3", "failed"),
    ("ERROR: Job failed: exit code 2", "failed"),
    ("Finished: FAILURE", "failed"),
    ("Finished: UNSTABLE", "unstable"),
    ("##[error]Unable to resolve action `actions/setup-nodee@v4`, repository not found", "failed"),
])
def test_a_failed_job_never_reads_success(failure, status):
    build = "".join(f"compiling module {i:02} of the ledger\n" for i in range(20))
    text = ("::group::Restore cache\nCache restored successfully\n::endgroup::\n::group::Build\nmake all\n"
            f"{build}::endgroup::\n::group::Check\nmake check\n{failure}\n::endgroup::\n"
            "Artifact build-log has been successfully uploaded!\nJob succeeded\n")
    out = round_trip(text)
    # The job's output stays whole: a summary that would only add its
    # records gives way to the job as written, and one that stays reads
    # the provider's verdict.
    assert out == text or ("CI|SUMMARY|" in out and f"status={status} " in out)
    # The line stays, or its message (cut to the summary's width) does in
    # the summary's error line.
    if status == "failed":
        assert re.sub(r"##\[error\]|Error: |ERROR: ", "", failure)[:50] in out


# A short log downloaded from GitHub, a time before every line: the times go
# first, then the log is read.
def test_downloaded_log_with_line_times(fixtures_dir):
    text = (fixtures_dir / "ci_log" / "github_download_times.log").read_text()
    out = round_trip(text)
    # The job's output stays whole: a summary may give way to the job.
    summary = [line for line in out.splitlines() if line.startswith("CI|SUMMARY|")]
    assert len(summary) <= 1 and all("status=failed" in line and "errors=0" not in line for line in summary)
    assert "2024-05-02T" not in out
    assert "FAILED tests/test_ledger.py::test_balance - assert 3 == 4" in out


# A job over 2048 bytes cut at a blank line: no piece's summary speaks for the job.
def test_a_long_job_that_fails_after_a_blank_line(fixtures_dir):
    text = (fixtures_dir / "ci_log" / "gitlab_long_failed.log").read_text()
    assert len(text) > 2048 and "\n\n" in text
    out = round_trip(text)
    assert "status=success" not in out
    assert "ERROR: Job failed: exit code 2" in out.splitlines()


@pytest.mark.parametrize("name", ["github_actions_cargo.log", "gitlab_make.log", "jenkins_pipeline.log"])
def test_ci_captures_keep_their_failure_lines(fixtures_dir, name):
    text = (fixtures_dir / "ci_log" / name).read_text()
    assert lost_failures(text, round_trip(text)) == []


PYTEST_SOURCE = '''import pytest

@pytest.fixture
def broken():
    raise RuntimeError("fixture could not start")

def test_ok():
    assert 1 + 1 == 2

def test_compare():
    assert [1, 2] == [1, 3]

def test_uses_broken(broken):
    pass

@pytest.mark.skip(reason="needs a database")
def test_skipped():
    pass
'''


def made_or_committed(fixtures_dir, name, make):
    try:
        text = make()
    except (OSError, subprocess.SubprocessError):
        text = None
    return text if text else (fixtures_dir / "reports" / name).read_text()


def test_pytest_junit_report(fixtures_dir, tmp_path):
    def make():
        (tmp_path / "test_sample.py").write_text(PYTEST_SOURCE)
        subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--junitxml=r.xml",
                        "test_sample.py"], cwd=tmp_path, capture_output=True, timeout=120)
        return (tmp_path / "r.xml").read_text().replace(str(tmp_path), "/home/dev/proj")

    text = made_or_committed(fixtures_dir, "pytest_junit.xml", make)
    out = round_trip(text)
    assert "JUNIT|SUMMARY|suites=1 tests=4 failures=1 errors=1 skipped=1" in out
    assert "!JUNIT|FAIL|suite=pytest test=test_sample::test_compare" in out
    assert "!JUNIT|ERROR|suite=pytest test=test_sample::test_uses_broken" in out
    assert "JUNIT|SKIP|sample=test_sample::test_skipped reason=needs a database" in out


def test_ctest_junit_report(fixtures_dir, tmp_path):
    def make():
        if shutil.which("ctest") is None or shutil.which("cmake") is None:
            return None
        (tmp_path / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.21)\nproject(t NONE)\nenable_testing()\n"
            "add_test(NAME passes COMMAND true)\n"
            "add_test(NAME fails COMMAND sh -c \"echo 'expected 3 got 4'; exit 1\")\n")
        subprocess.run(["cmake", "-S", ".", "-B", "b"], cwd=tmp_path, capture_output=True, timeout=120)
        subprocess.run(["ctest", "--output-junit", "junit.xml"], cwd=tmp_path / "b", capture_output=True, timeout=120)
        return (tmp_path / "b" / "junit.xml").read_text()

    text = made_or_committed(fixtures_dir, "ctest_junit.xml", make)
    # The content analyzer offers XML documents to the markup plugin first,
    # so through compress the report may stay whole; its failure stays either way.
    out = round_trip(text)
    assert "expected 3 got 4" in out and lost_failures(text, out) == []


def test_clang_sarif_report(fixtures_dir, tmp_path):
    def make():
        if shutil.which("clang") is None:
            return None
        (tmp_path / "bad.c").write_text("int f(int *p) { if (!p) { return *p; } return 0; }\n"
                                        "int main(void) { return f(0); }\n")
        subprocess.run(["clang", "--analyze", "--analyzer-output", "sarif", "-o", "out.sarif", "bad.c"],
                       cwd=tmp_path, capture_output=True, timeout=120)
        return (tmp_path / "out.sarif").read_text().replace(str(tmp_path), "/home/dev/proj")

    text = made_or_committed(fixtures_dir, "clang_analyze.sarif", make)
    out = round_trip(text)
    assert lost_failures(text, out) == []
    if len(text.encode()) < 2048:  # longer inputs reach plugins in pieces, not as one document
        assert "SARIF|SUMMARY|" in out and "codeFlows" not in out


def junit_of_failures(n):
    cases = "".join(f'<testcase classname="Ledger" name="t{i}"><failure message="off by {i}"/></testcase>\n'
                    for i in range(n))
    return f'<testsuite name="Ledger" tests="{n}" failures="{n}">\n{cases}</testsuite>\n'


def sarif_of_results(n):
    results = [{"ruleId": f"R{i % 5}", "level": "warning", "message": {"text": f"thing {i}"},
                "locations": [{"physicalLocation": {"artifactLocation": {"uri": f"src/f{i}.c"},
                                                    "region": {"startLine": i + 1}}}]} for i in range(n)]
    return json.dumps({"version": "2.1.0", "runs": [{"tool": {"driver": {"name": "lint"}}, "results": results}]},
                      separators=(",", ":"))


# Every failing case or result is in the summary: on a line of its own, or
# named with the others after the listed ones.
@pytest.mark.parametrize("text,names,more", [
    (junit_of_failures(40), [f"Ledger::t{i}" for i in range(40)], "!JUNIT|MORE|n=30 tests=Ledger::t10,"),
    (sarif_of_results(40), [f"rule=R{i % 5} loc=src/f{i}.c:{i + 1}" for i in range(12)]
     + [f"R{i % 5}@src/f{i}.c:{i + 1}" for i in range(12, 40)], "!SARIF|MORE|n=28 results=R2@src/f12.c:13,"),
])
def test_reports_name_every_failure(text, names, more):
    out = round_trip(text)
    assert "|SUMMARY|" in out and more in out
    assert [n for n in names if re.search(re.escape(n) + r"\b", out) is None] == []


# Reports the summary never sees whole come back as they came: past one
# paragraph's limit (128 KiB) a document is read in paragraphs.
@pytest.mark.parametrize("text", [
    pytest.param(junit_of_failures(1600), id="JUnit over 128 KiB"),
    pytest.param(json.dumps(json.loads(sarif_of_results(400)), indent=2), id="indented SARIF over 128 KiB"),
])
def test_reports_past_the_summary_size_pass_unchanged(text):
    assert len(text.encode()) > 2048
    assert round_trip(text) == text


def test_ctest_report_with_many_failures(fixtures_dir, tmp_path):
    def make():
        if shutil.which("ctest") is None or shutil.which("cmake") is None:
            return None
        tests = "".join(f"add_test(NAME ledger_{i:02} COMMAND sh -c \"echo 'balance {i}: expected 3 got 4'; exit 1\")\n"
                        for i in range(1, 15))
        (tmp_path / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.21)\nproject(t NONE)\nenable_testing()\n"
            "add_test(NAME ledger_open COMMAND true)\n" + tests)
        subprocess.run(["cmake", "-S", ".", "-B", "b"], cwd=tmp_path, capture_output=True, timeout=120)
        subprocess.run(["ctest", "--output-junit", "junit.xml"], cwd=tmp_path / "b", capture_output=True, timeout=120)
        return (tmp_path / "b" / "junit.xml").read_text()

    text = made_or_committed(fixtures_dir, "ctest_junit_many_failures.xml", make)
    out = round_trip(text)
    assert lost_failures(text, out) == []
    assert [i for i in range(1, 15) if f"ledger_{i:02}" not in out] == []


# go test's output inside each provider's job log ---------------------------

GO_TEST_SOURCE = ("package gom\n\nfunc Add(a, b int) int { return a + b }\n",
                  'package gom\n\nimport "testing"\n\nfunc TestFail(t *testing.T) {\n'
                  '\tif got := Add(2, 2); got != 5 {\n\t\tt.Errorf("Add(2,2) = %d, want 5", got)\n\t}\n}\n')


def go_test_output(fixtures_dir, tmp_path):
    """A failing `go test ./...`, run here where go is installed; the real
    capture of the go family otherwise."""
    def make():
        if shutil.which("go") is None:
            return None
        (tmp_path / "go.mod").write_text("module example.com/gom\n\ngo 1.19\n")
        (tmp_path / "m.go").write_text(GO_TEST_SOURCE[0])
        (tmp_path / "m_test.go").write_text(GO_TEST_SOURCE[1])
        env = {"PATH": os.environ.get("PATH", ""), "HOME": str(tmp_path), "GOCACHE": str(tmp_path / "cache"),
               "GOPATH": str(tmp_path / "gopath"), "GOPROXY": "off", "GOFLAGS": "-mod=mod", "GOTOOLCHAIN": "local"}
        run = subprocess.run(["go", "test", "./..."], cwd=tmp_path, env=env, capture_output=True, text=True,
                             timeout=300)
        return run.stdout + run.stderr if "--- FAIL" in run.stdout else None

    try:
        text = make()
    except (OSError, subprocess.SubprocessError):
        text = None
    return text or (fixtures_dir / "rust_go" / "go_test.txt").read_text()


# Each provider's documented job shape (hand-written around the tool's real
# output): GitHub's downloaded log, GitLab's trace with its sections hidden
# behind "\r" and escapes, a Jenkins pipeline.
def github_job(cmd, output, failed, before=""):
    return ("##[group]Run actions/checkout@v4\nwith:\n  fetch-depth: 1\n##[endgroup]\nSyncing repository: dev/gom\n"
            + before + f"##[group]Run {cmd}\n{cmd}\nshell: /usr/bin/bash -e {{0}}\n##[endgroup]\n" + output
            + ("##[error]Process completed with exit code 1.\n" if failed else "") + "Post job cleanup.\n")


def gitlab_job(cmd, output, failed, before=""):
    return ("\x1b[0KRunning with gitlab-runner 16.11.0 (abcd1234)\x1b[0;m\n"
            "section_start:1715679062:prepare_executor\r\x1b[0K\x1b[0K\x1b[36;1mPreparing the \"docker\" executor"
            "\x1b[0;m\n\x1b[0KUsing Docker executor with image golang:1.22 ...\x1b[0;m\n"
            "section_end:1715679063:prepare_executor\r\x1b[0K\n" + before
            + "section_start:1715679064:step_script\r\x1b[0K\x1b[0K\x1b[36;1mExecuting \"step_script\" stage of the "
            f"job script\x1b[0;m\n\x1b[32;1m$ {cmd}\x1b[0;m\n" + output
            + "section_end:1715679065:step_script\r\x1b[0K\n"
            + ("\x1b[31;1mERROR: Job failed: exit code 1\x1b[0;m\n" if failed else "\x1b[32;1mJob succeeded\x1b[0;m\n"))


def jenkins_job(cmd, output, failed, before=""):
    return ("Started by user admin\n[Pipeline] Start of Pipeline\n[Pipeline] node\n"
            "Running on Jenkins in /var/jenkins_home/workspace/gom\n[Pipeline] {\n" + before
            + f"[Pipeline] stage\n[Pipeline] {{ (Test)\n[Pipeline] sh\n+ {cmd}\n" + output
            + "[Pipeline] }\n[Pipeline] // stage\n[Pipeline] }\n[Pipeline] // node\n[Pipeline] End of Pipeline\n"
            + ("ERROR: script returned exit code 1\nFinished: FAILURE\n" if failed else "Finished: SUCCESS\n"))


JOB_SHAPES = [github_job, gitlab_job, jenkins_job]


def passing_steps(shape):
    """About 150 KB of a passing dependency step, blank lines and all: a log
    read in pieces."""
    lines = "".join(f"go: downloading example.com/dep{i:04}/module v1.{i}.0\n" + ("\n" if i % 40 == 39 else "")
                    for i in range(2400))
    if shape is github_job:
        return "##[group]Run go mod download\ngo mod download\n##[endgroup]\n" + lines
    if shape is gitlab_job:
        return "section_start:1715679063:download\r\x1b[0K\x1b[0K\x1b[36;1mDownloading\x1b[0;m\n" + lines \
            + "section_end:1715679064:download\r\x1b[0K\n"
    return "[Pipeline] stage\n[Pipeline] { (Download)\n[Pipeline] sh\n+ go mod download\n" + lines \
        + "[Pipeline] }\n[Pipeline] // stage\n"


@pytest.mark.parametrize("large", [False, True], ids=["read whole", "read in pieces"])
@pytest.mark.parametrize("shape", JOB_SHAPES, ids=lambda s: s.__name__)
def test_failed_go_step_comes_back_with_its_reason(fixtures_dir, tmp_path, shape, large):
    go = go_test_output(fixtures_dir, tmp_path)
    text = shape("go test ./...", go, True, passing_steps(shape) if large else "")
    back = round_trip(text)
    assert lost_failures(text, back) == []
    # The failed step's lines as written: the failing tests, their reasons,
    # the package's FAIL line.
    lines = back.splitlines()
    assert [line for line in go.splitlines() if line not in lines] == []
    for line in lines:
        if line.startswith("CI|SUMMARY|"):
            assert "status=failed" in line and " errors=0 " not in line, line
        if line.startswith("CI|STEP|"):
            assert "n=FAIL" not in line and "\r" not in line and "\x1b" not in line, line
    if large:
        # A job read only in pieces gets no status line.
        assert not any(line.startswith("CI|SUMMARY|") for line in lines)


@pytest.mark.parametrize("shape", JOB_SHAPES, ids=lambda s: s.__name__)
def test_passing_go_step_reads_no_failure(shape):
    go = "".join(f"=== RUN   TestAdd{i}\n--- PASS: TestAdd{i} (0.00s)\n" for i in range(30)) \
        + "PASS\nok  \texample.com/gom\t0.004s\n"
    back = round_trip(shape("go test ./...", go, False))
    assert "status=failed" not in back and "n=PASS" not in back
    assert "ok  \texample.com/gom\t0.004s" in back.splitlines()


# Text of another family that the content analyzer may take for a CI log:
# no CI summary without a CI log's own records.
@pytest.mark.parametrize("text", [
    pytest.param("".join(json.dumps({"level": "error" if i == 6 else "info",
                                     "msg": "payment failed" if i == 6 else f"job {i} done"}) + "\n"
                         for i in range(20)), id="json log stream"),
    pytest.param("2024-05-14 10:00:00 INFO worker 0 processed batch\n"
                 + "".join(chr((i * 37 + 11) % 256) for i in range(128))
                 + "\n2024-05-14 10:00:01 ERROR disk full on /var/lib/data\n"
                 "2024-05-14 10:00:02 INFO worker 1 processed batch\n", id="log with junk bytes"),
])
def test_no_ci_summary_without_ci_records(text):
    assert "CI|" not in round_trip(text)


# A step opens only at the provider's own marker: a .NET or Mono trace's
# separators and a "--- words ---" rule are output of the step they stand in.
DOTNET_TEST_STEP = """##[group]Run dotnet test
dotnet test
shell: /usr/bin/bash -e {0}
##[endgroup]
  Failed Calc.Tests.DivTests.DividesByZero [12 ms]
  Error Message:
   System.InvalidOperationException : Outer failure
---- System.DivideByZeroException : Attempted to divide by zero.
  Stack Trace:
     at Calc.Divider.Divide(Int32 a, Int32 b) in /src/Calc/Divider.cs:line 9
   --- End of inner exception stack trace ---
     at Calc.Service.Run() in /src/Calc/Service.cs:line 21
--- End of stack trace from previous location ---
     at Calc.Tests.DivTests.DividesByZero() in /src/Calc.Tests/DivTests.cs:line 14
Failed!  - Failed:     1, Passed:     4, Skipped:     0, Total:     5
##[error]Process completed with exit code 1.
"""

MONO_STEP = """::group::Run mono app.exe
mono app.exe
::endgroup::
Unhandled Exception:
System.IO.FileNotFoundException: Could not find file "/app/config.json"
  at System.IO.FileStream..ctor (System.String path) [0x00000] in <b9c2d3>:0
--- End of stack trace from previous location where exception was thrown ---
  at App.Main (System.String[] args) [0x00010] in <5a7f21>:0
--- Summary of the run ---
::error::Process completed with exit code 1.
"""


@pytest.mark.parametrize("text, kept", [
    pytest.param(DOTNET_TEST_STEP, ["   --- End of inner exception stack trace ---",
                                    "     at Calc.Service.Run() in /src/Calc/Service.cs:line 21",
                                    "--- End of stack trace from previous location ---"], id=".NET inner exception"),
    pytest.param(DOTNET_TEST_STEP * 8, ["   --- End of inner exception stack trace ---",
                                        "     at Calc.Service.Run() in /src/Calc/Service.cs:line 21"],
                 id=".NET inner exception, a long log"),
    pytest.param(MONO_STEP, ["--- End of stack trace from previous location where exception was thrown ---",
                             "  at App.Main (System.String[] args) [0x00010] in <5a7f21>:0",
                             "--- Summary of the run ---"], id="Mono"),
])
def test_trace_separators_open_no_step(text, kept):
    back = round_trip(text)
    assert "CI|STEP|n=End of" not in back and "CI|STEP|n=Summary" not in back
    lines = back.splitlines()
    assert [line for line in kept if line not in lines] == []


def test_buildkite_steps_open_at_its_own_markers():
    text = ("~~~ Preparing working directory\nbuildkite-agent version 3.62.0\n--- :hammer: Build\nmake all\n"
            + "".join(f"cc -c -O2 -Wall -o obj/module_{i:02}.o src/module_{i:02}.c\n" for i in range(40))
            + "+++ :test_tube: Test\n./run-tests\nFAIL: test_div\n"
            "--- End of inner exception stack trace ---\nExited with status 1\n")
    back = round_trip(text)
    # Short markers and the job's whole output: the job may come back as written.
    assert ("CI|STEP|n=test_tube: Test st=failed" in back or back == text) and "n=End of" not in back


# Failing commands inside CI steps, each in a GitLab job (2 KB or more, read
# whole) and a short GitHub job: the step that ran the command is the failed
# one by the provider's own verdict, and the command with every line it
# printed comes back, the after_script's too.
FAILING_STEPS = json.loads((pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "ci_log"
                            / "failing_steps.json").read_text())["steps"]
ESC = "\x1b"


def gitlab_section(name, heading, body):
    return (f"{ESC}[0Ksection_start:1715679{len(name):03}:{name}\r{ESC}[0K{ESC}[0K{ESC}[36;1m{heading}{ESC}[0;m\n"
            f"{body}{ESC}[0Ksection_end:1715679{len(name):03}:{name}\r{ESC}[0K\n")


def gitlab_job(command, output, verdict, blank_line=False):
    echo = f"{ESC}[32;1m$ {command}{ESC}[0;m\n"
    install = "".join(f"Requirement already satisfied: pkg{i} in /usr/local/lib/python3.12/site-packages ({i}.0)\n"
                      for i in range(12))
    return (f"{ESC}[0KRunning with gitlab-runner 16.11.0 (91a27b2a){ESC}[0;m\n"
            f"{ESC}[0K  on docker-auto-scale 0277ea0f, system ID: s_0e6850b2bce1{ESC}[0;m\n"
            + gitlab_section("prepare_executor", 'Preparing the "docker+machine" executor',
                             f"{ESC}[0KUsing Docker executor with image python:3.12 ...{ESC}[0;m\n")
            + gitlab_section("get_sources", "Getting source from Git repository",
                             f"{ESC}[32;1mFetching changes with git depth set to 20...{ESC}[0;m\n"
                             + ("\n" if blank_line else "")
                             + f"{ESC}[32;1mChecking out 4f2a9c1e as detached HEAD (ref is main)...{ESC}[0;m\n")
            + gitlab_section("step_script", 'Executing "step_script" stage of the job script',
                             f"{ESC}[32;1m$ pip install -r requirements.txt{ESC}[0;m\n{install}{echo}"
                             + "".join(line + "\n" for line in output))
            + gitlab_section("after_script", "Running after_script",
                             f"{ESC}[32;1mRunning after script...{ESC}[0;m\n{ESC}[32;1m$ cat report.txt || true{ESC}[0;m\n"
                             "cat: report.txt: No such file or directory\n")
            + gitlab_section("cleanup_file_variables", "Cleaning up project directory and file based variables", "")
            + verdict)


def github_job(command, output):
    return (f"##[group]Run actions/checkout@v4\nwith:\n  fetch-depth: 1\n##[endgroup]\n##[group]Run {command}\n"
            f"{command}\nshell: /usr/bin/bash -e {{0}}\n##[endgroup]\n" + "".join(line + "\n" for line in output)
            + "##[error]Process completed with exit code 1.\n")


def steps_listed(out):
    return re.findall(r"^CI\|STEP\|n=(.*) st=(\w+) ", out, re.M)


@pytest.mark.parametrize("tool", sorted(FAILING_STEPS))
@pytest.mark.parametrize("form", ["GitLab", "GitHub"])
def test_the_failed_step_is_the_providers_and_keeps_its_lines(tool, form):
    command, output = FAILING_STEPS[tool]
    if form == "GitLab":
        text = gitlab_job(command, output, f"{ESC}[31;1mERROR: Job failed: exit code 1\n{ESC}[0;m\n")
        assert len(text) >= 2048
        failed_step, kept = "step_script", [f"$ {command}", "$ cat report.txt || true",
                                            "cat: report.txt: No such file or directory", "ERROR: Job failed: exit code 1"]
    else:
        text = github_job(command, output)
        failed_step, kept = f"Run {command}"[:64], ["##[error]Process completed with exit code 1."]
    back = round_trip(text)
    back_lines = back.split("\n")
    for line in kept + output:
        assert line in back_lines, line
    if "CI|SUMMARY|" in back:
        assert "status=failed " in back
        assert [name for name, state in steps_listed(back) if state == "failed"] == [failed_step]


def test_a_passing_job_with_error_lines_in_its_output_passed(fixtures_dir):
    text = (fixtures_dir / "ci_log" / "gitlab_postgres_passed.log").read_text()
    back = round_trip(text)
    assert "CI|SUMMARY|" not in back or "status=success " in back
    assert all(state == "ok" for _, state in steps_listed(back))
    for line in ("Job succeeded", '2024-05-14 10:02:12.007 UTC [95] ERROR:  relation "users" does not exist at '
                 "character 15", "2024-05-14 10:02:12.311 UTC [97] DETAIL:  Key (id)=(1) already exists."):
        assert line in back.splitlines(), line


# A job read in pieces (a blank line cuts it): each step marker comes back
# as written, escapes aside, never its heading alone.
def test_gitlab_step_markers_come_back_as_written():
    text = gitlab_job("git status", ["On branch main", "nothing to commit, working tree clean"],
                      f"{ESC}[32;1mJob succeeded{ESC}[0;m\n", blank_line=True)
    back = round_trip(text)
    markers = re.findall(r"^section_start:.*$", re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", text), re.M)
    assert len(markers) == 5
    for marker in markers:
        assert marker in back.split("\n") or f"CI|STEP|n={marker.split(':')[2].split(chr(13))[0]} " in back, marker
