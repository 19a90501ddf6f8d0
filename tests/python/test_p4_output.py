"""Perforce output from Python, where the AI-compact switch is always off."""
import json

import pytest

import plovarine


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


def test_p4_variables_stay_literal():
    text = "p4 info\nUser name: alice\nServer address: $P4PORT\nP4CONFIG=$P4CONFIG $P1 kept\n"
    out = json.loads(plovarine.compress(text))
    assert round_trip(text) == text
    assert not any(k.startswith("$P4") for k in out.get("dictionary", {}).get("paths", {}))


def test_fixtures_keep_every_line(fixtures_dir):
    inputs = sorted((fixtures_dir / "p4").glob("*.txt"))
    assert len(inputs) >= 20
    for path in inputs:
        text = path.read_text()
        back = round_trip(text)
        for line in text.splitlines():
            words = line.split()
            # Line compaction may fold runs of white space; no word is lost.
            assert " ".join(words) in " ".join(back.split()), (path.name, line)
