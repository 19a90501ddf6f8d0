"""Mercurial output through the default road: nothing of it is lost."""
import json
import os
import shutil
import subprocess

import pytest

import plovarine


def round_trip(text):
    packed = plovarine.compress(text)
    return json.loads(packed)["tokens"], plovarine.decompress(packed)


def kept_lines(text, back):
    """Lines of `text` that come back, in order (a tool header may come first)."""
    got = back.splitlines()
    if got and got[0].startswith("$VCS "):
        got = got[1:]
    return got == text.splitlines()


def test_recorded_outputs_keep_every_line(fixtures_dir):
    files = sorted((fixtures_dir / "hg").glob("*.txt"))
    assert len(files) >= 10
    for path in files:
        text = path.read_text()
        _, back = round_trip(text)
        assert kept_lines(text, back), path.name
        if not back.startswith("$VCS "):
            assert back == text, path.name


@pytest.mark.skipif(shutil.which("hg") is None, reason="hg is not installed")
def test_real_merge_conflict_keeps_every_line(tmp_path):
    env = {"PATH": os.environ.get("PATH", ""), "HOME": str(tmp_path), "HGPLAIN": "1", "HGRCPATH": "",
           "LC_ALL": "C", "TZ": "UTC", "HGUSER": "Build Bot <bot@example.org>"}

    def hg(*args, check=True):
        return subprocess.run(["hg", *args], cwd=tmp_path, env=env, capture_output=True, text=True, check=check)

    (tmp_path / "v.txt").write_text("base\n")
    hg("init", ".")
    hg("commit", "-q", "-A", "-d", "0 0", "-m", "base")
    hg("branch", "-q", "topic")
    (tmp_path / "v.txt").write_text("theirs\n")
    hg("commit", "-q", "-d", "60 0", "-m", "theirs")
    hg("update", "-q", "default")
    (tmp_path / "v.txt").write_text("ours\n")
    hg("commit", "-q", "-d", "120 0", "-m", "ours")
    merge = hg("merge", "topic", check=False)
    text = f"hg merge topic\n{merge.stdout}{merge.stderr}"
    assert "1 files unresolved" in text
    _, back = round_trip(text)
    assert kept_lines(text, back), back


@pytest.mark.skipif(shutil.which("hg") is None, reason="hg is not installed")
@pytest.mark.parametrize("args", [["log", "--style", "compact"], ["log", "-G", "--style", "compact"], ["log", "-G", "-v"]])
def test_real_log_keeps_its_columns(tmp_path, args):
    # The graph's rails stay in their column and every line keeps its words
    # in its place; under the tool's header the line compaction may fold a
    # line's leading blanks and keep one blank line of a run.
    env = {"PATH": os.environ.get("PATH", ""), "HOME": str(tmp_path), "HGPLAIN": "1", "HGRCPATH": "",
           "LC_ALL": "C", "TZ": "UTC", "HGUSER": "Build Bot <bot@example.org>"}

    def hg(*args):
        return subprocess.run(["hg", *args], cwd=tmp_path, env=env, capture_output=True, text=True, check=True)

    hg("init", ".")
    for n, message in enumerate(["Initial import\n\n   indented detail\n\tand a tab", "Return one from main"]):
        (tmp_path / "main.c").write_text(f"int main(void) {{ return {n}; }}\n")
        hg("commit", "-q", "-A", "-d", f"{n * 60} 0", "-m", message)
    text = "hg " + " ".join(args) + "\n" + hg(*args).stdout
    _, back = round_trip(text)
    if back == text:
        return
    assert back.startswith("$VCS hg\n"), back
    got = back[len("$VCS hg\n"):].splitlines()
    want = []
    for line in text.splitlines():
        if line.strip() or not want or want[-1].strip():
            want.append(line)
    assert len(got) == len(want), back
    for g, w in zip(got, want):
        assert g.split() == w.split(), back
        # A rail or a node mark at the margin stays there.
        assert not w[:1].strip() or g[:1] == w[:1], back
