"""Real git output, made at test time, through the default (line-compaction) road."""
import json
import shutil

import pytest

import plovarine

pytestmark = pytest.mark.skipif(shutil.which("git") is None, reason="git is not installed")


def round_trip(text):
    packed = plovarine.compress(text)
    return json.loads(packed)["tokens"], plovarine.decompress(packed)


def echoed(cmd, proc):
    # A terminal shows both streams; push and merge write their news to stderr.
    return f"git {cmd}\n{proc.stdout}{proc.stderr}"


@pytest.fixture
def repo(tmp_path, git_run):
    """Two branches that both change README.md, so merging topic conflicts."""
    work = tmp_path / "repo"
    work.mkdir()

    def git(*args, check=True):
        return git_run(work, *args, check=check)

    git("init", "-q")
    (work / "src").mkdir()
    (work / "src" / "main.c").write_text("int main(void) { return 0; }\n")
    (work / "README.md").write_text("hello\n")
    git("add", ".")
    git("commit", "-q", "-m", "first")
    (work / "src" / "main.c").write_text("int main(void) {\n  return 1;\n}\n")
    git("commit", "-q", "-am", "second")
    git("checkout", "-q", "-b", "topic")
    (work / "README.md").write_text("topic line\n")
    git("commit", "-q", "-am", "topic change")
    git("checkout", "-q", "main")
    (work / "README.md").write_text("main line\n")
    git("commit", "-q", "-am", "main change")
    (work / "src" / "util.c").write_text("int f;\n")
    return work, git


def test_lossless_outputs_come_back_as_one_token(repo):
    _, git = repo
    texts = [echoed(cmd, git(*cmd.split())) for cmd in ("status", "log", "log --stat")]
    merge = git("merge", "topic", check=False)
    assert merge.returncode != 0
    texts.append(echoed("status", git("status")))
    assert "both modified:" in texts[-1]
    for text in texts:
        toks, back = round_trip(text)
        assert toks == [{"Text": text}], text
        assert back == text


def test_compacted_outputs_carry_the_tool_header(repo):
    _, git = repo
    texts = [echoed(cmd, git(*cmd.split())) for cmd in ("log --oneline", "branch -v")]
    merge = git("merge", "topic", check=False)
    texts.append(echoed("merge topic", merge))
    assert "CONFLICT (content): Merge conflict in README.md" in texts[-1]
    for text in texts:
        assert round_trip(text)[1] == "$VCS git\n" + text


def test_rejected_push_keeps_every_line(tmp_path, git_run):
    remote = tmp_path / "remote.git"
    git_run(tmp_path, "init", "-q", "--bare", str(remote))
    clones = []
    for name in ("one", "two"):
        git_run(tmp_path, "clone", "-q", str(remote), name)
        clones.append(tmp_path / name)
    for n, clone in enumerate(clones):
        (clone / f"file{n}.txt").write_text(f"{n}\n")
        git_run(clone, "add", ".")
        git_run(clone, "commit", "-q", "-m", f"change {n}")
    git_run(clones[0], "push", "-q", "origin", "main")
    push = git_run(clones[1], "push", "origin", "main", check=False)
    assert push.returncode != 0
    text = echoed("push origin main", push)
    assert "[rejected]" in text
    back = round_trip(text)[1].splitlines()
    for line in text.splitlines():
        assert line in back, line


def test_show_and_diff_keep_headers_and_changed_lines(repo):
    work, git = repo
    (work / "src" / "main.c").write_text("int main(void) {\n  return 2;\n}\n")
    (work / "README.md").write_text("main line\nsecond line\n")
    for cmd in ("show", "show HEAD~2", "diff"):
        text = echoed(cmd, git(*cmd.split()))
        kept = [line for line in text.splitlines() if line.startswith(("diff --git", "+", "-"))]
        assert any(line.startswith("diff --git") for line in kept), text
        back = round_trip(text)[1].splitlines()
        for line in kept:
            assert line in back, (cmd, line)


def test_log_with_patches_keeps_each_message_after_a_hunk(tmp_path, git_run):
    # In a transcript each command's block goes to the diff plugin; the
    # message of the next commit, indented as git indents it, follows the
    # last hunk of the one before and is no context of that hunk.
    work = tmp_path / "repo"
    work.mkdir()
    numbers = [f"line {n} of a file whose unchanged lines are worth cutting" for n in range(1, 61)]
    (work / "n.txt").write_text("\n".join(numbers) + "\n")
    git_run(work, "init", "-q")
    git_run(work, "add", ".")
    git_run(work, "commit", "-qm", "Count to sixty")
    for at, word in ((30, "thirty"), (5, "five")):
        numbers[at - 1] = word
        (work / "n.txt").write_text("\n".join(numbers) + "\n")
        message = f"Spell {word}\n\n    An indented block, indented again by git log:\n" + "".join(
            f"    note {i} on {word}\n" for i in range(8))
        git_run(work, "commit", "-qam", message)
    text = "$ git log -p -U12 -2\n" + git_run(work, "log", "-p", "-U12", "-2").stdout + "$ echo done\ndone\n"
    _, back = round_trip(text)
    assert "context lines suppressed" in back
    kept = back.splitlines()
    for line in text.splitlines():
        if line.startswith("@@ "):
            line = line[: line.index(" @@") + 3]  # a hunk header loses the function after it
        if line.strip() and (not line.startswith(" ") or line.startswith("    ")):
            assert line in kept, line


@pytest.mark.parametrize("cmd", ["show", "status", "status --short", "log --oneline"])
def test_last_line_end_comes_back_as_it_was(repo, cmd):
    _, git = repo
    (repo[0] / "src" / "main.c").write_text("int main(void) { return 3; }\n")
    text = echoed(cmd, git(*cmd.split()))
    for ending in (text.rstrip("\n"), text + "\r", text.rstrip("\n") + "\r", text.replace("\n", "\r\n")):
        _, back = round_trip(ending)
        header = "$VCS git\r\n" if "\r\n" in ending else "$VCS git\n"
        assert back in (ending, header + ending), (cmd, back[-40:])
