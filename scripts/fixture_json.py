#!/usr/bin/env python3
"""Records or compares the compress JSON of every file under tests/fixtures.

    fixture_json.py record DIR    writes one JSON per fixture into DIR
    fixture_json.py compare DIR   compares today's JSON with DIR's, and checks
                                  that decompress gives the text it gave then

The processing time differs on every call and the dictionary's maps are
unordered, so both are compared as parsed values without the time.
Run with PYTHONPATH pointing at the built module (build/python).
"""
import json
import pathlib
import sys

import plovarine

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIXTURES = ROOT / "tests" / "fixtures"


def fixtures():
    for path in sorted(FIXTURES.rglob("*")):
        if path.is_file():
            yield path, path.relative_to(FIXTURES).as_posix().replace("/", "__")


def comparable(text):
    value = json.loads(text)
    value.get("metadata", {}).pop("processing_time_ms", None)
    return value


def dropped_entries(before, after):
    """How many dictionary entries `after` lacks when that is its only difference; None otherwise."""
    if {k: v for k, v in before.items() if k != "dictionary"} != {k: v for k, v in after.items() if k != "dictionary"}:
        return None
    dropped = 0
    for member, old in before["dictionary"].items():
        new = after["dictionary"][member]
        if any(old.get(k) != v for k, v in new.items()):
            return None
        dropped += len(old) - len(new)
    return dropped


def main(argv):
    if len(argv) != 3 or argv[1] not in ("record", "compare"):
        print(__doc__)
        return 2
    store = pathlib.Path(argv[2])
    store.mkdir(parents=True, exist_ok=True)
    differing = 0
    count = 0
    for path, name in fixtures():
        text = path.read_bytes().decode("utf-8", errors="replace")
        out = plovarine.compress(text)
        back = plovarine.decompress(out)
        count += 1
        if argv[1] == "record":
            (store / f"{name}.json").write_text(out, encoding="utf-8")
            (store / f"{name}.txt").write_bytes(back.encode("utf-8", "surrogatepass"))
            continue
        old = (store / f"{name}.json").read_text(encoding="utf-8")
        old_back = (store / f"{name}.txt").read_bytes().decode("utf-8", "surrogatepass")
        before, after = comparable(old), comparable(out)
        if before != after:
            dropped = dropped_entries(before, after)
            if dropped is None:
                differing += 1
                print(f"JSON differs: {path.relative_to(ROOT)}")
            else:
                print(f"JSON the same but for {dropped} dictionary entries dropped: {path.relative_to(ROOT)}")
        if old_back != back:
            differing += 1
            print(f"decompressed text differs: {path.relative_to(ROOT)}")
    print(f"{count} fixtures, {differing} differences")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
