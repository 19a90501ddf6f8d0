"""Text of one family must not be rewritten by a plugin of another, and a
plugin's own rewrite keeps every line that reports a failure. Each input
goes through compress and decompress."""
import json
import os
import shutil
import subprocess

import pytest

import plovarine


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


def assert_lines_kept(text, back):
    """Every non-blank input line comes back whole, in order."""
    at = 0
    for line in text.splitlines():
        if not line.strip():
            continue
        found = back.find(line, at)
        assert found >= 0, f"lost or changed: {line!r}\n--- came back:\n{back}"
        at = found + len(line)


MARIADB_ERRORS = "".join(
    f"ERROR 1146 (42S02) at line {n}: Table 'shop.{table}' doesn't exist\n"
    for n, table in enumerate(["ordres", "custmers", "invoces", "ordres", "paymnts", "itmes"], start=1))

CARGO_ERROR = "error[E0308]: mismatched types\n  --> src/main.rs:31:22\nrecord 5 value ok\n"

HG_LOG_TEXT = (
    "changeset:   1:8f3c2a1b9d0e\n"
    "tag:         tip\n"
    "user:        Ada <ada@example.org>\n"
    "date:        Mon Jan 15 10:30:00 2024 +0000\n"
    "summary:     second change\n"
    "\n"
    "changeset:   0:1b2c3d4e5f60\n"
    "user:        Ada <ada@example.org>\n"
    "date:        Mon Jan 15 10:29:00 2024 +0000\n"
    "summary:     first change\n"
    "\n")

APP_JSON_LOG = "".join(
    f'{{"ts":"2024-05-01T10:00:0{i}Z","level":"{level}","msg":"handled request",'
    f'"path":"/api/v1/orders/{i}","status":{status}}}\n'
    for i, (level, status) in enumerate([("error", 500), ("info", 200), ("info", 201), ("warn", 404)]))

NGINX_ERRORS = "".join(
    f"2024/05/01 10:00:0{i} [error] 5455#5455: *46{i} upstream timed out (110: Connection timed out) "
    f'while reading response header from upstream, client: 10.0.0.7, server: shop, request: "GET /api/{i} HTTP/1.1"\n'
    for i in range(4))


@pytest.mark.parametrize("text", [
    pytest.param(MARIADB_ERRORS, id="mariadb-errors"),
    pytest.param(CARGO_ERROR, id="cargo-error-block"),
    pytest.param(HG_LOG_TEXT, id="hg-log-repeated-keys"),
    pytest.param(APP_JSON_LOG, id="app-json-log-with-msg"),
    pytest.param("server:\n  a: 1\n  b: 2\n  c: 3\n", id="indented-keys-no-disassembly"),
    pytest.param(NGINX_ERRORS, id="nginx-error-ids"),
    pytest.param("sum(rate(http_requests_total{job=\"api\"}[5m])[30m:1m]) by (code)\n", id="promql-range"),
    pytest.param("Jan 15 10:30:00 box sshd[3883mp_au]: session opened\n", id="bracket-digits-m"),
])
def test_foreign_text_keeps_every_line(text):
    back = round_trip(text)
    assert_lines_kept(text, back)


def test_sql_session_keeps_its_error_lines_as_written():
    statements = [
        "SELECT id, total FROM ordres WHERE customer = 'O''Brien' AND total > 100;",
        "UPDATE custmers SET note = 'late' WHERE id = 7;",
        "DELETE FROM invoces WHERE issued < '2023-01-01';",
    ]
    text = "".join(
        f"--------------\n{stmt}\n--------------\n\n{err}\n"
        for stmt, err in zip(statements, MARIADB_ERRORS.splitlines()))
    back = round_trip(text)
    # The statements read with placeholders, one per line as they came...
    assert "SELECT id, total FROM ordres WHERE customer = '?' AND total > ?;\n" in back
    assert "UPDATE custmers SET note = '?' WHERE id = ?;\n" in back
    # ... and every error line stays as written, values and all.
    for err in MARIADB_ERRORS.splitlines()[:3]:
        assert err + "\n" in back
    assert back.count("\n") == text.count("\n")


def test_cargo_blocks_of_a_transcript_keep_every_line():
    text = ("ada@box:~/app$ cargo build\n" + CARGO_ERROR +
            "ada@box:~/app$ cargo run\nrecord 6 value ok\nerror: process didn't exit successfully\n")
    back = round_trip(text)
    assert_lines_kept(text, back)
    assert back.count("error[E0308]") == 1


@pytest.mark.skipif(shutil.which("hg") is None, reason="hg is not installed")
def test_real_hg_log_keeps_both_changesets(tmp_path):
    env = {"PATH": os.environ.get("PATH", ""), "HOME": str(tmp_path), "HGPLAIN": "1", "HGRCPATH": os.devnull,
           "HGUSER": "Ada <ada@example.org>", "LC_ALL": "C"}

    def hg(*args):
        return subprocess.run(["hg", *args], cwd=tmp_path, env=env, check=True, capture_output=True,
                              text=True).stdout

    hg("init")
    for n, name in enumerate(["a.txt", "b.txt"]):
        (tmp_path / name).write_text(f"{n}\n")
        hg("add", name)
        hg("commit", "-m", f"change {n}", "-d", f"2024-01-15 10:3{n}:00 +0000")
    hg("tag", "-d", "2024-01-15 10:40:00 +0000", "v1")
    out = hg("log")
    assert out.count("changeset:") == 3
    back = round_trip(out)
    assert_lines_kept(out, back)
    assert back.count("changeset:") == 3


def test_ls_hyperlinks_are_escapes_not_binary(tmp_path):
    for name in ["alpha.txt", "beta.txt", "gamma.txt"]:
        (tmp_path / name).write_text("x\n")
    try:
        listing = subprocess.run(["ls", "--hyperlink=always", "--color=always", "-1"], cwd=tmp_path, check=True,
                                 capture_output=True, text=True, env={"LC_ALL": "C", "PATH": os.environ["PATH"]}).stdout
    except (OSError, subprocess.CalledProcessError):
        listing = ""
    if "\x1b]8;" not in listing:
        listing = "".join(f"\x1b]8;;file://box{tmp_path}/{n}\x1b\\{n}\x1b]8;;\x1b\\\n"
                          for n in ["alpha.txt", "beta.txt", "gamma.txt"])
    text = "\x1b]0;ada@box: ~\x07" + listing
    packed = plovarine.compress(text)
    assert "BINARY_DATA" not in packed
    back = plovarine.decompress(packed)
    assert "\x1b" not in back
    assert back.splitlines() == ["alpha.txt", "beta.txt", "gamma.txt"]


def test_colour_escapes_still_go_and_bracketed_text_stays():
    text = "\x1b[31merror\x1b[0m: rate(x[5m])[30m:1m] and [0m stay\n"
    out = json.loads(plovarine.compress(text))
    assert "".join(t["Text"] for t in out["tokens"]) == "error: rate(x[5m])[30m:1m] and [0m stay\n"
