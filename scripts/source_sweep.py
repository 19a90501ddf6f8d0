#!/usr/bin/env python3
"""Sweeps what a coding assistant reads most through compress and decompress.

    PYTHONPATH=build/python python3 scripts/source_sweep.py [options]

Not run by CI: it reads whatever this machine has installed, so its figures
change with the machine (the test sweep, tests/cpp/source_sweep_test.cpp,
reads only what scripts/setup.sh installs). For each kind found here (Python,
Python packages, C, C++, shell, Makefiles, Go, Perl, JavaScript and
TypeScript of npm packages, Rust, Ruby, PHP, Lua, CMake modules, Markdown,
reStructuredText, configuration files) it takes an even spread of files over
the sorted list and checks, each as one text:

  whole   the file as `cat` prints it
  head    its first 150 lines, as `head -150` prints them
  cat-n   the file as `cat -n` prints it
  grep    `grep -rn WORD` over the file's directory (first 200 lines)
  diff    `git diff` of real edits to the file in a scratch repository
          (a line changed, one inserted, one deleted, in three places)

A text differs when `decompress(compress(text))` is not the text as the
README's whole-text rules give it back (from 2048 bytes: "\\r\\n" as "\\n", a
line of white space alone empty unless it repeats). A difference is beyond
the README's rules unless every plugin that made it may change that text by
the README (the diff plugin on `git diff`, the document plugins on their own
documents). Each differing text is named with the plugins that changed it:
`--attribute` hands them to the C++ test binary (the test sweep's own debug
audit and leave-one-out search, `SourceSweep.DISABLED_AttributeListed`).

Options:
  --per-kind N     files per kind (default 30)
  --kinds a,b      only these kinds
  --attribute BIN  the GoogleTest binary that names the plugins
                   (for instance build/plovarine_tests)
  --json FILE      the whole report as JSON
  --keep DIR       write every text checked under DIR (default: a temporary
                   directory, removed at the end)
"""

import argparse
import glob
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

HEAD_LINES = 150
GREP_LINES = 200
MAX_BYTES = 256 * 1024

HOME = os.path.expanduser("~")


def shebang_of(path, heads):
    try:
        with open(path, "rb") as fh:
            h = fh.read(32)
    except OSError:
        return False
    return any(h.startswith(x) for x in heads)


SHELL_HEADS = (b"#!/bin/sh", b"#! /bin/sh", b"#!/bin/bash", b"#!/usr/bin/env bash", b"#!/usr/bin/env sh")


def walk(roots, keep, limit=200000):
    out = []
    for root in roots:
        for r in glob.glob(root):
            if os.path.isfile(r):
                if keep(r):
                    out.append(r)
                continue
            for base, dirs, files in os.walk(r, followlinks=False):
                dirs.sort()
                for f in sorted(files):
                    p = os.path.join(base, f)
                    if os.path.islink(p) or not os.path.isfile(p):
                        continue
                    if keep(p):
                        out.append(p)
                        if len(out) >= limit:
                            return sorted(set(out))
    return sorted(set(out))


def ext(*exts):
    return lambda p: p.endswith(exts)


def not_in(*parts):
    return lambda p: not any(x in p for x in parts)


def both(a, b):
    return lambda p: a(p) and b(p)


# Each kind: where its files are, which files count, and which plugins may
# change it by the README (its own document plugins).
KINDS = {
    "python": (["/usr/lib/python3.*"], both(ext(".py"), not_in("-packages/", "/test/")), set()),
    "python-packages": (["/usr/lib/python3/dist-packages", "/usr/local/lib/python3*/dist-packages"],
                        ext(".py"), set()),
    "c": (["/usr/include"], both(ext(".h", ".c"), not_in("/c++/")), set()),
    "c++": (["/usr/include/c++"], lambda p: True, set()),
    "shell": (["/usr/bin", "/usr/sbin", "/usr/lib/git-core", "/usr/share/debconf"],
              lambda p: shebang_of(p, SHELL_HEADS), set()),
    "make": (["/usr/share/dpkg", "/usr/share/doc", "/usr/share/vim", "/usr/lib/python3*", "/usr/share/go*",
              "/usr/lib/go*"],
             lambda p: os.path.basename(p) in ("Makefile", "GNUmakefile", "makefile") or p.endswith(".mk"), set()),
    "go": (["/usr/lib/go*/src", "/usr/share/go*/src"], ext(".go"), set()),
    "perl": (["/usr/share/perl", "/usr/share/perl5", "/usr/lib/x86_64-linux-gnu/perl*"], ext(".pm", ".pl"), set()),
    "js": (["/usr/lib/node_modules", "/usr/local/lib/node_modules", "/usr/share/nodejs"],
           both(ext(".js", ".mjs", ".cjs"), not_in(".min.")), set()),
    "ts": (["/usr/lib/node_modules", "/usr/local/lib/node_modules", "/usr/share/nodejs"], ext(".ts"), set()),
    "rust": (["/usr/share/cargo/registry", HOME + "/.cargo/registry/src", HOME + "/.rustup/toolchains/*/lib/rustlib/src"],
             ext(".rs"), set()),
    "ruby": (["/usr/lib/ruby", "/usr/share/ruby*", "/usr/share/rubygems-integration"], ext(".rb"), set()),
    "php": (["/usr/share/php", "/usr/lib/php"], ext(".php"), set()),
    "lua": (["/usr/share/lua", "/usr/lib/x86_64-linux-gnu/lua"], ext(".lua"), set()),
    "cmake": (["/usr/share/cmake*"], ext(".cmake"), set()),
    "markdown": (["/usr/share/doc", "/usr/lib/node_modules", "/usr/share/cargo/registry", "/usr/lib/python3/dist-packages",
                  "/usr/share/nodejs"], ext(".md"), {"markdown"}),
    "rst": (["/usr/share/doc", "/usr/lib/python3/dist-packages", "/usr/lib/python3*", "/usr/share/cargo/registry"],
            ext(".rst"), set()),
    "config": (["/etc", "/usr/share/doc", "/usr/lib/node_modules", "/usr/share/cargo/registry"],
               ext(".conf", ".cfg", ".ini", ".toml", ".yaml", ".yml", ".json", ".xml", ".properties"),
               {"json", "yaml", "toml_ini", "xml_html"}),
}

GREP_WORDS = ("error", "return", "TODO", "self", "include")


def spread(files, count):
    if len(files) <= count:
        return list(files)
    return [files[i * len(files) // count] for i in range(count)]


def read_text(path):
    try:
        with open(path, "rb") as fh:
            data = fh.read(MAX_BYTES + 1)
    except OSError:
        return None
    if not data or len(data) > MAX_BYTES or b"\0" in data:
        return None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    if any(0xD800 <= ord(c) <= 0xDFFF for c in text):
        return None
    return text


def first_lines(text, n):
    pos = 0
    for _ in range(n):
        brk = text.find("\n", pos)
        if brk < 0:
            return text
        pos = brk + 1
    return text[:pos]


def cat_n(text):
    """The text as `cat -n` prints it."""
    ends = text.endswith("\n")
    lines = (text[:-1] if ends else text).split("\n")
    return "\n".join("%6d\t%s" % (i + 1, l) for i, l in enumerate(lines)) + ("\n" if ends else "")


WHITE_SPACE = set("\t\n\x0b\x0c\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000") | {
    chr(c) for c in range(0x2000, 0x200B)}


def as_given_back(text):
    """The text as the README's whole-text rules give it back."""
    if len(text.encode("utf-8")) < 2048:
        return text
    out = []
    seen = set()
    pos = 0
    while pos < len(text):
        end = text.find("\n", pos)
        brk = end >= 0
        if not brk:
            end = len(text)
        line = text[pos:end]
        if brk and line.endswith("\r"):
            line = line[:-1]
        key = line + "\n" if brk else line
        repeat = len(key.encode("utf-8")) >= 12 and key in seen
        seen.add(key)
        if not repeat and all(c in WHITE_SPACE for c in line):
            line = ""
        out.append(line + ("\n" if brk else ""))
        pos = end + (1 if brk else 0)
    return "".join(out)


def grep_text(path, word):
    d = os.path.dirname(path)
    try:
        r = subprocess.run(["grep", "-rn", "-I", word, "."], cwd=d, capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        return None
    out = r.stdout.decode("utf-8", "replace").split("\n")[:GREP_LINES]
    text = "\n".join(out)
    if not text.strip():
        return None
    return text + ("\n" if not text.endswith("\n") else "")


def edited(text, salt):
    """Three real edits: a line changed, one inserted after it, one deleted."""
    lines = text.split("\n")
    n = len(lines)
    if n < 8:
        return None
    h = int(hashlib.md5(salt.encode()).hexdigest(), 16)
    picks = sorted({(h >> (8 * k)) % (n - 2) + 1 for k in range(3)}, reverse=True)
    for k, at in enumerate(picks):
        line = lines[at]
        indent = line[: len(line) - len(line.lstrip())]
        if k == 0:
            lines[at] = line.replace("a", "e", 1) if "a" in line else line + " x"
            lines.insert(at + 1, indent + "value = compute(value, 2)")
        elif k == 1:
            del lines[at]
        else:
            lines[at] = indent + line.strip()[::-1] if line.strip() else indent + "changed"
    return "\n".join(lines)


def git_diffs(files, scratch):
    """`git diff` of real edits to each file, in a scratch repository."""
    if not files:
        return []
    repo = os.path.join(scratch, "repo")
    shutil.rmtree(repo, ignore_errors=True)
    os.makedirs(repo)
    env = dict(os.environ, HOME=scratch, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull, LC_ALL="C",
               GIT_AUTHOR_NAME="sweep", GIT_AUTHOR_EMAIL="sweep@example.invalid",
               GIT_COMMITTER_NAME="sweep", GIT_COMMITTER_EMAIL="sweep@example.invalid")
    run = lambda *a: subprocess.run(["git", *a], cwd=repo, env=env, capture_output=True, check=True)
    run("init", "-q")
    run("config", "core.autocrlf", "false")
    names = []
    for i, (path, text) in enumerate(files):
        name = "f%03d_%s" % (i, os.path.basename(path))
        with open(os.path.join(repo, name), "w", encoding="utf-8", newline="") as fh:
            fh.write(text)
        names.append((path, name, text))
    run("add", "-A")
    run("commit", "-q", "--allow-empty", "-m", "base")
    out = []
    for path, name, text in names:
        new = edited(text, name)
        if new is None:
            continue
        with open(os.path.join(repo, name), "w", encoding="utf-8", newline="") as fh:
            fh.write(new)
        d = subprocess.run(["git", "diff", "--no-color", "--", name], cwd=repo, env=env, capture_output=True)
        diff = d.stdout.decode("utf-8", "replace")
        if diff.strip():
            out.append((path, diff))
    shutil.rmtree(repo)
    return out


def texts_of_kind(kind, per_kind, scratch):
    roots, keep, _ = KINDS[kind]
    files = walk(roots, keep)
    picked = []
    for p in spread(files, per_kind * 3):
        t = read_text(p)
        if t is not None:
            picked.append((p, t))
    picked = spread(picked, per_kind)
    out = []
    for p, t in picked:
        out.append((p, "whole", t))
        head = first_lines(t, HEAD_LINES)
        if head != t:
            out.append((p, "head", head))
        out.append((p, "cat-n", cat_n(t)))
    for i, (p, _) in enumerate(picked[: max(1, per_kind // 3)]):
        g = grep_text(p, GREP_WORDS[i % len(GREP_WORDS)])
        if g is not None:
            out.append((p, "grep", g))
    for p, d in git_diffs(picked[: max(1, per_kind // 3)], scratch):
        out.append((p, "diff", d))
    return len(files), out


def attribute(binary, items, scratch):
    """The plugins that changed each differing text, named by the C++ sweep."""
    listing = os.path.join(scratch, "attribute.list")
    result = os.path.join(scratch, "attribute.jsonl")
    paths = []
    for i, it in enumerate(items):
        p = os.path.join(scratch, "t%05d.txt" % i)
        with open(p, "w", encoding="utf-8", newline="") as fh:
            fh.write(it["text"])
        paths.append(p)
    with open(listing, "w") as fh:
        fh.write("\n".join(paths) + "\n")
    env = dict(os.environ, PLOVARINE_SWEEP_LIST=listing, PLOVARINE_SWEEP_OUT=result)
    subprocess.run([binary, "--gtest_also_run_disabled_tests", "--gtest_filter=SourceSweep.DISABLED_AttributeListed"],
                   env=env, capture_output=True)
    named = {}
    if os.path.exists(result):
        with open(result) as fh:
            for line in fh:
                rec = json.loads(line)
                named[rec["path"]] = rec
    for p, it in zip(paths, items):
        rec = named.get(p)
        it["plugins"] = rec["plugins"] if rec else None
        if rec and "difference" in rec:
            it["difference"] = rec["difference"]


def first_difference(want, got):
    at = 0
    while at < len(want) and at < len(got) and want[at] == got[at]:
        at += 1
    line = want.count("\n", 0, at) + 1
    s = want.rfind("\n", 0, at) + 1
    e = want.find("\n", at)
    g = got.find("\n", at)
    return "line %d: %r came back %r" % (line, want[s:e if e >= 0 else None][:100], got[s:g if g >= 0 else None][:100])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--per-kind", type=int, default=30)
    ap.add_argument("--kinds")
    ap.add_argument("--attribute")
    ap.add_argument("--json")
    ap.add_argument("--keep")
    args = ap.parse_args()
    import plovarine

    kinds = args.kinds.split(",") if args.kinds else list(KINDS)
    scratch = args.keep or tempfile.mkdtemp(prefix="plovarine_sweep_")
    os.makedirs(scratch, exist_ok=True)
    report = {}
    differing = []
    for kind in kinds:
        found, texts = texts_of_kind(kind, args.per_kind, scratch)
        row = {"files_found": found, "texts": 0, "differ": 0, "forms": {}}
        for path, form, text in texts:
            row["texts"] += 1
            f = row["forms"].setdefault(form, [0, 0])
            f[0] += 1
            try:
                back = plovarine.decompress(plovarine.compress(text))
            except Exception as e:  # a failure is a difference too
                back = "<%s>" % e
            want = as_given_back(text)
            if back == want:
                continue
            row["differ"] += 1
            f[1] += 1
            differing.append({"kind": kind, "form": form, "path": path, "text": text,
                              "difference": first_difference(want, back)})
        report[kind] = row
        print("%-16s %5d files found, %4d texts, %3d differ  %s" % (
            kind, found, row["texts"], row["differ"],
            " ".join("%s %d/%d" % (k, v[1], v[0]) for k, v in sorted(row["forms"].items()))), flush=True)

    if args.attribute and differing:
        attribute(args.attribute, differing, scratch)

    total = sum(r["texts"] for r in report.values())
    beyond = 0
    by_plugin = {}
    print()
    for d in differing:
        allowed = set(KINDS[d["kind"]][2]) | ({"git_diff"} if d["form"] == "diff" else set())
        plugins = d.get("plugins")
        d["beyond_rules"] = plugins is None or not plugins or not set(plugins) <= allowed
        if d["beyond_rules"]:
            beyond += 1
            report[d["kind"]]["beyond"] = report[d["kind"]].get("beyond", 0) + 1
        key = ", ".join(plugins) if plugins else ("the road alone" if plugins == [] else "not attributed")
        by_plugin[key] = by_plugin.get(key, 0) + 1
        print("[ differs ] %s %s %s: %s; %s%s" % (d["kind"], d["form"], d["path"], key, d["difference"],
                                                 "" if d["beyond_rules"] else " (allowed)"))
    print()
    for k, n in sorted(by_plugin.items(), key=lambda kv: -kv[1]):
        print("%4d  %s" % (n, k))
    print("\n%d texts, %d differ, %d beyond the README's rules (%.2f %%)" % (
        total, len(differing), beyond, 100.0 * beyond / max(total, 1)))
    if args.json:
        for d in differing:
            d.pop("text", None)
        with open(args.json, "w") as fh:
            json.dump({"kinds": report, "differing": differing, "by_plugin": by_plugin}, fh, indent=1)
    if not args.keep:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
