#!/usr/bin/env python3
"""Makes the road benchmark's three samples from real tool output.

    build_log.txt  a make + gcc build of a generated C project with warnings
    web_log.txt    an nginx access/error log interleaved with JSON app lines
    dev_mix.txt    git log -p / blame / diff of a scratch repository, pytest -v
                   of a generated suite with failures, Python tracebacks

Each sample is grown to about 6 MiB; a `*_1m.txt` piece of each, cut at a
line end just under 1 MiB, is what the serial-road measurement reads. The
output is deterministic for a given machine and tool versions (fixed seeds,
fixed commit dates). Run by the benchmark setup, never by CI:

    /usr/bin/python3 bench/data/make_samples.py [OUT_DIR]   (default build/bench-data)

scripts/bench_road.sh runs it when the samples are missing.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile

TARGET = 6 * 1024 * 1024
PIECE = 1024 * 1024 - 4096

WORDS = ("alpha beta gamma delta parser buffer socket handler config worker queue cache index "
         "stream token record session client server bucket shard loader render ").split()


def run(cmd, cwd, env=None, check=False):
    p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       shell=isinstance(cmd, str))
    if check and p.returncode != 0:
        raise SystemExit(f"{cmd}: exit {p.returncode}\n{p.stdout.decode(errors='replace')[-2000:]}")
    return p.stdout.decode("utf-8", errors="replace")


def tool(name):
    return shutil.which(name) is not None


# ---------------------------------------------------------------- build log

C_FUNC = """
int {name}(int {a}, unsigned {b}) {{
    int unused_{n};
    char buf_{n}[8];
    if ({a} < {b}) {{ {a} = {a} + 1; }}
    long *p_{n} = (long *)&buf_{n};
    sprintf(buf_{n}, "%d-%s", {a}, "{word}-{word}");
    if ({a} = {n}) return (int)*p_{n};
}}
"""


def build_round(work, rnd, files):
    src = os.path.join(work, f"src{rnd}")
    os.makedirs(src, exist_ok=True)
    objs = []
    for f in range(files):
        name = f"{rng.choice(WORDS)}_{rng.choice(WORDS)}_{rnd}_{f}"
        with open(os.path.join(src, name + ".c"), "w") as out:
            out.write("#include <stdio.h>\n#include <string.h>\n")
            for n in range(rng.randint(8, 16)):
                out.write(C_FUNC.format(name=f"{name}_fn{n}", a=rng.choice(["len", "count", "idx"]), b="limit",
                                        n=n, word=rng.choice(WORDS)))
        objs.append(name + ".o")
    with open(os.path.join(src, "Makefile"), "w") as mk:
        mk.write("CC=gcc\nCFLAGS=-O1 -Wall -Wextra -Wformat-overflow=2 -Iinclude -DNDEBUG\n")
        mk.write(f"all: lib{rnd}.a\n")
        mk.write(f"lib{rnd}.a: {' '.join(objs)}\n\tar rcs $@ $^\n")
        mk.write("%.o: %.c\n\t$(CC) $(CFLAGS) -c $< -o $@\n")
    return run(["make", "-k", "-j1", "--no-print-directory"], src)


def build_log():
    if not (tool("gcc") and tool("make")):
        return synthetic_build_log()
    out = []
    size = 0
    with tempfile.TemporaryDirectory() as work:
        rnd = 0
        while size < TARGET:
            text = f"make[1]: Entering directory '/home/ci/project/src{rnd}'\n" + build_round(work, rnd, 12)
            text += f"make[1]: Leaving directory '/home/ci/project/src{rnd}'\n"
            text = text.replace(work, "/home/ci/project")
            out.append(text)
            size += len(text)
            rnd += 1
    return "$ make -k all\n" + "".join(out)


def synthetic_build_log():
    lines = ["$ make -k all\n"]
    size = 0
    n = 0
    while size < TARGET:
        f = f"src/{rng.choice(WORDS)}_{n % 97}.c"
        block = (f"gcc -O1 -Wall -Wextra -c {f} -o {f[:-2]}.o\n"
                 f"{f}: In function '{rng.choice(WORDS)}_fn{n}':\n"
                 f"{f}:{n % 400 + 3}:9: warning: unused variable 'unused_{n}' [-Wunused-variable]\n"
                 f"  {n % 400 + 3} |     int unused_{n};\n      |         ^~~~~~~~\n")
        lines.append(block)
        size += len(block)
        n += 1
    return "".join(lines)


# ------------------------------------------------------------------ web log

ERRORS = ['upstream timed out (110: Connection timed out)', 'connect() failed (111: Connection refused)',
          'open() "/var/www/html/favicon.ico" failed (2: No such file or directory)']


def web_log():
    out = []
    size = 0
    t = 1_700_000_000
    paths = ["/api/v1/users", "/api/v1/orders", "/static/app.js", "/static/app.css", "/health", "/login",
             "/api/v1/items/{}", "/search?q={}", "/wp-admin/setup.php", "/favicon.ico"]
    agents = ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36',
              'curl/8.4.0', 'python-requests/2.31.0', 'Go-http-client/1.1',
              'Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148']
    months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
    import time
    while size < TARGET:
        t += rng.randint(0, 2)
        tm = time.gmtime(t)
        stamp = f"{tm.tm_mday:02d}/{months[tm.tm_mon - 1]}/{tm.tm_year}:{tm.tm_hour:02d}:{tm.tm_min:02d}:{tm.tm_sec:02d} +0000"
        r = rng.random()
        if r < 0.72:
            ip = f"10.{rng.randint(0, 3)}.{rng.randint(0, 40)}.{rng.randint(1, 254)}"
            path = rng.choice(paths).format(rng.randint(1, 5000))
            status = rng.choices([200, 301, 304, 404, 500, 502], [80, 3, 8, 6, 2, 1])[0]
            line = (f'{ip} - - [{stamp}] "{rng.choice(["GET", "GET", "POST", "PUT"])} {path} HTTP/1.1" {status} '
                    f'{rng.randint(0, 90000)} "-" "{rng.choice(agents)}" {rng.random():.3f}\n')
        elif r < 0.8:
            iso = time.strftime("%Y/%m/%d %H:%M:%S", tm)
            line = (f"{iso} [{rng.choice(['error', 'warn', 'crit'])}] {rng.randint(1000, 9999)}#0: *{rng.randint(1, 99999)} "
                    f"{rng.choice(ERRORS)} "
                    f'while reading response header from upstream, client: 10.0.{rng.randint(0, 9)}.{rng.randint(1, 254)}, '
                    f'server: api.example.com, request: "GET /api/v1/orders HTTP/1.1", upstream: "http://127.0.0.1:8080/api/v1/orders"\n')
        else:
            iso = time.strftime("%Y-%m-%dT%H:%M:%S", tm) + f".{rng.randint(0, 999):03d}Z"
            level = rng.choices(["info", "debug", "warn", "error"], [60, 20, 12, 8])[0]
            line = (f'{{"ts":"{iso}","level":"{level}","logger":"app.{rng.choice(WORDS)}","msg":"{rng.choice(WORDS)} {rng.choice(WORDS)} done",'
                    f'"request_id":"{rng.getrandbits(64):016x}","duration_ms":{rng.randint(1, 900)},"user_id":{rng.randint(1, 9999)}}}\n')
        out.append(line)
        size += len(line)
    return "".join(out)


# ------------------------------------------------------------------ dev mix

PY_MODULE = '''
def {name}(value, limit={limit}):
    """{word} helper."""
    items = [value * i for i in range(limit)]
    total = sum(items)
    if total > {cap}:
        raise ValueError("{word} overflow: %d" % total)
    return total
'''

PY_TEST = '''
def test_{name}_{k}():
    from mod_{m} import {name}
    assert {name}({arg}) == {expect}
'''


def scratch_repo(work):
    env = dict(os.environ, GIT_AUTHOR_NAME="Dev One", GIT_AUTHOR_EMAIL="dev@example.com",
               GIT_COMMITTER_NAME="Dev One", GIT_COMMITTER_EMAIL="dev@example.com", GIT_CONFIG_GLOBAL="/dev/null")
    run(["git", "init", "-q", "-b", "main"], work, env, check=True)
    files = [f"mod_{i}.py" for i in range(24)]
    for i, f in enumerate(files):
        with open(os.path.join(work, f), "w") as out:
            for k in range(10):
                out.write(PY_MODULE.format(name=f"fn_{i}_{k}", limit=rng.randint(3, 9), cap=rng.randint(50, 900),
                                           word=rng.choice(WORDS)))
    for c in range(160):
        for f in rng.sample(files, 3):
            path = os.path.join(work, f)
            with open(path) as fh:
                lines = fh.read().split("\n")
            for _ in range(rng.randint(2, 6)):
                j = rng.randrange(len(lines))
                lines[j] = lines[j].replace("total", rng.choice(["total", "acc", "result"]))
                if rng.random() < 0.5:
                    lines.insert(j, f"    # {rng.choice(WORDS)} {rng.choice(WORDS)} tweak {c}")
            with open(path, "w") as fh:
                fh.write("\n".join(lines))
        env["GIT_AUTHOR_DATE"] = env["GIT_COMMITTER_DATE"] = f"@{1767225600 + c * 3600} +0000"
        run(["git", "add", "-A"], work, env, check=True)
        run(["git", "commit", "-q", "-m", f"{rng.choice(WORDS)}: adjust {rng.choice(WORDS)} handling ({c})"], work, env,
            check=True)
    return env, files


def pytest_run(work, files):
    tests = os.path.join(work, "tests")
    os.makedirs(tests, exist_ok=True)
    for m in range(len(files)):
        with open(os.path.join(tests, f"test_mod_{m}.py"), "w") as out:
            for k in range(10):
                expect = "0" if rng.random() < 0.8 else "-1"
                out.write(PY_TEST.format(name=f"fn_{m}_{k}", k=k, m=m, arg="0", expect=expect))
    env = dict(os.environ, PYTHONPATH=work, PYTHONDONTWRITEBYTECODE="1")
    return run(["/usr/bin/python3", "-m", "pytest", "-v", "-p", "no:cacheprovider", "tests"], work, env)


def tracebacks(work):
    script = os.path.join(work, "crash.py")
    out = []
    for i in range(6):
        with open(script, "w") as fh:
            fh.write(f"import json\nfrom mod_{i} import fn_{i}_0\n"
                     f"def load(p):\n    return json.loads(p)\n"
                     f"def main():\n    fn_{i}_0(10**6)\n    load('{{bad')\nmain()\n")
        out.append(f"$ python3 crash.py\n" + run(["/usr/bin/python3", "crash.py"], work).replace(work, "/home/dev/proj"))
    return "".join(out)


def dev_mix():
    if not tool("git"):
        raise SystemExit("git is needed for the dev mix sample")
    with tempfile.TemporaryDirectory() as work:
        env, files = scratch_repo(work)
        parts = []
        size = 0
        log = run(["git", "log", "-p", "--stat"], work, env)
        blames = "".join(f"$ git blame {f}\n" + run(["git", "blame", f], work, env) for f in files[:8])
        diffs = [f"$ git diff HEAD~{k} HEAD~{k + 3}\n" + run(["git", "diff", f"HEAD~{k}", f"HEAD~{k + 3}"], work, env)
                 for k in range(0, 60, 6)]
        tests = "$ python3 -m pytest -v tests\n" + pytest_run(work, files).replace(work, "/home/dev/proj")
        crashes = tracebacks(work)
        log_lines = log.split("\ncommit ")
        pieces = ["$ git log -p --stat\n" + "\ncommit ".join(log_lines[:40]) + "\n", blames, diffs[0], tests,
                  crashes, "$ git log -p --stat\n" + "\ncommit ".join(log_lines[40:]) + "\n"] + diffs[1:]
        rnd = 0
        while size < TARGET:
            for p in pieces:
                parts.append(p)
                size += len(p)
            rnd += 1
            rng.shuffle(pieces)
        return "".join(parts)


def piece(data):
    cut = data.rfind(b"\n", 0, PIECE)
    return data[: cut + 1]


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else "build/bench-data"
    os.makedirs(out_dir, exist_ok=True)
    for name, make in (("build_log", build_log), ("web_log", web_log), ("dev_mix", dev_mix)):
        global rng
        rng = random.Random(27)
        text = make()
        data = text.encode()
        with open(os.path.join(out_dir, name + ".txt"), "wb") as fh:
            fh.write(data)
        with open(os.path.join(out_dir, name + "_1m.txt"), "wb") as fh:
            fh.write(piece(data))
        print(f"{name}: {len(data)} bytes")


rng = random.Random(27)

if __name__ == "__main__":
    main()
