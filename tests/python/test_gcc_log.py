import json
import os
import re
import shutil
import subprocess

import plovarine
from test_ci_reports import JOB_SHAPES, passing_steps
from test_fidelity import lost_failures

BAD_C = """int main(void) {
    int unused_a;
    int unused_b;
    foo();
    x = 1;
    return 0
}
"""

GOOD_C = "int main(void) { return 0; }\n"

DIAGNOSTIC = re.compile(r"^(\S+?):(\d+):(\d+): (error|warning|note): (.*)$")


def compact_text(text):
    out = json.loads(plovarine.compress(text))
    return "".join(tok["Text"] for tok in out["tokens"])


def failed_build_log(tmp_path, fixtures_dir):
    """make -k: builds and sizes `good`, then fails to compile `bad`."""
    if not (shutil.which("make") and shutil.which("gcc") and shutil.which("size")):
        return (fixtures_dir / "gcc_log" / "make_k_failed_build.txt").read_text()
    (tmp_path / "bad.c").write_text(BAD_C)
    (tmp_path / "good.c").write_text(GOOD_C)
    good, bad = tmp_path / "good.c", tmp_path / "bad.c"
    (tmp_path / "Makefile").write_text(
        "CFLAGS = -Wall -Wextra\n"
        "all: good bad\n"
        f"good: {good}\n\tgcc $(CFLAGS) -o good {good}\n\tsize good\n"
        f"bad: {bad}\n\tgcc $(CFLAGS) -c {bad} -o bad.o\n"
    )
    env = dict(os.environ, LC_ALL="C")
    run = subprocess.run(["make", "-k"], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert run.returncode != 0
    # The temporary directory's name holds "pytest", which the pytest-run
    # plugin rightly takes for a test run; the build log keeps a neutral one.
    return (run.stdout + run.stderr).replace(str(tmp_path), "/home/dev/build")


def test_failed_build_keeps_every_diagnostic(tmp_path, fixtures_dir):
    text = failed_build_log(tmp_path, fixtures_dir)
    packed = plovarine.compress(text)
    assert len(compact_text(text)) < len(text)
    restored = plovarine.decompress(packed)

    diagnostics = [m for m in map(DIAGNOSTIC.match, text.splitlines()) if m]
    assert len(diagnostics) == 6
    for m in diagnostics:
        path, line, col, level, message = m.groups()
        assert m.group(0) in restored or f"$GCC {path}:{line}:{col} {level} {message}" in restored, m.group(0)
    assert "Error 1" in restored
    # The compiler's two errors; make's "Error 1" restates them.
    assert "[SUMMARY] 2 errors, 3 warnings, 1 notes" in restored
    # The size table printed before the failure does not turn the log into a size report.
    assert not restored.startswith("$SIZE")
    assert "$P" not in restored and "paths: " not in restored


def test_family_examples_compact_and_decompress_as_written():
    cases = [
        ("[3/10] Building CXX object src/a.cpp.o", "$NINJA 3/10 CXX src/a.cpp.o"),
        (
            "0000000000001139 T main\n0000000000004010 D counter\n"
            + " " * 17 + "U printf@GLIBC_2.2.5\n0000000000001129 t scale\n0000000000004014 b buffer\n",
            "$NM T main\n$NM D counter\n$NM U printf@GLIBC_2.2.5\n$NM local: b=1 t=1\n",
        ),
        (
            "   text\t   data\t    bss\t    dec\t    hex\tfilename\n"
            "   1517\t    600\t      8\t   2125\t    84d\ta.out\n",
            "$SIZE\n$SIZE a.out text=1517 data=600 bss=8 dec=2125\n",
        ),
    ]
    for text, expected in cases:
        assert compact_text(text) == expected
        assert plovarine.decompress(plovarine.compress(text)) == expected


def test_timestamped_build_reports_its_base():
    text = (
        "[2024-01-15T10:30:00Z] gcc -c a.c\n"
        "[2024-01-15T10:30:01.500Z] a.c:3:1: error: expected ';' before '}' token\n"
    )
    out = json.loads(plovarine.compress(text))
    assert "".join(t["Text"] for t in out["tokens"]) == (
        "[T+0ms] gcc -c a.c\n[T+1500ms] $GCC a.c:3:1 error expected ';' before '}' token\n\n[SUMMARY] 1 errors\n"
    )
    assert out["metadata"]["base_timestamp"].startswith("2024-01-15T10:30:00")


def test_include_listing_prefix_aliases_come_back():
    """`gcc -H` lists headers as path lines: their shared directory becomes a
    block alias, numbered apart from the output dictionary's paths."""
    lines = ["gcc -H -c widget.c"]
    for k in range(8):
        lines.append(f". /usr/include/x86_64-linux-gnu/bits/types/h{k}.h")
        lines.append(f".. /usr/lib/gcc/x86_64-linux-gnu/12/include/s{k}.h")
    text = "\n".join(lines) + "\n"
    compact = compact_text(text)
    assert "\npaths: $P" in compact and len(compact) < len(text)
    restored = plovarine.decompress(plovarine.compress(text))
    assert restored == text


LINK_MAIN_C = '#include <stdio.h>\nint scale(int);\nint main(void) { int unused; printf("%d\\n", scale(2)); return 0; }\n'
LINK_UTIL_C = "int scale_by(int x) { int spare; return x * 2; }\n"


def failed_link_log(tmp_path, fixtures_dir):
    """make: two files compile with a warning each, then the link fails."""
    if not (shutil.which("make") and shutil.which("gcc")):
        return (fixtures_dir / "gcc_log" / "make_link_failed.txt").read_text()
    (tmp_path / "main.c").write_text(LINK_MAIN_C)
    (tmp_path / "util.c").write_text(LINK_UTIL_C)
    (tmp_path / "Makefile").write_text("CFLAGS = -Wall -Wextra\nall: app\napp: main.o util.o\n\tgcc -o app main.o util.o\n")
    env = dict(os.environ, LC_ALL="C")
    run = subprocess.run(["make"], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert run.returncode != 0
    return (run.stdout + run.stderr).replace(str(tmp_path), "/home/dev/build")


def test_failed_link_counts_as_errors(tmp_path, fixtures_dir):
    """The undefined reference and collect2's exit count (make's "Error 1"
    restates them); the build never reads as warnings alone, also inside a
    CI job."""
    text = failed_link_log(tmp_path, fixtures_dir)
    assert "[SUMMARY] 2 errors, 2 warnings" in plovarine.decompress(plovarine.compress(text)).splitlines()
    for shape in JOB_SHAPES:
        for before in ("", passing_steps(shape)):  # read whole, read in pieces
            job = shape("make", text, True, before)
            back = plovarine.decompress(plovarine.compress(job))
            assert lost_failures(job, back) == []
            for line in ("collect2: error: ld returned 1 exit status", "make: *** [Makefile:4: app] Error 1"):
                assert line in back.splitlines(), (shape.__name__, back)
            assert [s for s in back.splitlines() if s.startswith("[SUMMARY]") and "errors" not in s] == []


def test_sub_make_lines_in_a_summarised_build():
    """A sub-make's directory lines become "$MAKE" lines of the summary; the
    summary is still taken where a compile command follows them."""
    warnings = "".join(
        f"src/w.c:{n}:{n}: warning: unused variable \u2018v{n}\u2019 [-Wunused-variable]\n"
        f"{n:5} | {' ' * n}int v{n};\n      | {' ' * n}^~~\n" for n in range(5, 30))
    text = ("$ make -k all\nmake[1]: Entering directory '/home/ci/project/src'\n"
            "gcc -O1 -Wall -Wextra -c w.c -o w.o\nsrc/w.c: In function \u2018f\u2019:\n" + warnings +
            "make[1]: Leaving directory '/home/ci/project/src'\n")
    out = json.loads(plovarine.compress(text))
    compact = "".join(tok.get("Text", "") for tok in out["tokens"])
    assert "make[1] $MAKE 1 Entering " in compact and "$GCC src/w.c:29:29 warning" in compact
    assert "gcc -O1 -Wall -Wextra -c w.c -o w.o\n" in compact
    assert "rejected_slices" not in out["metadata"]


# Other tools' lines next to a build: their level words name no place or
# program of a compiler's, so they are neither counted nor rewritten.
RUST_PANIC = ("thread 'main' panicked at src/main.rs:4:5:\nattempt to divide by zero\n"
              "note: run with `RUST_BACKTRACE=1` environment variable to display a backtrace\n"
              "note: Some details are omitted, run with `RUST_BACKTRACE=full` for a verbose backtrace.\n")
KUBECTL = ('error: error validating "deploy.yaml": error validating data: ValidationError(Deployment.spec): '
           'missing required field "selector"; if you choose to ignore these errors, turn validation off with '
           "--validate=false\n")
CHANGELOG = ("xcb-util (0.4.0-1) unstable; urgency=medium\n\n"
             "  * Fix the build with newer xcb-proto:\n"
             "    xcb_util.c:31:27: error: 'XCB_ATOM_WM_NAME' undeclared (first use in this function)\n"
             "  * Fixed xcb_util.c:31:27: error: 'XCB_ATOM_WM_NAME' undeclared, see above.\n\n"
             " -- Dev One <dev@example.com>  Sat, 02 Mar 2024 10:00:00 +0100\n")
SCAN_BUILD = ("scan-build: Using '/usr/lib/llvm-14/bin/clang' for static analysis\n"
              "scan-build: Analysis run complete.\n"
              "scan-build: 2 bugs found.\n"
              "scan-build: Run 'scan-view /tmp/scan-build-2024-03-02-1' to examine bug reports.\n")


def foreign_cases(fixtures_dir):
    gnat = (fixtures_dir / "gcc_log" / "gnatmake_five_errors.txt").read_text()
    cppcheck = (fixtures_dir / "gcc_log" / "cppcheck_two_files.txt").read_text()
    build = (fixtures_dir / "gcc_log" / "make_k_failed_build.txt").read_text()
    return [
        ("panic and kubectl, then gnatmake", RUST_PANIC + KUBECTL + gnat, gnat, RUST_PANIC + KUBECTL),
        ("gnatmake, then panic and kubectl", gnat + RUST_PANIC + KUBECTL, gnat, RUST_PANIC + KUBECTL),
        ("panic and kubectl, then a build", RUST_PANIC + KUBECTL + build, build, RUST_PANIC + KUBECTL),
        ("cppcheck and scan-build after a build", build + cppcheck + SCAN_BUILD, build, cppcheck + SCAN_BUILD),
        ("a changelog quoting a record", CHANGELOG + gnat, gnat, CHANGELOG),
    ]


def record_counts(text):
    """The compiler records' (errors, warnings, notes) of a text."""
    levels = [m.group(4) for m in map(DIAGNOSTIC.match, text.splitlines()) if m]
    return tuple(levels.count(level) for level in ("error", "warning", "note"))


def summary_counts(text):
    summaries = re.findall(r"^\+?\[SUMMARY\] (.*)$", text, re.M)
    found = [dict((w, int(n)) for n, w in re.findall(r"(\d+) (errors|warnings|notes)", s)) for s in summaries]
    return [tuple(f.get(w, 0) for w in ("errors", "warnings", "notes")) for f in found]


def test_other_tools_lines_are_neither_counted_nor_rewritten(fixtures_dir):
    for name, text, build, foreign in foreign_cases(fixtures_dir):
        # The build's own counts (its summary alone, or its records), with
        # the records of the foreign text that are exactly a compiler's
        # (cppcheck's errors) added.
        alone = summary_counts(plovarine.decompress(plovarine.compress(build)))
        base = alone[0] if alone else record_counts(build)
        expected = tuple(a + b for a, b in zip(base, record_counts(foreign)))
        for form in (text, "".join("+" + line for line in text.splitlines(True))):
            back = plovarine.decompress(plovarine.compress(form))
            assert all(found == expected for found in summary_counts(back)), (name, expected, back)
            # A foreign line comes back as written unless it is exactly a
            # compiler's record.
            lines = back.splitlines()
            plus = form is not text
            for line in foreign.splitlines():
                if DIAGNOSTIC.match(line):
                    continue
                assert ("+" + line if plus else line) in lines, (name, line)
