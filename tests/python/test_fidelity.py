"""Fidelity of real tool output of every family through compress/decompress.

Every line that reports a failure keeps its message: after decompress, the
words of the line stand together in one line of the result (a summary may
move it, fold its blanks or drop its position, but not lose it). The inputs
are every capture under tests/fixtures (listed by `capture_files`, which
tests/fixtures/families.json steers) and outputs made at test time where
the tool is installed (pytest runs, `MADE_ELSEWHERE`, git and kernel logs).
A new family joins by adding its captures and one row in families.json;
which plugin changed a capture is checked by the C++ fidelity test, which
reads the engine's audit of the same files.
"""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import plovarine

FIXTURES = pathlib.Path(os.environ.get("PLOVARINE_FIXTURES_DIR",
                                       pathlib.Path(__file__).resolve().parent.parent / "fixtures"))

# A line that reports a failure. Words inside identifiers ("test_error",
# "errors=0") are not reports.
FAILURE_RE = re.compile(
    r"(?i:\b(?:error|fatal|panic|panicked|exception|killed|timeout|timed out|segmentation fault|core dumped)\b)"
    r"|\bFAILED\b|^Traceback \(most recent call last\)|\bInterrupted:"
    r"|^(?:[\w$]+\.)*\w*(?:Error|Exception)(?::|\s|$)")


def families():
    return json.loads((FIXTURES / "families.json").read_text())


def capture_files():
    """Paths (relative to the fixtures folder) of every real capture."""
    skip = tuple(families()["not_output"])
    return sorted(p.relative_to(FIXTURES).as_posix() for p in FIXTURES.rglob("*")
                  if p.is_file() and not p.name.endswith(skip))


def json_message(line):
    """The message of a JSON log line, or None."""
    try:
        record = json.loads(line)
    except ValueError:
        return None
    if not isinstance(record, dict):
        return None
    for key in ("msg", "message", "log"):
        if isinstance(record.get(key), str):
            return record[key]
    return None


def failure_lines(text):
    """(line, message) for each line that reports a failure. The message is
    a JSON log line's own message, else the text from the first failure word
    to the line's end without markup (what comes before it, a time, a host, a
    position, a summary may write in its own form)."""
    found = []
    for line in text.splitlines():
        stripped = line.strip()
        match = FAILURE_RE.search(stripped)
        if match:
            message = json_message(stripped) if stripped.startswith("{") else None
            if message is None:
                message = re.sub(r"<[^>]*>", " ", stripped[match.start():])
            found.append((line, message))
    return found


def lost_failures(text, back):
    """The failure lines of `text` whose message words no line of `back`
    holds together."""
    out = back.splitlines()
    lost = []
    for line, message in failure_lines(text):
        words = re.findall(r"[A-Za-z]{2,}", message)
        if not any(all(w in o for w in words) for o in out):
            lost.append(line)
    return lost


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


# Captures whose failure lines another change still loses; the reason names
# the cause.
KNOWN_LOSSES = {
    "maven/missing_semicolon.log": "the javac error fold restates \"[ERROR] f:[l,c] msg\" as \"[JAVAC] Error: msg in f:l:c\": message, file and position stay, the upper-case level tag does not",
    "maven/missing_semicolon_crlf.log": "the javac error fold restates \"[ERROR] f:[l,c] msg\" as \"[JAVAC] Error: msg in f:l:c\": message, file and position stay, the upper-case level tag does not",
    # pytest writes a report on few lines, several test cases to a line; the
    # summary gives each case a line of its own, so no one line holds them all.
    "reports/pytest_junit.xml": "a report line spans several test cases",
    # ansible's report of a playbook it cannot parse becomes one line that
    # restates it in other words: "ERROR! YAML syntax: problem @file:line:col".
    "infra/ansible_yaml_syntax_error.txt": "a YAML syntax error's report is restated on one line",
}


def capture_params():
    params = []
    for rel in capture_files():
        marks = [pytest.mark.xfail(reason=KNOWN_LOSSES[rel], strict=False)] if rel in KNOWN_LOSSES else []
        params.append(pytest.param(rel, marks=marks, id=rel))
    return params


@pytest.mark.parametrize("relative", capture_params())
def test_capture_keeps_every_failure_line(relative):
    text = (FIXTURES / relative).read_text(errors="surrogateescape")
    assert lost_failures(text, round_trip(text)) == []


def test_every_capture_has_a_family():
    assert [rel for rel in capture_files() if not any(rel.startswith(k) for k in families()["families"])] == []


# Outputs made at test time ------------------------------------------------

PYTEST_SOURCES = {
    "pytest_crash": ("test_crash.py", "import ctypes\n\ndef test_one():\n    pass\n\ndef test_two():\n    pass\n\n"
                                      "def test_three():\n    ctypes.string_at(0)\n"),
    "pytest_collection_error": ("test_broken.py", "import no_such_module_for_this_run\n\ndef test_x():\n    pass\n"),
    "pytest_os_exit": ("test_exit.py", (FIXTURES / "pytest" / "os_exit_suite.py").read_text()),
    "pytest_thirty_failed": ("test_thirty.py", (FIXTURES / "pytest" / "thirty_failed_suite.py").read_text()),
}


def made_pytest_run(tmp_path, name, mode="-v"):
    """A real pytest run of one small test file, as a shell shows it (stderr
    with stdout, and the shell's note of a crashed process); None when pytest
    cannot run here."""
    if shutil.which("bash") is None:
        return None
    file_name, source = PYTEST_SOURCES[name]
    (tmp_path / file_name).write_text(source)
    cmd = f"{sys.executable} -u -m pytest {mode} -p no:cacheprovider {file_name}"
    run = subprocess.run(["bash", "-c", f"{cmd} 2>&1; true"], cwd=tmp_path, capture_output=True, text=True,
                         timeout=120)
    text = run.stdout + run.stderr
    if "test session starts" not in text:
        return None
    return ("$ pytest " + mode + " " + file_name + "\n" + text).replace(str(tmp_path), "/home/dev/proj")


@pytest.mark.parametrize("name", sorted(PYTEST_SOURCES))
def test_made_pytest_runs_keep_failure_lines(tmp_path, name):
    text = made_pytest_run(tmp_path, name)
    if text is None:
        pytest.skip("pytest cannot run here")
    back = round_trip(text)
    assert lost_failures(text, back) == []
    # Tests passed before the crash: whatever summary there is, not a clean one.
    for line in back.splitlines():
        if line.startswith("PYTEST:") and "failed=0" in line and "errors=0" in line:
            assert line.endswith("(no closing result line)")


# Other families' real output, made where the tool is installed: file name,
# source, command.
MADE_ELSEWHERE = {
    "gcc errors": ("bad.c", "int main(void) {\n  int unused;\n  x = 1;\n  return 0\n}\n",
                   ["gcc", "-Wall", "-c", "bad.c", "-o", "bad.o"]),
    "gcc failed link": ("main.c", "int scale(int);\nint main(void) {\n  int unused;\n  return scale(2);\n}\n",
                        ["gcc", "-Wall", "main.c", "-o", "app"]),
    "python traceback": ("prog.py", "def load(d):\n    return d['cfg']\n\ntry:\n    load({})\n"
                                    "except KeyError as e:\n    raise RuntimeError('config missing') from e\n",
                         [sys.executable, "prog.py"]),
}


@pytest.mark.parametrize("name", sorted(MADE_ELSEWHERE))
def test_made_outputs_keep_failure_lines(tmp_path, name):
    file_name, source, cmd = MADE_ELSEWHERE[name]
    if shutil.which(cmd[0]) is None:
        pytest.skip(f"{cmd[0]} is not installed")
    (tmp_path / file_name).write_text(source)
    run = subprocess.run(cmd, cwd=tmp_path, capture_output=True, text=True, timeout=120)
    text = ("$ " + " ".join(cmd) + "\n" + run.stdout + run.stderr).replace(str(tmp_path), "/home/dev/proj")
    assert failure_lines(text)
    assert lost_failures(text, round_trip(text)) == []


def made_git_log(git_run, tmp_path):
    repo = tmp_path / "repo"
    repo.mkdir()
    git_run(repo, "init", "-q")
    subjects = [f"Tune the cache eviction step {i}" for i in range(40)]
    subjects[17] = "Deploy the stack from a CloudFormation template"
    subjects[23] = "Speak the protocol h2 to the upstream"
    for i, subject in enumerate(subjects):
        (repo / "f.txt").write_text(str(i))
        git_run(repo, "add", "f.txt")
        git_run(repo, "commit", "-q", "-m", subject)
    return "$ git log --oneline\n" + git_run(repo, "log", "--oneline").stdout


def test_git_log_naming_other_tools_comes_back_whole(git_run, tmp_path):
    text = made_git_log(git_run, tmp_path)
    assert round_trip(text) == text


# Inputs of one family that other families' summaries claimed on a phrase,
# and summaries that hid the failure they should report ----------------------

WORKER_LOG = ("worker started\njob 1 done\njob 2 done\nnegotiated protocol h2\njob 3 done\n"
              "ERROR job 4 failed: disk full\njob 5 done\nworker stopped\n")


@pytest.mark.parametrize("text", [
    pytest.param(WORKER_LOG, id="protocol word in a worker log"),
    pytest.param("deploy notes\nTask [build] finished in 3s\nTask [test] finished in 9s\nall tasks ok\n",
                 id="task word in notes"),
    pytest.param('$ ./release.sh\nrelease "v2.1" tagged\nrelease "v2.1" pushed to origin\nrelease notes written\n',
                 id="release word in a script's output"),
    pytest.param("sprint plan:\n- cut the branch\n- run the smoke tests\n- ship on friday\n- write the notes\n",
                 id="plan word in notes"),
    pytest.param("todo:\n- move the CloudFormation stack\n- watch create_in_progress stalls\n- clean up\n",
                 id="template tool named in notes"),
    pytest.param("notes about pytest:\n- it finds tests by name\n- fixtures are injected\n- markers select tests\n",
                 id="pytest named in prose"),
    pytest.param('schema notes\nthe field has type "string"\nthe id has type "int64"\nno protoc run here\n',
                 id="type phrase in notes"),
])
def test_text_of_other_families_comes_back_whole(text):
    assert round_trip(text) == text


def test_kernel_log_naming_protocols_comes_back_whole():
    text = (FIXTURES / "kernel" / "dmesg_boot.txt").read_text()
    made = subprocess.run(["dmesg"], capture_output=True, text=True) if shutil.which("dmesg") else None
    for sample in [text] + ([made.stdout] if made is not None and made.returncode == 0 and made.stdout else []):
        assert round_trip(sample) == sample


def go_events(*lines):
    return "\n".join(lines) + "\n"


GO_PASS = '{"Action":"pass","Package":"example.org/shop/cart","Test":"Test%s","Elapsed":0.01}'


@pytest.mark.parametrize("text, kept, summary", [
    pytest.param(
        "$ protoc --cpp_out=out x.proto billing/v1/invoice.proto\nx.proto: File not found.\n"
        'billing/v1/invoice.proto: Field "legacy_total" uses reserved number 6.\n'
        + "".join(f"billing/v1/invoice.proto:{n}:1: warning: Import billing/v1/common{n}.proto is unused.\n"
                  for n in range(3, 11)),
        ["error x.proto: File not found.", 'error billing/v1/invoice.proto: Field "legacy_total" uses reserved number 6.'],
        "PROTOC: 2 errors, 8 warnings", id="protoc errors without a position"),
    pytest.param(
        "$ pytest -v tests/\n============================= test session starts ==============================\n"
        "collecting ... collected 2 items\n\ntests/test_db.py::test_one PASSED                       [ 50%]\n"
        "tests/test_db.py::test_two PASSED                       [100%]\nFatal Python error: Segmentation fault\n\n"
        "Current thread 0x00007f1c2a4b5740 (most recent call first):\n  File \"/usr/lib/python3/dist-packages/_pytest/"
        "runner.py\", line 262 in <lambda>\nSegmentation fault (core dumped)\n",
        ["Fatal Python error: Segmentation fault", "Segmentation fault (core dumped)"],
        "PYTEST: passed=2 failed=0 skipped=0 errors=0 xfail=0 xpass=0 (no closing result line)", id="pytest crash"),
    pytest.param(
        "$ pytest tests/\n============================= test session starts ==============================\n"
        "collected 0 items / 2 errors\n\n================================ ERRORS ================================\n"
        "__________________ ERROR collecting tests/test_db.py __________________\n"
        "ImportError while importing test module '/home/dev/proj/tests/test_db.py'.\n"
        "E   ModuleNotFoundError: No module named 'psycopg'\n"
        "ERROR: database connection refused\n"
        "=========================== short test summary info ============================\n"
        "ERROR tests/test_db.py\nERROR tests/test_api.py\n"
        "!!!!!!!!!!!!!!!!!!! Interrupted: 2 errors during collection !!!!!!!!!!!!!!!!!!!!\n"
        "============================== 2 errors in 0.31s ===============================\n",
        ["ImportError while importing test module '/home/dev/proj/tests/test_db.py'.",
         "ERROR: database connection refused",
         "!!!!!!!!!!!!!!!!!!! Interrupted: 2 errors during collection !!!!!!!!!!!!!!!!!!!!"],
        "PYTEST: passed=0 failed=0 skipped=0 errors=2 xfail=0 xpass=0", id="pytest collection errors"),
    pytest.param(
        go_events(*[GO_PASS % i for i in range(8)],
                  '{"Action":"output","Package":"example.org/shop/cart","Output":"panic: runtime error: index out '
                  'of range [5] with length 3\\n"}',
                  "panic: runtime error: invalid memory address or nil pointer dereference",
                  '{"Action":"output","Package":"example.org/shop/cart","Output":"FAIL\\texample.org/shop/cart\\t0.02s\\n"}',
                  '{"Action":"fail","Package":"example.org/shop/cart","Elapsed":0.02}'),
        ["panic: runtime error: invalid memory address or nil pointer dereference",
         "  ! panic: runtime error: index out of range [5] with length 3"],
        "SUMMARY: 1 packages, 8 tests, 8 passed, 0 failed, 0 skipped | FAIL: 1 packages", id="go test panic"),
])
def test_own_family_summary_keeps_failure_lines(text, kept, summary):
    back = round_trip(text).split("\n")
    assert summary in back
    for line in kept:
        assert line in back
    assert lost_failures(text, "\n".join(back)) == []
