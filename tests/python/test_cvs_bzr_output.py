"""CVS and Bazaar output from Python, where the AI-compact switch is off:
real outputs (made now when cvs or brz is installed, else the committed
copies) keep every line through compress and decompress."""
import shutil
import subprocess

import pytest

import plovarine


def outputs(fixtures_dir, tmp_path, tool, program):
    src = fixtures_dir / tool
    if shutil.which(program):
        made = subprocess.run(["sh", str(src / "make_fixtures.sh"), str(tmp_path)], capture_output=True)
        if made.returncode == 0 and list(tmp_path.glob("*.txt")):
            src = tmp_path
    return sorted(src.glob("*.txt"))


@pytest.mark.parametrize("tool, program, least", [("cvs", "cvs", 10), ("bzr", "brz", 12)])
def test_real_output_keeps_every_line(fixtures_dir, tmp_path, tool, program, least):
    paths = outputs(fixtures_dir, tmp_path, tool, program)
    assert len(paths) >= least
    for path in paths:
        text = path.read_text()
        back = plovarine.decompress(plovarine.compress(text))
        flat = " ".join(back.split())
        for line in text.splitlines():
            # Line compaction may fold runs of white space; no word is lost.
            assert " ".join(line.split()) in flat, (path.name, line)
