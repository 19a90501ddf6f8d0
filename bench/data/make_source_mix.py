#!/usr/bin/env python3
"""Makes a text of real source code for the serial road, cut just under
1 MiB: Python's standard library, the system's C headers and the C++
standard headers as `cat` prints them, every n-th file of each sorted list,
whole files only.

    /usr/bin/python3 bench/data/make_source_mix.py [OUT]

OUT defaults to build/bench-data/source_mix_1m.txt. Deterministic for a given
machine. Run by hand for the road benchmark, never by CI.
"""

import glob
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIMIT = 1024 * 1024 - 4096


def files():
    python = sorted(p for p in glob.glob("/usr/lib/python3.11/**/*.py", recursive=True) if "-packages/" not in p)
    c = sorted(p for p in glob.glob("/usr/include/**/*.h", recursive=True) if "/c++/" not in p)
    cpp = sorted(p for p in glob.glob("/usr/include/c++/12/**/*", recursive=True) if os.path.isfile(p))
    return python[::40] + c[::60] + cpp[::20]


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bench-data", "source_mix_1m.txt")
    texts, size = [], 0
    for path in files():
        try:
            text = open(path, encoding="utf-8").read()
        except (OSError, UnicodeDecodeError):
            continue
        n = len(text.encode())
        if "\0" in text or size + n > LIMIT:
            continue
        texts.append(text)
        size += n
    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("".join(texts))
    print(f"{out_path}: {size} bytes from {len(texts)} files")


if __name__ == "__main__":
    main()
