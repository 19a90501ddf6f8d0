import json

import plovarine


def test_path_in_a_sentence_round_trips():
    text = "see /usr/local/lib/python3/site.py for details"
    packed = plovarine.compress(text)
    out = json.loads(packed)
    assert out["tokens"] == [{"Text": "see $P1/site.py for details"}]
    assert out["dictionary"]["paths"] == {"$P1": "/usr/local/lib/python3"}
    assert plovarine.decompress(packed) == text


def test_log_with_paths_times_and_a_token():
    paths = [f"/srv/app/releases/2024.05/plugins/module_{i % 7}/handler_{i}.py" for i in range(40)]
    workers = [f"2024-05-01 10:00:{i % 60:02d} worker {i % 4} took job {i}" for i in range(40)]
    text = ("loading modules\n" + "\n".join(f"  load {p}" for p in paths) + "\n\n" +
            "\n".join(workers) + "\n\n" +
            "GET /api/items HTTP/1.1\nAuthorization: Bearer abcdef0123456789xyz\n")
    assert len(text) > 3000
    packed = plovarine.compress(text)
    assert "abcdef0123456789xyz" not in packed
    back = plovarine.decompress(packed)
    for p in paths:
        assert f"  load {p}\n" in back
    for i in range(40):
        assert f"[T] worker {i % 4} took job {i}\n" in back
    assert "Authorization: Bearer [BEARER]" in back
    assert len(packed) < len(text) * 2
