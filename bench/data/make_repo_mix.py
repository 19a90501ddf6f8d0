#!/usr/bin/env python3
"""Makes repo_mix_1m.txt: a dev mix just under 1 MiB holding `git log -p` of this repository.

Source and tests of this repository quote the marker lines of many plugins
in the middle of their lines, so a decompress of this text shows whether the
decoders look at lines that are not theirs. The text is the start of the dev
mix sample (make_samples.py, which must have run first), then about 600 KB
of `git log -p` from a fixed commit back, cut at a commit, then more of the
dev mix up to the size. Deterministic for a given history.

    /usr/bin/python3 bench/data/make_repo_mix.py [OUT_DIR]   (default build/bench-data)
"""

import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# A commit whose history quotes the marker lines of the web, syslog, server
# log and runtime-error plugins in tests and comments.
FROM = "6bad8cf0af888ddaa966e52925750268192f217d"
SIZE = 1024 * 1024 - 4096
LOG = 600 * 1024
HEAD = 128 * 1024


def cut_at_line(data, limit):
    return data[: data.rfind(b"\n", 0, limit) + 1]


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else "build/bench-data"
    mix = open(os.path.join(out_dir, "dev_mix.txt"), "rb").read()
    log = subprocess.run(["git", "-C", ROOT, "log", "-p", FROM], stdout=subprocess.PIPE, check=True).stdout
    cut = log.rfind(b"\ncommit ", 0, LOG)
    log = b"$ git log -p\n" + log[: cut + 1]
    head = cut_at_line(mix, HEAD)
    tail = cut_at_line(mix[len(head):], SIZE - len(head) - len(log))
    with open(os.path.join(out_dir, "repo_mix_1m.txt"), "wb") as fh:
        fh.write(head + log + tail)
    print(f"repo_mix_1m: {len(head) + len(log) + len(tail)} bytes")


if __name__ == "__main__":
    main()
