"""The output of `compress` (and so what `decompress` gives back) depends on the
input alone: a large input is cut into the same chunks whatever the number of
CPUs the process may run on, which only decides how many run at once."""
import json
import os
import random
import subprocess
import sys

import pytest


def build_lines(rng, n):
    out = ["$ make -k all\n", "make[1]: Entering directory '/home/ci/project/src'\n"]
    for i in range(n):
        unit = f"unit_{rng.randrange(400)}"
        out.append(f"gcc -O2 -Wall -Wextra -Iinclude -DNDEBUG -c {unit}.c -o {unit}.o\n")
        if rng.random() < 0.3:
            out.append(f"{unit}.c:{rng.randrange(1, 300)}:{rng.randrange(1, 40)}: warning: unused variable "
                       f"‘v{rng.randrange(50)}’ [-Wunused-variable]\n")
            out.append(f"  {rng.randrange(1, 300)} |     int v{rng.randrange(50)};\n")
            out.append("      |         ^\n")
    out.append("make[1]: Leaving directory '/home/ci/project/src'\n")
    return out


def pytest_lines(rng, n):
    out = ["============================= test session starts ==============================\n",
           "platform linux -- Python 3.11.2, pytest-7.2.1, pluggy-1.0.0+repack -- /usr/bin/python3\n",
           "rootdir: /home/dev/proj\n", f"collecting ... collected {n} items\n", "\n"]
    failed = []
    for i in range(n):
        verdict = "FAILED" if rng.random() < 0.05 else "PASSED"
        name = f"tests/test_mod{i % 17}.py::test_case_{i}"
        if verdict == "FAILED":
            failed.append(name)
        out.append(f"{name} {verdict}".ljust(73) + f" [{(i + 1) * 100 // n:3d}%]\n")
    out.append("\n=========================== short test summary info ============================\n")
    out.extend(f"FAILED {name} - assert {rng.randrange(9)} == {rng.randrange(9)}\n" for name in failed)
    out.append(f"==================== {len(failed)} failed, {n - len(failed)} passed in 3.21s "
               "====================\n")
    return out


def access_lines(rng, n):
    paths = ["/api/v1/orders", "/api/v1/users", "/static/app.js", "/favicon.ico", "/health"]
    agents = ["curl/8.4.0", "python-requests/2.31.0",
              "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36"]
    return [f'10.{rng.randrange(4)}.{rng.randrange(40)}.{rng.randrange(250)} - - '
            f'[14/Nov/2023:22:{13 + i // 3600 % 40:02d}:{i % 60:02d} +0000] '
            f'"{rng.choice(["GET", "POST", "PUT"])} {rng.choice(paths)} HTTP/1.1" '
            f'{rng.choice([200, 200, 200, 404, 500])} {rng.randrange(100, 90000)} "-" "{rng.choice(agents)}" '
            f'{rng.random():.3f}\n' for i in range(n)]


def app_lines(rng, n):
    levels = ["INFO", "INFO", "DEBUG", "WARN", "ERROR"]
    out = []
    for i in range(n):
        out.append(f"2024-03-0{1 + i % 9} 10:{i % 60:02d}:{rng.randrange(60):02d}.{rng.randrange(1000):03d} "
                   f"{rng.choice(levels)} [worker-{rng.randrange(8)}] com.example.Service - "
                   f"request {rng.randrange(10 ** 6)} handled in {rng.randrange(900)} ms\n")
        if rng.random() < 0.02:
            out.append("java.lang.IllegalStateException: connection reset\n")
            out.extend(f"\tat com.example.db.Pool.get(Pool.java:{40 + k})\n" for k in range(6))
    return out


def mixed_log(seed, size):
    """Sections of the four families in turns, each a few KB to a few tens of KB."""
    rng = random.Random(seed)
    makers = [build_lines, pytest_lines, access_lines, app_lines]
    parts, total = [], 0
    while total < size:
        for line in rng.choice(makers)(rng, rng.randrange(40, 600)):
            parts.append(line)
            total += len(line.encode())
    return "".join(parts)


CHILD = r"""
import hashlib, json, os, re, sys
cpus = int(sys.argv[1])
# The worker pool takes its size from the CPUs the process may run on, read
# when the module first hands out work: set before the import.
os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:cpus])
import plovarine
time = re.compile(r'"processing_time_ms":\d+')
for path in sys.argv[2:]:
    text = open(path, encoding="utf-8").read()
    packed = plovarine.compress(text)
    back = plovarine.decompress(packed)
    print(json.dumps([len(os.sched_getaffinity(0)), hashlib.sha256(time.sub("", packed).encode()).hexdigest(),
                      hashlib.sha256(back.encode()).hexdigest(), len(json.loads(packed)["tokens"])]))
"""

INPUTS = {
    "mixed log 1.06 MB": (1, 1_060_000),
    "mixed log 2.5 MB": (2, 2_600_000),
    "mixed log 6 MB": (3, 6_300_000),
}


def test_output_is_the_same_for_any_number_of_cpus(tmp_path):
    available = len(os.sched_getaffinity(0))
    if available < 2:
        pytest.skip("one CPU only: nothing to compare")
    paths = []
    for name, (seed, size) in INPUTS.items():
        text = mixed_log(seed, size)
        assert len(text.encode()) > 1 << 20
        path = tmp_path / f"{seed}.txt"
        path.write_text(text, encoding="utf-8")
        paths.append(str(path))
    results = {}
    for cpus in sorted({1, 2, 3, available} & set(range(1, available + 1))):
        done = subprocess.run([sys.executable, "-c", CHILD, str(cpus)] + paths, capture_output=True, text=True,
                              timeout=600)
        assert done.returncode == 0, done.stderr[-2000:]
        rows = [json.loads(line) for line in done.stdout.splitlines()]
        assert all(row[0] == cpus for row in rows)
        results[cpus] = [row[1:] for row in rows]
    first = results[1]
    for cpus, rows in results.items():
        for name, row, one in zip(INPUTS, rows, first):
            assert row == one, f"{name}: {cpus} CPUs differ from one"

