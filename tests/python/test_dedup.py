import json

import plovarine


def filler(n, tag="u"):
    return [f"{tag} unique line number {i} with some words" for i in range(n)]


def compress(text):
    return json.loads(plovarine.compress(text))


def test_three_copies_give_two_references():
    repeated = "the same words come back here"
    lines = filler(20) + [repeated] + filler(20, "v") + [repeated] + filler(20, "w") + [repeated] + filler(5, "x")
    text = "\n".join(lines) + "\n"
    assert len(text) >= 2048
    out = compress(text)
    refs = [t["DictRef"] for t in out["tokens"] if "DictRef" in t]
    assert len(refs) == 2 and refs[0] == refs[1]
    assert out["dictionary"]["macros"][refs[0]] == repeated + "\n"
    texts = "".join(t.get("Text", "") for t in out["tokens"])
    assert texts.count(repeated) == 1
    assert plovarine.decompress(json.dumps(out)) == text


def references(text):
    out = compress(text)
    return out, [t["DictRef"] for t in out["tokens"] if "DictRef" in t]


def test_twelve_byte_rule_and_line_endings():
    base = "\n".join(filler(60)) + "\n"
    out, refs = references(base + "abcdefghijk\n" * 3)
    assert len(refs) == 2
    out, refs = references(base + "abcdefghij\n" * 3)
    assert refs == []
    text = base + "some repeated words\r\n" + "some repeated words\n"
    out, refs = references(text)
    assert len(refs) == 1
    assert out["dictionary"]["macros"][refs[0]] == "some repeated words\n"
    assert plovarine.decompress(json.dumps(out)) == text.replace("\r\n", "\n")


def test_repeat_in_a_paragraph_keeps_its_place():
    body = "\n".join(filler(60)) + "\n"
    text = body + "alpha line\nthe repeated line here\nomega line\n" + "the repeated line here\n" + "tail\n"
    out = compress(text)
    assert plovarine.decompress(json.dumps(out)) == text


def test_parallel_road_repeats():
    line = "a forty byte line that repeats somewhere"
    assert len(line) == 40
    lines = [line] + [f"record {i:08d} of the unique body text" for i in range(45000)] + [line]
    text = "\n".join(lines) + "\n"
    assert 1 << 20 <= len(text) < 2 << 20
    out = compress(text)
    refs = [t["DictRef"] for t in out["tokens"] if "DictRef" in t]
    assert len(refs) == 1
    texts = "".join(t.get("Text", "") for t in out["tokens"])
    assert texts.count(line) == 1
    assert plovarine.decompress(json.dumps(out)) == text
