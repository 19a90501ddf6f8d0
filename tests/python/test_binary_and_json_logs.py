"""Logs that hold stray binary bytes or JSON records keep what failed.

A run of binary lines becomes one marker and the text lines around it come
back as written; form feeds and vertical tabs are text. A JSON log record
whose level says warning or failure, or that carries an error, keeps its
level, time and error fields (or comes back as written); a stream of
records without a request's method and path is no web access log.
"""
import json
import os
import pathlib
import re
import shutil
import subprocess

import pytest

import plovarine

# Bytes that make a line binary data: controls other than the format
# effectors (backspace, tab, line feed, vertical tab, form feed, carriage return).
BINARY_BYTE = re.compile(r"[\x00-\x07\x0e-\x1f]")


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


def fixture(fixtures_dir, name):
    return (fixtures_dir / name).read_text()


def cat(path, fallback):
    """`cat` of a file when both are on this machine, else the fallback text."""
    exe = shutil.which("cat")
    if exe is None or not os.path.exists(path):
        return fallback
    return subprocess.run([exe, path], check=True, capture_output=True, text=True).stdout


def diff_ru(tmp_path):
    """`diff -ru` of a module whose form feed was taken out and code added."""
    old, new = tmp_path / "a", tmp_path / "b"
    old.mkdir()
    new.mkdir()
    (old / "m.py").write_text("import os\n\x0c\ndef old():\n    return 0\n")
    (new / "m.py").write_text("import os\ndef old():\n    return 0\n\ndef added():\n    raise RuntimeError(\"boom\")\n")
    exe = shutil.which("diff")
    if exe is not None:
        run = subprocess.run([exe, "-ru", "a", "b"], cwd=tmp_path, capture_output=True, text=True,
                             env={"LC_ALL": "C", "PATH": os.environ.get("PATH", "")})
        if run.returncode == 1 and "-\x0c\n" in run.stdout:
            return run.stdout
    # diff's documented shape, written by hand
    return ("diff -ru a/m.py b/m.py\n--- a/m.py\t2024-05-01 10:00:00.000000000 +0000\n"
            "+++ b/m.py\t2024-05-01 10:00:01.000000000 +0000\n@@ -1,4 +1,6 @@\n import os\n-\x0c\n"
            " def old():\n     return 0\n+\n+def added():\n+    raise RuntimeError(\"boom\")\n")


def test_text_with_form_feeds_comes_back_as_written(fixtures_dir, tmp_path):
    fallback = fixture(fixtures_dir, "source/formfeed_sections.py")
    texts = {
        "source with a form feed": "import os\n\x0c\ndef f():\n    return 1\n",
        "cat of email/__init__.py": cat("/usr/lib/python3.11/email/__init__.py", fallback),
        "small form-feed module": fallback,
        "diff -ru with a -^L line": diff_ru(tmp_path),
        "vertical tabs and overstrike": "col\x0bnext\nN\x08NA\x08AM\x08ME\x08E\nrest\n",
    }
    for name, text in texts.items():
        assert "\x0c" in text or "\x0b" in text, name
        assert round_trip(text) == text, name


@pytest.mark.parametrize("name", ["nul line", "junk bytes in a worker log"])
def test_binary_run_becomes_a_marker_between_text_lines(fixtures_dir, name):
    text = {
        "nul line": "line one\n\x00\nERROR: disk full\n",
        "junk bytes in a worker log": fixture(fixtures_dir, "binary_logs/worker_junk_bytes_handwritten.log"),
    }[name]
    back = round_trip(text)
    kept = [line for line in text.split("\n") if not BINARY_BYTE.search(line)]
    markers = [line for line in back.split("\n") if line.startswith("[BINARY_DATA: Size=")]
    assert len(markers) == 1, back
    assert [line for line in back.split("\n") if not line.startswith("[BINARY_DATA: ")] == kept
    assert "ERROR" in back and "st=ok" not in back and "CI|" not in back


def records(text):
    return [line for line in text.split("\n") if line.startswith("{")]


def reports_problem(record):
    level = str(record.get("level", record.get("severity", ""))).lower()
    return (level.startswith(("warn", "err", "fatal", "crit")) or
            (isinstance(record.get("level"), int) and record["level"] >= 40) or "err" in record)


def test_record_stream_keeps_its_error_records(fixtures_dir):
    text = fixture(fixtures_dir, "json_logs/jobs_with_error_handwritten.ndjson")
    lines = text.rstrip("\n").split("\n")
    back = round_trip(text).rstrip("\n").split("\n")
    error = '{"ts":"2024-05-01T10:00:06Z","level":"error","msg":"payment failed","reason":"card declined","order":"A-1017"}'
    assert error in back
    notes = [line for line in back if line.startswith("... ")]
    assert notes == ["... 1 lines truncated ..."]
    assert [line for line in back if not line.startswith("... ")] == lines[:5] + [error] + lines[7:]


def test_pino_stream_keeps_levels_times_and_errors(fixtures_dir):
    # An application's records are no container runtime's: none is cut to
    # its bare message. A stream short enough to show whole stays whole; a
    # longer one keeps every record it shows as written, its problem
    # records among them, and counts the ones it leaves out.
    text = fixture(fixtures_dir, "json_logs/pino_handwritten.ndjson")
    assert round_trip(text) == text
    lines = records(text)
    longer = "\n".join(lines[:3] * 5 + lines[3:]) + "\n"
    back = round_trip(longer).rstrip("\n").split("\n")
    notes = [line for line in back if line.startswith("... ")]
    assert set(back) - set(notes) <= set(lines)
    assert sum(int(note.split()[1]) for note in notes) == len(longer.rstrip("\n").split("\n")) - len(back) + len(notes)
    for line in lines:
        if reports_problem(json.loads(line)):
            assert line in back, line


def test_structured_cloud_stream_keeps_failing_records(fixtures_dir):
    text = fixture(fixtures_dir, "json_logs/gcp_structured_handwritten.ndjson")
    back = round_trip(text)
    assert "GET /-" not in back and "$W|" not in back
    for line in records(text):
        record = json.loads(line)
        if record["severity"] == "INFO":
            continue
        date, clock = record["timestamp"][:10], record["timestamp"][11:19]
        holds = [out for out in back.split("\n")
                 if out == line or (record["message"] in out and record["severity"] in out
                                    and date in out and clock in out)]
        assert holds, line
    assert "upstream failed: connection refused" in back
