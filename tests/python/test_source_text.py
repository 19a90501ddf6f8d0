"""Program text that no family claims comes back as written: the code plugin
takes a piece of a program by its shape, and the fallback keeps what a
program or a patch needs (indentation, diff lines, a whole time)."""
import shutil
import subprocess

import pytest

import plovarine


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


# Pieces cut from programs, each as `cat`, `head` or `sed -n` prints it.
PROGRAM_PIECES = {
    "makefile recipe": "foo: foo.o\n\t$(CC) -o $@ $^\n",
    "header end": "#ifdef  __cplusplus\n}\n#endif\n#endif\n",
    "python method": "    def _get_args(self):  \n        return [self.dest]\n\n\n    def _get_kwargs(self):\n"
                     "        return [(name, getattr(self, name)) for name in self._names]\n",
}


@pytest.mark.parametrize("name", sorted(PROGRAM_PIECES))
def test_program_pieces_come_back_as_written(name):
    text = PROGRAM_PIECES[name]
    assert round_trip(text) == text


DIFF_OLD = "first\n\tkeep\nlast\n"
DIFF_NEW = "first\n\tkeep\nadded\nadded\n\nlast\n"
# What `diff -u old.txt new.txt` printed (GNU diffutils), for a machine without it.
DIFF_U = ("--- old.txt\t2024-01-15 10:23:47.000000000 +0100\n"
          "+++ new.txt\t2024-01-15 10:23:48.000000000 +0100\n"
          "@@ -1,3 +1,6 @@\n first\n \tkeep\n+added\n+added\n+\n last\n")


def made_diff(tmp_path):
    if shutil.which("diff") is None:
        return DIFF_U
    (tmp_path / "old.txt").write_text(DIFF_OLD)
    (tmp_path / "new.txt").write_text(DIFF_NEW)
    run = subprocess.run(["diff", "-u", "old.txt", "new.txt"], cwd=tmp_path, capture_output=True, text=True)
    return run.stdout if run.stdout.startswith("--- old.txt") else DIFF_U


def test_unified_diff_still_applies(tmp_path):
    text = made_diff(tmp_path)
    back = round_trip(text)
    assert back == text
    if shutil.which("patch") is not None:
        (tmp_path / "target.txt").write_text(DIFF_OLD)
        (tmp_path / "fix.diff").write_text(back)
        subprocess.run(["patch", "-s", "target.txt", "fix.diff"], cwd=tmp_path, check=True)
        assert (tmp_path / "target.txt").read_text() == DIFF_NEW


def test_java_piece_keeps_its_tab_and_a_whole_time():
    text = "2024-01-15T10:23:47.540+01:00 ERROR boom happened here\n\t... 8 more\n"
    back = round_trip(text)
    assert "\t... 8 more\n" in back
    assert back in (text, "[T] ERROR boom happened here\n\t... 8 more\n")


# Text no plugin reads as its own, each piece as a file holds it: tabs inside
# a line, trailing blanks, equal neighbours, runs of blank lines.
def enum_lines(n):
    return "".join(f"  _NL_CTYPE_INDIGITS{i}_MB,\n" for i in range(n))


BZ_DECLARATIONS = "".join(
    f"BZ_EXTERN int BZ_API(BZ2_bzCall{i}) ( \n      bz_stream* strm, \n      int        blockSize100k, \n"
    f"      int        verbosity, \n      int        workFactor \n   );\n\n" for i in range(16))
NOTICE_BOX = ("#" * 78 + "\n" + "".join(f"# {f'line {i} of the notice that heads the script, as its authors wrote it':<74} #\n"
                                     for i in range(24)) + "#" * 78 + "\n")
UNCLAIMED_PIECES = {
    "header with inner tabs": "enum\n{\n" + enum_lines(50) + "  CODESET = _NL_CTYPE_CODESET_NAME,\n"
                              "#define CODESET\t\t\tCODESET\n" + enum_lines(50) + "};\n",
    "declaration with trailing blanks": "/*-- Core (low-level) library functions --*/\n\n" + BZ_DECLARATIONS,
    "shell with inner tabs": NOTICE_BOX + "# Author: someone, 2006-on\n\n"
                             "LANG=C;\t\texport LANG\nLANGUAGE=C;\texport LANGUAGE\nLC_ALL=C;\texport LC_ALL\n",
    "here-document table": "# The mappings must be modified to get the correct values by adding the code\n"
                           "# point ordinal number to each one that is numeric.\n\nreturn <<'END';\n"
                           + "".join(f"{b:X}\t{b + 9:X}\tDecimal\n" for b in range(0x660, 0x660 + 16 * 140, 16))
                           + "END\n",
    "cat -n of reStructuredText": "".join(f"{i:6}\t{line}\n" for i, line in enumerate(
        ["Overview", "========", "", "The module reads a text and gives it back.  ", ""] * 9, 1)),
    "go with equal neighbours": "// Copyright 2009 The Go Authors. All rights reserved.\n\n" + "".join(
        f"func BenchmarkMutex{i}(b *testing.B) {{\n\tc := make(chan bool)\n\tgo HammerSemaphore(s, b.N/2, c)\n"
        f"\tgo HammerSemaphore(s, b.N/2, c)\n\t<-c\n\t<-c\n}}\n\n" for i in range(20)),
    "perl help text and braces": "sub usage {\n    print <<EOF;\nUsage: prog [options] file...\n\n"
                                 + "".join(f"  --option{i}       print each step {i} as it runs\n" for i in range(60))
                                 + "EOF\n    }\n}\n}\n",
    "typescript union": "/**\n * One statement of the language, as the parser gives it.\n */\nexport type Statement = \n"
                        + "".join(f"  | Statement{i}\n" for i in range(150)) + "  ;\n",
}


@pytest.mark.parametrize("name", sorted(UNCLAIMED_PIECES))
def test_unclaimed_text_comes_back_as_written(name):
    text = UNCLAIMED_PIECES[name]
    assert round_trip(text) == text


def test_log_output_is_still_tidied():
    text = "".join(f"INFO worker {i} started\t \n10:00:02 retry\n10:00:03 retry\n\n\n" for i in range(18))
    back = round_trip(text)
    # The blank lines between log lines are squashed; those at the end stay.
    assert "[T] retry \u00d72\n" in back and "\t" not in back and "\n\n\n" not in back.rstrip("\n")


def hunk_cut_at_blank_context(n):
    """A `git diff` of a real-sized edit whose hunk holds a blank context
    line, so that from 2048 bytes on the text is cut there."""
    old = [f"    value_{i} = compute({i})\n" for i in range(n)]
    new = old[: n // 2] + ["\n", "+}\n"] + old[n // 2:]
    body = "".join(" " + line if line != "+}\n" else "" for line in old[: n // 2])
    body += " \n" + "".join("+    if x: \n+}\n+}\n" for _ in range(n // 4))
    body += "".join(" " + line for line in old[n // 2:])
    added = 3 * (n // 4)
    return ("diff --git a/f.py b/f.py\nindex 1111111..2222222 100644\n--- a/f.py\n+++ b/f.py\n"
            f"@@ -1,{n + 1} +1,{n + 1 + added} @@\n" + body), new


def test_hunk_with_a_blank_context_line_is_cut_whole():
    text, _ = hunk_cut_at_blank_context(80)
    assert len(text.encode()) > 2048
    # A diff of up to 128 KiB is read whole: the blank context line is
    # context like any other, the hunk's tail is cut around its changes as
    # its head is, and every changed line stays in its order.
    back = round_trip(text)
    assert [line for line in back.split("\n") if line[:1] in "+-"] == \
        [line for line in text.split("\n") if line[:1] in "+-"]
    assert back.endswith("      value_40 = compute(40)\n  ... 38 context lines suppressed ...\n      value_79 = compute(79)\n")


# A long string of a dict literal goes on under its key, indented as far as
# the key's value starts (Python's _sysconfigdata); a tool's name among the
# values ("g++") lets the compiler-log plugin read paths out of it.
DICT_LITERALS = {
    "one key": " 'CXX': 'x86_64-linux-gnu-g++',\n"
               " 'DESTDIRS': '/usr /usr/lib/x86_64-linux-gnu '\n"
               "             '/usr/lib/x86_64-linux-gnu/python3.11 '\n"
               "             '/usr/lib/python3.11/lib-dynload',\n",
    "several keys": "build_time_vars = {'ABIFLAGS': '',\n 'CC': 'x86_64-linux-gnu-gcc',\n 'CXX': 'x86_64-linux-gnu-g++',\n"
                    + "".join(f" 'DIR{i}': '/usr/lib/x86_64-linux-gnu/python3.11/part{i} '\n"
                              f"{' ' * (len(str(i)) + 10)}'/usr/lib/python3.11/lib-dynload/part{i}',\n" for i in range(12))
                    + " 'INCLUDEPY': '/usr/include/python3.11',\n"
                      " 'CONFINCLUDEPY':                   '/usr/include/python3.11',\n}\n",
}


@pytest.mark.parametrize("name", sorted(DICT_LITERALS))
def test_dict_literal_keeps_its_indentation(name):
    text = DICT_LITERALS[name]
    assert round_trip(text) == text


# A short program piece written with "\r\n" whose runs of blanks the code
# plugin folds: its marker line gets its "\r" back with every other line, and
# the piece still comes back exactly.
CRLF_PIECES = {
    "python": "x = 1\n" + "".join(f"def f{i}(a):\n        return       a + {i}\n" for i in range(12)),
    "c": "".join(f"static int v{i}        = {i};      /* slot {i} */\n" for i in range(12)),
}


@pytest.mark.parametrize("name", sorted(CRLF_PIECES))
def test_short_crlf_program_piece_comes_back_exactly(name):
    text = CRLF_PIECES[name].replace("\n", "\r\n")
    assert len(text.encode()) < 2048
    assert round_trip(text) == text
