"""What comes back keeps the input's lines: no line break added at a slice's end, a user's
"paths: " line kept, document markers taken away after other slices, progress folded."""
import pathlib
import re
import tomllib

import pytest

import plovarine

PROSE = "\n".join(f"ordinary prose line {i} of the surrounding notes" for i in range(30))


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


def warning(i):
    return (f"/home/dev/projects/widget/src/module_{i % 7}/file_{i}.c:{i + 1}:5: warning: comparison of integer "
            f"expressions of different signedness: 'int' and 'unsigned int' [-Wsign-compare]")


USER_PATHS = "paths: include=/usr/include; lib=/usr/lib/x86_64-linux-gnu"


@pytest.mark.parametrize("count", [1, 60])
def test_a_users_paths_line_stays_in_a_build_log(count):
    text = "\n".join(warning(i) for i in range(count)) + "\n" + USER_PATHS + "\n"
    assert (len(text) >= 2048) == (count > 1)
    back = round_trip(text)
    assert USER_PATHS in back.split("\n")


PYPROJECT = "\n".join([
    "[build-system]", 'requires = ["setuptools>=68", "wheel"]', 'build-backend = "setuptools.build_meta"', "",
    "[project]", 'name = "widget"', 'version = "1.2.3"', 'description = "A widget that does things"',
    'requires-python = ">=3.9"', 'dependencies = [', *[f'    "dependency-number-{i}>=1.{i}",' for i in range(60)], "]",
    "", "[tool.pytest.ini_options]", 'addopts = "-q"', 'testpaths = ["tests"]',
])
YAML_DOC = "\n".join(["service_name_long: alpha", "owner_team_name: platform", "replica_count: 3", "labels:",
                      *[f"- label-number-{i}" for i in range(40)]])
JSON_DOC = '{\n  "alpha_long_key_name": [1, 2, 3],\n  "beta_long_key_name": {"gamma": "x"},\n  "zeta": 1\n}'


@pytest.mark.parametrize("command, doc, marker", [
    ("cat pyproject.toml", PYPROJECT, "$TOML|"),
    ("cat deploy.yaml", YAML_DOC, "$YAML|"),
    ("curl -s https://api.example/v1/status", JSON_DOC, "$JSON|"),
], ids=["toml", "yaml", "json"])
def test_a_document_after_another_slice_loses_its_marker(command, doc, marker):
    text = PROSE + "\n\n" + command + "\n\n" + doc + "\n\n" + PROSE + "\n"
    assert len(text) >= 2048
    back = round_trip(text)
    assert marker not in back
    assert back.startswith(PROSE + "\n\n" + command + "\n\n") and back.endswith("\n\n" + PROSE + "\n")
    if marker == "$TOML|":
        restored = back.split("\n\n", 2)[2].rsplit("\n\n", 1)[0]
        assert tomllib.loads(restored) == tomllib.loads(PYPROJECT)


# One slice of each family that rewrites text; each sits between paragraphs, so
# a line break added at its end would be a blank line in the restored text.
FAMILY_SLICES = {
    "gcc_log": "\n".join(warning(i) for i in range(4)),
    "ninja": "[3/10] Building CXX object src/a.cpp.o\n[4/10] Building CXX object src/b.cpp.o",
    # a listing whose shared directory goes into an inline "paths: " block
    "gcc_log_paths": "\n".join(f". /usr/include/x86_64-linux-gnu/bits/h{k}.h\n.. /usr/include/x86_64-linux-gnu/sys/s{k}.h"
                               for k in range(6)) + "\n" + warning(1),
    "java_stack": "Exception in thread \"main\" java.lang.IllegalStateException: boom\n"
                  "\tat com.example.app.Service.run(Service.java:42)\n\tat com.example.app.Main.main(Main.java:7)",
    "python_traceback": "Traceback (most recent call last):\n  File \"/srv/app/main.py\", line 3, in <module>\n"
                        "    run()\nValueError: bad value",
    "noise_filter": "fetch 10%\rfetch 55%\rfetch 100%\nobject 0123456789abcdef0123456789abcdef01234567 stored",
    "vcs_lines": "hg status\nM src/app/core/a.c\nM src/app/core/b.c",
    "json": '{"alpha": 1, "beta": [1, 2, 3], "gamma": {"delta": "x"}}',
    "yaml": "name_of_service: demo\nversion: 1\nitems:\n- a\n- b\nowner: me",
    "markdown": "# Title\n\nSome [link](https://example.com/a)\n- item one\n- item two\n<!-- note -->",
    "diff": "diff --git a/x.c b/x.c\nindex 1..2 100644\n--- a/x.c\n+++ b/x.c\n@@ -1,20 +1,20 @@\n"
            + "\n".join(f" context line {i}" for i in range(9)) + "\n-old\n+new\n"
            + "\n".join(f" context line {i}" for i in range(10)),
    "spring_boot": "2024-01-15 10:00:00.123  INFO 1 --- [main] c.e.App : Started App in 2 s\n"
                   "2024-01-15 10:00:00.124 DEBUG 1 --- [main] c.e.Cfg : loaded",
    # one diagnostic line, read by the path plugin after the toolchain plugins
    "error_line": "error: boom",
    "git_error": "error: pathspec 'main2' did not match any file(s) known to git",
    "rustc_error": "error[E0425]: cannot find value `x` in this scope",
    "gutter": "error: bad\n  --> src/main.rs:2:5\n   |\n 2 |     x\n   |",
    # test runs whose failure details, written after the counts, end in a blank line
    "jest": "> jest\n\nPASS src/a.test.js\nPASS src/c.test.js\nFAIL src/b.test.js\n  \u25cf sum \u203a adds\n\n"
            "    Expected: 3\n    Received: 4\n\nTest Suites: 1 failed, 2 passed, 3 total\n"
            "Tests:       1 failed, 8 passed, 9 total\nSnapshots:   0 total\nTime:        2.1 s\nRan all test suites.",
    "vitest": "> vitest run\n\n \u2713 src/a.test.ts (3 tests) 12ms\n \u2717 adds numbers (5ms)\n"
              " FAIL  src/b.test.ts > adds numbers\nAssertionError: expected 3 to be 4\n\n"
              " Test Files  1 failed | 1 passed (2)\n      Tests  1 failed | 3 passed (4)",
}


@pytest.mark.parametrize("family", sorted(FAMILY_SLICES))
def test_no_line_break_is_added_at_a_slice_end(family):
    slice_text = FAMILY_SLICES[family]
    text = PROSE + "\n\n" + slice_text + "\n\n" + PROSE + "\n"
    assert len(text) >= 2048
    back = round_trip(text)
    assert "\n\n\n" not in back and "paths: $P" not in back
    assert back.startswith(PROSE + "\n\n") and back.endswith("\n\n" + PROSE + "\n")
    alone = round_trip(slice_text)
    assert not alone.endswith("\n"), alone


# The engine's check walks a summary greedily: a redrawn line that the build
# log summary renders as its last state pairs with its own line only where
# the summary writes nothing above it that the walk has not passed (the fold
# note stands where the folded run ends, and each tagged diagnostic pairs
# with the line it stands for); else the slice passed as written.
def test_carriage_return_progress_in_a_build_log_keeps_its_last_state():
    progress = "fetching objects 10%\rfetching objects 55%\rfetching objects 100%"
    text = "\n".join(warning(i) for i in range(20)) + "\n" + progress + "\n" + "\n".join(warning(i) for i in range(20, 40))
    assert len(text) >= 2048
    lines = [line for line in round_trip(text).split("\n") if "fetching" in line]
    assert lines == ["fetching objects 100%"]


def gains_no_line(text, back):
    """Every restored line stands in the input, in order; a line of white space alone
    comes back empty (from 2048 bytes on)."""
    given, got = text.split("\n"), back.split("\n")
    assert len(got) == len(given)
    for a, b in zip(given, got):
        assert b == a or (b == "" and a.strip() == ""), (a, b)


@pytest.mark.parametrize("commits, size", [(20, 3_000), (290, 50_000)])
def test_git_log_with_its_command_line_gains_no_line(tmp_path, git_run, commits, size):
    work = tmp_path / "repo"
    work.mkdir()
    git_run(work, "init", "-q")
    # One fast-import call makes every commit (one call per commit would take
    # seconds on a busy machine); every fourth is a merge ("Merge:" lines).
    stream = []
    head = None

    def commit(ref, mark, message, parents):
        at = 1705314600 + 60 * mark
        stream.append(f"commit {ref}\nmark :{mark}\ncommitter Ada <ada@example.org> {at} +0000\n"
                      f"data {len(message.encode())}\n{message}\n"
                      + "".join(f"{word} :{p}\n" for word, p in zip(("from", "merge"), parents)))

    for i in range(commits):
        message = f"Adjust module {i % 11} for release {i}\n"
        if i % 3 == 0:
            message += f"\nLonger explanation of change {i}: keeps the configuration in step.\n"
        if i % 4 == 3:
            commit("refs/heads/topic", 2 * i + 1, f"Topic work {i}\n", [head])
            commit("refs/heads/main", 2 * i + 2, f"Merge branch 'topic' for release {i}\n", [head, 2 * i + 1])
        else:
            commit("refs/heads/main", 2 * i + 2, message, [head] if head else [])
        head = 2 * i + 2
    git_run(work, "fast-import", "--quiet", input="".join(stream))
    text = "git log\n" + git_run(work, "log").stdout
    assert size <= len(text) < 2 * size
    gains_no_line(text, round_trip(text))


def test_a_synthetic_log_comes_back_exact():
    commits = []
    for i in range(30):
        merge = f"Merge: {i:07x} {i + 100:07x}\n" if i % 5 == 4 else ""
        commits.append(f"commit {i:040x}\n{merge}Author: Ada Lovelace <ada@example.org>\n"
                       f"Date:   Mon Jan 15 10:{i:02d}:00 2024 +0000\n\n    Adjust module {i % 7} for release {i}\n")
    text = "git log\n" + "\n".join(commits)
    assert 4_000 < len(text) < 6_000
    assert round_trip(text) == text


# Short CRLF logs ------------------------------------------------------------
#
# Below 2048 bytes a text whose lines end in "\r\n" comes back with "\r\n",
# a summary's own lines included: the same as its "\n" form would, with each
# break written "\r\n".

ANT_FAILURE = """Buildfile: /home/dev/calc/build.xml

compile:
    [mkdir] Created dir: /home/dev/calc/build/classes
    [javac] Compiling 2 source files to /home/dev/calc/build/classes
    [javac] /home/dev/calc/src/Calc.java:5: error: ';' expected
    [javac]         return a + b
    [javac]                     ^
    [javac] 1 error

BUILD FAILED
/home/dev/calc/build.xml:9: Compile failed; see the compiler error output for details.

Total time: 1 second
"""

CMAKE_FAILURE = """-- The C compiler identification is GNU 12.2.0
-- Detecting C compiler ABI info
-- Detecting C compiler ABI info - done
-- Configuring done
-- Generating done
-- Build files have been written to: /home/dev/calc/build
[ 50%] Building C object CMakeFiles/calc.dir/main.c.o
/home/dev/calc/main.c:3:5: error: unknown type name 'intt'
    3 |     intt x = 1;
      |     ^~~~
make[2]: *** [CMakeFiles/calc.dir/build.make:76: CMakeFiles/calc.dir/main.c.o] Error 1
make[1]: *** [CMakeFiles/Makefile2:83: CMakeFiles/calc.dir/all] Error 2
make: *** [Makefile:91: all] Error 2
"""

FIXTURES_DIR = pathlib.Path(__file__).resolve().parent.parent / "fixtures"


def head_under(text, limit=2000):
    """The text's first lines, fewer than `limit` bytes in all."""
    out = ""
    for line in text.splitlines(keepends=True):
        if len((out + line).encode()) >= limit:
            break
        out += line
    return out


def fixture_head(relative):
    return head_under((FIXTURES_DIR / relative).read_text(errors="surrogateescape").replace("\r\n", "\n"))


@pytest.mark.parametrize("text", [
    pytest.param(lambda: fixture_head("gradle/build_failure.log"), id="gradle"),
    pytest.param(lambda: ANT_FAILURE, id="ant"),
    pytest.param(lambda: fixture_head("maven/missing_semicolon.log"), id="maven"),
    pytest.param(lambda: CMAKE_FAILURE, id="cmake"),
    pytest.param(lambda: fixture_head("ci_log/github_actions_cargo.log"), id="a CI job"),
])
def test_a_short_crlf_log_keeps_its_line_ends(text):
    lf = text()
    crlf = lf.replace("\n", "\r\n")
    assert len(crlf.encode()) < 2048
    back = round_trip(crlf)
    assert back == round_trip(lf).replace("\n", "\r\n")
    assert "\n" not in back.replace("\r\n", "")
    assert back != lf


def test_every_short_crlf_capture_keeps_its_line_ends():
    from test_fidelity import capture_files
    changed = []
    for relative in capture_files():
        lf = fixture_head(relative)
        if "\n" not in lf or "\r" in lf:
            continue
        crlf = lf.replace("\n", "\r\n")
        if len(crlf.encode()) >= 2048:
            continue
        # A text holding a line shaped like a plugin's marker comes back as
        # written, whatever its line ends.
        back = round_trip(crlf)
        if back != crlf and back != round_trip(lf).replace("\n", "\r\n"):
            changed.append(relative)
    assert changed == []
