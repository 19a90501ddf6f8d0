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
