#!/usr/bin/env python3
"""Records what `compress` and `decompress` give, to prove a change kept every byte.

    output_record.py record  REC_DIR [SAMPLE_DIR ...]
    output_record.py compare REC_DIR [SAMPLE_DIR ...]

Inputs: every file under tests/fixtures, every *.txt in the sample
directories (bench/data/make_samples.py writes them) and line-aligned pieces
of 1 KB to 120 KB cut from each sample at fixed offsets. Inputs of 1 MiB or
more take the parallel road, whose output is the same on every call only
once its identifiers are handed out per chunk in chunk order; they are
compared only with PLOVARINE_COMPARE_PARALLEL=1. For each input the
recording holds the JSON of `compress` with "processing_time_ms" set to 0 and
the text `decompress` gives back for it. `compare` prints the inputs whose
output changed and exits 1 when any did. Needs PYTHONPATH=build/python.
"""

import os
import re
import sys
from concurrent.futures import ProcessPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIME = re.compile(r'"processing_time_ms":\d+')


PIECE_SIZES = (1000, 3000, 20000, 120000)
PIECES_PER_SIZE = 6


def inputs(sample_dirs):
    found = []
    fixtures = os.path.join(ROOT, "tests", "fixtures")
    for base, _, files in os.walk(fixtures):
        for f in sorted(files):
            path = os.path.join(base, f)
            found.append(("fixtures/" + os.path.relpath(path, fixtures), path))
    for d in sample_dirs:
        for f in sorted(os.listdir(d)):
            if not f.endswith(".txt"):
                continue
            path = os.path.join(d, f)
            if os.path.getsize(path) < 1 << 20 or os.environ.get("PLOVARINE_COMPARE_PARALLEL") == "1":
                found.append(("samples/" + f, path))
            if f.endswith("_1m.txt"):
                for size in PIECE_SIZES:
                    for k in range(PIECES_PER_SIZE):
                        found.append((f"pieces/{f[:-4]}_{size}_{k}", (path, size, k)))
    return sorted(found)


def read_input(source):
    if isinstance(source, str):
        with open(source, "rb") as fh:
            return fh.read()
    path, size, k = source
    with open(path, "rb") as fh:
        data = fh.read()
    start = data.find(b"\n", (len(data) - size) * k // PIECES_PER_SIZE) + 1
    end = data.find(b"\n", start + size)
    return data[start:end + 1 if end >= 0 else len(data)]


def outputs(source):
    import plovarine

    text = read_input(source).decode("utf-8", errors="replace")
    packed = plovarine.compress(text)
    back = plovarine.decompress(packed)
    return TIME.sub('"processing_time_ms":0', packed), back


def work(item):
    name, path = item
    packed, back = outputs(path)
    return name, packed.encode(), back.encode()


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("record", "compare"):
        raise SystemExit(__doc__)
    mode, rec = sys.argv[1], sys.argv[2]
    items = inputs(sys.argv[3:])
    changed = []
    with ProcessPoolExecutor(max_workers=int(os.environ.get("PLOVARINE_JOBS", "3"))) as pool:
        for name, packed, back in pool.map(work, items):
            for suffix, data in ((".json", packed), (".back", back)):
                path = os.path.join(rec, name + suffix)
                if mode == "record":
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "wb") as fh:
                        fh.write(data)
                    continue
                try:
                    with open(path, "rb") as fh:
                        old = fh.read()
                except FileNotFoundError:
                    old = None
                if old != data:
                    changed.append(name + suffix)
                    if os.environ.get("KEEP_CHANGED"):
                        with open(path + ".new", "wb") as fh:
                            fh.write(data)
    if mode == "record":
        print(f"recorded {len(items)} inputs into {rec}")
        return
    for name in changed:
        print("CHANGED", name)
    print(f"{len(items)} inputs, {len(changed)} outputs changed")
    sys.exit(1 if changed else 0)


if __name__ == "__main__":
    main()
