"""Every credential format of the two shared tables is caught wherever it
stands: alone, in a log over 2 KB, in a text over 1 MiB, behind a diff's "+"
and a compose prefix, inside a JSON log message with escaped quotes. No
8-character piece of a row's secret is left in the compressed JSON or in the
text it gives back. The tables live in the shared folder beside the
repository (a CI checkout has a copy there)."""
import csv
import json
import pathlib
import re

import pytest

import plovarine

TABLES = ("secret-formats.tsv", "secret-keyword-formats.tsv")


def shared_dir():
    repo = pathlib.Path(__file__).resolve().parents[2]
    for place in repo.parents:
        if all((place / "shared" / t).is_file() for t in TABLES):
            return place / "shared"
    raise FileNotFoundError(f"no shared/{TABLES[0]} and shared/{TABLES[1]} beside {repo} or above it: "
                            "the credential format tables are missing")


def read_table(name):
    with open(shared_dir() / name, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE))
    assert rows, name
    # A multi-line example writes its line breaks as "␤".
    return [dict(row, example=row["example"].replace("\u2424", "\n")) for row in rows]


def between(text, start, end):
    return text.split(start, 1)[1].split(end, 1)[0]


# Where a row's example holds more than its secret (an address, a name, a
# comment line), the secret is the part that must go; elsewhere the whole
# example.
SECRET_OF = {
    "Twilio account SID with auth token": lambda e: e.split(":")[1],
    "Microsoft Teams incoming webhook URL": lambda e: e.split("webhookb2/")[1],
    "Slack incoming webhook URL": lambda e: e.split("/services/")[1],
    "Azure shared access signature in a URL": lambda e: e.split("sig=")[1],
    "AWS Signature Version 4 in a presigned URL": lambda e: e.split("Signature=")[1],
    "Sidekiq Enterprise/Pro gem credentials in a URL": lambda e: between(e, "//", "@"),
    "Google Cloud service-account key file": lambda e: between(e, "PRIVATE KEY-----", "-----END"),
    "Registry credentials in a Docker config.json": lambda e: between(e, '"auth": "', '"'),
    "npm registry credentials in .npmrc": lambda e: e.split("=", 1)[1],
    "GitLab session cookie": lambda e: e.split("=", 1)[1],
    "minisign secret key file": lambda e: e.split("\n")[1],
    "signify secret key file": lambda e: e.split("\n")[1],
    "curl Authorization / API-key header": lambda e: between(e, "Bearer ", "'"),
    "curl user:password": lambda e: between(e, "deploy:", " "),
    "Kubernetes Secret manifest data": lambda e: e.split("password: ")[1],
    "NuGet config password": lambda e: between(e, 'value="', '"'),
    "Freemius secret key (PHP)": lambda e: between(e, "=> '", "'"),
    "Terraform password attribute": lambda e: between(e, '"', '"'),
}
PUBLIC = "Flutterwave public key (test mode; public)"


def is_identifier(row):
    # The keyword table lists ids and public keys beside their secrets: only
    # the secrets must go.
    return row["name"].endswith(" ID") or "public" in row["name"] or "publishable" in row["name"]


def secret_of(row):
    example = row["example"]
    if row["name"] in SECRET_OF:
        return SECRET_OF[row["name"]](example)
    named = re.fullmatch(r"[A-Z0-9_]+=(\S+)", example)
    return named.group(1) if named else example


FORMATS = read_table(TABLES[0])
KEYWORDS = [row for row in read_table(TABLES[1]) if not is_identifier(row)]
ROWS = {row["name"]: row for row in FORMATS + KEYWORDS}
assert len(ROWS) == len(FORMATS) + len(KEYWORDS)
SECRETS = {name: secret_of(row) for name, row in ROWS.items() if name != PUBLIC}
for name, secret in SECRETS.items():
    assert len(secret) >= 8 and secret in ROWS[name]["example"], name

FILLER = "".join(f"worker {i} finished its batch of records\n" for i in range(80))


def prefixed(example, lead):
    return "".join(lead + line + "\n" for line in example.split("\n"))


def in_context(example, context):
    if context == "alone":
        return example + "\n"
    if context == "log_over_2k":
        return FILLER + example + "\n" + FILLER
    if context == "diff_and_compose":
        return ("@@ -1,2 +1,2 @@\n" + prefixed(example, "+") + " context\n"
                + prefixed(example, "web-1  | ") + "web-1  | ready\n")
    if context == "json_message":
        return json.dumps({"level": "info", "msg": f'ran "{example}"'}) + "\n"
    raise AssertionError(context)


def windows(text):
    return {text[i:i + 8] for i in range(len(text) - 7)}


def leftovers(secret, *texts):
    return sorted(windows(secret) & set().union(*map(windows, texts)))


@pytest.mark.parametrize("context", ["alone", "log_over_2k", "diff_and_compose", "json_message"])
@pytest.mark.parametrize("name", sorted(SECRETS))
def test_each_row_loses_its_secret(name, context):
    text = in_context(ROWS[name]["example"], context)
    packed = plovarine.compress(text)
    assert leftovers(SECRETS[name], packed, plovarine.decompress(packed)) == []


def test_every_row_loses_its_secret_in_a_text_over_a_mebibyte():
    filler = "".join(f"worker {i} finished its batch of {i % 97} records in {i % 13} ms\n" for i in range(12_000))
    names = sorted(ROWS)
    between_rows = filler[:filler.index("\n", 4000) + 1]
    text = filler + "".join(ROWS[n]["example"] + "\n" + between_rows for n in names) + filler
    assert len(text) > 1 << 20
    packed = plovarine.compress(text)
    back = plovarine.decompress(packed)
    # A piece that another row's example holds too ("Comment: ", a date) may stay.
    present = windows(packed) | windows(back)
    examples = [ROWS[n]["example"] for n in names]
    left = {n: [p for p in sorted(windows(SECRETS[n]) & present)
                if not any(p in e for e in examples if e != ROWS[n]["example"])] for n in SECRETS}
    assert left == {n: [] for n in SECRETS}
    assert ROWS[PUBLIC]["example"] in back


@pytest.mark.parametrize("context", ["alone", "diff_and_compose", "json_message"])
def test_the_public_key_stays(context):
    text = in_context(ROWS[PUBLIC]["example"], context)
    assert plovarine.decompress(plovarine.compress(text)) == text
