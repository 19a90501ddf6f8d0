"""Server logs, cloud and container logs, test reports, runtime errors and
shell transcripts in the forms their tools really write: each is rewritten
as the README says, and decompress gives back what that rewrite keeps."""
import json
import shutil
import subprocess
import sys

import pytest

import plovarine


def packed_text(text):
    """The compressed text: the tokens' texts, identifiers left as written."""
    return "".join(t["Text"] for t in json.loads(plovarine.compress(text))["tokens"] if "Text" in t)


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


def read(fixtures_dir, rel):
    with open(fixtures_dir / rel, encoding="utf-8", newline="") as f:
        return f.read()


# Lossless rewrites: every listed line becomes a marker line, and the text
# comes back byte for byte.
@pytest.mark.parametrize("rel, marker, rewritten, kept", [
    # nginx's own error log: start-up lines without a connection number and
    # request errors with one; the ids ride after the level.
    ("web_log/nginx_error.log", "$W|E|", 31,
     ["$W|E|2024/05/01 12:00:00|notice 2187|using the \"epoll\" event method",
      "$W|E|2024/05/01 12:00:09|warn 2190*5|upstream server temporarily disabled"]),
    # rsyslog's default RFC 3339 times; sudo's line with blanks after the
    # colon would not come back as written, so it stays.
    ("syslog/auth_rfc3339.log", "$SYS|", 12,
     ["$SYS|2024-05-01T12:03:11.482210+00:00|$M1|sshd|4101|Accepted publickey for deploy",
      "2024-05-01T12:04:00.100200+00:00 ip-172-31-5-12 sudo:   deploy : TTY=pts/0"]),
    ("syslog/rsyslog_rfc3339.log", "$SYS|", 13,
     ["$SYS|2024-05-01T12:02:17.883001+00:00|$M1|kernel||[ 8812.441210] audit: type=1400"]),
])
def test_server_lines_become_markers_and_come_back_exactly(fixtures_dir, rel, marker, rewritten, kept):
    text = read(fixtures_dir, rel)
    packed = packed_text(text)
    assert sum(line.startswith(marker) for line in packed.splitlines()) == rewritten
    for line in kept:
        assert any(p.startswith(line) for p in packed.splitlines()), line
    assert round_trip(text) == text


def test_short_host_names_leave_syslog_lines_as_written(fixtures_dir):
    # The record line is longer than the line unless a name becomes an
    # identifier: nothing to gain, nothing rewritten.
    text = read(fixtures_dir, "syslog/rsyslog_rfc3339.log").replace("ip-172-31-5-12", "web-01")
    assert "$SYS|" not in packed_text(text)
    assert round_trip(text) == text


# Database servers: tagged lines, restored in the bracketed form without
# their time; lines of no server stay.
@pytest.mark.parametrize("rel, packed_lines, restored_lines", [
    ("db_log/mariadb_error.log",
     ["MY|tid=0|Note|Starting MariaDB 10.11.6-MariaDB-0+deb12u1",
      "!MY|tid=0|ERROR|mariadbd: Table './app/orders' is marked as crashed and should be repaired"],
     ["[!MY] tid=31 Warning: Access denied for user 'root'@'localhost' (using password: YES)",
      "Version: '10.11.6-MariaDB-0+deb12u1'  socket: '/run/mysqld/mysqld.sock'  port: 3306  Debian 12"]),
    ("db_log/postgres15_session_prefix.log",
     ["PG|pid=23518|LOG|database system is ready to accept connections",
      "PG|pid=23596 [unknown]@[unknown]|LOG|connection received: host=[local]"],
     ["[!PG] pid=23645 postgres@app ERROR: duplicate key value violates unique constraint \"orders_pkey\"",
      "[PG] pid=23645 postgres@app STATEMENT: insert into orders values (1, 12)",
      "[!PG] pid=23697 postgres@nosuchdb FATAL: database \"nosuchdb\" does not exist"]),
])
def test_database_server_logs_become_tagged_lines(fixtures_dir, rel, packed_lines, restored_lines):
    text = read(fixtures_dir, rel)
    packed = packed_text(text).splitlines()
    for line in packed_lines:
        assert any(p.startswith(line) for p in packed), line
    back = round_trip(text)
    assert back.count("\n") == text.count("\n")
    for line in restored_lines:
        assert line in back.splitlines()


def test_aws_cli_debug_log_becomes_record_lines(fixtures_dir):
    text = read(fixtures_dir, "cloud_log/aws_cli_debug.txt")
    back = round_trip(text)
    lines = back.splitlines()
    assert lines[0].startswith("$CL|META|providers=aws|")
    # The clock loses its milliseconds and the handler its address.
    assert ("$CL|REC|t=2026-12-17 23:01:02|lvl=DEBUG|src=botocore.hooks|msg=Event session-initialized: "
            "calling handler <function add_scalar_parsers>") in lines
    assert not any(" at 0x" in line for line in lines if line.startswith("$CL|REC|"))
    # The request dump and the traceback between records stay, in place.
    at = lines.index("ConnectionRefusedError: [Errno 111] Connection refused")
    assert lines[at - 2] == "  File \"/usr/lib/python3/dist-packages/urllib3/util/connection.py\", line 73, in create_connection"
    assert "x-amz-date:20261217T230103Z" in lines
    assert lines[-1] == "Could not connect to the endpoint URL: \"http://127.0.0.1:9/\""
    assert len(packed_text(text)) < len(text)


def test_docker_json_file_records_become_their_output(fixtures_dir):
    text = read(fixtures_dir, "json_logs/docker_json_file_handwritten.log")
    records = [json.loads(line) for line in text.splitlines()]
    assert round_trip(text) == "".join(r["log"] for r in records)


PHP_PAGE = """<br />
<b>Warning</b>:  Undefined variable $name in <b>/var/www/html/index.php</b> on line <b>4</b><br />
Hello, !
"""


def test_php_html_errors_lose_their_tags():
    assert round_trip(PHP_PAGE) == "Warning:  Undefined variable $name in /var/www/html/index.php on line 4\nHello, !\n"


def test_a_pages_own_bold_words_are_no_report():
    # The mark-up plugin may take the white space between its tags; the bold
    # words keep their tags.
    back = round_trip("<p>Price: <b>4</b></p>\n<b>Note</b> this\n")
    assert "<p>Price: <b>4</b></p>" in back and back.endswith("<b>Note</b> this\n")


def test_php_html_error_fixture_keeps_every_report(fixtures_dir):
    back = round_trip(read(fixtures_dir, "php_ruby/php_html_errors_handwritten.txt"))
    assert "<b>" not in back and "<br />" not in back
    assert back.splitlines() == [
        "Warning:  Undefined variable $name in /var/www/html/index.php on line 4",
        "Hello, !",
        "Deprecated:  str_replace(): Passing null to parameter #3 ($subject) of type array|string is deprecated"
        " in /var/www/html/index.php on line 7",
        "Fatal error:  Uncaught Error: Call to undefined function render_page() in /var/www/html/index.php:9",
        "Stack trace:",
        "#0 {main}",
        "  thrown in /var/www/html/index.php on line 9",
    ]


JUNIT_SUITE = '''import pytest

def test_ok():
    assert 1 + 1 == 2

def test_lists():
    assert [1, 2] == [1, 3]

@pytest.mark.skip(reason="not ready")
def test_skip():
    pass

def test_needs(missing_fixture):
    pass

@pytest.mark.parametrize("n", range(12))
def test_param(n):
    assert n % 5 != 2
'''


@pytest.mark.xfail(reason="known fault: the slicer cuts this report at its blank lines, so no slice holds it whole "
                          "and it passes as written", strict=False)
def test_pytest_junit_report_with_blank_lines_becomes_counts(tmp_path):
    # pytest writes the report on its first line up to the first failure's
    # text, whose lines (blank ones among them) follow.
    (tmp_path / "test_demo.py").write_text(JUNIT_SUITE)
    subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--junitxml=r.xml", "test_demo.py"],
                   cwd=tmp_path, capture_output=True, timeout=120)
    text = (tmp_path / "r.xml").read_text()
    assert len(text) > 2048 and "\n\n" in text
    back = round_trip(text)
    assert "JUNIT|SUMMARY|suites=1 tests=16 failures=3 errors=1 skipped=1" in back
    for name in ["test_lists", "test_needs", "test_param[2]", "test_param[7]"]:
        assert f"test=test_demo::{name} " in back
    assert len(back) < len(text)


def tar_session(tmp_path, prompt):
    src = tmp_path / "src" / "pkg"
    src.mkdir(parents=True)
    for i in range(60):
        (src / f"module_{i:02}.py").write_text(f"X = {i}\n")
    subprocess.run(["tar", "czf", str(tmp_path / "pkg.tgz"), "-C", str(tmp_path / "src"), "pkg"], check=True)
    (tmp_path / "out").mkdir()
    run = subprocess.run(["tar", "xzvf", str(tmp_path / "pkg.tgz")], cwd=tmp_path / "out", capture_output=True,
                         text=True, check=True)
    return f"{prompt}tar xzvf pkg.tgz\n{run.stdout}{prompt}ls\npkg\n"


@pytest.mark.skipif(shutil.which("tar") is None, reason="tar is not installed")
@pytest.mark.parametrize("prompt", ["dev@buildbox:~/w$ ", "root@ci-runner:/builds/app# ", "$ "])
def test_tar_listing_becomes_a_count_under_any_prompt(tmp_path, prompt):
    text = tar_session(tmp_path, prompt)
    assert round_trip(text) == f"{prompt}tar xzvf pkg.tgz\n  [... extracted 61 files ...]\n{prompt}ls\npkg\n"


def test_terminal_progress_keeps_its_last_state(fixtures_dir):
    # curl's meter and wget's bar as a terminal gets them: each state after
    # a carriage return on one line.
    back = round_trip(read(fixtures_dir, "shell/curl_wget_terminal.txt")).splitlines()
    at = back.index("  [... compressed 4 progress bar updates ...]")
    assert back[at + 1] == "100 28.6M  100 28.6M    0     0  8469k      0  0:00:03  0:00:03 --:--:-- 8469k"
    at = back.index("  [... compressed 18 progress bar updates ...]")
    assert back[at + 1].startswith("app.tar.gz                 100%[===================>]  28.61M  8.09MB/s    in 3.5s")
    assert not any("\r" in line or " 62 28.6M" in line or " 51%[" in line for line in back)
    assert "2026-12-17 23:08:54 (8.09 MB/s) - \u2018app.tar.gz\u2019 saved [30000000/30000000]" in back


@pytest.mark.parametrize("rel, marker_lines, notes", [
    ("java_stack/three_threads_suppressed.txt",
     ["$JEX|Exception in thread \"worker-1\" |", "$JEX|Exception in thread \"main\" |", "$JCB|"],
     ["[SUMMARY] 5 exceptions: 2 IOException, 1 ClassCastException, 1 NullPointerException, 1 RuntimeException"]),
    ("java_stack/stack_overflow.txt", ["$JEX|Exception in thread \"main\" |"],
     ["[STACK] 1024 frames (first 20 shown, 1004 omitted)", "[SUMMARY] 1 exceptions: 1 StackOverflowError"]),
])
def test_real_java_traces_get_markers_and_a_summary(fixtures_dir, rel, marker_lines, notes):
    text = read(fixtures_dir, rel)
    packed = packed_text(text).splitlines()
    for marker in marker_lines:
        assert any(line.startswith(marker) for line in packed), marker
    back = round_trip(text).splitlines()
    for note in notes:
        assert note in back
    # Marker lines come back as written.
    assert text.splitlines()[0] in back
    assert "\tat java.base/java.lang.Thread.run(Thread.java:840)" in back or rel.endswith("overflow.txt")


# An RFC 3339 time in brackets becomes an offset; a time with a blank, a
# comma or a numeric offset is no such time and stays as written.
@pytest.mark.parametrize("stamp, later, first, second", [
    ("[2024-05-01T12:00:00.123Z]", "[2024-05-01T12:00:01.373Z]", "[T+0ms] ERROR", "[T+1250ms] INFO"),
    ("[2024-05-01 12:00:00,123]", "[2024-05-01 12:00:01,373]", "[2024-05-01 12:00:00,123] ERROR",
     "[2024-05-01 12:00:01,373] INFO"),
])
def test_bracketed_times_in_a_java_log_become_offsets(stamp, later, first, second):
    text = (f"{stamp} ERROR Worker crashed\n"
            "Exception in thread \"worker-3\" java.lang.IllegalStateException: queue closed\n"
            "\tat com.acme.queue.Worker.take(Worker.java:88)\n"
            "\tat java.base/java.lang.Thread.run(Thread.java:840)\n"
            f"{later} INFO Worker restarted\n")
    back = round_trip(text).splitlines()
    assert back[0] == f"{first} Worker crashed"
    assert f"{second} Worker restarted" in back
    assert "Exception in thread \"worker-3\" java.lang.IllegalStateException: queue closed" in back
