import json
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import plovarine
from test_fidelity import lost_failures

CHAIN = '''import json
def load(d):
    return d["cfg"]
def parse(s):
    return json.loads(s)
try:
    try:
        load({})
    except KeyError as e:
        raise RuntimeError("config missing") from e
except RuntimeError:
    parse("{bad")
'''

DEEP = '''def ping(n):
    if n == 0:
        raise ValueError("bottom reached")
    return pong(n - 1)
def pong(n):
    return ping(n)
ping(8)
'''

FRAME = re.compile(r'^  File "([^"]+)", line (\d+), in (.+)$', re.M)


def compact_text(packed):
    return "".join(tok.get("Text", "") for tok in json.loads(packed)["tokens"])


def python_trace(tmp_path, fixtures_dir, source, fixture):
    """The traceback of `source` run live, or the committed one."""
    script = tmp_path / "prog.py"
    script.write_text(source)
    run = subprocess.run([sys.executable, "prog.py"], cwd=tmp_path, capture_output=True, text=True)
    if run.returncode != 0 and "Traceback" in run.stderr:
        # The temporary directory makes the text long; a fixed one keeps it
        # under the size where the engine cuts it into paragraphs.
        return run.stderr.replace(str(tmp_path) + "/", "/home/dev/proj/")
    return (fixtures_dir / "python_traceback" / fixture).read_text()


def test_chained_python_errors_round_trip_with_summary(tmp_path, fixtures_dir):
    text = python_trace(tmp_path, fixtures_dir, CHAIN, "raise_from_then_handling.txt")
    assert len(text) < 2048
    packed = plovarine.compress(text)
    assert "$PY|TB" in compact_text(packed)
    restored = plovarine.decompress(packed)
    summary = "[SUMMARY] 3 exceptions: 1 KeyError, 1 RuntimeError, 1 json.decoder.JSONDecodeError\n"
    assert restored == text + summary
    # The chain reads in order: cause, separator, the next traceback.
    assert restored.index("KeyError: 'cfg'") < restored.index("direct cause") < restored.index("RuntimeError: config")


def test_deep_python_stack_keeps_innermost_frame(tmp_path, fixtures_dir):
    text = python_trace(tmp_path, fixtures_dir, DEEP, "mutual_recursion_18_frames.txt")
    frames = FRAME.findall(text)
    assert len(frames) == 18
    restored = plovarine.decompress(plovarine.compress(text))
    assert "[STACK] 18 frames (first 15 shown, 2 omitted)" in restored
    innermost = [line for line in text.splitlines() if line.startswith("  File ")][-1]
    assert innermost in restored and "ValueError: bottom reached" in restored
    assert restored.index(innermost) > restored.index("[STACK]")


def test_large_log_with_tracebacks_round_trips():
    parts = []
    for i in range(300):
        parts.append(f"2024-05-01 12:00:{i % 60:02d} INFO request {i} served\n")
        if i % 7 == 0:
            parts.append(
                "Traceback (most recent call last):\n"
                f'  File "/srv/app/handlers/h{i % 5}.py", line {i}, in handle\n'
                "    run()\n"
                f"Mod{i % 3}Error: failed {i}\n"
            )
    text = "".join(parts)
    assert plovarine.decompress(plovarine.compress(text)) == text


GROUP = '''def f(): raise ValueError("v1")
def g(): raise TypeError("t1")
def run():
    errs = []
    for fn in (f, g):
        try: fn()
        except Exception as e: errs.append(e)
    try:
        raise KeyError("inner")
    except KeyError:
        raise ExceptionGroup("batch failed", errs + [ExceptionGroup("nested", [OSError("disk")])])
run()
'''

DOCSTRING = '''    >>> mydata.color
    Traceback (most recent call last):
    ...
    AttributeError: 'MyLocal' object has no attribute 'color'
'''


def source_with_doctest_tracebacks():
    """A module whose docstring holds a doctest traceback, and a slice of it."""
    try:
        import _threading_local
        text = pathlib.Path(_threading_local.__file__).read_text()
    except (ImportError, OSError):
        text = '"""Thread-local objects.\n\n' + DOCSTRING + '"""\n'
    return [text, "\n".join(text.splitlines()[:150]) + "\n", DOCSTRING]


def test_exception_groups_and_doctests_come_back_byte_for_byte(tmp_path, fixtures_dir):
    texts = source_with_doctest_tracebacks()
    if sys.version_info >= (3, 11):
        texts.append(python_trace(tmp_path, fixtures_dir, GROUP, "exception_group_during_handling.txt"))
    texts.append((fixtures_dir / "python_traceback" / "exception_group_during_handling.txt").read_text())
    for text in texts:
        assert plovarine.decompress(plovarine.compress(text)) == text
    # The printed traceback ahead of the group still becomes markers.
    assert "$PY|TB" in compact_text(plovarine.compress(texts[-1]))


def test_text_without_markers_keeps_every_byte():
    for text in ["hi", "a\r\nb\r\n", "x  File \"a.py\", line 1, in f"]:
        assert plovarine.decompress(plovarine.compress(text)) == text


JAVA_SOURCES = {
    "two_causes.txt": ("Chain.java", "com.acme.orders.service.Chain"),
    "two_threads_24_22.txt": ("T.java", "com.acme.app.T"),
    "four_suppressed_and_cause.txt": ("Suppress.java", "com.acme.app.Suppress"),
}


def java_trace(tmp_path, fixtures_dir, fixture):
    """The trace of the program run live when a JDK is on PATH, or the committed one."""
    source, main_class = JAVA_SOURCES[fixture]
    src = fixtures_dir / "java_stack" / "src" / source
    if shutil.which("javac") and shutil.which("java"):
        out = tmp_path / "classes"
        built = subprocess.run(["javac", "-d", str(out), str(src)], capture_output=True, text=True)
        if built.returncode == 0:
            run = subprocess.run(["java", "-cp", str(out), main_class], capture_output=True, text=True)
            if "Exception in thread" in run.stderr:
                return run.stderr
    return (fixtures_dir / "java_stack" / fixture).read_text()


def test_java_two_causes_round_trip_with_summary(tmp_path, fixtures_dir):
    text = java_trace(tmp_path, fixtures_dir, "two_causes.txt")
    packed = plovarine.compress(text)
    assert "$JST|" in compact_text(packed)
    # Both causes count, as a chained exception does in a Python summary.
    assert plovarine.decompress(packed) == text + (
        "[SUMMARY] 3 exceptions: 1 IllegalArgumentException, 1 IllegalStateException, 1 RuntimeException\n")


def test_java_threads_note_their_own_depth(tmp_path, fixtures_dir):
    text = java_trace(tmp_path, fixtures_dir, "two_threads_24_22.txt")
    restored = plovarine.decompress(plovarine.compress(text))
    assert "[STACK] 24 frames (first 20 shown, 4 omitted)" in restored
    assert "[STACK] 22 frames (first 20 shown, 2 omitted)" in restored
    assert 'Exception in thread "worker-b" java.lang.IllegalStateException: worker b' in restored


def test_java_suppressed_keeps_the_root_cause(tmp_path, fixtures_dir):
    text = java_trace(tmp_path, fixtures_dir, "four_suppressed_and_cause.txt")
    restored = plovarine.decompress(plovarine.compress(text))
    assert "[SUPPRESSED] 3 exceptions (details omitted)" in restored
    assert "Caused by: java.sql.SQLException: db down\n\tat com.acme.app.Suppress.connect(Suppress.java:" in restored
    assert restored.startswith(text.splitlines()[0] + "\n" + text.splitlines()[1] + "\n")


# A frame comes back with its own indentation: Gradle prints a failed test's
# frames under four or eight blanks, Java under a tab (two under a
# suppressed exception).
FRAME_INDENT_CASES = {
    "gradle --info, four blanks": (
        "CalcTest > adds FAILED\n    java.lang.IllegalStateException: calculator not initialised\n"
        "    at demo.calc.internal.Calc.requireReady(Calc.java:21)\n    at demo.calc.internal.Calc.sub(Calc.java:7)\n"
        "    at demo.CalcTest.adds(CalcTest.java:5)\n"),
    "gradle test report, eight blanks": (
        "CalcTest > adds FAILED\n    java.lang.AssertionError: expected:<3> but was:<4>\n"
        "        at org.junit.Assert.fail(Assert.java:89)\n        at org.junit.Assert.failNotEquals(Assert.java:835)\n"
        "        at org.junit.Assert.assertEquals(Assert.java:647)\n        at demo.CalcTest.adds(CalcTest.java:5)\n"),
    "java, a tab": (
        'Exception in thread "main" java.lang.IllegalStateException: boom\n'
        "\tat com.example.billing.service.Invoice.total(Invoice.java:12)\n"
        "\tat com.example.billing.service.Invoice.main(Invoice.java:30)\n"),
    "stderr under blanks, then a tab": (
        'CalcTest > divides STANDARD_ERROR\n    Exception in thread "worker-1" java.lang.ArithmeticException: / by zero\n'
        "    \tat com.example.billing.service.Calc.div(Calc.java:9)\n"
        "    \tat com.example.billing.service.CalcTest.lambda$divides$0(CalcTest.java:11)\n"),
    "by-hand capture": "gradle_test_frames_blank_indented_by_hand.txt",
}


@pytest.mark.parametrize("name", sorted(FRAME_INDENT_CASES))
def test_java_frames_keep_their_own_indentation(fixtures_dir, name):
    text = FRAME_INDENT_CASES[name]
    if text.endswith(".txt"):
        text = (fixtures_dir / "java_stack" / text).read_text()
    packed = plovarine.compress(text)
    restored = plovarine.decompress(packed).split("\n")
    frames = [line for line in text.split("\n") if line.lstrip().startswith("at ")]
    assert frames and all(frame in restored for frame in frames), restored
    if "$JST|" in compact_text(packed):
        # Markers were written: every line of the input still stands, in order.
        rest = iter(restored)
        assert all(any(line == want for line in rest) for want in text.split("\n") if want.strip())


def test_node_type_error_and_warning(tmp_path, fixtures_dir):
    text = None
    if shutil.which("node"):
        app = tmp_path / "app.js"
        app.write_text((fixtures_dir / "node_error" / "app.js").read_text())
        run = subprocess.run(["node", str(app)], capture_output=True, text=True)
        if "TypeError" in run.stderr:
            text = (run.stdout + run.stderr).replace(str(tmp_path) + "/", "/home/dev/webapp/src/")
    if text is None:
        text = (fixtures_dir / "node_error" / "type_error_and_warning.txt").read_text()
    packed = plovarine.compress(text)
    restored = plovarine.decompress(packed)
    assert "TypeError: Cannot read properties of undefined (reading 'profile')" in restored
    assert "    at readUser (/home/dev/webapp/src/app.js:2:33)" in restored
    assert "ExperimentalWarning: fetch is experimental" in restored


def test_php_ruby_reports_pass_and_pages_lose_tags(fixtures_dir):
    for name in ["php_cli_fatal.txt", "ruby_cli_error.txt"]:
        text = (fixtures_dir / "php_ruby" / name).read_text()
        assert plovarine.decompress(plovarine.compress(text)) == text
    page = (fixtures_dir / "php_ruby" / "whoops_page.html").read_text()
    restored = plovarine.decompress(plovarine.compress(page))
    # Each line of the page becomes its own text without tags, in its place.
    assert "<div" not in restored and "<html>" not in restored
    assert "RuntimeException" in restored and "Order 42 not found" in restored
    assert restored.count("\n") == page.count("\n")


def pytest_run(tmp_path, fixtures_dir, mode):
    """A small run with a failure and a skip, live, or the committed one."""
    source = fixtures_dir / "pytest" / "test_sample.py"
    (tmp_path / "test_sample.py").write_text(source.read_text())
    run = subprocess.run(
        [sys.executable, "-m", "pytest", mode, "-p", "no:cacheprovider", "test_sample.py"],
        cwd=tmp_path, capture_output=True, text=True,
    )
    if "1 failed" in run.stdout:
        return run.stdout
    return (fixtures_dir / "pytest" / f"run{mode}.txt").read_text()


def test_pytest_runs_summarised(tmp_path, fixtures_dir):
    for mode in ["-v", "-q"]:
        text = pytest_run(tmp_path, fixtures_dir, mode)
        restored = plovarine.decompress(plovarine.compress(text))
        assert "PYTEST: passed=1 failed=1 skipped=1 errors=0 xfail=0 xpass=0" in restored, mode
        assert "FAILED test_sample.py::test_total" in restored, mode
        assert len(restored) < len(text)


# pytest runs that failed, made at test time (committed copies beside them),
# read bare and inside the job logs of two CI providers -----------------------

JOB_LOGS = {
    "github": ("##[group]Run actions/checkout@v4\nwith:\n  repository: dev/ledger\n##[endgroup]\n"
               "Syncing repository: dev/ledger\n##[group]Run python -m pytest\npython -m pytest\n"
               "shell: /usr/bin/bash -e {0}\n##[endgroup]\n",
               "##[error]Process completed with exit code {code}.\nPost job cleanup.\n/usr/bin/git version\n"
               "git version 2.45.1\nCleaning up orphan processes\n"),
    "jenkins": ("Started by user dev\n[Pipeline] Start of Pipeline\n[Pipeline] node\n"
                "Running on Jenkins in /var/lib/jenkins/workspace/ledger\n[Pipeline] {\n[Pipeline] stage\n"
                "[Pipeline] { (Test)\n[Pipeline] sh\n+ python3 -m pytest\n",
                "[Pipeline] }\n[Pipeline] // stage\n[Pipeline] }\n[Pipeline] // node\n[Pipeline] End of Pipeline\n"
                "ERROR: script returned exit code {code}\nFinished: FAILURE\n"),
}

# Test file, pytest mode, committed capture, exit code, the test left running.
# The sources lie in the fixtures under names pytest does not collect.
FAILED_RUNS = {
    "thirty failures": ("test_thirty.py", "-rfE", "run_thirty_failed.txt", 1, None),
    "os._exit": ("test_exit.py", "-v", "run_os_exit.txt", 3, "test_exit.py::test_exit"),
    "collection error": ("test_broken.py", "-rfE", "run_collection_error.txt", 2, None),
}
SUITE_SOURCES = {"test_thirty.py": "thirty_failed_suite.py", "test_exit.py": "os_exit_suite.py",
                 "test_broken.py": "collection_error_suite.py"}

FAILED_ID = re.compile(r"^(?:(?:FAILED|ERROR) (\S+)|(\S+::\S+) (?:FAILED|ERROR)\b)", re.M)


def failed_pytest_run(tmp_path, fixtures_dir, name):
    """The run made live, or the committed capture, and its exit code."""
    source, mode, fixture, code, _ = FAILED_RUNS[name]
    (tmp_path / source).write_text((fixtures_dir / "pytest" / SUITE_SOURCES[source]).read_text())
    run = subprocess.run([sys.executable, "-m", "pytest", mode, "-p", "no:cacheprovider", source],
                         cwd=tmp_path, capture_output=True, text=True, timeout=120)
    text = run.stdout + run.stderr
    if "test session starts" in text and run.returncode == code:
        return text.replace(str(tmp_path), "/home/dev/proj"), code
    return (fixtures_dir / "pytest" / fixture).read_text(), code


@pytest.mark.parametrize("wrap", [None, *JOB_LOGS])
@pytest.mark.parametrize("name", sorted(FAILED_RUNS))
def test_failed_pytest_runs_name_every_failing_and_running_test(tmp_path, fixtures_dir, name, wrap):
    run, code = failed_pytest_run(tmp_path, fixtures_dir, name)
    head, tail = ("", "") if wrap is None else (JOB_LOGS[wrap][0], JOB_LOGS[wrap][1].replace("{code}", str(code)))
    body = run if run.endswith("\n") else run + "\n"
    text = head + body + tail
    back = plovarine.decompress(plovarine.compress(text))
    failing = {a or b for a, b in FAILED_ID.findall(run)}
    running = FAILED_RUNS[name][4]
    assert failing or running
    for test_id in failing:
        assert test_id in back, test_id
    if running is not None:
        # Named by the summary, or (in a Jenkins job read whole) its line comes back as
        # written; a short step that no summary makes shorter comes back as written.
        assert (running + ": no result" in back or (wrap == "jenkins" and running + " " in back)
                or back == text)
    # A failed or unfinished run never reads as a clean pass, nor its job as a success.
    lines = back.splitlines()
    for line in lines:
        if line.startswith("PYTEST:") and "failed=0" in line and "errors=0" in line:
            assert line.endswith("(no closing result line)")
        if line.startswith("CI|SUMMARY|"):
            assert " status=failed " in line, line
    if wrap != "jenkins":
        # The job log around the run comes back as written.
        assert back.startswith(head) and back.endswith(tail)
        return
    # A Jenkins job's "[Pipeline] " lines lose that prefix, or go into the
    # CI summary of a job short enough to read whole; its other lines come
    # back, the first error at least in the summary's error line, and so
    # does every failure line, "Finished: FAILURE" too.
    error = next((line for line in lines if line.startswith("!CI|ERROR|")), "")
    missing = [line for line in (head + tail).splitlines()
               if not line.startswith("[Pipeline] ") and line not in lines
               and not (line.startswith("ERROR: ") and error.endswith(" msg=" + line[len("ERROR: "):]))]
    assert missing == []
    assert lost_failures(head + tail, back) == []
    assert "Finished: FAILURE" in lines
