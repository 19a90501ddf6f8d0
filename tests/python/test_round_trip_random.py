import random

import pytest

import plovarine

# No "$" (identifiers are resolved on the way back), no ESC or "[" (colour
# sequences are stripped), no lone "\r" (the roads read it differently) and
# no braces (a line holding an object is a JSON log line, kept as its object).
ALPHABET = "abcdefghij KLMNOP 0123456789 .,:;/-_=()é中й\t\u00a0\u3000"
BLANKS = " \t\u00a0\u3000"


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
            line = "".join(rng.choice(ALPHABET) for _ in range(rng.randint(1, 90)))
        lines.append(line)
        total += len(line.encode()) + 1
    eol = "\r\n" if rng.random() < 0.3 else "\n"
    text = eol.join(lines)
    return text + (eol if rng.random() < 0.7 else "")


def expected_after(text):
    if len(text.encode()) < 2048:
        return text
    lines = text.replace("\r\n", "\n").split("\n")
    return "\n".join("" if line.strip(BLANKS) == "" else line for line in lines)


@pytest.mark.parametrize("seed, size", [(1, 300), (2, 3000), (3, 40000), (4, 200000), (5, 1_300_000)])
def test_random_text_round_trips(seed, size):
    rng = random.Random(seed)
    text = random_text(rng, size)
    assert plovarine.decompress(plovarine.compress(text)) == expected_after(text)
