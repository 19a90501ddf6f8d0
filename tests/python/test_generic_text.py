import json

import plovarine


def test_fallback_tidies_marks_times_and_folds():
    text = ("INFO Step 1.\tprepare  \t\n\n\n\nINFO Step 2. build\n2024-05-01 10:00:01.250 worker started\n"
            "10:00:02 retry\n10:00:03 retry\n10:00:04 retry\n")
    packed = plovarine.compress(text)
    expected = "INFO Step 1. prepare\n\nINFO Step 2. build\n[T] worker started\n[T] retry \u00d73\n"
    assert json.loads(packed)["tokens"] == [{"Text": expected}]
    assert plovarine.decompress(packed) == expected
