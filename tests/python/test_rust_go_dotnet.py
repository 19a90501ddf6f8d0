"""cargo, rustc and go output, and .NET builds and traces, through
compress/decompress: real output made at test time where cargo or go is on
PATH (else the committed copies under tests/fixtures/rust_go), the .NET
fixtures in the tools' documented formats, and crafted large inputs."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import time

import pytest

import plovarine

HERE = pathlib.Path(__file__).resolve().parent
FIXTURES = pathlib.Path(os.environ.get("PLOVARINE_FIXTURES_DIR", HERE.parent / "fixtures"))


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


def compact(text):
    return "".join(t.get("Text", "") for t in json.loads(plovarine.compress(text))["tokens"])


@pytest.fixture(scope="module")
def captures(tmp_path_factory):
    """Each capture's text, made now where the tool is installed."""
    committed = FIXTURES / "rust_go"
    made = {}
    if shutil.which("cargo") or shutil.which("go"):
        out = tmp_path_factory.mktemp("captures")
        subprocess.run(["bash", str(committed / "make_captures.sh"), str(out)], check=False,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        made = {p.name: p.read_text() for p in out.glob("*.txt") if p.stat().st_size > 0}
        # A toolchain that cannot start (rustc crashing under a sanitizer's
        # preload, say) made no run: the committed copy stands in.
        made = {name: text for name, text in made.items() if "rustc -vV`" not in text}
    return {p.name: made.get(p.name, p.read_text()) for p in sorted(committed.glob("*.txt"))}


# Lines the reader must still find after the round trip: error headlines,
# failing tests, failure messages and the runs' result lines.
KEPT = re.compile(r"^(?:error(?:\[E\d+\])?:|test result:|--- FAIL: |thread '.*' panicked"
                  r"|assertion .* failed|panic: |\S+\.go:\d+:\d+: )|^\s+\w+_test\.go:\d+: ")


def test_real_output_keeps_every_failure(captures):
    for name, text in captures.items():
        restored = round_trip(text)
        for line in text.splitlines():
            if KEPT.search(line):
                assert line.strip() in restored, (name, line)
        # A terse run names a failed test as "NAME --- FAILED"; the summary
        # lists it as the verbose run does.
        for verbose, terse in re.findall(r"(?m)^(?:test (\S+) \.\.\. FAILED|(\S+) --- FAILED)$", text):
            assert f"test {verbose or terse} ... FAILED" in restored, (name, verbose or terse)


def test_real_test_counts_agree_with_the_run(captures):
    cargo_runs = [n for n in captures if n.startswith("cargo_test")]
    assert cargo_runs
    for name in cargo_runs:
        text = captures[name]
        run = re.search(r"test result: \w+\. (\d+) passed; (\d+) failed; (\d+) ignored", text)
        if run is None:  # a run that did not finish: test_runs_that_end_the_process
            continue
        run = run.groups()
        summary = re.search(r"\[TEST\] (\d+) passed, (\d+) failed, (\d+) ignored", compact(text))
        if summary:
            assert summary.groups() == run, name
    text = captures["go_test_verbose.txt"]
    summary = re.search(r"\[GO TEST\] (\d+) passed, (\d+) failed", compact(text)).groups()
    assert summary == (str(len(re.findall(r"(?m)^--- PASS: ", text))), str(len(re.findall(r"(?m)^--- FAIL: ", text))))


def test_runs_that_end_the_process(captures):
    """A test that ends its process leaves no result line: the count never
    reads as a pass, and the lines naming the test stay."""
    text = captures["cargo_test_abort.txt"]
    out = round_trip(text)
    for line in text.splitlines():
        if line.startswith(("thread '", "fatal runtime error")):
            assert line in out
    # Test threads write at once, so a run's lines can interleave ("thread
    # 'test a ... ok" above "b' has overflowed"), and on a busy machine the
    # overflow can end the run before any test reports: whatever is counted
    # says the run did not finish, and nothing reads as a pass.
    for count in re.findall(r"(?m)^\[TEST\] \d+ passed.*$", out):
        assert "run did not finish" in count, out
    if not re.search(r"(?m)^\[TEST\] \d+ passed", out):
        assert "fatal runtime error" in out, out
    text = captures["go_test_exit.txt"]
    out = round_trip(text)
    for line in text.splitlines():
        if line.startswith("FAIL\t"):
            assert line in out
    for name in ("TestOpenDB", "TestConnect"):
        assert f"{name}: no result" in out
    assert not re.search(r"\[GO TEST\] \d+ passed, 0 failed", out), out


def test_repeated_error_codes_keep_each_location(captures):
    text = captures["cargo_build_errors.txt"]
    out = compact(text)
    assert out.startswith("[ERROR_STATS] error[E0308] occurred 2 times\n")
    restored = round_trip(text)
    # Each error's headline and its own location, in input order; the source
    # excerpts may go.
    pairs = re.findall(r"(?m)^(error\[E\d+\]: .*)\n(\s*--> .*)$", text)
    assert len(pairs) == 3
    at = 0
    for headline, location in pairs:
        at = restored.index(headline + "\n" + location + "\n", at) + 1
    assert "let a: i32" not in restored


def test_cargo_output_goes_to_the_cargo_plugin(captures):
    # The build log plugin reads "error:" too; cargo's lines are not its own.
    out = compact(captures["cargo_build_errors.txt"])
    assert "[ERROR_STATS] error[E0308] occurred 2 times" in out
    assert "error[E0425]: cannot find value `missing` in this scope" in out
    head = "   Compiling a v0.1.0 (/tmp/a)\n   Compiling b v0.1.0 (/tmp/b)\n   Compiling c v0.1.0 (/tmp/c)\n"
    assert compact(head + "error: could not compile `c`\n").startswith("[CARGO] Compiling 3 crates")


def test_mono_output_made_now(tmp_path):
    committed = FIXTURES / "dotnet"
    if shutil.which("mcs"):
        subprocess.run(["bash", str(committed / "make_captures.sh"), str(tmp_path)], check=False,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    for name in ("mcs_errors.txt", "mono_crash.txt"):
        made = tmp_path / name
        text = (made if made.exists() and made.stat().st_size else committed / name).read_text()
        restored = round_trip(text)
        for line in text.splitlines():
            if "error" in line.lower() or "exception" in line.lower():
                assert line.strip() in restored, (name, line)


def test_dotnet_fixtures():
    build = (FIXTURES / "dotnet" / "dotnet_build_errors.txt").read_text()
    out = compact(build)
    assert "Models/Order.cs(12,9): error CS0246: The type" in out
    assert round_trip(build).count("error CS0103: The name 'totl'") == 2
    trace = (FIXTURES / "dotnet" / "dotnet_unhandled_exception.txt").read_text()
    out = round_trip(trace)
    assert "  at Shop.Services.OrderService.LatestOrder(...) in /home/dev/src/Shop/Services/OrderService.cs:line 58\n" in out
    assert out.startswith("Unhandled exception. System.InvalidOperationException: Sequence contains no elements\n")
    # A path holding ")" keeps the frame's file and line.
    paren = round_trip((FIXTURES / "dotnet" / "dotnet_parenthesised_path.txt").read_text())
    assert "  at Ledger.App.Run(...) in C:\\src\\Ledger (old)\\App.cs:line 42\n" in paren
    mono = (FIXTURES / "dotnet" / "mono_exception.txt").read_text()
    assert round_trip(mono) == mono


@pytest.mark.parametrize("text", [
    "x" * (2 << 20) + "\n",
    "warning: unused variable: `x`\n" * 200_000,
    "=== RUN   TestA\n" * 100_000,
    "error[E0308]: mismatched types\n --> src/main.rs:2:18\n" * 80_000,
    "   at Shop.Orders.Get(Int32 id) in /src/Orders.cs:line 4\n" * 70_000,
    "".join(f"=== RUN   Test{i}\n" for i in range(100_000)) + "FAIL\tpkg\t0.1s\n",
    "running 100 tests\nhello\n" * 50_000,
    "   at A.B(String a) in C:\\x (old)\\y.cs:line 1 in (" * 20_000 + "\n",
], ids=["long-line", "warnings", "go-runs", "error-codes", "frames", "unreported-go-tests", "unfinished-cargo-runs",
        "parenthesised-frame"])
def test_large_inputs_are_quick(text):
    start = time.perf_counter()
    packed = plovarine.compress(text)
    restored = plovarine.decompress(packed)
    assert time.perf_counter() - start < 3.0
    assert restored
