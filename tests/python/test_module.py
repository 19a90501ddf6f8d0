import inspect
import json

import pytest

import plovarine

EMPTY_DICT = {"paths": {}, "packages": {}, "macros": {}, "files": {}, "directories": {}, "flags": {},
              "custom": {}, "aliases": {}}


def output(tokens, dictionary=None, **meta):
    metadata = {"original_size": 0, "compressed_size": 0, "original_tokens": 0, "compressed_tokens": 0,
                "token_savings": 0, "compression_ratio": 1.0, "token_ratio": 1.0, "slice_count": 0,
                "processing_time_ms": 0}
    metadata.update(meta)
    d = dict(EMPTY_DICT)
    d.update(dictionary or {})
    return json.dumps({"tokens": tokens, "dictionary": d, "metadata": metadata})


def test_module_exports_exactly_two_functions():
    public = sorted(n for n in dir(plovarine) if not n.startswith("_"))
    assert public == ["compress", "decompress"]
    assert str(inspect.signature(plovarine.compress)) == "(text)"
    assert str(inspect.signature(plovarine.decompress)) == "(output_json)"
    assert plovarine.compress.__doc__.splitlines()[0].startswith("Python 绑定 `compress`")
    assert plovarine.__doc__ == "注册 Python 绑定模块：导出 `compress`/`decompress` 函数。"


def test_empty_input_is_exact():
    text = plovarine.compress("")
    prefix = ('{"tokens":[],"dictionary":{"paths":{},"packages":{},"macros":{},"files":{},"directories":{},'
              '"flags":{},"custom":{},"aliases":{}},"metadata":{"original_size":0,"compressed_size":0,'
              '"original_tokens":0,"compressed_tokens":0,"token_savings":0,"compression_ratio":1.0,'
              '"token_ratio":1.0,"slice_count":0,"processing_time_ms":')
    assert text.startswith(prefix)
    rest = text[len(prefix):]
    number, tail = rest.split(",", 1)
    assert number.isdigit()
    assert tail == '"order_info":null,"base_timestamp":null}}'


# Short texts without a dispatch keyword skip every plugin; longer ones that
# the fallback plugin leaves as they are. (A control byte beside a keyword
# reaches the noise filter, which summarises it as binary data.)
@pytest.mark.parametrize("text", ["hello", "a b\r\nc d\r\n", "x" * 2047, "é中\t\"\x01", "é中 \"\\\x7f"])
def test_small_input_is_one_text_token(text):
    out = json.loads(plovarine.compress(text))
    assert out["tokens"] == [{"Text": text}]
    meta = out["metadata"]
    size = len(text.encode())
    assert (meta["original_size"], meta["compressed_size"]) == (size, size)
    assert (meta["original_tokens"], meta["compressed_tokens"]) == (size // 4, size // 4)
    assert meta["token_savings"] == 0
    assert meta["slice_count"] == 1
    assert plovarine.decompress(plovarine.compress(text)) == text


@pytest.mark.parametrize("text, written", [
    ("q\"b\tc\x01z\x00é", '{"Text":"q\\"b\\tc\\u0001z\\u0000é"}'),
    ("q\\t c", '{"Text":"q\\\\t c"}'),
])
def test_text_escapes_are_written_exactly(text, written):
    packed = plovarine.compress(text)
    assert written in packed
    assert plovarine.decompress(packed) == text


# The compressed form and the decompressed text are built as a str without
# the decoder: at each width (ASCII, Latin-1, two and four bytes a character)
# each must equal what the decoder makes of its bytes (a str of another width
# never compares equal).
@pytest.mark.parametrize("text", [
    "plain ascii " * 3,
    "caf\xe9 \xff" + "x" * 17,
    "quote \u2018x\u2019 \u4e2d" + "y" * 9 + "\u2018",
    "emoji \U0001F600" + "z" * 20 + "\xe9 \u4e2d\U0001F600",
])
def test_compressed_text_is_the_decoded_str(text):
    packed = plovarine.compress(text)
    assert packed == packed.encode("utf-8").decode("utf-8")
    assert json.loads(packed)["tokens"] == [{"Text": text}]
    back = plovarine.decompress(packed)
    assert back == text and back == back.encode("utf-8").decode("utf-8")


# A text is first copied as ASCII, 64 bytes a step, and counted only once a
# byte beyond ASCII turns up: one character of each width at the first and
# last byte, and on each side of a step.
@pytest.mark.parametrize("at", [0, 63, 64, 127, 199])
@pytest.mark.parametrize("wide", ["\xe9", "\u4e2d", "\U0001F600"])
def test_a_character_beyond_ascii_anywhere_gives_the_decoded_str(at, wide):
    text = "a" * at + wide + "b" * (199 - at)
    back = plovarine.decompress(plovarine.compress(text))
    assert back == text and back == back.encode("utf-8").decode("utf-8")


# A text of two-unit characters is widened 32 bytes a step where the CPU
# allows: curly quotes (three bytes each) alone, in a row across a step,
# every few bytes, and at the very end.
@pytest.mark.parametrize(
    "spots", [(0,), (30,), (31,), (29, 30, 31, 32), tuple(range(0, 200, 7)), tuple(range(0, 200, 29)), (198, 199)]
)
def test_two_unit_characters_across_the_widening_steps(spots):
    chars = ["x"] * 200
    for i in spots:
        chars[i] = "\u2019" if i % 2 else "\u2018"
    text = "".join(chars) + "\n"
    back = plovarine.decompress(plovarine.compress(text))
    assert back == text and back == back.encode("utf-8").decode("utf-8")


# A large text is counted and copied in pieces on the workers: characters
# of every width fall on the cuts between them.
@pytest.mark.parametrize("wide", ["", "\x80", "\xe9", "\u07ff", "\u4e2d", "\uffff", "\U0001F600"])
def test_large_texts_are_the_decoded_str(wide):
    text = "".join(f"line {i} caf{wide} x{'ab' * (i % 7)}{wide * (i % 3)}\n" for i in range(120_000))
    packed = plovarine.compress(text)
    assert len(packed.encode("utf-8")) > 2 << 20
    # Compared as booleans: a failing comparison of texts this long is not
    # worth pytest's diff.
    same = packed == packed.encode("utf-8").decode("utf-8")
    assert same
    back = plovarine.decompress(packed)
    same = back == text and back == back.encode("utf-8").decode("utf-8")
    assert same


# A str that holds a surrogate has no UTF-8: large or small, compress
# raises the encoder's own error, naming where the surrogate is.
@pytest.mark.parametrize("size", [10, 3 << 20])
@pytest.mark.parametrize("head, tail", [("\ud800", ""), ("", "\U0001F600\udfff"), ("\xe9", "\ud800")])
def test_surrogates_fail_as_the_encoder_fails(size, head, tail):
    text = head + "x" * size + tail
    with pytest.raises(UnicodeEncodeError) as raised:
        plovarine.compress(text)
    assert raised.value.start == (0 if head == "\ud800" else len(text) - 1)


def test_arguments():
    assert json.loads(plovarine.compress(text="hi"))["tokens"] == [{"Text": "hi"}]
    assert plovarine.decompress(output_json=plovarine.compress("hi")) == "hi"
    for call in (lambda: plovarine.compress(5), lambda: plovarine.compress(), lambda: plovarine.decompress(None),
                 lambda: plovarine.compress("a", "b"), lambda: plovarine.compress(txt="a")):
        with pytest.raises(TypeError):
            call()


@pytest.mark.parametrize("doc, message", [
    ("{}", "Deserialize error: missing field `tokens` at line 1 column 2"),
    ("not json", "Deserialize error: "),
    ('{"tokens":[{"Code":"x"}],"dictionary":%s,"metadata":{}}' % json.dumps(EMPTY_DICT),
     "Deserialize error: unknown variant `Code`, expected one of `Text`, `DictRef`, `Marker`"),
    ('{"tokens":["Text"],"dictionary":%s,"metadata":{}}' % json.dumps(EMPTY_DICT),
     "Deserialize error: invalid type: unit variant, expected newtype variant"),
    ('{"tokens":[{"Marker":{"kind":"Html","value":"x"}}],"dictionary":%s,"metadata":{}}' % json.dumps(EMPTY_DICT),
     "Deserialize error: unknown variant `Html`, expected one of `StackFrame`, `LogLine`, `HtmlBlock`, "
     "`CodeBlock`, `JsonBlock`"),
    ('{"tokens":[],"dictionary":%s,"metadata":[0,0,0,0,0,1.0,1.0,0,0,null,null]}' % json.dumps(EMPTY_DICT),
     "Deserialize error: invalid length 11, expected struct CompressionMetadata with 12 elements"),
    (output([]) + " {}", "Deserialize error: trailing characters"),
])
def test_decompress_rejects(doc, message):
    with pytest.raises(ValueError) as err:
        plovarine.decompress(doc)
    assert str(err.value).startswith(message)


def test_decompress_metadata_field_errors():
    meta = {"original_size": 0, "compressed_size": 0, "original_tokens": 0, "compressed_tokens": 0,
            "token_savings": 0, "compression_ratio": 1.0, "token_ratio": 1.0, "processing_time_ms": 0}
    doc = json.dumps({"tokens": [], "dictionary": EMPTY_DICT, "metadata": meta})
    with pytest.raises(ValueError, match="missing field `slice_count`"):
        plovarine.decompress(doc)
    twice = doc[:-2] + ',"slice_count":1,"slice_count":2}}'
    with pytest.raises(ValueError, match="duplicate field `slice_count`"):
        plovarine.decompress(twice)


def test_decompress_accepts_variants():
    # Optional members missing, other order, unknown members, array forms, huge time, indentation.
    doc = ('{ "metadata": [1, 1, 0, 0, 0, 1.0, 1.0, 1, 18446744073709551616, null, null, null],\n'
           '  "extra": {"deep": [1, {"x": null}]},\n'
           '  "dictionary": [{"$P1": "/src"}, {}, {}, {}, {}, {}, {}, {}],\n'
           '  "tokens": [{"Text": "a"}, {"DictRef": "$P1"}, {"Marker": {"value": "!", "kind": {"LogLine": null}}}]\n'
           '}')
    assert plovarine.decompress(doc) == "a/src!"
    assert plovarine.decompress(output([{"Marker": ["CodeBlock", "c"]}])) == "c"


def test_identifier_resolution():
    assert plovarine.decompress(output([{"Text": "a"}, {"DictRef": "$P1"}, {"Text": "b"}],
                                       {"paths": {"$P1": "/src"}})) == "a/srcb"
    assert plovarine.decompress(output([{"Text": "x $M9 y"}, {"DictRef": "$M9"}])) == "x $M9 y$M9"
    assert plovarine.decompress(output([{"Text": "$P1é $P1_ $P1-"}], {"paths": {"$P1": "/x"}})) == "$P1é $P1_ /x-"
    assert plovarine.decompress(output([{"Text": "$PK7 $P7"}],
                                       {"paths": {"$PK7": "no", "$P7": "path"}, "packages": {"$PK7": "pkg"}})) \
        == "pkg path"


def test_resolution_is_bounded():
    cyc = plovarine.decompress(output([{"Text": "$M1"}], {"macros": {"$M1": "$M2", "$M2": "$M1"}}))
    assert cyc in ("$M1", "$M2")
    bomb = "$M1" * 350000  # about 1 MB, each pass would multiply it
    restored = plovarine.decompress(output([{"DictRef": "$M1"}], {"macros": {"$M1": bomb}}))
    assert len(restored) <= max(64 << 20, 64 * len(bomb))


@pytest.mark.parametrize("text, expected", [
    ("$PL Step 1\nfoo$PL\n", "[Pipeline] Step 1\nfoo[Pipeline]\n"),
    ("echo $PLATFORM", "echo $PLATFORM"),
    ("x // [FUZZY_DUP] base=cc -O2 main.c, patch=1:-O2->-O3", "cc -O3 main.c\n"),
    ("keep\r\nx // [FUZZY_DUP] base=a b c, patch=7:b->z", "keep\na b c\n"),
])
def test_rehydration_rewrites(text, expected):
    assert plovarine.decompress(output([{"Text": text}])) == expected


def test_sample_fixture_round_trips(fixtures_dir):
    with open(fixtures_dir / "samples" / "build_log.txt", encoding="utf-8") as f:
        text = f.read()
    assert plovarine.decompress(plovarine.compress(text)) == text
