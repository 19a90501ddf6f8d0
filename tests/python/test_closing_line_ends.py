"""The line end a text closes with comes back as "What comes back" says: below 2048
bytes exactly ("\\n", "\\r\\n", a lone "\\r", "\\n\\r", none), a text whose every line ends
in "\\r\\n" with "\\r\\n" throughout; from 2048 bytes on "\\r\\n" reads as "\\n", a "\\r"
past the last "\\n" as a line break and a line of white space alone comes back empty,
except in a document read whole, which keeps its line ends. Every capture under
tests/fixtures and real output made here is tried four ways, below and above 2 KiB."""
import functools
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

import pytest

import plovarine

FIXTURES = pathlib.Path(os.environ.get("PLOVARINE_FIXTURES_DIR",
                                       pathlib.Path(__file__).resolve().parent.parent / "fixtures"))
SMALL = 2048
CI_TIME = re.compile(r"(?m)^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?Z ")
PAD = "".join(f"ordinary prose line {i} of the notes written above the output\n" for i in range(40)) + "\n"


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


def closing(text):
    """The line end the text closes with: "\\r\\n", "\\n\\r", "\\n", "\\r" or none."""
    if text.endswith(("\r\n", "\n\r")):
        return text[-2:]
    return text[-1:] if text.endswith(("\n", "\r")) else ""


def size(text):
    return len(text.encode("utf-8", "surrogateescape"))


def read_by_lines(text):
    """`text` as the line road gives it back: "\\r\\n" as "\\n", a "\\r" past the last
    "\\n" as a line break, a line of white space alone empty."""
    last = text.rfind("\n")
    lines = text[:last].split("\n") if last >= 0 else []
    rest = text[last + 1:].split("\r") if last >= 0 else text.split("\r")
    lines = [line[:-1] if line.endswith("\r") else line for line in lines] + rest
    return "\n".join("" if line.strip() == "" else line for line in lines)


def four_ways(text):
    """As captured; its last line break taken away; a "\\r" after it; CRLF line ends."""
    bare = text.rstrip("\r\n")
    yield "as_captured", text
    yield "no_final_break", bare
    yield "cr_after", bare + "\n\r"
    yield "crlf", "".join(line.rstrip("\r") + "\r\n" for line in bare.split("\n"))


def sizes(text):
    """The text below 2 KiB (its first lines) and above (after a paragraph of prose)."""
    if size(text) < SMALL:
        return {"below": text, "above": PAD + text}
    head = text[:1800]
    return {"below": head[:head.rfind("\n") + 1] or head, "above": text}


def check(text):
    """What is wrong with the way `text` comes back, or None."""
    back = round_trip(text)
    if size(text) < SMALL:
        # A short CI log's line times come off with its skin: a line that held a time
        # alone is blank.
        text = CI_TIME.sub("", text)
        if closing(back) != closing(text):
            return f"closing {closing(text)!r} came back as {closing(back)!r}"
        if "\n" in text and not re.search(r"(?<!\r)\n", text) and re.search(r"(?<!\r)\n", back):
            return "a CRLF text came back with a bare line feed"
        return None
    # The line road ends each line with "\n"; a document read whole keeps its line ends.
    expected = {closing(read_by_lines(text))}
    if opens_like_document(text):
        expected.add(closing(text))
    if closing(back) not in expected:
        return f"closing {closing(text)!r} came back as {closing(back)!r}, not {' or '.join(map(repr, expected))}"
    return None


def opens_like_document(text):
    """Whether a document plugin may read `text` whole: it opens with a bracket, a brace,
    mark-up, a YAML marker, a diff header, or a key and ":" or "="."""
    first = text.lstrip(" \t\r\n")
    return first[:1] in ("{", "[", "<", "#") or first.startswith(("---", "diff --git ", "@@ -")) or bool(
        re.match(r"[\w.-]+ *[:=]", first))


def capture_files():
    families = json.loads((FIXTURES / "families.json").read_text())
    skip = tuple(families["not_output"])
    return sorted(p.relative_to(FIXTURES).as_posix() for p in FIXTURES.rglob("*")
                  if p.is_file() and not p.name.endswith(skip))


def faults(text):
    found = []
    for where, sized in sizes(text).items():
        for way, variant in four_ways(sized):
            fault = check(variant)
            if fault:
                found.append(f"{where}/{way}: {fault}")
    return found


@pytest.mark.parametrize("relative", capture_files())
def test_a_capture_closes_as_written(relative):
    assert faults((FIXTURES / relative).read_text(errors="surrogateescape")) == []


@functools.lru_cache(maxsize=None)
def made_here():
    """Real output of the tools on this machine (nm and size come with the compiler)."""
    outputs = {}
    libz = next((p for p in ("/usr/lib/x86_64-linux-gnu/libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1",
                             "/usr/lib/aarch64-linux-gnu/libz.so.1") if os.path.exists(p)), None)
    if shutil.which("nm") and libz:
        outputs["nm"] = f"$ nm -D {libz}\n" + subprocess.run(["nm", "-D", libz], capture_output=True,
                                                             text=True, check=True).stdout
    if shutil.which("size"):
        files = [shutil.which(t) for t in ("ls", "cp", "mv")]
        outputs["size"] = "$ size " + " ".join(files) + "\n" + subprocess.run(
            ["size", *files], capture_output=True, text=True, check=True).stdout
    if shutil.which("kubectl"):
        run = subprocess.run(["kubectl", "create", "deployment", "web", "--image=nginx:1.25", "--replicas=2",
                              "--dry-run=client", "-o", "yaml"], capture_output=True, text=True)
        if run.returncode == 0:
            outputs["kubectl_yaml"] = "$ kubectl create deployment web --dry-run=client -o yaml\n" + run.stdout
    if shutil.which("ansible-playbook"):
        with tempfile.TemporaryDirectory() as work:
            play = pathlib.Path(work, "play.yml")
            play.write_text("- hosts: localhost\n  gather_facts: false\n  tasks:\n    - name: say hello\n"
                            "      debug:\n        msg: hello\n    - name: write a file\n      copy:\n"
                            f"        dest: {work}/out.txt\n        content: x\n")
            run = subprocess.run(["ansible-playbook", "-i", "localhost,", "-c", "local", str(play)], cwd=work,
                                 capture_output=True, text=True, env={**os.environ, "ANSIBLE_NOCOLOR": "1"})
            if run.returncode == 0:
                outputs["ansible_playbook"] = "$ ansible-playbook -i localhost, -c local play.yml\n" + run.stdout
    return outputs


@pytest.mark.parametrize("tool", sorted(made_here()))
def test_real_output_closes_as_written(tool):
    assert faults(made_here()[tool]) == []


# Short texts whose last line is a lone "\r" or an empty line: no plugin owns such a
# line, so a text no summary reads comes back byte for byte, and a summary closes as
# its text did.
@pytest.mark.parametrize("text, summarised", [
    ("$ rsync -a src/ dst/\nsending incremental file list\nCopying file.txt\n\r", False),
    ("$ cp -v a b\n'a' -> 'b'\nCopying file.txt\r", False),
    ("step 1 of 3 done\nstep 2 of 3 done\nstep 3 of 3 done\n\n", False),
    ("Downloading 10%\rDownloading 55%\rDownloading 100%\n\r", False),
    ("=== RUN   TestAdd\n--- PASS: TestAdd (0.00s)\n=== RUN   TestSub\n--- PASS: TestSub (0.00s)\nPASS\n"
     "ok  \texample.com/calc\t0.002s\n\r", True),
])
def test_a_last_line_no_plugin_owns_comes_back(text, summarised):
    back = round_trip(text)
    assert closing(back) == closing(text)
    assert (back != text) == summarised, back
    crlf = text.replace("\n", "\r\n")
    assert closing(round_trip(crlf)) == closing(crlf)


def write_pytest_run(tmp_path):
    """A verbose pytest run of which six of nine tests are deselected."""
    (tmp_path / "test_nine.py").write_text("".join(f"def test_case_{i}():\n    assert {i} >= 0\n\n" for i in range(9)))
    run = subprocess.run([sys.executable, "-m", "pytest", "-v", "-p", "no:cacheprovider",
                          "-k", "case_1 or case_2 or case_3", "test_nine.py"],
                         cwd=tmp_path, capture_output=True, text=True)
    return "$ pytest -v -k 'case_1 or case_2 or case_3'\n" + run.stdout


def test_pytest_keeps_its_collected_line(tmp_path):
    text = write_pytest_run(tmp_path)
    collected = next(line for line in text.split("\n") if " collected " in line)
    assert "6 deselected" in collected
    for variant in (text, text.rstrip("\n"), PAD + text):
        back = round_trip(variant)
        assert collected in back.split("\n"), back
        assert closing(back) == closing(variant)


@pytest.mark.skipif(not shutil.which("nm") or not os.path.exists("/usr/lib/x86_64-linux-gnu/libz.so.1"),
                    reason="needs nm and zlib")
def test_nm_keeps_its_weak_rows():
    text = made_here()["nm"]
    weak = [line for line in text.split("\n") if re.match(r"^\s+w ", line)]
    assert len(weak) >= 2
    back = round_trip(text)
    assert [line for line in back.split("\n") if re.match(r"^\s+w ", line)] == weak
    assert len(back) < len(text)


@pytest.mark.skipif(not shutil.which("size"), reason="needs size")
def test_size_rows_stand_below_their_command_line():
    text = made_here()["size"]
    back = round_trip(text).split("\n")
    command = back.index(text.split("\n")[0])
    rows = [i for i, line in enumerate(back) if line.startswith("$SIZE")]
    assert rows and command < rows[0], back


SECRETS = ("$ git remote -v\n"
           "origin\thttps://oauth2:glpat-abcdef123456@gitlab.example/team/app.git (fetch)\n"
           "origin\thttps://oauth2:glpat-abcdef123456@gitlab.example/team/app.git (push)\n"
           "mirror\thttps://deploy:hunter2hunter2@git.example/app.git (fetch)\n")


@pytest.mark.parametrize("text", [SECRETS, SECRETS.rstrip("\n"), SECRETS + "\r", SECRETS.replace("\n", "\r\n"),
                                  PAD + SECRETS])
def test_the_legend_keeps_the_texts_last_line_break(text):
    back = round_trip(text)
    assert "[legend]" in back and "hunter2" not in back
    expected = closing(text) if size(text) < SMALL else closing(read_by_lines(text))
    assert closing(back) == expected, back


def test_a_short_ci_log_keeps_its_last_line_break():
    text = ("Run cargo test\n##[group]Run cargo test\ncargo test --locked\n##[endgroup]\n"
            "   Compiling calc v0.1.0 (/home/runner/work/calc)\n    Finished test profile in 1.52s\n"
            "     Running unittests src/lib.rs\nrunning 2 tests\ntest add ... ok\ntest sub ... ok\n"
            "test result: ok. 2 passed; 0 failed\n")
    for variant in (text, text.rstrip("\n")):
        assert closing(round_trip(variant)) == closing(variant)


@pytest.mark.parametrize("name", ["dependency_tree.log", "surefire_failure_and_error.log", "xlint_warnings.log"])
def test_a_maven_summary_is_taken_whatever_the_closing(name):
    text = (FIXTURES / "maven" / name).read_text()
    for way, variant in four_ways(text):
        out = json.loads(plovarine.compress(variant))
        assert out["metadata"]["compressed_size"] < size(variant), way
        assert closing(plovarine.decompress(json.dumps(out))) == closing(variant), way


def git(cwd, *args):
    return subprocess.run(["git", "-c", "core.autocrlf=false", "-c", "user.name=Ada", "-c", "user.email=ada@example.org",
                           *args], cwd=cwd, capture_output=True, check=True).stdout


@pytest.mark.skipif(not shutil.which("git"), reason="needs git")
def test_a_crlf_diff_comes_back_as_git_applies_it(tmp_path):
    """A diff of a file with CRLF line ends, read whole: its "\r" and its context lines
    of white space come back as written (its hunks hold no context to cut)."""
    git(tmp_path, "init", "-q")
    lines = ["    # the steps of a run"]
    for i in range(120):
        lines.append(f"    value_{i} = compute_{i}(alpha, beta)  # step {i}")
        if i % 5 == 4:
            lines.append("    ")
    (tmp_path / "calc.py").write_bytes("".join(l + "\r\n" for l in lines).encode())
    git(tmp_path, "add", "calc.py")
    git(tmp_path, "commit", "-q", "-m", "first")
    changed = [l.replace("beta", "gamma") if n % 9 == 4 else l for n, l in enumerate(lines)]
    (tmp_path / "calc.py").write_bytes("".join(l + "\r\n" for l in changed).encode())
    diff = git(tmp_path, "diff", "-U1").decode()
    assert size(diff) > SMALL and "\n     \r\n" in diff
    back = round_trip(diff)
    assert back == diff
    git(tmp_path, "checkout", "-q", "--", "calc.py")
    (tmp_path / "back.patch").write_bytes(back.encode())
    git(tmp_path, "apply", "--check", "back.patch")
