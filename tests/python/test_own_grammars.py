"""A summarising plugin leaves out or rewrites only the lines its own
grammar reads, and the engine takes its summary (no refused slice): cargo's
steps as cargo prints them, a SQL statement's own lines, a version-control
tool's output folded under its header (real cvs output made now where cvs
is installed), Java traces behind a service prefix folded in place."""
import json
import shutil
import subprocess

import pytest

import plovarine


def compressed(text):
    out = json.loads(plovarine.compress(text))
    return "".join(t.get("Text", "") for t in out["tokens"]), out["metadata"].get("rejected_slices", 0)


def trace(prefix, n):
    return ("".join(f"{prefix}{line}\n" for line in [
        'Exception in thread "main" java.lang.IllegalStateException: pool closed',
        "\tat com.example.pool.Pool.take(Pool.java:88)",
        "\tat com.example.web.Handler.serve(Handler.java:41)",
        "\tat com.example.web.Server.run(Server.java:17)",
    ]) + f"{prefix}\n") * n


CARGO = ("   Compiling serde v1.0.197\n"
         "   Compiling app v0.1.0 (/home/dev/app)\n"
         "    Finished `dev` profile [unoptimized + debuginfo] target(s) in 2.31s\n"
         "error: could not compile `app` (bin \"app\") due to 1 previous error\n")


@pytest.mark.parametrize("name, text, present, absent", [
    ("cargo steps fold", CARGO,
     ["[CARGO] Compiling 2 crates (details suppressed)\n",
      "[CARGO] Finished `dev` profile [unoptimized + debuginfo] target(s) in 2.31s\n"], ["   Compiling serde"]),
    # Prose opening with the word is no step of cargo's.
    ("a sentence stays", "error: could not compile `app`\nCompiling code to run on earlier releases of the JDK.\n"
     + CARGO, ["\nCompiling code to run on earlier releases of the JDK.\n", "[CARGO] Compiling 2 crates"], []),
    # A statement's own lines get placeholders; a Lisp form under it keeps
    # its numbers.
    ("sql statement and a lisp form", "(defun clean ()\n  \"Run:\nDELETE FROM cache WHERE age > 30\nthen\"\n"
     "  (when (> (window-height) 7)\n    (split-window-vertically 12)))\n",
     ["DELETE FROM cache WHERE age > ?\n", "(when (> (window-height) 7)\n"], ["?)"]),
    ("sql value rows", "INSERT INTO t (a, b) VALUES\n  (1, 'one'),\n  (2, 'two');\n" * 3,
     ["  (?, '?'),\n"], ["'one'"]),
    # Identical traces behind a service prefix fold, frames kept with the
    # trace shown.
    ("prefixed traces fold", trace("web-1  | ", 2), ["[DUPLICATE] Same exception occurred 2 times"], []),
])
def test_summary_reads_only_its_own_lines(name, text, present, absent):
    packed, rejected = compressed(text)
    assert rejected == 0
    for piece in present:
        assert piece in packed, name
    for piece in absent:
        assert piece not in packed, name


def test_three_prefixed_traces_keep_their_frames_in_place():
    text = trace("web-1  | ", 3)
    packed, rejected = compressed(text)
    assert rejected == 0
    back = plovarine.decompress(plovarine.compress(text))
    # Every frame comes back under its trace, none after the summary.
    summary = back.find("[SUMMARY]")
    assert summary == -1 or " at " not in back[summary:]
    assert back.startswith(text.split("web-1  | \n")[0])


def cvs_outputs(fixtures_dir, tmp_path):
    src = fixtures_dir / "cvs"
    if shutil.which("cvs"):
        made = subprocess.run(["sh", str(src / "make_fixtures.sh"), str(tmp_path)], capture_output=True)
        if made.returncode == 0 and list(tmp_path.glob("*.txt")):
            src = tmp_path
    return {p.stem: p.read_text() for p in src.glob("*.txt")}


# cvs's own message under the command ("cvs tag: Tagging .") is its output,
# not a second command typed.
@pytest.mark.parametrize("name", ["tag_unmoved", "commit_refused", "log_missing", "annotate"])
def test_real_cvs_output_is_folded_under_its_header(fixtures_dir, tmp_path, name):
    text = cvs_outputs(fixtures_dir, tmp_path)[name]
    packed, rejected = compressed(text)
    assert rejected == 0
    assert packed.startswith("$VCS cvs\n" + text.splitlines()[0] + "\n"), packed[:200]
    back = " ".join(plovarine.decompress(plovarine.compress(text)).split())
    for line in text.splitlines():
        assert " ".join(line.split()) in back


def test_blank_runs_and_indentation_of_tool_output_are_folded():
    text = "cvs tag REL1\ncvs tag: Tagging .\n\n\n\n   W version.txt : REL1 already exists\n"
    packed, rejected = compressed(text)
    assert rejected == 0
    assert packed == "$VCS cvs\ncvs tag REL1\ncvs tag: Tagging .\n\n  W version.txt : REL1 already exists\n"


@pytest.mark.skipif(shutil.which("mvn") is None, reason="mvn is not installed")
def test_real_maven_failure_with_traces_is_shorter(tmp_path):
    """`mvn -B -e` offline over two modules with an empty repository: the
    plugin cannot be resolved, and Maven prints its trace ("at a.B.c (B.java:1)",
    a blank before the place) under the error."""
    (tmp_path / "pom.xml").write_text(
        "<project><modelVersion>4.0.0</modelVersion><groupId>x</groupId><artifactId>p</artifactId>"
        "<version>1</version><packaging>pom</packaging><modules><module>m1</module><module>m2</module>"
        "</modules></project>\n")
    for m in ("m1", "m2"):
        (tmp_path / m).mkdir()
        (tmp_path / m / "pom.xml").write_text(
            "<project><modelVersion>4.0.0</modelVersion><parent><groupId>x</groupId><artifactId>p</artifactId>"
            f"<version>1</version></parent><artifactId>{m}</artifactId></project>\n")
    run = subprocess.run(["mvn", "-B", "-e", "-o", f"-Dmaven.repo.local={tmp_path / 'repo'}", "compile"],
                         cwd=tmp_path, capture_output=True, text=True, timeout=300,
                         env={"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "LC_ALL": "C"})
    text = run.stdout
    if "    at " not in text:
        pytest.skip("Maven printed no trace here")
    out = json.loads(plovarine.compress(text))
    assert out["metadata"].get("rejected_slices", 0) == 0
    assert out["metadata"]["compressed_size"] < out["metadata"]["original_size"]
    back = plovarine.decompress(plovarine.compress(text))
    assert "[STACK]" in back or back == text
