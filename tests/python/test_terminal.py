import json
import pathlib
import shutil
import subprocess

import pytest

import plovarine


def text_of(packed):
    return "".join(token["Text"] for token in json.loads(packed)["tokens"])


HASH = "0123456789abcdef0123456789abcdef01234567"


@pytest.mark.parametrize("text, expected", [
    # a line with a few stray control bytes is text; a line mostly made of
    # them is binary data
    ("bin:\x00\x01\x02", "bin:\x00\x01\x02"),
    ("é中 \"\\\x01", "é中 \"\\\x01"),
    ("log start\n" + "\x01\x02\x03\x04\x05\x06\x07" * 10 + "\nERROR: x\n",
     "log start\n[BINARY_DATA: Size=70B, MD5=00dfdc06]\nERROR: x\n"),
    ("git-fetch 10%\rgit-fetch 55%\rgit-fetch 100%", "git-fetch 100%"),
    ("".join(f"Copying file_{i}.txt\n" for i in range(1, 7)),
     "Copying file_1.txt (and 5 similar lines suppressed)\n"),
    ("".join(f"Copying file_{i}.txt\n" for i in range(1, 6)),
     "".join(f"Copying file_{i}.txt\n" for i in range(1, 6))),
    ("data: " + "f" * 200, "data: [HEX_DUMP: 200 chars]"),
])
def test_noise_filter(text, expected):
    assert text_of(plovarine.compress(text)) == expected


def test_hex_hash_becomes_identifier_and_comes_back():
    text = f"commit: {HASH} merged"
    packed = plovarine.compress(text)
    assert text_of(packed) == "commit: $P1 merged"
    assert plovarine.decompress(packed) == text


def test_listing_text_beside_an_identifier_is_left_alone():
    # The listing writes no identifier; its restoring step must not resolve
    # "$P1" inside another word.
    text = f"commit: {HASH} merged\n\nsee $P1y.h for the prototype\n"
    back = plovarine.decompress(plovarine.compress(text))
    assert "see $P1y.h for the prototype" in back
    assert HASH in back


def listing(n):
    return "".join(f"2024-01-01 10:00:0{i}      1234   file_{i}.txt\n" for i in range(n))


def test_listing():
    out = text_of(plovarine.compress("ls -l\n" + listing(5)))
    lines = out.split("\n")
    assert lines[:2] == ["ls -l", "[LS] 5 entries"]
    assert lines[2:] == [f"2024-01-01 10:00:0{i} 1234 file_{i}.txt" for i in range(5)] + [""]
    assert "[LS]" not in text_of(plovarine.compress("ls -l\n" + listing(4)))


def test_listing_with_a_wide_digit_keeps_whole_characters():
    text = "ls -l\n2024-01-01 10:00:0\uff10      1234   a.txt\n" + listing(5)
    out = text_of(plovarine.compress(text))
    assert "10:00:0\uff10 1234 a.txt" in out
    assert "\ufffd" not in plovarine.decompress(plovarine.compress(text))


# Listings of other shapes are not the listing plugin's: they come back as
# the tool printed them. `tree` is written in its shape (it is seldom installed).
TREE = ("$ tree src\nsrc\n\u251c\u2500\u2500 core\n\u2502   \u2514\u2500\u2500 utils\n"
        "\u2502       \u251c\u2500\u2500 regex.hpp\n\u2502       \u2514\u2500\u2500 unicode.hpp\n"
        "\u2514\u2500\u2500 plugins\n    \u251c\u2500\u2500 ansible_plugin\n"
        "    \u2502   \u2514\u2500\u2500 methods.cpp\n    \u2514\u2500\u2500 terraform_plugin\n"
        "        \u251c\u2500\u2500 methods.cpp\n        \u2514\u2500\u2500 types.hpp\n\n"
        "5 directories, 5 files\n")
REPO = pathlib.Path(__file__).resolve().parent.parent.parent


@pytest.mark.parametrize("command", [["ls", "-l", "src/plugins"], ["ls", "-la", "tests/fixtures/infra"],
                                     ["find", "src/plugins", "-name", "*.hpp"], ["du", "-a", "src/plugins"], "tree"])
def test_other_listings_pass_unchanged(command):
    if command == "tree":
        text = TREE
    else:
        if shutil.which(command[0]) is None:
            pytest.skip(f"{command[0]} not installed")
        text = "$ " + " ".join(command) + "\n" + subprocess.run(command, cwd=REPO, capture_output=True, text=True).stdout
    assert plovarine.decompress(plovarine.compress(text)) == text


DIFF_LINES = [f" unchanged context line number {i} of the module" for i in range(6)]


def test_diff_context_cut_to_one_line():
    text = ("diff --git a/src/app.py b/src/app.py\nindex 1111111..2222222 100644\n--- a/src/app.py\n"
            "+++ b/src/app.py\n@@ -10,7 +10,7 @@ def main():\n" + "\n".join(DIFF_LINES[:3]) +
            "\n-    old = compute(1)\n+    new = compute(2)\n" + "\n".join(DIFF_LINES[3:]) + "\n")
    expected = ("diff --git a/src/app.py b/src/app.py\nindex 1111111..2222222 100644\n--- a/src/app.py\n"
                "+++ b/src/app.py\n@@ -10,7 +10,7 @@\n  ... 2 context lines suppressed ...\n "
                + DIFF_LINES[2] + "\n-    old = compute(1)\n+    new = compute(2)\n " + DIFF_LINES[3] +
                "\n  ... 1 context lines suppressed ...\n " + DIFF_LINES[5] + "\n")
    assert plovarine.decompress(plovarine.compress(text)) == expected


@pytest.mark.parametrize("text, expected", [
    # The input's redaction hides the secret variable before the plugin reads it.
    ("user@host:~$ env\nMY_AUTH=sup3rs3cretvalue\nEDITOR=vim\n",
     "user@host:~$ env\nMY_AUTH=[SEC]\nEDITOR=vim\n"),
    ("user@host:~$ \n" * 3 + "user@host:~$ echo hi\nhi\n",
     "user@host:~$  [3 empty prompts skipped]\nuser@host:~$ echo hi\nhi\n"),
    # Only member paths fold; a line of another kind under `tar xv` stays.
    ("$ tar xvf backup.tar\n" + "".join(f"srv/app/file_{i}.py\n" for i in range(8)) +
     "Restored\nAll files restored from the backup\n$ ls\nsrv\n",
     "$ tar xvf backup.tar\n  [... extracted 8 files ...]\nRestored\nAll files restored from the backup\n$ ls\nsrv\n"),
])
def test_shell_transcript(text, expected):
    assert text_of(plovarine.compress(text)) == expected


def test_mixed_terminal_output():
    diff = ("diff --git a/lib/core.c b/lib/core.c\nindex 3a4b5c6..7d8e9f0 100644\n--- a/lib/core.c\n"
            "+++ b/lib/core.c\n@@ -20,9 +20,9 @@ int main(void)\n" +
            "".join(f" static int table_{i} = {i};\n" for i in range(4)) +
            "-    return run(0);\n+    return run(1);\n" +
            "".join(f" static int other_{i} = {i};\n" for i in range(4)))
    parts = [
        "ls -l --time-style=full\n" + listing(8),
        "user@host:~$ env\nMY_AUTH=sup3rs3cretvalue\nEDITOR=vim\n" +
        "".join(f"APP_SETTING_{i}=value{i}\n" for i in range(60)),
        diff,
    ]
    text = "\n\n".join(parts) + "\n"
    assert len(text) > 2048  # several slices
    back = plovarine.decompress(plovarine.compress(text))
    assert "[LS] 8 entries\n2024-01-01 10:00:00 1234 file_0.txt\n" in back
    assert "-    return run(0);\n+    return run(1);\n" in back
    assert "  ... 3 context lines suppressed ...\n" in back


def test_long_literals_in_programs_come_back_as_written():
    digits = ("1234567890" * 62)[:617]
    for text in ['x = "' + "A" * 5000 + '"\n',
                 '\tn := fromBase10("' + digits + '")\n',
                 'func TestBig(t *testing.T) {\n\tn := fromBase10("' + digits + '")\n\t_ = n\n}\n']:
        assert plovarine.decompress(plovarine.compress(text)) == text


def bar(states, end="\n"):
    return "\r".join(states) + end


# (redrawn progress, what it shows at last); each sits between lines of its
# tool that must come back as written.
PROGRESS_FORMS = [
    (bar([f"Downloading {i}%" for i in range(0, 101, 10)], "\r\n"), "Downloading 100%"),
    (bar([f"Receiving objects: {i:3d}% ({i}/100)" for i in range(0, 101, 25)][:-1]
         + ["Receiving objects: 100% (100/100), 12.00 KiB | 1.2 MiB/s, done."]),
     "Receiving objects: 100% (100/100), 12.00 KiB | 1.2 MiB/s, done."),
    ("".join(f"\r     |{'#' * i:<10}| {i * 6} kB 1.0 MB/s" for i in range(11)) + "\n",
     "|##########| 60 kB 1.0 MB/s"),
    (bar([f"a.tar {i:3d}%[{'=' * (i // 10):<10}]  {i}K  1.0MB/s" for i in (0, 50, 100)]),
     "a.tar 100%[==========]  100K  1.0MB/s"),
    (bar([f"a1b2c3d4: Downloading [{'=' * i}>{' ' * (9 - i)}]  {i}.0MB/9.0MB" for i in range(10)]),
     "a1b2c3d4: Downloading [=========>]  9.0MB/9.0MB"),
]


@pytest.mark.parametrize("progress, last", PROGRESS_FORMS)
def test_redrawn_progress_keeps_its_last_state(progress, last):
    text = "$ ./fetch.sh --to /tmp/out\nGet:1 http://deb.debian.org/debian bookworm InRelease\n" + progress + "Done: /tmp/out/a.tar\n"
    out = json.loads(plovarine.compress(text))
    back = plovarine.decompress(json.dumps(out))
    assert out["metadata"].get("rejected_slices", 0) == 0
    lines = back.split("\n")
    assert lines[:2] == ["$ ./fetch.sh --to /tmp/out", "Get:1 http://deb.debian.org/debian bookworm InRelease"]
    # the redraws go (another progress family may count them on a line of
    # its own); the last state and every other line stay as written
    assert last in [line.rstrip("\r") for line in lines[2:-2]]
    assert lines[-2:] == ["Done: /tmp/out/a.tar", ""]
    assert "\r" not in back.replace("\r\n", "\n")


@pytest.mark.skipif(shutil.which("git") is None, reason="git is not installed")
def test_real_git_clone_progress(tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    run = lambda *args, cwd=src: subprocess.run(args, cwd=cwd, capture_output=True, check=True)
    run("git", "init", "-q")
    for i in range(40):
        (src / f"f{i}.txt").write_text(f"file {i}\n" * 50)
    run("git", "add", ".")
    run("git", "-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-qm", "init")
    err = run("git", "clone", "--progress", "--no-local", str(src), str(tmp_path / "dst"), cwd=tmp_path).stderr
    text = err.decode()
    assert "\r" in text
    out = json.loads(plovarine.compress(text))
    back = plovarine.decompress(json.dumps(out))
    assert out["metadata"].get("rejected_slices", 0) == 0
    assert "\r" not in back and len(back) < len(text)
    for line in text.split("\n"):
        expected = line if "\r" not in line else line.rsplit("\r", 1)[1].strip()
        assert expected in back.split("\n")
