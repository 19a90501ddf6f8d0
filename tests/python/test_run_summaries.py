"""A summary says what the run said: one count line per run at most, its
counts the tool's own (its closing line where it prints one), every failure
line kept, and only the same failure folded. Real g++ and pytest runs, and
`cargo test` where cargo builds offline, are made at test time; go, tsc,
ESLint and other cargo output comes from the committed fixtures."""
import os
import pathlib
import re
import shutil
import subprocess

import pytest

import plovarine

HERE = pathlib.Path(__file__).resolve().parent
FIXTURES = pathlib.Path(os.environ.get("PLOVARINE_FIXTURES_DIR", HERE.parent / "fixtures"))
PROMPT = "\x1b[01;32mdev@box\x1b[00m:\x1b[01;34m~/shop\x1b[00m$ "


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


def as_transcript(command, text):
    """The run after a coloured prompt, and a second command after it."""
    return f"{PROMPT}{command}\n{text}{PROMPT}echo done\ndone\n"


def held(line, back):
    """A line is kept when it comes back as written, or (a diagnostic the
    build log rewrites as a "$GCC" line) when one line holds its words."""
    lines = back.splitlines()
    if line in lines:
        return True
    words = re.findall(r"[A-Za-z_]{2,}|\d+", line.split(": ", 1)[-1])
    return bool(words) and any(all(w in o for w in words) for o in lines)


def check_run(text, summary, counts, keep):
    """Every summary line matching `summary` states `counts` (one at most),
    and every line of `keep` comes back."""
    back = round_trip(text)
    found = [m.groups() for m in re.finditer(summary, back, re.M)]
    assert len(found) <= 1, back
    for groups in found:
        assert tuple(int(g) for g in groups) == counts, back
    lost = [line for line in keep if not held(line, back)]
    assert not lost, back
    return back


# -- Counts: one count line per run, the tool's counts ----------------------

TEMPLATE_ERRORS = """#include <map>
#include <string>
#include <vector>
template <typename T> T add(T a, T b) { return a + b; }
struct P {};
int main() {
  std::vector<int> v;
  v.push_back(std::string("x"));
  add(P{}, P{});
  std::map<int, int> m;
  m.insert(3);
}
"""


def gxx_template_run(tmp_path):
    if shutil.which("g++") is None:
        pytest.skip("g++ is not installed")
    (tmp_path / "shop.cpp").write_text(TEMPLATE_ERRORS)
    run = subprocess.run(["g++", "-c", "shop.cpp", "-o", os.devnull], cwd=tmp_path, capture_output=True, text=True,
                         env=dict(os.environ, LC_ALL="C"))
    assert run.returncode != 0
    return run.stderr


def first_bytes(text, limit):
    """The text's lines that fit in `limit` bytes."""
    return text[: text.rfind("\n", 0, limit) + 1]


def gcc_cases(tmp_path):
    log = gxx_template_run(tmp_path)
    short = first_bytes(log, 1900)
    return [
        ("whole run", log),
        ("1.9 KB of it", short),
        ("in a transcript", as_transcript("g++ -c shop.cpp", log)),
    ]


@pytest.mark.parametrize("case", range(3))
def test_gxx_template_errors_get_one_count_of_their_errors(tmp_path, case):
    name, text = gcc_cases(tmp_path)[case]
    errors = [line for line in text.splitlines() if re.match(r"\S+:\d+:\d+: error: ", line)]
    assert errors, name
    check_run(text, r"^\[SUMMARY\] (\d+) errors", (len(errors),), errors)


# Runs over 2 KB, which the road would cut at their repeated excerpt lines:
# template errors from g++ (also in colours) and clang++, a C build's
# warnings alone, and a g++ run under make, whose "Error 1" restates the
# compiler's errors.
MORE_TEMPLATE_ERRORS = TEMPLATE_ERRORS[:TEMPLATE_ERRORS.index("  m.insert(3);")] + """  std::string s = 4.5;
  v.emplace_back(P{});
  std::vector<P> ps(3);
  ps.push_back(1);
  m.at("k");
}
"""

C_WARNINGS = "#include <stdio.h>\n#include <string.h>\n" + "".join(
    f"int f{n}(unsigned n) {{ int i; int unused{n}; for (i = 0; i < n; i++) {{ if (i = {n}) return 1; }} "
    f"char b[4]; sprintf(b, \"%d-%s\", i, \"abcdef\"); }}\n" for n in range(5))


def compiler_run(tmp_path, compiler, source_name, source, *flags):
    if shutil.which(compiler) is None:
        pytest.skip(f"{compiler} is not installed")
    (tmp_path / source_name).write_text(source)
    run = subprocess.run([compiler, *flags, "-c", source_name, "-o", os.devnull], cwd=tmp_path, capture_output=True,
                         text=True, env=dict(os.environ, LC_ALL="C"))
    return run.stderr


def make_run(tmp_path):
    if shutil.which("make") is None or shutil.which("g++") is None:
        pytest.skip("make or g++ is not installed")
    (tmp_path / "shop.cpp").write_text(MORE_TEMPLATE_ERRORS)
    (tmp_path / "Makefile").write_text("all: shop.o\nshop.o: shop.cpp\n\tg++ -Wall -c shop.cpp -o shop.o\n")
    run = subprocess.run(["make"], cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         env=dict(os.environ, LC_ALL="C"))
    assert run.returncode != 0
    return run.stdout


LONG_RUNS = {
    "g++ templates": lambda tmp: compiler_run(tmp, "g++", "shop.cpp", MORE_TEMPLATE_ERRORS),
    "g++ in colours": lambda tmp: compiler_run(tmp, "g++", "shop.cpp", MORE_TEMPLATE_ERRORS,
                                               "-fdiagnostics-color=always"),
    "clang++ templates": lambda tmp: compiler_run(tmp, "clang++", "shop.cpp", MORE_TEMPLATE_ERRORS),
    "gcc -Wall warnings": lambda tmp: compiler_run(tmp, "gcc", "shop.c", C_WARNINGS, "-Wall", "-Wextra", "-O2"),
    "make g++": make_run,
}

NPM_OUTPUT = (FIXTURES / "nodejs" / "npm_install_clean.txt").read_text()
PLACES = {
    "alone": lambda run: run,
    "after a coloured prompt": lambda run: as_transcript("g++ -c shop.cpp", run),
    "after a bare prompt": lambda run: f"$ g++ -c shop.cpp\n{run}$ echo done\ndone\n",
    "between other output": lambda run: NPM_OUTPUT + "\n" + run + "\n" + NPM_OUTPUT,
}


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("member", LONG_RUNS)
def test_long_compiler_runs_get_one_summary_of_their_counts(tmp_path, member, place):
    run = LONG_RUNS[member](tmp_path)
    assert len(run) > 2048, run
    # A run in colours is counted and kept as a terminal shows it.
    shown = re.sub(r"\x1b\[[0-9;]*[mK]", "", run).splitlines()
    errors = [line for line in shown if re.match(r"\S+:\d+:\d+: error: ", line)]
    warnings = [line for line in shown if re.match(r"\S+:\d+:\d+: warning: ", line)]
    back = round_trip(PLACES[place](run))
    summaries = re.findall(r"(?m)^\[SUMMARY\] .*", back)
    assert len(summaries) == 1, back
    stated = dict((kind, int(n)) for n, kind in re.findall(r"(\d+) (errors|warnings)", summaries[0]))
    assert (stated.get("errors", 0), stated.get("warnings", 0)) == (len(errors), len(warnings)), summaries[0]
    lost = [line for line in errors if not held(line, back)]
    assert not lost, back


def go_race_counts(text):
    passed = len(re.findall(r"(?m)^--- PASS: ", text))
    failed = len(re.findall(r"(?m)^--- FAIL: ", text))
    return passed, failed


@pytest.mark.parametrize(
    "wrap",
    [lambda t: t, lambda t: as_transcript("go test -race ./cart", t)],
    ids=["alone", "transcript"],
)
def test_go_test_race_counts_and_keeps_the_race_report(wrap):
    text = (FIXTURES / "rust_go" / "go_test_race_two_failed.txt").read_text()
    keep = [line for line in text.splitlines() if line.strip() and not line.startswith(("--- PASS", "=== RUN   TestTotal",
                                                                                         "=== RUN   TestEmpty"))]
    back = check_run(wrap(text), r"^\[GO TEST\] (\d+) passed, (\d+) failed", go_race_counts(text), keep)
    # The report's frames nest under their calls by their indentation.
    assert "      /home/dev/shop/cart/counter.go:14 +0x3a" in back.splitlines()
    assert "=== RUN   TestCounter" in back.splitlines()


def joined_runs():
    """Runs of 2 KB or more whose blank lines or repeated lines the road
    would cut at, alone, behind a prompt and between other output."""
    other = (FIXTURES / "nodejs" / "npm_install_clean.txt").read_text()
    clippy = (FIXTURES / "rust_go" / "cargo_clippy_six_warnings.txt").read_text()
    pretty = (FIXTURES / "nodejs" / "tsc_pretty.txt").read_text()
    tsc = pretty[pretty.index("\x1b[96m"):]
    race = (FIXTURES / "rust_go" / "go_test_race_two_failed.txt").read_text()
    return [
        pytest.param(clippy, r"^\[SUMMARY\] (\d+) warnings", (6,), id="clippy alone"),
        pytest.param(as_transcript("cargo clippy", clippy), r"^\[SUMMARY\] (\d+) warnings", (6,),
                     id="clippy transcript"),
        pytest.param(other + "\n" + clippy + "\n" + other, r"^\[SUMMARY\] (\d+) warnings", (6,), id="clippy joined"),
        pytest.param(other + "\n" + tsc + "\n" + other + tsc.replace("ts/", "web/"), r"^\[TSC\] (\d+) errors", (7,),
                     id="tsc twice joined"),
        pytest.param(other + "\n" + race + "\n" + other, r"^\[GO TEST\] (\d+) passed, (\d+) failed", (2, 2),
                     id="go race joined"),
    ]


@pytest.mark.parametrize("text,summary,counts", joined_runs())
def test_runs_cut_by_the_road_get_one_summary_each(text, summary, counts):
    assert len(text) >= 2048
    back = round_trip(text)
    runs = max(1, text.count("Found 7 errors"))
    found = [tuple(int(g) for g in m.groups()) for m in re.finditer(summary, back, re.M)]
    assert found == [counts] * runs, back


def glued(*outputs):
    """Outputs one after another with no blank line between them."""
    return "".join(output.strip("\n") + "\n" for output in outputs)


def run_forms(command, run):
    """A run alone, after a prompt, between other output with blank lines
    and glued to it without, and twice glued: (text, runs in it)."""
    other = "".join((FIXTURES / "nodejs" / name).read_text() for name in ("npm_pack_dry_run.txt", "npm_install_clean.txt"))
    return {
        "alone": (run, 1),
        "transcript": (as_transcript(command, run), 1),
        "joined": (other + "\n" + run + "\n" + other, 1),
        "glued": (glued(other, run, other), 1),
        "twice glued": (glued(run, other, run), 2),
    }


def eslint_report_counts(back):
    """Per ESLint report (up to its closing line): its summary lines, the
    errors it shows and the warnings it shows or folds."""
    found = []
    for report in re.split("(?m)^\u2716 .*$", back)[:-1]:
        lines = report.splitlines()
        shown = [line.split()[1] for line in lines if re.match(r"^\s+\d+:\d+\s+(error|warning)\s", line)]
        folded = sum(int(n) for n in re.findall(r"(?m)^\((\d+) more warnings not shown\)$", report))
        found.append((sum(line.startswith("[ESLINT] ") for line in lines), shown.count("error"),
                      shown.count("warning") + folded))
    return found


def eslint_run():
    text = (FIXTURES / "nodejs" / "eslint_stylish_five_files.txt").read_text()
    closing = next(line for line in text.splitlines() if line.startswith("\u2716 "))
    errors, warnings = map(int, re.search(r"\((\d+) errors?, (\d+) warnings?\)", closing).groups())
    # Every file holds an error: its line and the file's line stay.
    keep = [line for line in text.splitlines() if "  error  " in line or line.startswith("/")] + [closing]
    return "npx eslint src", text, eslint_report_counts, (1, errors, warnings), keep


@pytest.fixture(scope="module")
def cargo_failures(tmp_path_factory):
    """`cargo test` over a crate with failing, passing and ignored tests,
    made now where cargo builds offline, else the committed capture."""
    text = (FIXTURES / "rust_go" / "cargo_test_failures.txt").read_text()
    if shutil.which("cargo"):
        tmp_path = tmp_path_factory.mktemp("cargo")
        crate = tmp_path / "ledger"
        (crate / "src").mkdir(parents=True)
        (crate / "Cargo.toml").write_text('[package]\nname = "ledger"\nversion = "0.1.0"\nedition = "2021"\n')
        shutil.copy(FIXTURES / "rust_go" / "ledger_lib.rs", crate / "src" / "lib.rs")
        env = dict(os.environ, CARGO_HOME=str(tmp_path / "cargo_home"), CARGO_TARGET_DIR=str(tmp_path / "target"),
                   CARGO_TERM_COLOR="never", RUST_BACKTRACE="0")
        run = subprocess.run(["cargo", "test", "--offline"], cwd=crate, capture_output=True, text=True, env=env,
                             stdin=subprocess.DEVNULL, timeout=300)
        made = run.stderr + run.stdout
        if "test result: " in made:
            # cargo's build lines on stderr come before the tests' own.
            text = made.replace(str(tmp_path), "/tmp/ws")
    closing = next(line for line in text.splitlines() if line.startswith("test result: "))
    counts = tuple(int(n) for n in re.search(r"(\d+) passed; (\d+) failed; (\d+) ignored", closing).groups())
    keep = [line for line in text.splitlines()
            if line.startswith(("test result: ", "error: ", "thread '")) or line.endswith("... FAILED")
            or "left == right" in line]
    return "cargo test", text, summary_counts(r"^\[TEST\] (\d+) passed, (\d+) failed, (\d+) ignored"), counts, keep


def summary_counts(pattern):
    return lambda back: [tuple(int(g) for g in m.groups()) for m in re.finditer(pattern, back, re.M)]


def other_runs():
    """Runs of other tools read whole, by their summary and counts."""
    pretty = (FIXTURES / "nodejs" / "tsc_pretty.txt").read_text()
    race = (FIXTURES / "rust_go" / "go_test_race_two_failed.txt").read_text()
    return {
        "tsc": ("npx tsc", pretty[pretty.index("\x1b[96m"):], summary_counts(r"^\[TSC\] (\d+) errors"), (7,), []),
        "go race": ("go test -race", race, summary_counts(r"^\[GO TEST\] (\d+) passed, (\d+) failed"), (2, 2),
                    [line for line in race.splitlines() if line.startswith(("--- FAIL", "FAIL"))]),
        "clippy": ("cargo clippy", (FIXTURES / "rust_go" / "cargo_clippy_six_warnings.txt").read_text(),
                   summary_counts(r"^\[SUMMARY\] (\d+) warnings"), (6,), []),
        "pytest": ("pytest", (FIXTURES / "pytest" / "run_thirty_failed.txt").read_text(),
                   summary_counts(r"^PYTEST: passed=(\d+) failed=(\d+)"), (1, 30),
                   ["========================= 30 failed, 1 passed in 0.10s ========================="]),
    }


RUN_FORMS = ["alone", "transcript", "joined", "glued", "twice glued"]


@pytest.mark.parametrize("tool,form", [(tool, form) for tool in ("eslint", "cargo test") for form in RUN_FORMS]
                         + [(tool, form) for tool in other_runs() for form in ("glued", "twice glued")])
def test_runs_of_2kb_get_one_summary_each_with_the_tools_counts(request, tool, form):
    # Glued, a run starts or ends inside a paragraph of other output.
    runs = {"eslint": eslint_run, "cargo test": lambda: request.getfixturevalue("cargo_failures"), **{
        name: (lambda run=run: run) for name, run in other_runs().items()}}
    command, run, counted, counts, keep = runs[tool]()
    assert len(run) >= 2048 or tool in ("tsc", "go race")
    text, times = run_forms(command, run)[form]
    back = round_trip(text)
    assert counted(back) == [counts] * times, back
    lost = [line for line in keep if not held(line, back)]
    assert not lost, back
    closings = [line for line in keep if line.startswith(("\u2716 ", "test result: ", "=", "FAIL\t"))]
    for line in closings:
        assert back.splitlines().count(line) == times, back


def test_clippy_warnings_keep_their_help_and_cargo_closing_count():
    text = (FIXTURES / "rust_go" / "cargo_clippy_six_warnings.txt").read_text()
    closing = next(line for line in text.splitlines() if " generated " in line)
    stated = int(re.search(r"generated (\d+) warnings", closing).group(1))
    keep = [line for line in text.splitlines() if line.startswith("warning:") or " help: " in line]
    back = check_run(text, r"^\[SUMMARY\] (\d+) warnings", (stated,), keep + [closing])
    assert len(re.findall(r"(?m)^warning: (?!`)", back)) == stated


def tsc_cases():
    pretty = (FIXTURES / "nodejs" / "tsc_pretty.txt").read_text()
    run = pretty[pretty.index("\x1b[96m"):]
    return [("npm script", pretty), ("after a coloured prompt", as_transcript("npx tsc --noEmit --pretty", run))]


@pytest.mark.parametrize("case", range(2))
def test_tsc_pretty_keeps_every_error_and_its_closing_count(case):
    name, text = tsc_cases()[case]
    plain = re.sub(r"\x1b\[[0-9;]*m", "", text)
    errors = [line for line in plain.splitlines() if " - error TS" in line]
    closing = next(line for line in plain.splitlines() if line.startswith("Found "))
    assert int(closing.split()[1]) == len(errors), name
    check_run(text, r"^\[TSC\] (\d+) errors", (len(errors),), errors + [closing])


# -- Lists: a cap folds warnings and passing lines, never a failure ---------

ESLINT_REPORT = """
/home/dev/shop/src/cart.js
   3:7   warning  'total' is assigned a value but never used  no-unused-vars
   9:5   warning  Unexpected console statement               no-console
  12:1   warning  Unexpected console statement               no-console
  17:9   warning  'tax' is assigned a value but never used    no-unused-vars
  21:3   warning  Unexpected console statement               no-console
  25:3   warning  Unexpected console statement               no-console
  28:3   error    'cleanup' is not defined                    no-undef

\u2716 7 problems (1 error, 6 warnings)

"""


def test_eslint_cap_folds_warnings_never_the_error():
    text = "> shop@1.0.0 lint\n> eslint src\n" + ESLINT_REPORT
    lines = text.splitlines()
    error = next(line for line in lines if "  error  " in line)
    closing = next(line for line in lines if line.startswith("\u2716"))
    back = check_run(text, r"^\[ESLINT\] (\d+) problems", (7,), [error, closing, "/home/dev/shop/src/cart.js"])
    assert "suppressed: 1 errors" not in back


def pytest_run(tmp_path, *args):
    if shutil.which("pytest") is None:
        pytest.skip("pytest is not installed")
    (tmp_path / "test_shop.py").write_text((FIXTURES / "pytest" / "shop_suite.py").read_text())
    run = subprocess.run(["pytest", "-p", "no:cacheprovider", *args, "test_shop.py"], cwd=tmp_path,
                         capture_output=True, text=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    return run.stdout.replace(str(tmp_path), "/home/dev/shop")


def closing_counts(line):
    counts = dict((kind, int(n)) for n, kind in re.findall(r"(\d+) (\w+)", line))
    return counts.get("passed", 0), counts.get("failed", 0), counts.get("error", counts.get("errors", 0))


def check_pytest(text):
    lines = text.splitlines()
    closings = [line for line in lines if re.match(r"^=*\s*\d+ (failed|passed).* in \d", line)]
    names = [line for line in lines if line.startswith(("FAILED ", "ERROR "))]
    back = round_trip(text)
    for closing in closings:
        assert closing.strip("= ") in back, back
    assert len(re.findall(r"(?m)^PYTEST: ", back)) <= len(closings), back
    for m in re.finditer(r"(?m)^PYTEST: passed=(\d+) failed=(\d+) skipped=\d+ errors=(\d+)", back):
        assert tuple(int(g) for g in m.groups()) in [closing_counts(c) for c in closings], back
    lost = [name for name in names if name.split(" - ")[0] not in back]
    assert not lost, back
    return back


PYTEST_OPTIONS = [["-q"], ["-q", "--tb=line"], ["-q", "--tb=no"], ["-v", "--tb=no"], ["-v"], ["-rA", "--tb=short"]]


@pytest.mark.parametrize("options", PYTEST_OPTIONS, ids=" ".join)
def test_pytest_runs_keep_closing_line_and_every_failed_name(tmp_path, options):
    text = pytest_run(tmp_path, *options)
    check_pytest(text)
    check_pytest(as_transcript("pytest " + " ".join(options), text))


def same_time(text):
    """The run with pytest's time as "0.05s": two runs close with one line."""
    return re.sub(r" in \d+\.\d+s", " in 0.05s", text)


@pytest.mark.parametrize("options", [["-q", "--tb=line"], ["-v", "--tb=short"]], ids=" ".join)
def test_pytest_two_runs_in_one_transcript_get_one_summary_each(tmp_path, options):
    # The second run repeats the first's lines, its closing line among
    # them: each run is still read whole.
    first = same_time(pytest_run(tmp_path, "-v", "--tb=no"))
    second = same_time(pytest_run(tmp_path, *options))
    text = f"{PROMPT}pytest -v --tb=no\n{first}{PROMPT}pytest {' '.join(options)}\n{second}"
    assert len(text) > 2048
    back = check_pytest(text)
    assert len(re.findall(r"(?m)^PYTEST: ", back)) == 2, back


def test_pytest_thirty_failures_get_one_summary_naming_every_failure():
    text = (FIXTURES / "pytest" / "run_thirty_failed.txt").read_text()
    back = check_pytest(text)
    assert re.findall(r"(?m)^PYTEST: .*", back) == ["PYTEST: passed=1 failed=30 skipped=0 errors=0 xfail=0 xpass=0"]
    for n in range(30):
        assert f"test_thirty.py::test_f[{n}]" in back, back
    assert len(back) < len(text)


# -- Folding: only the same failure folds -----------------------------------

def traceback(site_line, function, message):
    return (
        "Traceback (most recent call last):\n"
        '  File "/srv/shop/app.py", line 40, in handle\n'
        "    return checkout(cart)\n"
        f'  File "/srv/shop/cart.py", line {site_line}, in {function}\n'
        "    total = price * qty\n"
        f"TypeError: {message}\n"
    )


SAME = traceback(12, "checkout", "unsupported operand type(s) for *: 'NoneType' and 'int'")
OTHER = traceback(31, "apply_coupon", "can't multiply sequence by non-int of type 'float'")


@pytest.mark.parametrize(
    "text,folds",
    [
        (SAME + "\nretrying\n" + OTHER, 0),
        (SAME + "\nretrying\n" + SAME, 1),
        (SAME + "\n" + OTHER + "\n" + SAME, 1),
    ],
    ids=["other message and site", "same failure", "same after another"],
)
def test_traceback_folds_only_the_same_failure(text, folds):
    back = round_trip(text)
    assert len(re.findall(r"(?m)^\[DUPLICATE\] ", back)) == folds, back
    for line in OTHER.splitlines() if OTHER in text else []:
        assert line in back.splitlines(), back
