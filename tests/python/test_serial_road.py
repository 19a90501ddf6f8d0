import json
import os
import subprocess
import sys

import plovarine


def paragraphs(n_paragraphs=12, lines=6, width=40):
    out = []
    for p in range(n_paragraphs):
        out.append("\n".join(f"paragraph {p} line {i} " + "x" * (width - 20) for i in range(lines)))
    return "\n\n".join(out)


def roundtrip(text):
    return plovarine.decompress(plovarine.compress(text))


def test_paragraph_text_round_trips_exactly():
    text = paragraphs() + "\n"
    assert len(text.encode()) >= 2048
    out = json.loads(plovarine.compress(text))
    assert out["metadata"]["slice_count"] == text.count("\n")
    assert roundtrip(text) == text


def test_line_break_rules_on_the_serial_road():
    base = paragraphs()
    cases = [
        (base.replace("\n", "\r\n") + "\r\n", base + "\n"),          # CRLF comes back as LF
        (base.replace("\n\n", "\n \t \n") + "\n", base + "\n"),      # blank line loses its blanks
        (base, base),                                                 # unterminated last line stays so
        (base + "\n\n\n", base + "\n\n\n"),                           # trailing blank lines kept
        ("\n\n" + base + "\n", "\n\n" + base + "\n"),                 # leading blank lines kept
        (base + "\nlast\r", base + "\nlast\n"),                       # a lone CR after the last LF is a break
    ]
    for text, expected in cases:
        assert len(text.encode()) >= 2048
        assert roundtrip(text) == expected


def test_slice_count_counts_lines():
    text = paragraphs() + "\nend"
    assert json.loads(plovarine.compress(text))["metadata"]["slice_count"] == text.count("\n") + 1


def test_roads_by_size():
    # (ends in a blank: a bare "\r" at the end would make it carriage-return
    # progress, which the noise filter takes)
    small = ("INFO abc\r\n" * 300)[:2046] + " "
    assert len(small) == 2047
    out = json.loads(plovarine.compress(small))
    # One slice, which the fallback plugin tidies as log output: the repeats
    # folded, and (short text) its "\r\n" breaks kept.
    assert out["tokens"] == [{"Text": "INFO abc \u00d7204\r\nINFO a"}] and out["metadata"]["slice_count"] == 1
    big = "ab\r\n" * 512
    assert len(big) == 2048
    out = json.loads(plovarine.compress(big))
    assert out["metadata"]["slice_count"] == 512
    assert "\r" not in plovarine.decompress(json.dumps(out))


def test_compile_command_registrations_no_token_reaches_are_not_written():
    # Special content registers the command and its macros; the text keeps
    # them as written, so the output's dictionary carries neither.
    for line in (
        "/usr/bin/gcc -O2 -Wall -DVERSION_STRING=abc -c main.c -o main.o",
        "gcc -O2 -Wall -DVERSION_STRING=abc -c main.c -o main.o",
    ):
        out = plovarine.compress(line)
        d = json.loads(out)["dictionary"]
        assert d["flags"] == {} and d["macros"] == {}
        assert plovarine.decompress(out) == line


def run_with_env(env_updates, code):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PV_MON")}
    env.update(env_updates)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)


def test_profiling_lines_on_standard_error():
    code = "import plovarine; plovarine.compress('hello')"
    verbose = run_with_env({"PV_MON_VERBOSE": "1"}, code).stderr.splitlines()
    assert "[PV_MON] event=start scope=stream_reader action=from_str_owned" in verbose
    ends = [l for l in verbose if l.startswith("[PV_MON] event=end scope=stream_reader action=from_str_owned")]
    assert len(ends) == 1 and "input_bytes=5" in ends[0]
    quiet = run_with_env({"PV_MON_MIN_MS": "0"}, code).stderr.splitlines()
    assert not any("event=start" in l for l in quiet)
    assert any("event=end scope=stream_reader action=from_str_owned" in l and "input_bytes=5" in l for l in quiet)
    assert run_with_env({}, code).stderr == ""


def unique_paragraphs(total_bytes, crlf=False):
    nl = "\r\n" if crlf else "\n"
    lines, i = [], 0
    size = 0
    while size < total_bytes:
        line = f"record {i:07d} value={i * 7919 % 100003} status ok" if i % 9 else ""
        lines.append(line)
        size += len(line) + len(nl)
        i += 1
    text = nl.join(lines) + nl
    return text


def test_parallel_road_round_trips():
    text = unique_paragraphs(int(1.5 * 1024 * 1024))
    assert len(text) >= 1 << 20
    assert roundtrip(text) == text
    assert roundtrip(text[:-1]) == text[:-1]
    crlf = unique_paragraphs(1 << 20, crlf=True)
    assert roundtrip(crlf) == crlf.replace("\r\n", "\n")


def test_inputs_around_the_parallel_threshold():
    base = unique_paragraphs(1 << 20)
    for size in (1048575, 1048576):
        text = base[:size - 1] + "\n"
        assert len(text) == size
        assert roundtrip(text) == text
