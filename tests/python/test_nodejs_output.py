import json
import os
import shutil
import subprocess
import time

import plovarine


def compact_text(packed):
    return "".join(tok.get("Text", "") for tok in json.loads(packed)["tokens"])


def dep(name):
    return f"npm WARN deprecated {name}: This module is not supported, and leaks memory.\n"


NPM = dep("inflight@1.0.6") + dep("glob@7.2.3") + dep("rimraf@3.0.2") + "added 57 packages, and audited 58 packages in 2s\n"

JEST = """> jest

PASS src/a.test.js
FAIL src/b.test.js
  \u25cf sum \u203a adds

    expect(received).toBe(expected) // Object.is equality

    Expected: 3
    Received: 4

Test Suites: 1 failed, 1 passed, 2 total
Tests:       1 failed, 5 passed, 6 total
Snapshots:   0 total
Time:        2.1 s
Ran all test suites.
"""

VITEST = (
    "> vitest run\n\n \u2713 src/a.test.ts (3 tests) 12ms\n \u2717 adds numbers (5ms)\n\n"
    " Test Files  1 failed | 1 passed (2)\n      Tests  1 failed | 3 passed (4)\n"
)

VITE = (
    "vite v5.0.0 building for production...\n\u2713 34 modules transformed.\n"
    "dist/index.html                  0.46 kB\ndist/assets/index-4f3a9c2b.css   1.39 kB\n"
    "dist/assets/index-8e1d2a7c.js  143.40 kB\n\u2713 built in 1.20s\n"
)


def test_tool_summaries():
    cases = [
        (JEST, ["[JEST] Tests: 5 passed, 1 failed, 0 skipped (6 total, 2.1)\n",
                "[JEST] Failed suites: src/b.test.js (see details below)\n",
                "    Expected: 3\n    Received: 4\n"]),
        (VITEST, ["[VITEST] Tests: 3 passed, 1 failed (4 total)\n",
                  "[VITEST] Failed: adds numbers (see details below)\n"]),
        (NPM, ["[NPM] 3 deprecation warnings suppressed\nadded 57 packages in 2s\n"]),
        (VITE, ["[FRONTEND_ASSETS: 3 items, 145.2 KiB total]\n"]),
    ]
    for text, wanted in cases:
        assert len(text) < 2048
        packed = plovarine.compress(text)
        back = plovarine.decompress(packed)
        for piece in wanted:
            assert piece in compact_text(packed), (piece, compact_text(packed))
            assert piece in back


def test_failure_blocks_and_container_builds_stay():
    err = ("npm ERR! code ERESOLVE\nnpm ERR! ERESOLVE unable to resolve dependency tree\n"
           "npm ERR! While resolving: app@1.0.0\nnpm ERR! Found: react@18.2.0\n")
    docker = "Step 4/7 : RUN npm ci\n" + NPM + " ---> Running in 1a2b3c4d5e6f\n"
    for text in (err, NPM + err):
        back = plovarine.decompress(plovarine.compress(text))
        assert err in back
    # A container build is another family's: its npm lines are not folded.
    assert plovarine.decompress(plovarine.compress(docker)) == docker


def multi_tool_log():
    parts = []
    for k in range(6):
        parts.append(f"> app@1.0.{k} build\n> tsc --pretty && webpack\n\n")
        parts.append("".join(dep(f"pkg{k}-{n}@1.0.0") for n in range(4)))
        parts.append(f"added {50 + k} packages, and audited {51 + k} packages in 2s\n\n")
        parts.append(f"src/m{k}.ts:10:5 - error TS2322: Type 'string' is not assignable to type 'number'.\n\n"
                     "10   x = 'a';\n       ~\n\nFound 1 error in src/m{k}.ts:10\n\n")
        parts.append(f"PASS src/a{k}.test.js\nFAIL src/b{k}.test.js\n  \u25cf case {k} fails\n\n"
                     f"Test Suites: 1 failed, 1 passed, 2 total\nTests:       1 failed, {k + 3} passed, {k + 4} total\n"
                     "Time:        1.5 s\n\n")
        parts.append(f"ERROR in ./src/index{k}.js 1:0\nModule parse failed: Unexpected token (1:0)\n"
                     f"webpack 5.96.1 compiled with 1 error in {100 + k} ms\n\n")
    return "".join(parts)


def test_multi_tool_log_keeps_every_failure_line():
    text = multi_tool_log()
    assert 5000 < len(text) < 20000
    packed = plovarine.compress(text)
    back = plovarine.decompress(packed)
    assert len(compact_text(packed)) < len(text)
    for line in text.splitlines():
        if any(w in line for w in ("error", "ERROR", "FAIL", "failed", "fails")):
            assert line in back or line.startswith("FAIL "), line
    for k in range(6):
        assert f"src/b{k}.test.js" in back


def test_crafted_input_stays_fast():
    crafted = [
        dep("x@1") * 60000,
        "\u2193 skipped\n" * 300000,
        "FAIL src/a.test.js\n" * 200000,
        "/app/a.js\n" + "  1:1  note  x\n" * 250000,
        "[vite] hmr update /src/A.vue\n" * 140000,
        "npm " + "x" * (2 << 20) + "\n",
        "dist/a.js 1 kB " + "y" * (2 << 20) + "\n",
        "npm ci\n" + "Step " * 400000 + "\n",
        "npm ci\n" + " " * 100 + "CONTAINER ID x" * 100000 + "\n",
    ]
    for text in crafted:
        start = time.monotonic()
        packed = plovarine.compress(text)
        assert time.monotonic() - start < 5
        assert plovarine.decompress(packed)


# Real runs (made by tests/fixtures/nodejs/make_captures.sh): what each
# tagged line must say, equal to the tool's own totals.
REAL = {
    "eslint_two_files.txt": ["\u2716 17 problems (17 errors, 0 warnings)"],
    "tsc_pretty.txt": ["[TSC] 7 errors, 0 warnings", "Found 7 errors in 3 files."],
    "jest_failures.txt": ["[JEST] Tests: 2 passed, 2 failed, 1 skipped (5 total",
                          "[JEST] Failed suites: tests/sum.test.js, tests/mul.test.js"],
    "vitest_one_failure.txt": [],
    "webpack_pass.txt": ["[WEBPACK] Main assets: main.js (38)\nwebpack 5.96.1 compiled successfully in 515 ms\n"],
    "webpack_fail.txt": [],
    "vite_pass.txt": [],
    "vite_fail.txt": [],
    # The blank lines around npm's funding note stay between its lines.
    "npm_install_clean.txt": ["npm warn deprecated glob-old@1.0.0", "added 3 packages in 1s\n", "\nfound 0 vulnerabilities\n"],
    "npm_install_advisory.txt": ["added 3 packages in 1s\n", "\n1 high severity vulnerability\n"],
}
# Where the tagged line counts the diagnostics, they need not stay as
# written (tsc's lines lose their colours).
COUNTED = {"tsc_pretty.txt"}

FAILURE_WORDS = ("error", "fail", "\u2717", "\u00d7", "\u25cf", "vulnerab")


def test_real_runs_keep_or_count_every_failure(fixtures_dir):
    for name, tags in REAL.items():
        text = (fixtures_dir / "nodejs" / name).read_text()
        assert len(text.encode()) < 2048
        back = plovarine.decompress(plovarine.compress(text))
        for tag in tags:
            assert tag in back, (name, back)
        if name in COUNTED:
            continue
        for line in text.splitlines():
            if any(w in line.lower() for w in FAILURE_WORDS) and not line.startswith(("FAIL ", "Test")):
                assert line.rstrip() in back, (name, line)


OFFLINE = ("app_runtime_log.txt", "npm_pack_dry_run.txt")


def offline_captures(fixtures_dir, tmp_path):
    """An application's runtime log started through npm and npm's pack
    listing: made here when node and npm are installed, else the committed
    captures."""
    script = fixtures_dir / "nodejs" / "make_offline_captures.sh"
    if all(shutil.which(tool) for tool in ("bash", "node", "npm")):
        out = tmp_path / "out"
        out.mkdir()
        subprocess.run(["bash", str(script), str(out), str(tmp_path / "work")], capture_output=True, timeout=120,
                       env={"PATH": os.environ["PATH"], "HOME": str(tmp_path),
                            "npm_config_cache": str(tmp_path / "npm-cache")})
        made = {name: (out / name).read_text() for name in OFFLINE if (out / name).is_file()}
        if all(made.get(name) for name in OFFLINE):
            return made
    return {name: (fixtures_dir / "nodejs" / name).read_text() for name in OFFLINE}


def eslint(*files):
    out = "\n> eslint src\n\n"
    for path, lines in files:
        out += path + "\n" + "".join(lines) + "\n"
    return out + "\u2716 x problems\n"


WARN = "  3:1  warning  Unexpected console statement  no-console\n"


def err(n):
    return f"  {n}:5  error  'x{n}' is not defined  no-undef\n"


YARN_START = (
    "yarn install v1.22.19\n[1/4] Resolving packages...\n"
    "warning react-scripts > svgo@1.3.2: This SVGO version is no longer supported.\n"
    "[2/4] Fetching packages...\n[3/4] Linking dependencies...\n[4/4] Building fresh packages...\n"
    "success Saved lockfile.\nDone in 5.10s.\n"
    "yarn run v1.22.19\n$ node server.js\n"
    "warning [config] option 'legacyAuth' is deprecated; SSO logins fail\n"
    "warning [cache] redis at 127.0.0.1:6379 not reachable, sessions kept in memory\nDone in 0.42s.\n"
)


def test_failures_and_outcomes_stay(fixtures_dir, tmp_path):
    made = offline_captures(fixtures_dir, tmp_path)
    jest_fail = JEST.replace("Ran all test suites.\n", "Ran all test suites.\n\nFAILED: Tests failed in packages/api\n")
    # (text, pieces the result holds, pieces it must not hold)
    cases = [
        # An application's own log: no install fold, every line as written.
        (made["app_runtime_log.txt"], made["app_runtime_log.txt"].splitlines(), ["[PNPM]"]),
        # What npm would publish: every file of the listing stays.
        (made["npm_pack_dry_run.txt"], [ln for ln in made["npm_pack_dry_run.txt"].splitlines() if "dist/" in ln],
         ["FRONTEND_ASSETS"]),
        # ESLint: every error stays; warnings past five fold into a note.
        (eslint(("/app/src/a.js", [WARN] * 12 + [err(9)])), [WARN * 5 + err(9), "(7 more warnings not shown)"], []),
        (eslint(("/app/src/a.js", [WARN] * 8), ("/app/src/b.js", [err(n) for n in range(1, 6)])),
         ["/app/src/b.js\n" + "".join(err(n) for n in range(1, 6)), "(3 more warnings not shown)"], [WARN * 6]),
        # A failed monorepo run names its package; the Jest summary does not.
        (jest_fail, ["[JEST] Tests: 5 passed, 1 failed", "FAILED: Tests failed in packages/api\n"], []),
        # The bundlers' reports: the run's outcome stays, every asset counts.
        ((fixtures_dir / "nodejs" / "webpack_pass.txt").read_text(),
         ["webpack 5.96.1 compiled successfully in 515 ms\n"], []),
        (VITE, ["[FRONTEND_ASSETS: 3 items, 145.2 KiB total]\n", "\u2713 built in 1.20s\n"], []),
        # yarn's install folds; the application's warnings after it stay.
        (YARN_START, ["[YARN] install warnings=1 steps=4\nDone in 5.10s.\n",
                      YARN_START[YARN_START.index("yarn run"):]], ["svgo"]),
    ]
    for text, present, absent in cases:
        back = plovarine.decompress(plovarine.compress(text))
        for piece in present:
            assert piece in back, (piece, back)
        for piece in absent:
            assert piece not in back, (piece, back)
