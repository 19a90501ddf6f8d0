#!/usr/bin/env python3
"""Makes a large text for the parallel road that holds the redaction's
literals where no rule matches: the three road samples (make_samples.py) and
`git log -p` of this repository, with one line "-----BEGIN rsa PRIVATE
KEY-----" (the key pattern takes upper-case qualifiers only) and one
"<password" tag in its first MiB, repeated to the size asked for.

    /usr/bin/python3 bench/data/make_literal_mix.py [MIB] [DATA_DIR] [OUT]

MIB defaults to 64, DATA_DIR to build/bench-data (the samples are made there
when missing), OUT to DATA_DIR/literal_mix_<MIB>m.txt. Deterministic for a
given checkout. Run by hand for the road benchmark, never by CI.
"""

import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    mib = int(sys.argv[1]) if len(sys.argv) > 1 else 64
    data = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build", "bench-data")
    out = sys.argv[3] if len(sys.argv) > 3 else os.path.join(data, f"literal_mix_{mib}m.txt")
    names = ("build_log.txt", "web_log.txt", "dev_mix.txt")
    if not all(os.path.exists(os.path.join(data, n)) for n in names):
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "data", "make_samples.py"), data], check=True)
    parts = []
    for n in names:
        with open(os.path.join(data, n), "rb") as fh:
            parts.append(fh.read())
    log = subprocess.run(["git", "-C", ROOT, "log", "-p", "--no-color"], check=True,
                         stdout=subprocess.PIPE).stdout
    parts.append(log)
    # Both literals in the first MiB, each on a line of its own.
    head = parts[0]
    first = head.find(b"\n", 200_000) + 1
    second = head.find(b"\n", 700_000) + 1
    parts[0] = (head[:first] + b"-----BEGIN rsa PRIVATE KEY-----\n" + head[first:second]
                + b"<password\n" + head[second:])
    unit = b"".join(parts)
    size = mib << 20
    text = unit * (size // len(unit) + 1)
    cut = text.find(b"\n", size)
    with open(out, "wb") as fh:
        fh.write(text[: cut + 1] if cut >= 0 else text)
    print(f"{out}: {min(len(text), cut + 1)} bytes, a unit of {len(unit)}")


if __name__ == "__main__":
    main()
