import json
import re

import plovarine
import pytest

LINE_1 = ('192.168.100.200 - - [10/Oct/2023:13:55:36 +0000] "GET /index.html HTTP/1.1" 200 2326 "-" '
          '"Mozilla/5.0 (X11; Linux x86_64)"')

AGENTS = [
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
    "curl/8.4.0",
    "python-requests/2.31.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) Firefox/121.0",
]


def text_of(output_json):
    return "".join(t["Text"] for t in json.loads(output_json)["tokens"] if "Text" in t)


def roundtrip(text):
    return plovarine.decompress(plovarine.compress(text))


def access(ip, second, request, status, size, agent, minute=55):
    return (f'{ip} - - [10/Oct/2023:13:{minute:02d}:{second:02d} +0000] "{request} HTTP/1.1" {status} {size} '
            f'"-" "{agent}"')


def scanner_and_edge():
    lines = [access("203.0.113.7", i, f"GET /api/items/10{i:02d}", 200, 512, "curl/8.0") for i in range(21)]
    lines += [access("198.51.100.9", i, "POST /api/orders", 503, 0, "Mozilla/5.0", minute=56) for i in range(3)]
    return "\n".join(lines) + "\n"


def test_one_combined_line_in_per_line_form():
    out = plovarine.compress(LINE_1 + "\n")
    token = text_of(out)
    assert token.startswith("$W|A|$M")
    assert "|200|2326|-|$M" in token
    assert plovarine.decompress(out) == LINE_1 + "\n"
    short = LINE_1.replace("192.168.100.200", "10.0.0.1")
    assert text_of(plovarine.compress(short + "\n")).startswith("$W|A|10.0.0.1|")


# The compact form has no room for these: such a line comes back as written,
# where a line that reads back by the form alone is compacted.
OFF_TEMPLATE = {
    "- frank [": LINE_1.replace("- - [", "- frank ["),
    "HTTP/2.0": LINE_1.replace("HTTP/1.1", "HTTP/2.0"),
    '"  200 ': LINE_1.replace('" 200 ', '"  200 '),
}


def test_lines_the_compact_form_cannot_hold_stay_as_written():
    assert text_of(plovarine.compress(LINE_1 + "\n")).startswith("$W|A|")
    for piece, line in OFF_TEMPLATE.items():
        out = plovarine.compress(line + "\n")
        assert plovarine.decompress(out) == line + "\n", line
        compact = text_of(out)
        assert "$W|" not in compact and piece in compact, compact


# A LogFormat that ends with the response time: Apache's %D (microseconds)
# and %T (seconds), nginx's $request_time; and the same lines without it.
TIMED = {
    "%D": lambda i: f" {2125 + 37 * i}",
    "%T": lambda i: f" {i % 4}",
    "$request_time": lambda i: f" {i % 3}.{(12 + 7 * i) % 1000:03d}",
    "no time": lambda i: "",
}


@pytest.mark.parametrize("prompt", ["", "$ tail -n 40 /var/log/apache2/access.log\n"], ids=["bare", "prompt"])
@pytest.mark.parametrize("form", TIMED)
def test_a_trailing_response_time_is_kept(form, prompt):
    # A redirect among them keeps the slice in the per-line form, which reads back exactly.
    lines = [line + TIMED[form](i) for i, line in enumerate(realistic_lines(40, redirect_every=40))]
    text = prompt + "\n".join(lines) + "\n"
    out = json.loads(plovarine.compress(text))
    compact = "".join(t.get("Text", "") for t in out["tokens"])
    assert out["metadata"].get("rejected_slices", 0) == 0
    assert plovarine.decompress(json.dumps(out)) == text
    assert compact.count("$W|A|") == 40 and len(compact) < len(text)
    if form != "no time":
        assert compact.count('" ') >= 40, compact
    # One line alone reads back byte for byte too.
    one = lines[7] + "\n"
    assert roundtrip(one) == one


def test_summary_with_address_and_agent_dictionaries():
    out = plovarine.compress(scanner_and_edge())
    # The summary passes through the path plugin, which may write "Documentation" as a path identifier.
    assert re.search(r"\$W\|DICT_IP\|\$IP1=203\.0\.113\.7\((Documentation|\$P\d+)/Scanner\),"
                     r"\$IP2=198\.51\.100\.9\((Documentation|\$P\d+)/Edge\)", text_of(out))
    back = plovarine.decompress(out)
    assert "DICT_" not in back
    assert back.startswith(
        "$W|SUMMARY|records=24|window=10/Oct/2023:13:55:00..10/Oct/2023:13:56:02|2xx=21|3xx=0|4xx=0|5xx=3|"
        "other=0|ips=2|urls=2|ua=2|bytes=10752|st=200:21,503:3|m=GET:21,POST:3|src=WEB:24\n")
    assert "$W|DIAG|err_rate=12.5%|4xx=0|5xx=3\n" in back
    assert "$W|ROUTINE|kind=bot|200 OK|GET /api/items/:id|count=21|ips=203.0.113.7|ua=curl/8.0|avg_ms=-\n" in back
    assert "|count=3|ips=1|sample_ip=198.51.100.9\n" in back
    assert "!$W|ANOMALY|503 POST /api/orders|hits=3|ips=198.51.100.9:3|" in back
    assert "$IP" not in back and "$UA" not in back


def test_health_summary_and_refusal():
    health = [access("10.0.0.1", i, "GET /healthz", status, 2, "kube-probe/1.28")
              for i, status in enumerate([200, 200, 304])]
    text = "\n".join(health) + "\n"
    assert plovarine.decompress(plovarine.compress(text)) == (
        "$W|SUMMARY|records=3|2xx=2|3xx=1|4xx=0|5xx=0|TOP_URL=GET /healthz:3|TOP_IP=10.0.0.1:3|"
        "TOP_UA=kube-probe/1.28:3\n")
    with_redirect = text + access("10.0.0.1", 9, "GET /healthz", 302, "-", "kube-probe/1.28") + "\n"
    assert roundtrip(with_redirect) == with_redirect


def test_decompress_keeps_what_it_did_not_write():
    for text in ["hello", "a\r\nb\r\n", "$W|A|shell|prompt|with|many|pipes|in|it|here",
                 "notes\n$W|DICT_IP|$IP1=1.2.3.4(External)\nping $IP1 now\n"]:
        assert roundtrip(text) == text


def test_two_summaries_keep_their_own_addresses():
    def paragraph(ip, agent):
        return "\n".join(access(ip, i % 60, f"GET /p/{i % 2}", 200, 10 + i, agent) for i in range(26))
    text = paragraph("10.1.1.1", "curl/8.0") + "\n\n" + paragraph("10.2.2.2", "Wget/1.21") + "\n\nprose $IP1 here\n"
    back = roundtrip(text)
    first, second = back.split("$W|SUMMARY|")[1:3]
    assert "10.1.1.1" in first and "10.2.2.2" not in first
    assert "10.2.2.2" in second and "10.1.1.1" not in second
    assert "prose $IP1 here\n" in back


def test_iis_and_w3c_durations_give_the_same_slow_line():
    def log(fields, taken):
        rows = [f"2024-05-01 10:00:{i:02d} GET /api/orders/{1000 + i} 200 {taken if i == 0 else 0}" for i in range(30)]
        return f"#Fields: {fields}\n" + "\n".join(rows) + "\n"
    iis = log("date time cs-method cs-uri-stem sc-status time-taken s-sitename", 2500)
    iis = iis.replace(" 2500\n", " 2500 W3SVC1\n").replace(" 0\n", " 0 W3SVC1\n")
    w3c = log("date time cs-method cs-uri-stem sc-status time-taken", 2.5)
    for text in (iis, w3c):
        assert "!$W|SLOW|GET /api/orders/:id|status=200|ms=2500|" in roundtrip(text)


def realistic_lines(count, redirect_every=None):
    lines = []
    for i in range(count):
        status = 302 if redirect_every and i % redirect_every == 7 else [200, 200, 201, 304, 500][i % 5]
        ip = f"{[10, 172, 203][i % 3]}.{i % 11}.{i % 17}.{i * 37 % 300}"
        path = ["/api/v1/items/", "/static/app.js?v=", "/login?next=", "/orders/"][i % 4] + str(i * 7919 % 100000)
        lines.append(access(ip, i % 60, f"GET {path}", status, 100 + i % 5000, AGENTS[i % len(AGENTS)],
                            minute=i // 60 % 60))
    return lines


def paragraphs_of(lines, size=40):
    return "\n\n".join("\n".join(lines[i:i + size]) for i in range(0, len(lines), size)) + "\n"


@pytest.mark.parametrize("timed_every", [None, 3], ids=["combined", "with response times"])
def test_large_per_line_log_round_trips_exactly(timed_every):
    lines = realistic_lines(2600, redirect_every=40)
    if timed_every:
        lines = [line + f" 0.{i % 997:03d}" if i % timed_every == 0 else line for i, line in enumerate(lines)]
    text = paragraphs_of(lines)
    assert len(text) > 300_000
    out = plovarine.compress(text)
    compact = text_of(out)
    # Timed lines are compacted as the others are.
    assert compact.count("$W|A|") > len(lines) // 2
    assert plovarine.decompress(out) == text


def test_parallel_road_summaries_count_every_line():
    lines = realistic_lines(12_000)
    text = paragraphs_of(lines)
    assert len(text) > 1_500_000
    back = roundtrip(text)
    summarised = sum(int(n) for n in re.findall(r"^\$W\|SUMMARY\|records=(\d+)", back, re.M))
    kept = sum(1 for line in back.splitlines() if " HTTP/1.1\" " in line)
    assert summarised > len(lines) // 2
    assert summarised + kept == len(lines)
    assert "$IP" not in back and "$UA" not in back
