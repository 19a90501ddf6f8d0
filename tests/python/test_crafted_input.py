"""Crafted input: identifier-shaped literals, many short lines, colliding dedup keys and
documents built to blow up decompress."""
import json
import re
import shutil
import subprocess
import sys
import time

import pytest

import plovarine

IDENTIFIER = re.compile(r"\$(PK|P|M|C|D)[0-9]")


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


def references(packed):
    return [t["DictRef"] for t in json.loads(packed)["tokens"] if "DictRef" in t]


# ------------------------------------------------ identifier-shaped literals

LITERAL_CASES = [
    "cc -DFEATURE_FLAG=1 -c a.c  # see $M1",
    "/usr/bin/gcc -O2 -c main.c -o main.o && echo $C1",
    "echo $M1 is my variable\n" * 100,
    "path $P1/x, package $PK1, dir $D1\n" + "".join(f"filler line {i} with words\n" for i in range(120)),
]


@pytest.mark.parametrize("text", LITERAL_CASES)
def test_literal_identifiers_come_back_as_written(text):
    assert round_trip(text) == text


def test_repeated_line_holding_a_literal_refers_to_another_identifier():
    text = "echo $M1 is my variable\n" * 100
    packed = plovarine.compress(text)
    refs = set(references(packed))
    assert len(refs) == 1 and "$M1" not in refs
    assert json.loads(packed)["dictionary"]["macros"][refs.pop()] == "echo $M1 is my variable\n"


def test_large_input_of_literal_identifiers_does_not_grow():
    text = "echo $M1 is my variable\n" * 45000  # over 1 MiB: the parallel road
    assert len(text) > 1 << 20
    assert round_trip(text) == text


def tool_output(args, cwd=None):
    if shutil.which(args[0]) is None:
        return None
    done = subprocess.run(args, cwd=cwd, capture_output=True, text=True, errors="replace", timeout=60)
    return done.stdout + done.stderr


def gcc_warnings(tmp_path):
    source = "int f%d(void) { int unused_a; int unused_b = 1; char *p = 0; return *p; }\n"
    for i in range(12):
        (tmp_path / f"unit{i}.c").write_text(source % i)
    return tool_output(["gcc", "-Wall", "-Wextra", "-c"] + [f"unit{i}.c" for i in range(12)], cwd=tmp_path)


@pytest.mark.parametrize("source", ["gcc", "listing", "fixture"])
def test_inputs_without_literals_number_from_one(source, tmp_path, fixtures_dir):
    if source == "gcc":
        text = gcc_warnings(tmp_path)
    elif source == "listing":
        text = tool_output(["ls", "-l", "/usr/bin"])
    else:
        text = None
    if not text or len(text) < 2048:
        text = (fixtures_dir / "samples" / "build_log.txt").read_text() * 12
    assert not IDENTIFIER.search(text)
    packed = json.loads(plovarine.compress(text))
    macros = packed["dictionary"]["macros"]
    # Numbering starts at 1 (no literal raised it); entries that no token
    # reaches are not written, so the numbers written may skip some.
    numbers = sorted(int(m[2:]) for m in macros)
    assert not numbers or (numbers[0] <= 100 and numbers[-1] < 100 + 2 * len(numbers))
    restored = plovarine.decompress(json.dumps(packed))
    # Plugins may summarise such output (compiler diagnostics are compacted,
    # lossy by design): every identifier the output uses is resolved, none
    # was invented, and every compiler message survives.
    assert not IDENTIFIER.search(restored)
    for message in re.findall(r": (?:warning|error): (.*?)(?: \[-W|$)", text, re.M):
        assert message in restored


# ------------------------------------------------ short lines

SHORT_LINES = {
    "spaces": lambda i: " " * (i % 9) + "\n",
    "check_marks": lambda i: "\u2713\n",
    "ok": lambda i: "ok\n",
    # An element's tag that nothing closes, then literals no rule takes.
    "open_tag_then_literals": lambda i: "<password\n" if i == 0 else ("identified\n", "[PK]\n", "plain\n")[i % 3],
}


@pytest.mark.parametrize("shape", SHORT_LINES)
def test_many_short_lines_compress_in_linear_time(shape):
    # 4 MiB take a fraction of a second; the redaction's search for safe
    # cuts once took 26 to 55 seconds on the first two shapes.
    line = SHORT_LINES[shape]
    parts, size = [], 0
    for i in range(1 << 23):
        parts.append(line(i))
        size += len(parts[-1].encode())
        if size >= 4 << 20:
            break
    text = "".join(parts)
    started = time.monotonic()
    packed = plovarine.compress(text)
    assert time.monotonic() - started < 15
    assert json.loads(packed)["tokens"]


# ------------------------------------------------ colliding dedup keys

# Two different lines whose dedup keys are equal.
COLLIDING = "\n8d0b2dd3ff18d582\n8d0b2dd3ff18d582\nd62e8b47ed584ca2\n"


@pytest.mark.parametrize("filler", [2100, (1 << 20) + 4096], ids=["serial", "parallel"])
def test_colliding_lines_round_trip(filler):
    text = "z" * filler + COLLIDING
    packed = plovarine.compress(text)
    assert plovarine.decompress(packed) == text
    macros = json.loads(packed)["dictionary"]["macros"]
    assert [macros[r] for r in references(packed)] == ["8d0b2dd3ff18d582\n"]


# ------------------------------------------------ expansion budget

# Run in a child under a 1 GiB address-space limit: each document decompresses
# within the call's budget (64 MiB here) plus its input, in bounded time.
# The start of a child that builds output documents of one text token.
DOC_CHILD = r"""
import json, resource, sys, time
import plovarine

meta = json.loads(plovarine.compress("hi"))["metadata"]
def doc(text, macro=None):
    return json.dumps({"tokens": [{"Text": text}],
        "dictionary": {"paths": {}, "packages": {}, "macros": {"$M1": macro} if macro else {}, "files": {},
                       "directories": {}, "flags": {}, "custom": {}, "aliases": {}},
        "metadata": meta})
"""


def run_child(script, text=None):
    return subprocess.run([sys.executable, "-c", script], input=text, capture_output=True, text=True, timeout=120)


BUDGET_CHILD = DOC_CHILD + r"""
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
fuzzy = "x // [FUZZY_DUP] base=$M1\n"
docs = [doc(fuzzy * 16, "$M1" * 16), doc(fuzzy * 64, "$M1" * 16),
        doc("x // [FUZZY_DUP] base=$M1, patch=0:a->b,7:c->d,99:e->f\n", " ".join(["$M1"] * 16))]
for d in docs:
    started = time.monotonic()
    out = plovarine.decompress(d)
    print(json.dumps([len(d), len(out), time.monotonic() - started]))
"""


def test_crafted_documents_stay_within_one_budget():
    done = run_child(BUDGET_CHILD)
    assert done.returncode == 0, done.stderr
    for line in done.stdout.splitlines():
        size, out, seconds = json.loads(line)
        assert out <= (64 << 20) + size
        # About a second on a quiet machine, most of it every plugin's restore
        # step copying the 64 MiB text; the margin is for a busy machine.
        assert seconds < 30


# A line holding a decoder's marker hundreds of thousands of times is marked
# once: its start is not looked for again at every marker (quadratic, about
# a minute here).
LONG_LINE_CHILD = DOC_CHILD + r"""
d = doc("x " + "$PY|TB " * 200000 + "\n")
started = time.monotonic()
plovarine.decompress(d)
print(time.monotonic() - started)
"""


def test_a_long_line_of_markers_is_marked_in_linear_time():
    done = run_child(LONG_LINE_CHILD)
    assert done.returncode == 0, done.stderr
    assert float(done.stdout) < 10


# ------------------------------------------------ deep paths

DEEP = "a/" * 30000
DEEP_PATH_CASES = {
    "prose": "see /" + DEEP + "b.txt",
    "xcodebuild": "CompileC /Users/dev/Build/" + DEEP + "main.o /Users/dev/src/" + DEEP
                  + "main.m normal arm64 objective-c com.apple.compilers.llvm.clang.1_0.compiler\n",
    "go frame": "goroutine 1 [running]:\nmain.main()\n\t/home/dev/go/src/" + DEEP + "main.go:12 +0x1d\n",
    "unreal": "[2024.05.01-10.00.00:000][  0]LogInit: Display: Loading /Game/" + DEEP + "Map.umap\n",
    "parallel road": "see /" + "a/" * 20000 + "b.txt\n" + "".join(f"line {i} of the rest\n" for i in range(80000)),
}

# Each case runs in a child, so a crash fails its own case.
DEEP_CHILD = r"""
import sys, plovarine
text = sys.stdin.read()
back = plovarine.decompress(plovarine.compress(text))
missing = [w for w in text.split() if w not in back]
print(len(missing))
"""


@pytest.mark.parametrize("name", DEEP_PATH_CASES)
def test_deep_paths_neither_crash_nor_lose_words(name):
    done = run_child(DEEP_CHILD, DEEP_PATH_CASES[name])
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "0"


# One path of two million segments on one line: the memory of the call stays
# within a few times its input (a node per segment once took 96 bytes per
# input byte: 385 MiB for these 4 MiB).
DEEP_MEMORY_CHILD = r"""
import json, resource, sys, plovarine
text = sys.stdin.read()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10
back = plovarine.decompress(plovarine.compress(text))
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10
print(json.dumps([after - before, back == text]))
"""


@pytest.mark.parametrize("path", ["/" + "a/" * (2 << 20), "C:\\" + "a\\" * (2 << 20)], ids=["unix", "windows"])
def test_one_deep_path_stays_within_memory(path):
    done = run_child(DEEP_MEMORY_CHILD, path)
    assert done.returncode == 0, done.stderr[-2000:]
    grown, same = json.loads(done.stdout)
    assert same
    assert grown <= 4 * len(path) + (64 << 20)


def test_many_deep_paths_take_linear_time():
    text = "".join(f"/p{i}/" + "seg/" * 10000 + f"f{i}.c\n" for i in range(105))
    assert len(text) > 4 << 20
    started = time.monotonic()
    assert round_trip(text) == text
    # About a second on a quiet machine; quadratic work took minutes.
    assert time.monotonic() - started < 10


# Lines of path aliases whose values name aliases: each document is under
# 2 KB, and its decompress costs work in proportion to what it writes.
ALIAS_CHILD = DOC_CHILD + r"""
def fan(width, depth):
    return "; ".join(f"$P{i}=" + f"$P{i + 1}" * width for i in range(1, depth)) + f"; $P{depth}=x"
texts = ["paths: $P1=$P1$P1\n" * 40,
         ("$P1 $P1/a\npaths: $P1=$P1$P1\n") * 30,
         "$P1\npaths: " + fan(4, 14) + "\n",
         ("$P1 $P1\npaths: " + fan(8, 12) + "\n") * 4,
         "$P1 " * 200 + "\npaths: " + "; ".join(f"$P{i}=$P{i + 1}" for i in range(1, 60)) + "; $P60=z\n"]
for text in texts:
    d = doc(text)
    started = time.process_time()
    out = plovarine.decompress(d)
    print(json.dumps([len(d), len(out), time.process_time() - started]))
"""


def test_alias_lines_cost_in_proportion_to_what_they_write():
    done = run_child(ALIAS_CHILD)
    assert done.returncode == 0, done.stderr
    for line in done.stdout.splitlines():
        size, out, seconds = json.loads(line)
        assert size < 2048 and out <= 64 << 20
        assert seconds < 0.5, (size, out, seconds)


# ------------------------------------------------ forged chains and large one-line inputs

# A chain of macros, each eight times the next: $M1 alone stands for 8^10
# copies of the last one. Reached from a reference or from a text, the
# expansion stops at the call's budget (64 MiB here) as it is built, so the
# memory stays within a few times the budget and the time within a few
# times that of writing it.
CHAIN_CHILD = r"""
import json, resource, sys, time
import plovarine
meta = json.loads(plovarine.compress("hi"))["metadata"]
macros = {f"$M{k}": " ".join([f"$M{k + 1}"] * 8) for k in range(1, 11)}
macros["$M11"] = "leaf"
tokens = {"ref": [{"DictRef": "$M1"}], "text": [{"Text": "$M1"}],
          "both": [{"Text": "a "}, {"DictRef": "$M1"}, {"Text": " $M1\n"}]}[sys.argv[1]]
d = json.dumps({"tokens": tokens, "dictionary": {"paths": {}, "packages": {}, "macros": macros, "files": {},
               "directories": {}, "flags": {}, "custom": {}, "aliases": {}}, "metadata": meta})
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10
started = time.process_time()
out = plovarine.decompress(d)
seconds = time.process_time() - started
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10
print(json.dumps([len(d), len(out), after - before, seconds]))
"""


@pytest.mark.parametrize("road", ["ref", "text", "both"])
def test_a_forged_chain_of_macros_stays_within_its_budget(road):
    done = subprocess.run([sys.executable, "-c", CHAIN_CHILD, road], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    size, out, grown, seconds = json.loads(done.stdout)
    assert size < 1024
    assert out <= (64 << 20) + size
    # About 150 MiB and half a second on a quiet machine; building all of
    # the chain before cutting it took 1.2 GiB and seconds.
    assert grown <= 4 * (64 << 20), grown >> 20
    assert seconds < 20


# Inputs of 16 MiB on one line: a minified JSON array (an API dump) and a
# line of secret words. One call takes at most four times its input and
# 256 MiB more; calls in a row give back what each took.
LARGE_LINE_CHILD = r"""
import json, resource, sys
if "raised" in sys.argv:
    # A large block freed before the module loads: glibc then serves blocks
    # of up to that size from the heaps and keeps as much at a heap's top.
    block = "x" * (30 << 20)
    del block
import plovarine

def rss():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) << 10 for line in status if line.startswith("VmRSS"))

if sys.argv[1] == "json":
    parts, size, i = [], 0, 0
    while size < 16 << 20:
        item = json.dumps({"id": i, "name": f"user{i}", "email": f"user{i}@example.com", "active": i % 3 == 0,
                           "score": i * 7 % 1000 / 10, "tags": ["a", "b"] if i % 2 else []}, separators=(",", ":"))
        parts.append(item)
        size += len(item) + 1
        i += 1
    text = "[" + ",".join(parts) + "]"
    del parts
else:
    unit = "password=hunter2 token=abc Bearer xyz "
    text = unit * ((16 << 20) // len(unit))
calls = int(sys.argv[2])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10
sizes = []
for _ in range(calls):
    packed = plovarine.compress(text)
    if len(sizes) == 0:
        peak = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10) - before
        assert "hunter2" not in packed
    del packed
    sizes.append(rss())
print(json.dumps([len(text), peak, sizes]))
"""


def large_line_child(kind, calls, *flags):
    done = subprocess.run([sys.executable, "-c", LARGE_LINE_CHILD, kind, str(calls), *flags], capture_output=True,
                          text=True, timeout=900)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


@pytest.mark.parametrize("kind", ["json", "secrets"])
def test_a_large_line_stays_within_memory(kind):
    size, peak, _ = large_line_child(kind, 1)
    assert size >= 15 << 20
    assert peak <= 4 * size + (256 << 20), peak >> 20


# The worker threads take blocks as large as the line from the heap; each
# call once left such a block behind in every worker that took one: 16 MiB a
# call on the JSON, 226 MiB over ten calls on the secret words.
@pytest.mark.parametrize("kind, calls, flags", [("json", 10, ()), ("json", 10, ("raised",)), ("secrets", 4, ())],
                         ids=["json", "json-after-a-large-block", "secrets"])
def test_calls_in_a_row_give_their_memory_back(kind, calls, flags):
    _, _, sizes = large_line_child(kind, calls, *flags)
    assert max(sizes) - sizes[0] <= 64 << 20, [s >> 20 for s in sizes]


# One line of JSON of 16 and of 64 MiB: each call's peak stays within four
# times the line and 256 MiB more, and five calls in a row on 64 MiB stay
# within that same bound, counted from before the first (what a call keeps
# must not add to the next call's peak). The high-water mark is reset before
# the calls, so building the line does not count. The shapes: an API dump of
# records with lists of numbers and of strings; one wide object of millions
# of short keys, and one of objects under long keys (log readers once read
# such a line whole into a value tree of ten to twenty bytes per byte to see
# whether it was a log record); one wide object of long unique keys, each
# a macro of the dictionary; one wide object of arrays under keys that are
# macros too.
ONE_LINE_JSON_CHILD = r"""
import json, sys
import plovarine

def status(field):
    with open("/proc/self/status") as lines:
        return next(int(line.split()[1]) << 10 for line in lines if line.startswith(field))

def record(i):
    return (f'{{"id":{i},"title":"item {i} of the catalogue","kind":"{"abc"[i % 3]}","active":{"true" if i % 2 else "false"},'
            f'"counts":[{i % 7},{i % 11},{i % 13},{i % 17},{i % 19},{i % 23},{i % 29},{i % 31}],'
            f'"labels":["red","green","l{i % 97}"],"place":{{"x":{i % 1000}.5,"y":-{i % 500},"ref":null}}}}')

SHAPES = {
    "records": ("[]", record),
    "short_keys": ("{}", lambda i: f'"k{i}":{i % 10}'),
    "nested": ("{}", lambda i: f'"node_{i}":{{"meta":{{"owner":"u{i % 50}","tags":{{"a":{i % 3},"b":null}}}},"v":{i}}}'),
    "long_keys": ("{}", lambda i: f'"configuration.section.entry_{i:08d}.value":{i % 100}'),
    "arrays": ("{}", lambda i: f'"series.{i:08d}":[{i % 7},{i % 11},"s{i % 13}",{i % 5}.25]'),
}
shape, mib, calls = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
brackets, member = SHAPES[shape]
members, size, i = [], 0, 0
while size < mib << 20:
    members.append(member(i))
    size += len(members[-1]) + 1
    i += 1
text = brackets[0] + ",".join(members) + brackets[1] + "\n"
del members
try:
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
except OSError:
    pass
before = status("VmRSS")
peaks = []
for _ in range(calls):
    packed = plovarine.compress(text)
    assert shape != "records" or packed.count("$JSON|") == 1
    del packed
    peaks.append(status("VmHWM") - before)
print(json.dumps([len(text), peaks]))
"""


@pytest.mark.parametrize("shape, mib, calls", [
    ("records", 16, 1), ("records", 64, 5), ("short_keys", 64, 1), ("nested", 64, 1), ("long_keys", 64, 5),
    ("arrays", 64, 1),
])
def test_one_line_json_stays_within_memory(shape, mib, calls):
    done = subprocess.run([sys.executable, "-c", ONE_LINE_JSON_CHILD, shape, str(mib), str(calls)], capture_output=True,
                          text=True, timeout=1200)
    assert done.returncode == 0, done.stderr[-2000:]
    size, peaks = json.loads(done.stdout)
    assert size >= mib << 20
    assert max(peaks) <= 4 * size + (256 << 20), [p >> 20 for p in peaks]
