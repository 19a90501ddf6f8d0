"""Recorded Subversion output (scripts/make_svn_fixtures.sh) through the default road."""
import json

import plovarine


def svn_fixtures(fixtures_dir):
    return sorted((fixtures_dir / "svn").glob("*.txt"))


def test_failures_and_conflicts_come_back(fixtures_dir):
    files = svn_fixtures(fixtures_dir)
    assert len(files) >= 15
    for path in files:
        text = path.read_text()
        packed = plovarine.compress(text)
        back = plovarine.decompress(packed)
        for line in text.splitlines():
            kept = line.strip()
            if kept.startswith("svn: ") or kept.startswith("C "):
                assert kept.split()[-1] in back, (path.name, line)
        # No compact AI form leaks out: the switch is off through Python.
        tokens = json.dumps(json.loads(packed)["tokens"])
        for marker in ("[ANNOTATE]", "[MERGE]", "PROPS:", "DIFF:", "ST:[", "CommitRev:"):
            assert marker not in tokens, (path.name, marker)
