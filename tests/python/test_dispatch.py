import json

import plovarine


def test_ansi_escapes_are_stripped_and_counted():
    packed = plovarine.compress("\x1b[31mhello\x1b[0m")
    out = json.loads(packed)
    assert out["tokens"] == [{"Text": "hello"}]
    meta = out["metadata"]
    assert (meta["original_size"], meta["compressed_size"]) == (14, 5)
    assert (meta["original_tokens"], meta["compressed_tokens"], meta["token_savings"]) == (3, 1, 2)
    assert '"compression_ratio":0.35714287,"token_ratio":0.33333334' in packed


def test_bare_colour_sequence_without_its_escape_is_text():
    assert json.loads(plovarine.compress("[32mgreen"))["tokens"] == [{"Text": "[32mgreen"}]


def test_colour_on_every_line_of_a_long_text():
    lines = [f"\x1b[3{i % 8}mline {i} of the coloured build output\x1b[0m" for i in range(120)]
    text = "\n".join(lines) + "\n"
    assert len(text) >= 2048
    out = json.loads(plovarine.compress(text))
    assert not any("\x1b" in t.get("Text", "") for t in out["tokens"])
    plain = "\n".join(f"line {i} of the coloured build output" for i in range(120)) + "\n"
    assert plovarine.decompress(json.dumps(out)) == plain
