"""Real captures of two different families joined into one input, as a
terminal transcript (each after its own command line, with a bare "$ " and
with a user@host prompt) and as a GitHub and a GitLab job (each in a step of
its own), through compress/decompress.

No summary may read past its own command or step: every command line and
step header comes back (a step header as written, or named in the CI
summary), and every failure line that a capture keeps when it is compressed
alone is kept beside the other capture too.

One capture per family (tests/fixtures/families.json): the one with the most
failure lines, up to 16 KB. Every pair of families is joined in each of the
four forms.
"""
import itertools
import os
import pathlib
import re

import plovarine
from test_fidelity import capture_files, families, failure_lines

FIXTURES = pathlib.Path(os.environ.get("PLOVARINE_FIXTURES_DIR",
                                       pathlib.Path(__file__).resolve().parent.parent / "fixtures"))
MAX_CAPTURE = 16 * 1024


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


def read(relative):
    return (FIXTURES / relative).read_text(errors="surrogateescape")


def family_of(relative):
    prefixes = [p for p in families()["families"] if relative.startswith(p)]
    return max(prefixes, key=len) if prefixes else None


def captures_per_family():
    chosen = {}
    for rel in capture_files():
        text = read(rel)
        family = family_of(rel)
        if family is None or not text.strip() or len(text.encode()) > MAX_CAPTURE:
            continue
        score = (len(failure_lines(text)), -len(text))
        if family not in chosen or score > chosen[family][0]:
            chosen[family] = (score, rel)
    return sorted(rel for _, rel in chosen.values())


def words_kept(message, back_lines):
    words = re.findall(r"[A-Za-z]{2,}", message)
    return any(all(w in line for w in words) for line in back_lines)


def kept_alone(text):
    """The messages of the failure lines that `text` keeps on its own."""
    back = round_trip(text).splitlines()
    return [message for _, message in failure_lines(text) if words_kept(message, back)]


def body(text):
    """The capture as one command's output: ending with a line break."""
    return text if text.endswith("\n") else text + "\n"


def command(relative):
    return "cat " + relative


# Each form: (the joined text, the lines that must come back, and for each
# step how its name may come back in a CI summary instead).
def as_transcript(pair, prompt):
    heads = [prompt + command(rel) for rel, _ in pair]
    return "".join(h + "\n" + body(t) for h, (_, t) in zip(heads, pair)), heads, {}


def as_github_job(pair):
    text, heads, names = "", [], {}
    for rel, t in pair:
        head = "##[group]Run " + command(rel)
        text += head + "\nshell: /usr/bin/bash -e {0}\n##[endgroup]\n" + body(t)
        heads.append(head)
        names[head] = "Run " + command(rel)
    return text, heads, names


def as_gitlab_job(pair):
    text, heads, names = "Running with gitlab-runner 16.11.0 (91a27b2a)\n", [], {}
    for i, (rel, t) in enumerate(pair):
        head = f"section_start:1715679062:step_{i}[collapsed=true]\r\x1b[0K$ " + command(rel)
        text += head + "\n" + body(t) + f"section_end:1715679063:step_{i}\r\x1b[0K\n"
        heads.append(head)
        names[head] = f"step_{i}"
    return text, heads, names


FORMS = {
    "bare prompt": lambda pair: as_transcript(pair, "$ "),
    "user@host prompt": lambda pair: as_transcript(pair, "dev@build-01:~/work$ "),
    "GitHub job": as_github_job,
    "GitLab job": as_gitlab_job,
}


def header_back(head, names, back, back_lines):
    # Escapes are taken off every slice a plugin reads.
    plain = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", head)
    if head in back_lines or plain in back_lines or plain.split("\r")[-1] in back_lines:
        return True
    # A step name of more than 64 characters keeps 61 and "...".
    name = names.get(head)
    return name is not None and f"CI|STEP|n={name if len(name) <= 64 else name[:61] + '...'} " in back


def test_joined_captures_keep_every_command_and_failure():
    chosen = captures_per_family()
    assert len(chosen) >= 20
    texts = {rel: read(rel) for rel in chosen}
    alone = {rel: kept_alone(text) for rel, text in texts.items()}
    joins, lost = 0, []
    for a, b in itertools.combinations(chosen, 2):
        pair = [(a, texts[a]), (b, texts[b])]
        for form, make in FORMS.items():
            text, heads, names = make(pair)
            back = round_trip(text)
            back_lines = back.splitlines()
            joins += 1
            for head in heads:
                if not header_back(head, names, back, back_lines):
                    lost.append((form, a, b, "header", head))
            for rel in (a, b):
                for message in alone[rel]:
                    if not words_kept(message, back_lines):
                        lost.append((form, a, b, rel, message))
    print(f"\n{joins} joins of {len(chosen)} captures; {len({l[:3] for l in lost})} lost a line")
    assert lost == []
