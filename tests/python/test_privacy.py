import json
import os
import subprocess
import sys
import textwrap
import time

import pytest

import plovarine

KEY_BODY = "MIIEowIBAAKCAQEA7bq0f8h3Xb2Q\nq9Zk3vY0uS2a1lq+d8eXcF1o2p9w\nAbCdEfGhIjKlMnOpQrStUvWxYz==\n"
RSA_KEY = f"-----BEGIN RSA PRIVATE KEY-----\n{KEY_BODY}-----END RSA PRIVATE KEY-----\n"
FILLER = "".join(f"worker {i} finished its batch of records\n" for i in range(80))


def text_of(packed):
    return "".join(t.get("Text", "") for t in json.loads(packed)["tokens"])


@pytest.mark.parametrize("text, expected", [
    ("aws_secret_access_key = " + "A" * 40, "aws_secret_access_key = [AWSKEY]"),
    ("postgresql://bob:pw123@db.example:5432/app", "postgresql://[DBCRED]@db.example:5432/app"),
    ("Authorization: Bearer aaaaaaaaaa\nAuthorization: Bearer bbbbbbbbbb\n" + RSA_KEY,
     "Authorization: Bearer [BEARER]\nAuthorization: Bearer [BEARER]\n[PK]\n\n"
     "[legend] [BEARER]=bearer-token-redaction [PK]=private-key-redaction (irreversible)"),
    ("Authorization: Bearer aaaaaaaaaa\n" + RSA_KEY, "Authorization: Bearer [BEARER]\n[PK]\n"),
])
def test_redacted_through_compress(text, expected):
    packed = plovarine.compress(text)
    assert text_of(packed) == expected
    assert plovarine.decompress(packed) == expected


@pytest.mark.parametrize("text, secret", [
    # a repeated line becomes a dictionary value before any plugin runs
    (FILLER + "password=hunter2hunter2\n" + FILLER + "password=hunter2hunter2\n", "hunter2"),
    # a repeated key block: its body lines repeat
    (FILLER + RSA_KEY + FILLER + RSA_KEY, "q9Zk3vY0uS2a1lq"),
    # no keyword, so no plugin would be asked
    ("my id AKIAIOSFODNN7EXAMPLE ok", "AKIAIOSFODNN7EXAMPLE"),
    # an INI document, hinted to its own plugin
    ("[database]\nhost = db.internal\npassword = hunter2hunter2\n", "hunter2"),
    # compiler flags and compile commands are registered as they are met
    ("/usr/bin/gcc -O2 -Wall -DAPI_TOKEN=abcdef123456 -c main.c -o main.o", "abcdef123456"),
    # a name, then its "=" and value on the line below, in a long text
    (FILLER + "password\n    = hunter2hunter2\n" + FILLER, "hunter2"),
    # a short syslog text: its skin plugin peels off an envelope written as it stands
    ("Jan 12 10:00:01 host sshd[123]: login token=s3cr3tvalue99 for root from 10.0.0.1 port 22 ssh2\n"
     "Jan 12 10:00:02 host kernel: eth0 link up\nJan 12 10:00:03 host systemd[1]: Started session\n", "s3cr3tvalue99"),
    # widened rules: any scheme with a password, fine-grained GitHub tokens, Basic credentials
    ("git clone https://oauth2:glpat-abc123@gitlab.example/x.git", "glpat-abc123"),
    ("ssh://deploy:hunter2@host/repo", "hunter2"),
    ("GH=github_pat_11ABCDEFG0123456789_abcdefghijklmnop", "github_pat_"),
    ("Authorization: Basic dXNlcjpwYXNz", "dXNlcjpwYXNz"),
])
def test_no_secret_anywhere_in_the_output(text, secret):
    assert secret in text
    packed = plovarine.compress(text)
    assert secret not in packed
    assert json.loads(packed)["metadata"]["original_size"] == len(text.encode())


def test_secrets_of_a_large_input_on_the_parallel_road():
    block = FILLER + "export API_TOKEN=tok_0123456789abcdef\n" + RSA_KEY
    text = block * (1_100_000 // len(block) + 1)
    assert len(text) >= 1 << 20
    packed = plovarine.compress(text)
    assert "tok_0123456789abcdef" not in packed and "q9Zk3vY0uS2a1lq" not in packed
    assert "API_TOKEN=[SEC]" in plovarine.decompress(packed)


def run_in(cwd, code, timeout=20):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=timeout, check=True).stdout


def test_user_rules_from_the_working_directory(tmp_path):
    (tmp_path / ".plovarine-redact.toml").write_text("# ticket ids\n\nTICKET-[0-9]+\n(?<=x)y\nbad[\n")
    (tmp_path / ".plovarine-redact-allowlist").write_text("TICKET-1\n")
    code = """
        import json, os, plovarine
        t = lambda s: "".join(x.get("Text", "") for x in json.loads(plovarine.compress(s))["tokens"])
        print(t("see TICKET-1 and TICKET-22 and TICKET-11"))
        os.remove(".plovarine-redact.toml")
        print(t("see TICKET-1 and TICKET-22"))
    """
    assert run_in(tmp_path, code).splitlines() == [
        "see TICKET-1 and [UR] and [UR]",  # bad lines skipped, the allowlist exact
        "see TICKET-1 and TICKET-22",  # a deleted rule file stops redacting
    ]


def test_rule_file_that_is_a_fifo_is_not_waited_for(tmp_path):
    os.mkfifo(tmp_path / ".plovarine-redact.toml")
    os.mkfifo(tmp_path / ".plovarine-redact-allowlist")
    started = time.monotonic()
    out = run_in(tmp_path, "import plovarine; print(plovarine.decompress(plovarine.compress('password=abc')))")
    assert out == "password=[SEC]\n"
    assert time.monotonic() - started < 15


# Secrets in quoted and mark-up forms, each in the documents that carry it.
AWS_SECRET = "+JalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"  # a "+" first: no plain word for the generic rule
SLACK = "xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOp"
DOCUMENTS = {
    "json": ('{"headers": {"Authorization": "Bearer tokA1b2c3d4e5"}, "proxy": {"Authorization": "Basic dXNlcjpwYXNz"},\n'
             f' "notify": "{SLACK}", "aws_secret_access_key": "{AWS_SECRET}",\n'
             f' "Credentials": {{"SecretAccessKey": "{AWS_SECRET}"}}}}\n'),
    "yaml": ('headers:\n  Authorization: "Bearer tokA1b2c3d4e5"\nproxy:\n  Authorization: \'Basic dXNlcjpwYXNz\'\n'
             f"notify: {SLACK}\naws_secret_access_key: \"{AWS_SECRET}\"\n"),
    "toml": ('[headers]\nAuthorization = "Bearer tokA1b2c3d4e5"\n[proxy]\nAuthorization = "Basic dXNlcjpwYXNz"\n'
             f'[aws]\nnotify = "{SLACK}"\naws_secret_access_key = "{AWS_SECRET}"\n'),
    "xml": ("<config>\n  <password>hunter2hunter2</password>\n  <secret>s3cr3tValue</secret>\n"
            '  <api_key name="x">k-9f8e7d</api_key>\n  <token>\n    tokA1b2c3d4e5\n  </token>\n'
            f"  <Authorization>Basic dXNlcjpwYXNz</Authorization>\n  <SecretAccessKey>{AWS_SECRET}</SecretAccessKey>\n"
            "</config>\n"),
    "sql": ("CREATE USER app WITH ENCRYPTED PASSWORD 'hunter2hunter2';\n"
            "CREATE USER 'web'@'%' IDENTIFIED BY \"s3cr3tValue\";\n"
            "ALTER USER 'ops'@'%' IDENTIFIED WITH mysql_native_password BY 'k-9f8e7d';\n"
            f"COPY sales FROM 's3://bucket/key' ACCESS_KEY_ID 'AKIAIOSFODNN7EXAMPLE' SECRET_ACCESS_KEY '{AWS_SECRET}';\n"),
    "db_log": ("2024-05-01 10:00:00.123 UTC [4242] LOG:  statement: ALTER ROLE app PASSWORD 'hunter2hunter2';\n"
               "2024-05-01T10:00:01.012345Z 12 Query\tCREATE USER 'web'@'%' IDENTIFIED BY 's3cr3tValue'\n"
               "2024-05-01T10:00:02.012345Z 13 [Note] [MY-010926] [Server] Access denied for user 'root'@'localhost'"
               " (using password: YES)\n"),
    "plain": (f"curl -H 'Authorization: Bearer tokA1b2c3d4e5' https://api.example\nslack bot {SLACK} ready\n"
              f"export AWS_SECRET_ACCESS_KEY={AWS_SECRET}\n"),
}
SECRETS = ["tokA1b2c3d4e5", "dXNlcjpwYXNz", SLACK[5:], AWS_SECRET[1:], "hunter2", "s3cr3tValue", "k-9f8e7d"]


@pytest.mark.parametrize("kind", sorted(DOCUMENTS))
@pytest.mark.parametrize("large", [False, True])
def test_secrets_in_quoted_and_markup_forms(kind, large):
    text = DOCUMENTS[kind]
    if large:
        text = FILLER + "\n" + text + "\n" + FILLER
    packed = plovarine.compress(text)
    assert [s for s in SECRETS if s in packed] == []
    back = plovarine.decompress(packed)
    # MySQL's phrase only says whether a password was given: it stays whole.
    assert ("(using password: YES)" in back) == (kind == "db_log")


# Secrets outside the shapes an assignment shows, and values that only look
# like one: every secret leaves both the JSON and the text, each keeping its
# scheme, name and quotes, and every ordinary value comes back as written,
# in small texts and on the windowed (over 2 KB) and parallel (over 1 MiB)
# roads.
FORMS = {
    "json": ('{"auth_header": "Bearer tokA1b2c3d4e5", "token_type": "Bearer", "max_tokens": 4096,\n'
             ' "usage": {"prompt_tokens": 1234, "completion_tokens": 56, "token_count": 42},\n'
             ' "logger": "app.token", "msg": "started", "words": ["Secret", "AKIA"]}\n',
             ['"Bearer [BEARER]"']),
    "yaml": ("auth_header: 'Bearer tokA1b2c3d4e5'\nproxy_auth: \"basic dXNlcjpwYXNz\"\npassword: YES\nmax_tokens: 4096\n",
             ["'Bearer [BEARER]'", '"basic [BEARER]"']),
    "toml": ('[client]\nauth_header = "Bearer tokA1b2c3d4e5"\npassword_min_length = 12\nrequire_password = true\n',
             ['"Bearer [BEARER]"']),
    "xml": ('<config>\n  <db_password>hunter2hunter2</db_password>\n  <clientSecret>\n    s3cr3tValue\n  </clientSecret>\n'
            '  <appSettings>\n    <add key="DbPassword" value="k-9f8e7d"/>\n    <add key="MaxTokens" value="4096"/>\n'
            '  </appSettings>\n  <key>CFBundleName</key>\n</config>\n',
            ["<db_password>[SEC]</db_password>", "<clientSecret>\n    [SEC]\n  </clientSecret>",
             '<add key="DbPassword" value="[SEC]"/>']),
    "sql": ("INSERT INTO settings (name, value) VALUES ('password', 'hunter2hunter2'), ('password_min_length', '12');\n"
            f"INSERT INTO creds VALUES ('aws_secret_access_key', '{AWS_SECRET}');\n",
            ["('password', '[SEC]')", "('aws_secret_access_key', '[AWSKEY]')"]),
    "env": ('AUTH_HEADER="Bearer tokA1b2c3d4e5"\nPROXY_AUTH=Basic dXNlcjpwYXNz\nTOKEN_COUNT=42\nMAX_TOKENS=4096\n',
            ['AUTH_HEADER="Bearer [BEARER]"', "PROXY_AUTH=Basic [BEARER]"]),
    "shell": ('$ curl -H "X-Api-Auth: bearer tokA1b2c3d4e5" https://api.example/v1\n'
              "$ node -e 'fetch(u, {headers: {auth: `Basic dXNlcjpwYXNz`}})'\n$ echo password: NO\npassword: NO\n",
              ['"X-Api-Auth: bearer [BEARER]"', "`Basic [BEARER]`"]),
    # A file named like a secret is a location before its ":", not an assignment.
    "compiler": ("loader_token_0_1.c: In function 'fn0':\n"
                 "loader_token_0_1.c:7:13: warning: unused variable 'x' [-Wunused-variable]\n"
                 "  --> src/secret_store.rs:12:5\n/usr/bin/ld: password.o: in function `main':\n"
                 "export CI_TOKEN=k-9f8e7d\n",
                 ["CI_TOKEN=[SEC]"]),
    "log": ("2024-05-01T10:00:00Z DEBUG sending request with Bearer tokA1b2c3d4e5 to api\n"
            "2024-05-01T10:00:01Z INFO prompt tokens: 1234, completion tokens: 56\n"
            "2024-05-01T10:00:02Z WARN login password: hunter2hunter2 rejected; Password: NO\n",
            ["with Bearer [BEARER] to api", "password: [SEC] rejected"]),
}
FORM_SECRETS = ["tokA1b2c3d4e5", "dXNlcjpwYXNz", "hunter2", "s3cr3tValue", "k-9f8e7d", AWS_SECRET[1:]]
ORDINARY = ['"token_type": "Bearer"', '"max_tokens": 4096', '"prompt_tokens": 1234', '"token_count": 42',
            "password: YES", "max_tokens: 4096", "password_min_length = 12", "require_password = true",
            '<add key="MaxTokens" value="4096"/>', "<key>CFBundleName</key>", "('password_min_length', '12')",
            "TOKEN_COUNT=42", "MAX_TOKENS=4096", "password: NO", "prompt tokens: 1234, completion tokens: 56",
            "Password: NO", '"logger": "app.token", "msg": "started"', '["Secret", "AKIA"]',
            "loader_token_0_1.c: In function", "loader_token_0_1.c:7:13: warning", "src/secret_store.rs:12:5",
            "password.o: in function"]
BIG_FILLER = "".join(f"worker {i} finished its batch of {i % 97} records in {i % 13} ms\n" for i in range(20_000))


@pytest.mark.parametrize("kind", sorted(FORMS))
@pytest.mark.parametrize("size", ["small", "over_2k", "over_1m"])
def test_secret_forms_go_and_ordinary_values_stay(kind, size):
    form, redacted = FORMS[kind]
    text = {"small": form, "over_2k": FILLER + "\n" + form + "\n" + FILLER, "over_1m": BIG_FILLER + form + BIG_FILLER}[size]
    assert len(text) > {"small": 0, "over_2k": 2048, "over_1m": 1 << 20}[size]
    packed = plovarine.compress(text)
    back = plovarine.decompress(packed)
    assert [s for s in FORM_SECRETS if s in packed or s in back] == []
    assert [r for r in redacted if r not in back] == []
    assert [o for o in ORDINARY if o in form and o not in back] == []


# One long line thick with words the redaction looks for costs what the same
# bytes in short lines cost: each word's line is read to its end once, not
# once per word (quadratic: 9 s for 2 MiB of "Bearer ", a minute for 8 MiB
# of mixed words).
def one_line_of(unit, size=4 << 20):
    return unit * (size // len(unit))


def json_records(size=4 << 20):
    records, total, i = [], 0, 0
    while total < size:
        records.append(json.dumps({"id": i, "token_count": 17, "api_key_id": f"k{i}", "name": "x"}))
        total += len(records[-1]) + 1
        i += 1
    return "[" + ",".join(records) + "]"


def build_log(size=4 << 20):
    lines, total, i = [], 0, 0
    while total < size:
        lines.append(f"gcc -O2 -Wall -c src/mod{i % 400}/file{i}.c -o build/mod{i % 400}/file{i}.o\n"
                     f"src/mod{i % 400}/file{i}.c:{i % 900 + 1}:5: warning: unused variable 'x{i}' [-Wunused-variable]\n")
        total += len(lines[-1])
        i += 1
    return "".join(lines)


LONG_LINES = {
    "bearer": lambda: one_line_of("Bearer "),
    "mixed_words": lambda: one_line_of('password=1 eyJa apiKey="x" <db_password> Bearer token: api_key_id=7 '),
    "json_records": json_records,
    "password": lambda: one_line_of("password=1 "),
    "jwt_heads": lambda: one_line_of("eyJa "),
    "db_password_tags": lambda: one_line_of("<db_password>"),
}


def cpu_seconds(text):
    started = time.process_time()
    plovarine.compress(text)
    return time.process_time() - started


@pytest.mark.parametrize("shape", sorted(LONG_LINES))
def test_a_long_line_of_secret_words_costs_what_short_lines_cost(shape):
    reference = cpu_seconds(build_log())
    text = LONG_LINES[shape]()
    assert len(text) > 4_000_000 and text.count("\n") == 0
    # A fraction of a second each; the margin is for a busy machine.
    assert cpu_seconds(text) < 8 * reference + 3
