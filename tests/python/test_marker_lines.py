"""What comes back is what went in: user lines shaped like a decoder's marker,
the same output on every parallel call, and no dictionary entry that nothing
reaches."""
import json
import re
import threading

import pytest

import plovarine

# Lines some decoder (or the engine itself) would rewrite or remove if they
# reached it as text.
MARKER_LINES = [
    "paths: $P1=/etc/app",
    "$CODE|3",
    "$S|4",
    "$YAML|",
    "$TOML|",
    "PG|pid=1|LOG|checkpoint starting",
    "!MY|tid=3|Warning|x",
    "$SYS|Jan  1 00:00:00|host|sshd|12|Accepted password",
    "$ND|EX|TypeError|x is not a function",
    "$ND|FL|4|main|/srv/app/index.js|10|5",
    "echo $PY|TB",
    "$PY|FL|12|run|/srv/app/main.py",
    "$PY|EX|ValueError|bad value",
    "$JEX|java.lang.|IllegalStateException|: boom",
    "$JST|com.example.Main|run|(Main.java:10)",
    "$JCB|java.io.IOException|: closed",
    '$JSON|{"a": 1}',
    "$W|SUMMARY|3 requests",
    "$W|DICT_IP|$M1=10.0.0.1",
    "$PL done",
    "a // [FUZZY_DUP] base=one two",
    "\x1b[31m$CODE|2\x1b[0m",
]


def plain_lines(count, start=0):
    return "".join(f"note {i}: the build went on as planned, nothing to add\n" for i in range(start, start + count))


def around(line, size):
    """`line` (with the three lines after it) in the middle of plain text of about `size` bytes."""
    half = max(1, size // 2 // 56)
    return plain_lines(half) + line + "\nafter one\nafter two\n    after three\n" + plain_lines(half, half)


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


@pytest.mark.parametrize("line", MARKER_LINES)
def test_marker_shaped_line_comes_back(line):
    assert round_trip(line) == line
    assert round_trip(line + "\n") == line + "\n"
    # A short text keeps its carriage returns and its lines of white space.
    crlf = "first\r\n" + line + "\r\nlast\r\n"
    assert round_trip(crlf) == crlf
    spaced = line + "\n \t\nlast\n "
    assert round_trip(spaced) == spaced
    for size in (3000, 1100 * 1024):
        text = around(line, size)
        assert round_trip(text) == text


def test_all_marker_lines_together_and_repeated():
    text = "".join(line + "\nplain words between\n" for line in MARKER_LINES * 3)
    assert round_trip(text) == text
    big = text * (1100 * 1024 // len(text) + 1)
    assert round_trip(big) == big


def test_marker_prefixed_identifier_text_is_not_resolved_early():
    # A value restored by one decoder must not be read by a later one.
    text = plain_lines(40) + "$CODE|1\n$S|4x\n" + "$PL\n" + plain_lines(40, 40)
    assert round_trip(text) == text


def test_code_marker_text_keeps_its_size():
    block = plain_lines(9) + "$CODE|9\n"
    text = block * (8 * 1024 * 1024 // len(block))
    back = round_trip(text)
    assert len(back) == len(text)
    assert back == text


def mixed_text(size):
    parts = [
        '2024/03/01 10:00:{s:02d} [error] 1234#0: *{n} open() "/var/www/html/p{n}.png" failed '
        '(2: No such file or directory), client: 10.0.{c}.{d}, server: example.com, request: "GET /p{n}.png HTTP/1.1"\n',
        '10.0.{c}.{d} - - [01/Mar/2024:10:00:{s:02d} +0000] "GET /api/items/{n} HTTP/1.1" 200 {n} "-" "curl/8.0"\n',
        "src/module{c}/file{n}.c:{d}:5: warning: unused variable 'x{n}' [-Wunused-variable]\n",
        "Traceback (most recent call last):\n"
        '  File "/srv/app/mod{c}/main.py", line {d}, in run\n'
        "    handle({n})\n"
        "ValueError: bad item {n}\n",
        "plain note {n}: nothing special happened here\n",
        '{{"level": "info", "id": {n}, "path": "/srv/data/{c}/{d}.json"}}\n',
        "$CODE|2\n",
    ]
    out = []
    total = 0
    n = 0
    while total < size:
        piece = parts[n % len(parts)].format(n=n, s=n % 60, c=n % 7, d=n % 13)
        out.append(piece)
        total += len(piece)
        n += 1
    return "".join(out)


def without_time(output):
    value = json.loads(output)
    value["metadata"].pop("processing_time_ms", None)
    return json.dumps(value, sort_keys=True)


@pytest.mark.parametrize("mib", [3, 20])
def test_parallel_road_gives_one_output(mib):
    text = mixed_text(mib * 1024 * 1024)
    outputs = [plovarine.compress(text) for _ in range(8)]
    threaded = [None] * 8

    def run(i):
        threaded[i] = plovarine.compress(text)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(o is not None for o in threaded)
    outputs += threaded
    assert len({without_time(o) for o in outputs}) == 1
    texts = {plovarine.decompress(o) for o in outputs[:2] + outputs[-1:]}
    assert len(texts) == 1


IDENT = re.compile(r"\$(?:PK|[PMDC])\d+")


def unreached(output):
    """Dictionary keys that neither the tokens nor a reached entry's value name."""
    value = json.loads(output)
    entries = {}
    for member in ("paths", "packages", "macros", "directories", "flags"):
        entries.update(value["dictionary"][member])
    seen = set()
    todo = [t for tok in value["tokens"] for t in tok.values() if isinstance(t, str)]
    while todo:
        for ident in IDENT.findall(todo.pop()):
            if ident in entries and ident not in seen:
                seen.add(ident)
                todo.append(entries[ident])
    return set(entries) - seen


@pytest.mark.parametrize(
    "text, most",
    [
        ("tool " + " ".join(f"--flag{i}=$V{i}" for i in range(65536)) + "\n", 1.1),
        ("".join(f"cc -c /srv/app/unique{i}/deeper/file{i}.c -o /srv/build/obj{i}/file{i}.o\n" for i in range(20000)), 1.6),
        (mixed_text(300 * 1024), 1.5),
    ],
    ids=["flag_line", "unique_paths", "mixed"],
)
def test_dictionary_holds_only_reached_entries(text, most):
    output = plovarine.compress(text)
    assert unreached(output) == set()
    # Nothing written beside the tokens that the text did not need.
    assert len(output) < most * len(text) + 4096
