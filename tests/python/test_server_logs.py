import json

import plovarine


def tokens(text):
    return json.loads(plovarine.compress(text))["tokens"]


def roundtrip(text):
    return plovarine.decompress(plovarine.compress(text))


PG_SLOW = "2024-05-01 10:00:00.123 UTC [4242] LOG:  duration: 153.021 ms  statement: SELECT  *  FROM users\n"


def test_postgres_duration_line_compacts_and_comes_back_bracketed():
    assert tokens(PG_SLOW) == [{"Text": "PG|pid=4242|SLOW|153.021ms|SELECT * FROM users\n"}]
    assert roundtrip(PG_SLOW) == "[PG] pid=4242 SLOW: 153.021ms|SELECT * FROM users\n"


def test_postgres_fixture_keeps_lines_in_place(fixtures_dir):
    text = (fixtures_dir / "db_log" / "postgres15.log").read_text()
    out = roundtrip(text)
    assert out.count("\n") == text.count("\n")
    lines = out.split("\n")
    # The multi-line statement's continuation lines stay right after it.
    at = next(i for i, line in enumerate(lines) if line.endswith("DUR: 14.915ms|SELECT aid,"))
    assert lines[at + 1 : at + 4] == ["\t       abalance", "\t  FROM pgbench_accounts", "\t WHERE aid < 3;"]
    assert any(line.startswith("[!PG] pid=") and "no_such_table" in line for line in lines)
    assert any(line.endswith("SLOW: 129.167ms|SELECT pg_sleep(0.12);") for line in lines)


def test_300k_of_postgres_log_on_the_serial_road_keeps_its_line_count(fixtures_dir):
    base = (fixtures_dir / "db_log" / "postgres15.log").read_text().splitlines(keepends=True)
    lines = []
    i = 0
    while sum(map(len, lines)) < 300_000:
        lines.append(base[i % len(base)].replace("[26344]", f"[{30000 + i}]"))
        i += 1
    text = "".join(lines)
    assert len(text) < 1 << 20
    out = roundtrip(text)
    assert out.count("\n") == text.count("\n")
    assert "PG|pid=" not in out


def test_other_servers_stay_compact_and_mariadb_lines_are_tagged(fixtures_dir):
    text = (fixtures_dir / "db_log" / "mixed_servers.log").read_text()
    out = roundtrip(text)
    assert out.count("\n") == text.count("\n")
    assert "[!MY] tid=0 Warning: [MY-010068] [Server] CA certificate ca.pem is self signed." in out
    assert "MONGO|ctx=conn12|COMMAND|I|Slow query|ns=app.users|find=users|dur=153ms" in out
    assert "!REDIS|role=M|WARN|Server initialized" in out
    assert "[!MY] tid=0 ERROR: mariadbd: Can't open and lock privilege tables" in out


def test_redis_lines_keep_role_and_message_not_process_id():
    text = ("4242:C 08 Jan 2024 10:00:00.101 # oO0OoO0OoO0Oo Redis is starting oO0OoO0OoO0Oo\n"
            "4242:M 08 Jan 2024 10:00:00.104 * Server initialized\n"
            "4242:M 08 Jan 2024 10:00:00.105 * Ready to accept connections tcp\n"
            "4242:M 08 Jan 2024 10:05:00.001 # Error trying to save the DB, can't exit.\n")
    assert roundtrip(text).split("\n") == [
        "!REDIS|role=C|WARN|oO0OoO0OoO0Oo Redis is starting oO0OoO0OoO0Oo", "REDIS|role=M|INF|Server initialized",
        "REDIS|role=M|INF|Ready to accept connections tcp", "!REDIS|role=M|WARN|Error trying to save the DB, can't exit.",
        ""]


def test_syslog_round_trips_exactly(fixtures_dir):
    text = (fixtures_dir / "syslog" / "messages.log").read_text()
    packed = json.loads(plovarine.compress(text))
    assert "$SYS|Dec 14 06:25:01|$M" in packed["tokens"][0]["Text"]
    assert "buildserver-07" in packed["dictionary"]["macros"].values()
    assert roundtrip(text) == text


def test_decoders_leave_foreign_text_alone():
    for text in ["hello", "a\r\nb\r\n", "MY|cfg", "$SYS|a|b|c|d|e", "PG|pid=1|LOG|x", "\r", "x\n\n"]:
        assert plovarine.decompress(json.dumps({
            "tokens": [{"Text": text}],
            "dictionary": {k: {} for k in ["paths", "packages", "macros", "files", "directories", "flags", "custom", "aliases"]},
            "metadata": json.loads(plovarine.compress(""))["metadata"],
        })) == (text if not text.startswith("PG|") else "[PG] pid=1 LOG: x")


def test_aws_tail_keeps_start_and_end_around_the_error(fixtures_dir):
    text = (fixtures_dir / "cloud_log" / "aws_tail.txt").read_text()
    lines = roundtrip(text).splitlines()
    assert lines[0].startswith("$ aws logs tail")
    at = lines.index("ERROR: order 42 rejected: payment declined")
    assert " START RequestId" in lines[at - 2] and " END RequestId" in lines[at + 1]


def test_console_csv_export_gives_one_record_line_per_distinct_record(fixtures_dir):
    text = (fixtures_dir / "cloud_log" / "console_export.csv").read_text()
    assert roundtrip(text) == (
        "$CL|META|providers=cloud|sources=|records=7\n"
        "$CL|REC|t=2024-05-01 10:00:02 UTC|msg=login failed for user admin | host=web-1 | region=eu-west-1\n"
        "$CL|REC|t=2024-05-01 10:00:03 UTC|msg=session started | host=web-2 | region=eu-west-1\n"
    )


def test_prose_about_timestamps_and_messages_keeps_its_table():
    note = (
        "Each record has a timestamp and a message.\n\n"
        "| Column | Type |\n|--------|------|\n| id     | integer |\n| msg    | text |\n| at     | date |\n"
    )
    assert roundtrip(note) == note
