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
     "Authorization: Bearer [BEARER]\nAuthorization: Bearer [BEARER]\n[PK]\n"
     "[legend] [BEARER]=bearer-token-redaction [PK]=private-key-redaction (irreversible)\n"),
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


# Everyday credential forms: each secret leaves both the JSON and the text
# (a value with a "/" could hide in a "$P" identifier), and every other word
# of the form comes back, small, inside a log over 2 KB and inside a text
# over 1 MiB.
AWS_KEY = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"
CREDENTIALS = {
    "command_lines": ("curl -u deploy:Hx7qP2mZ9wLk https://api.example.com/v1/items\n"
                      "curl -s --user deploy:Hu7qP2mZ9wLk https://api.example.com/v1/items\n"
                      "mysql -u root -pMy5qlR00tPw -h db.internal app\n"
                      "docker login -u ci -p Dk8rPw5Yt2Mv registry.example.com\n"
                      "sshpass -p 'Ss7hPw2Qz9Lk' ssh deploy@web1 uptime\n"
                      "redis-cli -h cache -a Rd7sPw2Qz9Lk ping\n",
                      ["Hx7qP2mZ9wLk", "Hu7qP2mZ9wLk", "My5qlR00tPw", "Dk8rPw5Yt2Mv", "Ss7hPw2Qz9Lk", "Rd7sPw2Qz9Lk"]),
    "configuration": ("env:\n  - name: DB_PASSWORD\n    value: K8sVal7Qw3Zr\n  - name: API_TOKEN\n    value: \"K8sTok7Qw3Zr\"\n"
                      "machine api.github.com login octocat password Nr8cPw3Kq7Zt\n"
                      "db.example.com:5432:app:appuser:Pgp4ssW7Qz\n"
                      "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=Az9kQ2bW7xYz==;EndpointSuffix=core.windows.net\n"
                      "Endpoint=sb://ns.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=Sb7kQ2bW7xYz=\n"
                      '{"user": "app", "passwd": "Pw7dQ2zX9k"}\n',
                      ["K8sVal7Qw3Zr", "K8sTok7Qw3Zr", "Nr8cPw3Kq7Zt", "Pgp4ssW7Qz", "Az9kQ2bW7xYz", "Sb7kQ2bW7xYz",
                       "Pw7dQ2zX9k"]),
    "http": ("> Cookie: session=Ck7sQ2zX9kLm; theme=dark\n< Set-Cookie: sessionid=Sc7sQ2zX9kLm; Path=/; HttpOnly\n"
             "> Authorization: token Gt7kQ2zX9kLmNp\n> Authorization: Token Gt8kQ2zX9kLmNp\n"
             '> Authorization: Digest username="u", realm="api", nonce="dcd98b", uri="/", '
             'response="6629fae49393a05397450978507c4ef1"\n',
             ["Ck7sQ2zX9kLm", "Sc7sQ2zX9kLm", "Gt7kQ2zX9kLmNp", "Gt8kQ2zX9kLmNp", "6629fae49393a05397450978507c4ef1"]),
    "vendor_tokens": ("stripe sk_live_4eC39HqLyjWDarjtT1zdp7dc\nopenai sk-proj-Ab3dEf6hIj9kLm2nOp5qRs8tUv\n"
                      "anthropic sk-ant-api03-Cb3dEf6hIj9kLm2nOp5qRs8tUv\ngitlab glpat-Db3dEf6hIj9kLm2nOp5q\n"
                      "npm npm_Eb3dEf6hIj9kLm2nOp5qRs8tUv1wXy4zAb3d\n"
                      "slack https://hooks.slack.com/services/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\n"
                      "discord https://discord.com/api/webhooks/123456789012345678/Dc7kQ2zX9kLmNp4qRs8tUv1wXy\n"
                      "google AIzaSyA1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q\nhuggingface hf_Fb3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z\n",
                      ["4eC39HqLyjWDarjtT1zdp7dc", "Ab3dEf6hIj9kLm2nOp5qRs8tUv", "Cb3dEf6hIj9kLm2nOp5qRs8tUv",
                       "Db3dEf6hIj9kLm2nOp5q", "Eb3dEf6hIj9kLm2nOp5qRs8tUv1wXy4zAb3d", "Xy7kQ2zX9kLmNp4qRs8tUv1w",
                       "Dc7kQ2zX9kLmNp4qRs8tUv1wXy", "SyA1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q", "Fb3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z"]),
    "cdata": ("<config>\n  <password><![CDATA[Cd7aQ2zX9k]]></password>\n</config>\n", ["Cd7aQ2zX9k"]),
    "element_after_blank_line": ("<db>\n  <db_password>\n\n    Bl7kQ2zX9k\n  </db_password>\n</db>\n", ["Bl7kQ2zX9k"]),
    "value_before_key": ('<appSettings>\n  <add value="Vb7kQ2zX9k" key="DbPassword"/>\n</appSettings>\n', ["Vb7kQ2zX9k"]),
    "set_password_for": ("mysql> SET PASSWORD FOR 'app'@'%' = 'Sp7kQ2zX9k';\nQuery OK, 0 rows affected\n", ["Sp7kQ2zX9k"]),
    "insert_column_list": (f"INSERT INTO creds (name, value) VALUES ('aws_secret_access_key', '{AWS_KEY}');\n",
                           [AWS_KEY[:12], AWS_KEY[13:20], "bPxRfiCY"]),
    "psql_row": ("    name    |    value\n------------+--------------\n api_key    | Zx81kQp2Wm7r\n timeout    | 30\n(2 rows)\n",
                 ["Zx81kQp2Wm7r"]),
    "log_tuples": ("2024-05-01 10:00:00.123 UTC [42] LOG:  statement: INSERT INTO settings (value, key) "
                   "VALUES ('Lg7kQ2zX9k', 'password');\n"
                   "2024-05-01 10:00:01.123 UTC [42] LOG:  statement: INSERT INTO settings VALUES ('password', E'Le7kQ2zX9k');\n"
                   "2024-05-01T10:00:02.012345Z 13 Query\tUPDATE settings SET value='Up7kQ2zX9k' WHERE key='password'\n"
                   "+INSERT INTO settings VALUES ('Df7kQ2zX9k', 'password');\n",
                   ["Lg7kQ2zX9k", "Le7kQ2zX9k", "Up7kQ2zX9k", "Df7kQ2zX9k"]),
    "aws_configure": (f"$ aws configure set aws_secret_access_key {AWS_KEY}\n$ aws s3 ls\n",
                      [AWS_KEY[:12], AWS_KEY[13:20], "bPxRfiCY"]),
}
# Texts with no secret in them: names with an empty value at their line's
# end, help text, file paths, placeholders, URLs without a password, and
# source code's expressions.
NO_SECRETS = {
    "empty_values": ("components:\n  password:\n    type: string\n[database]\npassword =\nuser = app\n"
                     "BECOME_PASSWORD_FILE:\n  name: Become password file\n  default:\n"),
    "help_text": "Flags:\n  --token string      the API token\n  --password file     read it from a file\n"
                 "  --api-key API_KEY   the key\n",
    "paths_and_placeholders": ("<privateKey>/path/to/key</privateKey>\nDATABASE_URL=postgresql://app@db.internal/app\n"
                               "data:\n  password: REDACTED\n"),
    "source_code": ("tokenize.py:1:    if tok == tokenize.NEWLINE: break\nshlex.py:167:    self.token = nextchar\n"
                    "shlex.py:130:    print(\"shlex: token=EOF\")\n"
                    "nntplib.py:592:    name, *tokens = line.split()\nnntplib.py:954:    password = auth[2]\n"),
}


def wrapped(text, size):
    return {"small": text, "over_2k": FILLER + "\n" + text + "\n" + FILLER, "over_1m": BIG_FILLER + text + BIG_FILLER}[size]


@pytest.mark.parametrize("form", sorted(CREDENTIALS))
@pytest.mark.parametrize("size", ["small", "over_2k", "over_1m"])
def test_everyday_credentials_leave_and_other_words_stay(form, size):
    text, secrets = CREDENTIALS[form]
    packed = plovarine.compress(wrapped(text, size))
    back = plovarine.decompress(packed)
    assert [s for s in secrets if s in packed or s in back] == []
    assert [w for w in text.split() if not any(s in w for s in secrets) and w not in back] == []


@pytest.mark.parametrize("form", sorted(NO_SECRETS))
@pytest.mark.parametrize("size", ["small", "over_2k", "over_1m"])
def test_texts_without_secrets_come_back_whole(form, size):
    text = NO_SECRETS[form]
    back = plovarine.decompress(plovarine.compress(wrapped(text, size)))
    assert "[SEC]" not in back and "[DBCRED]" not in back
    assert [w for w in text.split() if w not in back] == []
