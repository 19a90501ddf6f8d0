"""Darcs and Fossil output from Python, where the AI-compact switch is off:
real outputs (made now when darcs or fossil is installed, else the committed
copies) keep every line through compress and decompress, and none of the
AI-compact forms appears."""
import json
import shutil
import subprocess

import pytest

import plovarine


def outputs(fixtures_dir, tmp_path, tool):
    src = fixtures_dir / tool
    if shutil.which(tool):
        made = subprocess.run(["sh", str(src / "make_fixtures.sh"), str(tmp_path)], capture_output=True)
        if made.returncode == 0 and list(tmp_path.glob("*.txt")):
            src = tmp_path
    return sorted(src.glob("*.txt"))


@pytest.mark.parametrize("tool, least", [("darcs", 10), ("fossil", 9)])
def test_real_output_keeps_every_line(fixtures_dir, tmp_path, tool, least):
    paths = outputs(fixtures_dir, tmp_path, tool)
    assert len(paths) >= least
    for path in paths:
        text = path.read_text()
        packed = plovarine.compress(text)
        for form in ("OW:@", "ST:", "DIFF://", "CM:", "REVERT:@"):
            assert form not in packed, (path.name, form)
        back = plovarine.decompress(packed)
        flat = " ".join(back.split())
        for line in text.splitlines():
            # Line compaction may fold runs of white space; no word is lost.
            assert " ".join(line.split()) in flat, (path.name, line)


def test_fossil_diff_without_a_path_is_one_token():
    text = "fossil diff\nIndex: README\n@@ -1 +1 @@\n-old words\n+new words\n"
    packed = json.loads(plovarine.compress(text))
    assert packed["tokens"] == [{"Text": text}], packed
    assert plovarine.decompress(plovarine.compress(text)) == text
