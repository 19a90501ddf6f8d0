"""xcodebuild logs, Bazel output and Unity and Unreal engine logs through
compress/decompress: fixtures in the tools' documented formats (none of the
tools is a Debian package), crafted indents and large inputs."""
import json
import os
import pathlib
import re
import time

import pytest

import plovarine

HERE = pathlib.Path(__file__).resolve().parent
FIXTURES = pathlib.Path(os.environ.get("PLOVARINE_FIXTURES_DIR", HERE.parent / "fixtures"))


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


def compact(text):
    return "".join(t.get("Text", "") for t in json.loads(plovarine.compress(text))["tokens"])


def test_xcode_markers_round_trip():
    text = ("ProcessInfoPlistFile /Users/dev/Build/Products/Debug/App.app/Info.plist /Users/dev/src/App/Info.plist "
            "(in target 'App' from project 'App')\n"
            "    /usr/bin/touch -c /Users/dev/Build/Products/Debug/App.app\n"
            "CodeSign /Users/dev/Build/Products/Debug/App.app (in target 'App' from project 'App')\n")
    assert compact(text) == ("$XC|C|ProcessInfoPlistFile|$P1/Info.plist|$P2/Info.plist|$M1\n"
                             "$XC|B|4|/usr/bin/touch|$M2\n$XC|C|CodeSign|$P3/App.app||$M1\n")
    assert round_trip(text) == text


def test_xcode_failed_build_keeps_its_errors():
    text = (FIXTURES / "xcode" / "xcodebuild_failed.txt").read_text()
    assert "$XC|" in compact(text)
    assert round_trip(text) == text


def test_xcode_probe_error_stays():
    text = (FIXTURES / "xcode" / "xcodebuild_probe_error.txt").read_text()
    out = round_trip(text)
    assert "$XC|PROBE|x3\nclang: error: unable to open output file '/dev/null.d': 'Operation not permitted'\n" in out


@pytest.mark.parametrize("text", [
    "$XC|B|99999999999|/usr/bin/true|x\n",
    "$XC|CD|300|/tmp\nplain\n",
    " " * 5000 + "/usr/bin/true -x\n" + "    /usr/bin/touch -c /Users/dev/Build/App.app\n",
    " " * 5000 + "cd /Users/dev/src/App\n" + "CodeSign /Users/dev/Build/App.app (in target 'App' from project 'App')\n",
], ids=["huge-indent-marker", "deep-cd-marker", "deep-tool-line", "deep-cd-line"])
def test_xcode_indents_are_bounded(text):
    start = time.perf_counter()
    assert round_trip(text) == text
    assert time.perf_counter() - start < 1.0


def test_bazel_keeps_every_failure():
    text = (FIXTURES / "bazel" / "bazel_test_keep_going.txt").read_text()
    out = round_trip(text)
    for line in ["//app:slow_test TIMEOUT in 60.0s", "//lib:parser_test FAILED in 1.9s",
                 "//app:flaky_test FLAKY, failed in 1 out of 2 in 0.8s", "//app:client_test NO STATUS",
                 "Target //app:client failed to build", "INFO: Build completed, 3 tests FAILED, 57 total actions",
                 "app/client.cc:12:3: error: 'undefined_call' was not declared in this scope"]:
        assert line in out
    assert len(compact(text)) < len(text)


def test_bazel_keeps_failed_test_output():
    # `--test_output=errors`: each failed test's own output and the pointer
    # to its log stay as written.
    text = (FIXTURES / "bazel" / "bazel_test_output_errors.txt").read_text()
    out = round_trip(text).splitlines()
    blocks = re.findall(r"(?ms)^==================== Test output for .*?^=+$", text)
    assert len(blocks) == 2
    for line in "\n".join(blocks).splitlines() + [l for l in text.splitlines() if l.startswith("FAIL: //")]:
        assert not line or line in out, line
    assert "//strutil:strutil_test PASSED in 0.2s" in out


def test_engine_logs():
    loads = "".join(f"Loading Object /Game/Maps/A{i}.uasset\n" for i in range(1, 7))
    text = "LogUObject: start\n" + loads + "Cooked 7F3A9C21B4E04D5A8C6E2F1B0A9D8E7C\n"
    assert compact(text) == "LogUObject: start\n[ENGINE_ASSETS: 6 objects loaded]\nCooked $M1\n"
    assert round_trip(text) == "LogUObject: start\n[ENGINE_ASSETS: 6 objects loaded]\nCooked 7F3A9C21B4E04D5A8C6E2F1B0A9D8E7C\n"
    corrupt = (FIXTURES / "engine" / "unreal_load_corrupt.txt").read_text()
    assert ("[ENGINE_ASSETS: 5 objects loaded]\nLogUObject: Loading Object /Game/Props/Crate_07.uasset failed: "
            "package is corrupt (bad header tag 0x9E2A83C1)\n") in round_trip(corrupt)
    for name in ["unreal_cook.txt", "unity_editor.txt", "unreal_load_corrupt.txt"]:
        log = (FIXTURES / "engine" / name).read_text()
        out = round_trip(log)
        for line in log.splitlines():
            if "rror" in line or "FAILED" in line:
                assert line in out


@pytest.mark.parametrize("text", [
    "x" * (2 << 20) + "\n",
    "warning: unused variable 'x'\n" * 200_000,
    "=== RUN   TestA\n" * 100_000,
    "    /usr/bin/clang -c /Users/dev/src/a.m -o /Users/dev/b/a.o\n" * 60_000,
    "//app:t" + " " * 40 + "TIMEOUT in 60.0s\n$ bazel test //...\n" * 70_000,
    "LogUObject: Loading Object /Game/Maps/A.uasset\n" * 80_000,
    "$ bazel test //...\n" + "==================== Test output for //a:t:\nx\n" * 50_000,
    "LogUObject: Loading Object /Game/Maps/A.uasset failed\n" * 80_000,
], ids=["long-line", "warnings", "go-runs", "tool-lines", "bazel-results", "engine-assets", "open-output-blocks",
        "failed-loads"])
def test_large_inputs_are_quick(text):
    start = time.perf_counter()
    restored = round_trip(text)
    assert time.perf_counter() - start < 3.0
    assert restored
