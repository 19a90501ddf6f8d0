import json
import os
import subprocess
import sys
import time

import pytest

import plovarine


def tokens(text):
    out = json.loads(plovarine.compress(text))
    return out["tokens"], out


@pytest.mark.parametrize(
    "text, expected",
    [
        # The tool's output under its header: indentation folded (a diff
        # line's after its marker), a commit range at the margin, one blank
        # line of a run.
        (
            "hg status\nM  a.c\n\t\tdeep one\n     five\n   three\n    four\n  two\n\n\n-        x\n   1a2b3c4..5d6e7f8 up\n",
            "$VCS hg\nhg status\nM  a.c\n deep one\n  five\n  three\n    four\n  two\n\n-  x\n1a2b3c4..5d6e7f8 up\n",
        ),
        (
            "svn status\nM       main.c\n?       notes.txt\n",
            "$VCS svn\nsvn status\nM       main.c\n?       notes.txt\n",
        ),
    ],
)
def test_line_compaction(text, expected):
    toks, _ = tokens(text)
    assert toks == [{"Text": expected}]
    assert plovarine.decompress(plovarine.compress(text)) == expected


@pytest.mark.parametrize("text", ["M       main.c\n?       notes.txt\n", "$ svn status\nM       main.c\n?       notes.txt\n"])
def test_output_without_its_command_line_is_not_claimed(text):
    toks, _ = tokens(text)
    assert all(not t.get("Text", "").startswith("$VCS") for t in toks)
    assert plovarine.decompress(plovarine.compress(text)) == text


# Program text that names a version-control tool or runs one inside a script
# comes back as written, with no tool header and no folded indentation.
@pytest.mark.parametrize(
    "text",
    [
        '"""distutils.command.bdist\n\nImplements the Distutils \'bdist\' command (create a built [binary]\n'
        'distribution)."""\n',
        '"""\nLogging package for Python. Based on PEP 282 and comments thereto in\ncomp.lang.python.\n',
        "\tgit read-tree -u -m HEAD || exit\nfi\n\nexit 0\n",
        "git shortlog ^$baserev $headrev &&\ngit diff -M --stat --summary $patch $merge_base..$headrev || status=1\n"
        "\nexit $status\n",
        '\tgit update-index --add --cacheinfo "$6" "$2" "$4" &&\n\t\texec git checkout-index -u -f -- "$4"\n\t;;\n',
    ],
)
def test_program_text_is_not_version_control_output(text):
    toks, _ = tokens(text)
    assert all("$VCS" not in t.get("Text", "") for t in toks)
    assert plovarine.decompress(plovarine.compress(text)) == text


def test_hosting_client_line_gets_path_tokens():
    text = (
        'gh pr create --title "Fix parser\n'
        "Creating pull request for feature-branches/parser-fix into main in octocat-org/repo\n\n"
        "https://github.com/octocat-org/repo/pull/42\n"
    )
    toks, out = tokens(text)
    assert len(toks) == 1
    body = toks[0]["Text"]
    lines = body.split("\n")
    assert lines[0] == "$VCS git"
    assert lines[1] == 'gh pr create --title "Fix parser'
    paths = out["dictionary"]["paths"] if "dictionary" in out else out["dict"]["paths"]
    by_value = {v: k for k, v in paths.items()}
    assert lines[2] == (
        f"Creating pull request for {by_value['feature-branches']}/parser-fix into main in {by_value['octocat-org']}/repo"
    )
    assert lines[4] == "https://github.com/octocat-org/repo/pull/42"
    assert plovarine.decompress(plovarine.compress(text)) == "$VCS git\n" + text


# ---------------------------------------------------------------- override files

def run_in(cwd, code, env_updates=None, timeout=30):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PLOVARINE_VCS", "VANTOLIS", "LC_", "LANG"))}
    env["VANTOLIS_LOCALE"] = "en"
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    env.update(env_updates or {})
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=timeout, check=True)


ROUND = "import plovarine; plovarine.decompress(plovarine.compress('hg status\\nM a.c\\n'))"


def test_override_messages_on_compress_and_decompress(tmp_path):
    (tmp_path / "config").mkdir()
    (tmp_path / "config" / "vcs_plugin.json").write_text("{ broken")
    err = run_in(tmp_path, ROUND).stderr.splitlines()
    invalid = [l for l in err if l.startswith("[plovarine:vcs] invalid repo config ")]
    no_valid = [l for l in err if l == "[plovarine:vcs] no valid repo vcs_plugin config found; using previous defaults/overrides"]
    assert len(invalid) >= 2 and len(invalid) == len(no_valid)
    # A valid TOML beside it: no "no valid" message.
    (tmp_path / "config" / "vcs_plugin.toml").write_text("max_blank_lines = 2\n")
    err = run_in(tmp_path, ROUND).stderr
    assert "invalid repo config" in err and "no valid" not in err


def test_override_values_change_compaction(tmp_path):
    (tmp_path / ".plovarine").mkdir()
    text = 'gh pr create --title "Fix parser\\nCreating pull request for feature-branches/parser-fix into main\\n'
    code = f"import plovarine, json; print(json.loads(plovarine.compress('{text}'))['tokens'][0]['Text'], end='')"
    packed = run_in(tmp_path, code).stdout
    assert packed.startswith("$VCS git\ngh pr create") and "for $P" in packed
    (tmp_path / ".plovarine" / "vcs_plugin.json").write_text('{"dictionaryize_paths": false, "signatures": {"svn9": ["x"]}}')
    done = run_in(tmp_path, code)
    assert done.stdout == "$VCS git\n" + text.replace("\\n", "\n")
    assert "[plovarine:vcs] unknown VCS tool key in signatures: svn9" in done.stderr


@pytest.mark.parametrize("case", ["yaml", "blank", "fifo", "big", "zero"])
def test_environment_override_file(tmp_path, case):
    env = {}
    if case == "yaml":
        (tmp_path / "x.yaml").write_text("a: 1\n")
        env["PLOVARINE_VCS_CONFIG"] = str(tmp_path / "x.yaml")
    elif case == "blank":
        env["PLOVARINE_VCS_CONFIG"] = "   "
    elif case == "fifo":
        os.mkfifo(tmp_path / "fifo.json")
        env["PLOVARINE_VCS_CONFIG"] = str(tmp_path / "fifo.json")
    elif case == "big":
        (tmp_path / "big.json").write_bytes(b" " * (2 * 1024 * 1024))
        env["PLOVARINE_VCS_CONFIG"] = str(tmp_path / "big.json")
    else:
        env["PLOVARINE_VCS_CONFIG"] = "/dev/zero"
    start = time.monotonic()
    err = run_in(tmp_path, ROUND, env, timeout=20).stderr.splitlines()
    assert time.monotonic() - start < 15
    mine = [l for l in err if l.startswith("[plovarine:vcs]")]
    if case == "blank":
        assert mine == []
    elif case == "yaml":
        assert mine and all(l == "[plovarine:vcs] invalid PLOVARINE_VCS_CONFIG: Unsupported VCS config format" for l in mine)
    else:
        path = env["PLOVARINE_VCS_CONFIG"]
        assert mine and all(l.startswith(f"[plovarine:vcs] invalid PLOVARINE_VCS_CONFIG: E_VCS_OVERRIDE_READ:{path}:")
                            for l in mine)
    # Compress and decompress each build the plugin: at least two messages.
    assert case == "blank" or len(mine) >= 2


# ---------------------------------------------------------------- real git output

def test_real_git_output_passes_unchanged(tmp_path, git_run):
    repo = tmp_path / "repo"
    repo.mkdir()

    def git(*args):
        return git_run(repo, *args).stdout

    git("init", "-q", "-b", "main")
    (repo / "src").mkdir()
    (repo / "src" / "main.c").write_text("int main(void) { return 0; }\n")
    (repo / "README.md").write_text("hello\n")
    git("add", ".")
    git("commit", "-q", "-m", "first")
    (repo / "src" / "main.c").write_text("int main(void) { return 1; }\n")
    git("commit", "-q", "-am", "second")
    (repo / "src" / "util.c").write_text("int f;\n")
    (repo / "README.md").write_text("hello again\n")
    for args in (["status"], ["log"], ["log", "--stat"]):
        text = "git " + " ".join(args) + "\n" + git(*args)
        assert len(text) < 2048
        toks, _ = tokens(text)
        assert toks == [{"Text": text}], args
        assert plovarine.decompress(plovarine.compress(text)) == text
