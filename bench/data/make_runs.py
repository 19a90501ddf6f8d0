#!/usr/bin/env python3
"""Makes whole tool runs of a chosen size, each with its own closing line.

    pytest   a real `pytest -v` run of a generated suite of parametrised tests
    go       `go test -v` output of a generated package, as go prints it
    cargo    `cargo test` output of a generated crate, as cargo prints it
    make     a real `make -k -j8` build of generated C files with warnings
             and errors (gcc)
    tsc      `tsc --pretty` output of a generated project, as tsc prints it

Every run fails a few of its items; `make_run` returns the text with the
names of its failing items and its own counts. Used by the size tests and
the benchmark (which writes the runs to files):

    /usr/bin/python3 bench/data/make_runs.py OUT_DIR [SIZE ...]
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

KB = 1024
MB = 1024 * 1024
# One failing item in this many.
FAIL_EVERY = 97


def _failing(i):
    return i % FAIL_EVERY == 13


def _items(size, per_item):
    return max(20, size // per_item)


def pytest_run(size, workdir):
    """A real `pytest -v` run; each test id is padded so that about `size`
    bytes are printed."""
    pad = 8 if size <= 2 * MB else 420
    n = _items(size, 107 if pad == 8 else 480)
    suite = pathlib.Path(workdir) / "test_shop.py"
    suite.write_text(
        "import pytest\n\n"
        f"PAD = {'x' * pad!r}\n"
        f"CASES = [pytest.param(i, id=f'{{PAD}}{{i:06d}}') for i in range({n})]\n\n\n"
        "@pytest.mark.parametrize('n', CASES)\n"
        "def test_item(n):\n"
        f"    assert n % {FAIL_EVERY} != 13, f'item {{n}} is off'\n")
    run = subprocess.run([sys.executable, "-m", "pytest", "-v", "-p", "no:cacheprovider", "--tb=short",
                          "test_shop.py"], cwd=workdir, capture_output=True, text=True,
                         env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1", COLUMNS="100"))
    text = run.stdout.replace(str(workdir), "/home/dev/shop")
    failing = [f"test_shop.py::test_item[{'x' * pad}{i:06d}]" for i in range(n) if _failing(i)]
    failed = len(failing)
    return text, failing, {"passed": n - failed, "failed": failed}


def go_run(size):
    """`go test -v` of one package: subtests in groups, a few failing."""
    out = []
    failing = []
    total = 0
    i = 0
    while total < size or i < 20:
        name = f"TestLedgerEntry{i:06d}"
        block = [f"=== RUN   {name}"]
        if _failing(i):
            block.append(f"    ledger_test.go:{40 + i % 50}: Balance({i}) = {i + 1}, want {i}")
            block.append(f"--- FAIL: {name} (0.00s)")
            failing.append(name)
        else:
            block.append(f"--- PASS: {name} (0.00s)")
        out.extend(block)
        total += sum(len(b) + 1 for b in block)
        i += 1
    out += ["FAIL", "FAIL\texample.com/shop/ledger\t1.234s", "FAIL"]
    return "\n".join(out) + "\n", failing, {"passed": i - len(failing), "failed": len(failing)}


def cargo_run(size):
    """`cargo test` of one crate: the test lines, the failures' output,
    the failures' list and cargo's closing count."""
    head = ["   Compiling ledger v0.1.0 (/home/dev/ledger)",
            "    Finished `test` profile [unoptimized + debuginfo] target(s) in 0.95s",
            "     Running unittests src/lib.rs (target/debug/deps/ledger-6bc935356f631c94)", ""]
    n = _items(size, 36)
    lines = [f"running {n} tests"]
    failing = []
    for i in range(n):
        name = f"tests::entry_{i:06d}"
        if _failing(i):
            failing.append(name)
            lines.append(f"test {name} ... FAILED")
        else:
            lines.append(f"test {name} ... ok")
    lines += ["", "failures:", ""]
    for name in failing:
        lines += [f"---- {name} stdout ----",
                  f"thread '{name}' panicked at src/lib.rs:{len(name)}:5:",
                  "assertion `left == right` failed", "  left: 10", " right: 11", ""]
    lines += ["note: run with `RUST_BACKTRACE=1` environment variable to display a backtrace", "", "",
              "failures:"]
    lines += [f"    {name}" for name in failing]
    passed = n - len(failing)
    lines += ["", f"test result: FAILED. {passed} passed; {len(failing)} failed; 0 ignored; 0 measured; "
              "0 filtered out; finished in 0.41s", "", "error: test failed, to rerun pass `--lib`"]
    return "\n".join(head + lines) + "\n", failing, {"passed": passed, "failed": len(failing)}


def tsc_run(size):
    """`tsc --pretty` over a project: each error with its excerpt, then
    "Found N errors in M files." and the table of files."""
    esc = "\x1b"
    out = ["", "> app@1.0.0 typecheck", "> tsc --noEmit --pretty", ""]
    files = {}
    failing = []
    total = 0
    i = 0
    while total < size or i < 10:
        name = f"src/mod{i // 4:05d}.ts"
        line = 1 + i % 4
        files.setdefault(name, line)
        files[name] = min(files[name], line)
        err = (f"{esc}[96m{name}{esc}[0m:{esc}[93m{line}{esc}[0m:{esc}[93m5{esc}[0m - {esc}[91merror{esc}[0m"
               f"{esc}[90m TS2322: {esc}[0mType 'string' is not assignable to type 'number'.")
        block = [err, "", f"{esc}[7m{line}{esc}[0m let v{i}: number = \"x\";",
                 f"{esc}[7m {esc}[0m {esc}[91m    ~~{esc}[0m", ""]
        failing.append(f"{name}:{line}:5")
        out += block
        total += sum(len(b) + 1 for b in block)
        i += 1
    counts = {}
    for f in failing:
        counts[f.split(":")[0]] = counts.get(f.split(":")[0], 0) + 1
    out += ["", f"Found {i} errors in {len(files)} files.", "", "Errors  Files"]
    out += [f"{counts[f]:>6}  {f}{esc}[90m:{files[f]}{esc}[0m" for f in files]
    return "\n".join(out) + "\n", failing, {"errors": i}


C_UNIT = """#include <stdio.h>
int unit_{n}(int a) {{
{unused}  unsigned u = {n};
  if (a < u) return 1;
  return a;
}}
"""
C_BROKEN = """int broken_{n}(void) {{
  return undeclared_{n};
}}
"""


def make_run(size, workdir):
    """A real `make -k -j8` build of generated C files, each with a few
    warnings (more in a larger build, so that the files stay few), one in
    FAIL_EVERY with an error too."""
    work = pathlib.Path(workdir)
    unused = max(1, min(60, size // (40 * KB)))
    n = _items(size, 230 + 150 * unused)
    objs = []
    for i in range(n):
        decls = "".join(f"  int unused_{i}_{k};\n" for k in range(unused))
        src = C_UNIT.format(n=i, unused=decls) + (C_BROKEN.format(n=i) if _failing(i) else "")
        (work / f"u{i:05d}.c").write_text(src)
        objs.append(f"u{i:05d}.o")
    (work / "Makefile").write_text("CFLAGS = -Wall -Wextra\nall: " + " ".join(objs) +
                                   "\n%.o: %.c\n\tgcc $(CFLAGS) -c $< -o $@\n")
    run = subprocess.run(["make", "-k", "-j8"], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, env=dict(os.environ, LC_ALL="C"))
    failing = [f"u{i:05d}.c" for i in range(n) if _failing(i)]
    # gcc prints no totals: its counts are its diagnostics.
    text = run.stdout
    counts = {kind + "s": len(re.findall(rf"(?m)^\S+:\d+:\d+: {kind}: ", text)) for kind in ("error", "warning")}
    return text, failing, counts


def make(family, size, workdir=None):
    """(text, failing item names, counts) of a run of `family` of about `size` bytes."""
    if family in ("pytest", "make"):
        if workdir is None:
            with tempfile.TemporaryDirectory() as tmp:
                return make(family, size, tmp)
        return pytest_run(size, workdir) if family == "pytest" else make_run(size, workdir)
    return {"go": go_run, "cargo": cargo_run, "tsc": tsc_run}[family](size)


FAMILIES = ("pytest", "go", "cargo", "make", "tsc")


def tools_present(family):
    if family == "make":
        return shutil.which("make") is not None and shutil.which("gcc") is not None
    if family == "pytest":
        return subprocess.run([sys.executable, "-m", "pytest", "--version"], capture_output=True).returncode == 0
    return True


if __name__ == "__main__":
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build/bench-data")
    out.mkdir(parents=True, exist_ok=True)
    sizes = [int(s) for s in sys.argv[2:]] or [100 * KB, 10 * MB]
    for family in FAMILIES:
        for size in sizes:
            path = out / f"run_{family}_{size // KB}k.txt"
            if not path.exists():
                path.write_text(make(family, size)[0])
