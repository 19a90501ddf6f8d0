import random

import pytest

import plovarine

# No "$" (identifiers are resolved on the way back), no ESC or "[" (colour
# sequences are stripped) and no lone "\r" (the roads read it differently).
# No tab and no trailing space in a line that is not blank (as they would
# be written from 2048 bytes on). No braces: a line holding an object is a JSON log
# line, kept as its object.
ALPHABET = "abcdefghij KLMNOP 0123456789 .,:;/-_=()é中й\u00a0\u3000"
BLANKS = " \t\u00a0\u3000"
KEYWORDS = ["gcc", "g++", "make[", "error:", "warning:", "note:", "at ", "Traceback", "Exception", "Caused by:",
            "{", "[", "http", "https", "diff --git", "--- ", "+++ ", "SELECT", "INSERT", "UPDATE", "DELETE",
            "/", "\\", ".", "-", "_", ":", "=", "toml"]


def random_text(rng, size):
    pool = [f"shared line {i} that repeats often" for i in range(8)]
    lines, total = [], 0
    while total < size:
        kind = rng.random()
        if kind < 0.15:
            line = ""
        elif kind < 0.2:
            # Kept under the 12 bytes at which a repeated line (blank or
            # not) becomes a reference and so keeps its characters.
            line = "".join(rng.choice(BLANKS) for _ in range(rng.randint(1, 3)))
        elif kind < 0.4:
            line = rng.choice(pool)
        else:
            line = "".join(rng.choice(ALPHABET) for _ in range(rng.randint(1, 90))).rstrip(" ")
        lines.append(line)
        total += len(line.encode()) + 1
    eol = "\r\n" if rng.random() < 0.3 else "\n"
    text = eol.join(lines)
    return text + (eol if rng.random() < 0.7 else "")


def fallback_tidy(text):
    """What the fallback plugin makes of a slice of such text: none of its
    lines is log output, so each comes back as written, but for a run of
    equal lines that read as a repeated message (words from the first byte),
    written once, tidied, with its count."""
    ends = text.endswith("\n")
    lines = text.split("\n")
    if ends:
        lines.pop()
    out, i = [], 0
    while i < len(lines):
        j = i + 1
        while j < len(lines) and lines[j] == lines[i]:
            j += 1
        bare = lines[i].removesuffix("\r").rstrip(" \t")
        if j - i >= 2 and bare[:1].isascii() and bare[:1].isalpha() and " " in bare and " = " not in bare:
            out.append(f"{bare} \u00d7{j - i}")
        else:
            out.extend(lines[i:j])
        i = j
    return "\n".join(out) + ("\n" if ends else "")


def expected_after(text):
    if len(text.encode()) < 2048:
        # One slice: a short one without keywords passes as it is, and the
        # path plugin, which takes a slash before the fallback, keeps every
        # byte but the paths, which come back.
        if len(text.encode()) <= 999 and not any(k in text for k in KEYWORDS):
            return text
        if "/" in text:
            return text
        return fallback_tidy(text)
    lines = text.replace("\r\n", "\n").split("\n")
    return "\n".join("" if line.strip(BLANKS) == "" else line for line in lines)


@pytest.mark.parametrize("seed, size", [(1, 300), (2, 3000), (3, 40000), (4, 200000), (5, 1_300_000)])
def test_random_text_round_trips(seed, size):
    rng = random.Random(seed)
    text = random_text(rng, size)
    assert plovarine.decompress(plovarine.compress(text)) == expected_after(text)
