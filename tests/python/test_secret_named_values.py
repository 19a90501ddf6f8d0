"""Values named like secrets, judged by what they look like.

A value beside a secret's name leaves both the JSON and the decompressed
text wherever it stands: alone, in a log over 2 KB, in a text over 1 MiB,
behind a diff "+" or a compose prefix, and inside a JSON log message with
escaped quotes; no 8-character piece of it is left. Program text, types,
placeholders, paths and prose beside the same names come back byte for byte.
"""
import json
import os

import pytest

import plovarine

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures", "privacy")
FILLER = "".join(f"worker {i} finished its batch of records\n" for i in range(80))
BIG_FILLER = "".join(f"worker {i} finished its batch of {i % 97} records in {i % 13} ms\n" for i in range(20_000))

# One line each: the name, the separator and the quoting vary; the secret is
# the value.
LINES = {
    "json_punctuation_first": ('{"password": "!Qx7vLm2pRt9Kw"}', "!Qx7vLm2pRt9Kw"),
    "yaml_punctuation_first": ('db_password: "#Hv8nQ2wLp5Zr"', "#Hv8nQ2wLp5Zr"),
    "toml_punctuation_first": ('password = "%Ty6bN3mKq8Wd"', "%Ty6bN3mKq8Wd"),
    "properties": ("db.password=@Tz4kM9pWq2Lx", "@Tz4kM9pWq2Lx"),
    "bare_value_with_brackets": ("login password: Rt5(kQ9[mW2zPs rejected", "Rt5(kQ9[mW2zPs"),
    "django_secret_key": ("SECRET_KEY = 'django-insecure-9x!k#2m$zq7@w3p^r8t&v1'", "9x!k#2m$zq7@w3p^r8t&v1"),
    "passphrase": ("passphrase: Lm8qR2vX7kPzW4", "Lm8qR2vX7kPzW4"),
    "ssh_passphrase": ('ssh_passphrase = "Sp4sQ9wLx2Mz"', "Sp4sQ9wLx2Mz"),
    "master_key": ("master_key: 9f2c4e6a8b1d3f5a7c9e1b3d5f7a9c2e", "9f2c4e6a8b1d3f5a7c9e1b3d5f7a9c2e"),
    "encryption_key": ('encryption_key = "Ek7qW2mZ9xLp4R"', "Ek7qW2mZ9xLp4R"),
    "encryption_key_camel": ('"encryptionKey": "Ec5vB8nM1qWz3K"', "Ec5vB8nM1qWz3K"),
    "credentials": ('credentials = "Cr3dQ8zW5kLm2P"', "Cr3dQ8zW5kLm2P"),
    "db_pass": ("db_pass: Dp9xK2mQ7wLz4V", "Dp9xK2mQ7wLz4V"),
    "mailer_pass": ("    auth: { user: 'mailer', pass: 'Mp7kQ2zX9wLr' },", "Mp7kQ2zX9wLr"),
    "connection_string": ("Server=db;Database=app;User Id=u;Password=Cs7kQ2zX9wLm;", "Cs7kQ2zX9wLm"),
    "connection_string_pair_after": ("Server=tcp:db.example.net;User ID=admin;Password=Ce8kQ3zX9wLm;Encrypt=true;",
                                     "Ce8kQ3zX9wLm"),
    # beside the placeholders and prose that stay (program_text.txt): the real ones
    "address_real_password": ("DATABASE_URL=postgres://app:Xk9mQ2wZ7pL4@db.internal:5432/app", "Xk9mQ2wZ7pL4"),
    "address_default_user_real_password": ("BROKER=amqp://guest:Gx7kQ2mW9zLp@mq.internal:5672/", "Gx7kQ2mW9zLp"),
    "curl_user_real_password": ("curl -u deploy:Cu7kQ2mW9zLp https://api.example.com", "Cu7kQ2mW9zLp"),
    "basic_credential_in_prose": ("retry with Basic dXNlcjpwYXNzd29yZA== then", "dXNlcjpwYXNzd29yZA=="),
    "url_query_generated_token": ("GET /cb?access_token=ya29a0AfH6SMBx7kQ9mW2zP4Rt5vLn8&x=1 HTTP/1.1",
                                  "ya29a0AfH6SMBx7kQ9mW2zP4Rt5vLn8"),
    "properties_spring": ("spring.datasource.password=Sp7kQ2zX9mWq", "Sp7kQ2zX9mWq"),
    "stripe_key_variable": ("STRIPE_KEY=sk_test_51HxQ2kLm9PzR7vW3", "51HxQ2kLm9PzR7vW3"),
    "app_key_variable": ("APP_KEY=base64:Zq8W2mK5xR7pL3vN4tY6uI1oP0aS9dF=", "Zq8W2mK5xR7pL3vN4tY6uI1oP0aS9dF="),
    "npmrc_auth": ("_auth=dXNlcjpTM2NyM3RQYXNzNzc=", "dXNlcjpTM2NyM3RQYXNzNzc="),
    "access_log_query_auth": ('10.0.0.7 - - [12/Mar/2024:10:00:01 +0000] "GET /api/v1/items?auth=Basic%20ZGV2Ok0zY3IzdFB3ZDk%3D'
                              '&page=2 HTTP/1.1" 200 512 "-" "curl/8.5.0"', "ZGV2Ok0zY3IzdFB3ZDk"),
    "sql_literal_beside_access_key_id": ("2024-05-01 10:00:00.123 UTC [4242] LOG:  statement: SELECT 'AKIAIOSFODNN7EXAMPLE', "
                                         "'wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY';",
                                         "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"),
    "secrets_manager_secret_string": ('    "SecretString": "{\\"username\\":\\"admin\\",\\"password\\":\\"Sm9kQ2xW7pLz4R\\"}",',
                                      "Sm9kQ2xW7pLz4R"),
    # a password's own signs: "!" or "?" after its first character, ";", "(",
    # "[", "<", "," inside; a word with one number at its start or end
    "bang_at_end": ("password = hunter2Sup3rS3cret!", "hunter2Sup3rS3cret!"),
    "yaml_bang": ("password: Hq7Lm2Vx9Rt4!", "Hq7Lm2Vx9Rt4!"),
    "variable_bang": ("DB_PASSWORD=Winter2024!", "Winter2024!"),
    "json_bang_inside": ('{"password": "S3cure!Pass2024"}', "S3cure!Pass2024"),
    "flag_with_blank": ("mysqldump --password Q7v!mZ2#kLp9 shop", "Q7v!mZ2#kLp9"),
    "ado_bang_semicolon": ("Server=db;Database=app;User Id=sa;Password=M5sqlPw!9Zq;", "M5sqlPw!9Zq"),
    "variable_open_paren": ("DB_PASSWORD=Qx7v(Lm2pRt9Kw", "Qx7v(Lm2pRt9Kw"),
    "question_inside": ("secret: Zx9?Lp4!Qm7w", "Zx9?Lp4!Qm7w"),
    "brackets_inside": ("password: Pq7[Lm2<Rt9Kw", "Pq7[Lm2<Rt9Kw"),
    "yaml_word_and_year": ("password: Spring2024x", "Spring2024x"),
    "json_number_first": ('{"db_password": "2024-Secure"}', "2024-Secure"),
    # beside a Pascal pointer type and a name's number between words (program_text.txt)
    "caret_before_password": ("password: ^Secr3t9x;", "^Secr3t9x"),
    "digit_run_at_end": ("password: Hunterbird2024", "Hunterbird2024"),
    "yaml_capital_and_digit": ("password: Welcome12", "Welcome12"),
    # forms a tool or a configuration writes
    "ldap_bind_password": ("bindPassword: Ld7kQ2zX9wLm", "Ld7kQ2zX9wLm"),
    "maven_passphrase": ("<server><id>release</id><passphrase>Mv7kQ2zX9wLm</passphrase></server>", "Mv7kQ2zX9wLm"),
    "odbc_pwd": ("Driver={ODBC Driver 18};Server=db;UID=sa;PWD=Od7kQ2zX9wLm;", "Od7kQ2zX9wLm"),
    "pgbouncer_pgpass": ("db.internal:6432:app:deploy:Pg7kQ2zX9wLm", "Pg7kQ2zX9wLm"),
    "sql_insert_secret_column": ("INSERT INTO creds (name, aws_secret_access_key) VALUES ('ci', 'wJalrXUtnFEMI/K7MDENG/bPxRfiCYzQ9kLm2Wq');",
                                 "wJalrXUtnFEMI/K7MDENG/bPxRfiCYzQ9kLm2Wq"),
    "powershell_set_variable": ("[Environment]::SetEnvironmentVariable('API_KEY', 'Ps7kQ2zX9wLmRt4v', 'User')", "Ps7kQ2zX9wLmRt4v"),
    "bytes_repr_header": ("b'GET / HTTP/1.1\\r\\nHost: api\\r\\nX-Api-Key: Xa7kQ2zX9wLmRt4v\\r\\n\\r\\n'", "Xa7kQ2zX9wLmRt4v"),
    "traceback_local_repr": ("    cfg = 'host=db\\nuser=app\\npassword=Tb7kQ2zX9wLm\\nport=5432'", "Tb7kQ2zX9wLm"),
    "minio_secret_key": ("   Secret Key: Mn7kQ2zX9wLmRt4v", "Mn7kQ2zX9wLmRt4v"),
    # command lines that hand a tool its password
    "sqlcmd": ("sqlcmd -S db -U sa -P Sq7kQ2zX9wLm -Q 'select 1'", "Sq7kQ2zX9wLm"),
    "gpg_passphrase": ("gpg --batch --passphrase Gp7kQ2zX9wLm -c notes.txt", "Gp7kQ2zX9wLm"),
    "smbclient": ("smbclient //srv/share -U alice%Sm7kQ2zX9wLm", "Sm7kQ2zX9wLm"),
    "htpasswd_bc": ("htpasswd -bc /etc/nginx/.htpasswd admin Ht7kQ2zX9wLm", "Ht7kQ2zX9wLm"),
    "htpasswd_nb": ("htpasswd -nb admin Hn7kQ2zX9wLm", "Hn7kQ2zX9wLm"),
    "mongosh": ("mongosh mongodb://db:27017 -u admin -p Mg7kQ2zX9wLm", "Mg7kQ2zX9wLm"),
    "xfreerdp": ("xfreerdp /v:host /u:admin /p:Xf7kQ2zX9wLm", "Xf7kQ2zX9wLm"),
    "seven_zip": ("7z a -pSz7kQ2zX9wLm backup.7z dir", "Sz7kQ2zX9wLm"),
    "seven_zip_quoted": ("7z x -p'Sy7kQ2zX9wLm' backup.7z", "Sy7kQ2zX9wLm"),
    "skopeo": ("skopeo copy --src-creds bob:Sk7kQ2zX9wLm docker://a docker://b", "Sk7kQ2zX9wLm"),
    "rabbitmqctl": ("rabbitmqctl add_user deploy Rb7kQ2zX9wLm", "Rb7kQ2zX9wLm"),
    "redis_auth": ("127.0.0.1:6379> AUTH Rd7kQ2zX9wLm", "Rd7kQ2zX9wLm"),
    "sqlplus": ("sqlplus scott/Sp7kQ2zX9wLm@orcl", "Sp7kQ2zX9wLm"),
    "macos_security": ("security add-generic-password -a me -s svc -w Sc7kQ2zX9wLm", "Sc7kQ2zX9wLm"),
    "any_password_flag_with_blank": ("deploytool --password Pw7kQ2zX9wLm --verbose", "Pw7kQ2zX9wLm"),
}

# What cloud CLIs print on purpose, several lines each.
OUTPUTS = {
    "sts_assume_role_text": (
        "ASSUMEDROLEUSER\tarn:aws:sts::123456789012:assumed-role/deploy/ci\tAROA3XFRBF535PLBIFPI4:ci\n"
        "CREDENTIALS\tASIAQX3PZ2K7LMNOPQRS\t2024-05-01T11:00:00+00:00\tQz7mK2pW9xLr4vT8bN3cY6hJ1fD5sA0gE2uI7oP9\t"
        "FwoGZXIvYXdzEJr7zK2pW9xLr4vT8bN3cY6hJ1fD5sA0gE2uI7oP9Qz7mK2pW9xLr4vT8bN3cY6hJ1fD5sA0\n",
        ["Qz7mK2pW9xLr4vT8bN3cY6hJ1fD5sA0gE2uI7oP9", "FwoGZXIvYXdzEJr7zK2pW9xLr4vT8bN3cY6hJ1fD5sA0gE2uI7oP9"]),
    "sts_assume_role_table": (
        "-----------------------------------------------------------------\n"
        "|                          AssumeRole                           |\n"
        "+---------------------------------------------------------------+\n"
        "||                         Credentials                         ||\n"
        "|+-----------------+-------------------------------------------+|\n"
        "||  AccessKeyId    |  ASIAQX3PZ2K7LMNOPQRS                     ||\n"
        "||  Expiration     |  2024-05-01T11:00:00+00:00                ||\n"
        "||  SecretAccessKey|  Qz7mK2pW9xLr4vT8bN3cY6hJ1fD5sA0gE2uI7oP9 ||\n"
        "||  SessionToken   |  FwoGZXIvYXdzEJr7zK2pW9xLr4vT8bN3cY6hJ1fD5 ||\n"
        "|+-----------------+-------------------------------------------+|\n",
        ["Qz7mK2pW9xLr4vT8bN3cY6hJ1fD5sA0gE2uI7oP9", "FwoGZXIvYXdzEJr7zK2pW9xLr4vT8bN3cY6hJ1fD5"]),
    "ssm_get_parameter_json": (
        '{\n    "Parameter": {\n        "Name": "/shop/prod/db_password",\n        "Type": "SecureString",\n'
        '        "Value": "Ssm7kQ2xW9pLz4R",\n        "Version": 3\n    }\n}\n',
        ["Ssm7kQ2xW9pLz4R"]),
    "ssm_get_parameter_text": (
        "PARAMETER\tarn:aws:ssm:eu-west-1:123456789012:parameter/shop/prod/db_password\ttext\t2024-05-01T10:00:00+00:00\t"
        "/shop/prod/db_password\tSecureString\tSst8kQ2xW9pLz4R\t3\n",
        ["Sst8kQ2xW9pLz4R"]),
    "az_storage_keys_json": (
        '[\n  {\n    "creationTime": "2024-05-01T10:00:00.000000+00:00",\n    "keyName": "key1",\n'
        '    "permissions": "FULL",\n    "value": "Az1kQ2bW7xYzPq3Lm5Nv8Rt0Uw4Xy6Zs9Ab1Cd3Ef5Gh7Ij9Kl0Mn2Op4Qr6St8Uv0Wx==\"\n  }\n]\n',
        ["Az1kQ2bW7xYzPq3Lm5Nv8Rt0Uw4Xy6Zs9Ab1Cd3Ef5Gh7Ij9Kl0Mn2Op4Qr6St8Uv0Wx"]),
    "az_storage_keys_table": (
        "KeyName    Permissions    Value\n---------  -------------  -----\n"
        "key1       FULL           Az2kQ2bW7xYzPq3Lm5Nv8Rt0Uw4Xy6Zs9Ab1Cd3Ef5Gh7Ij9Kl0Mn2Op4Qr6St8Uv0Wx==\n"
        "key2       FULL           Az3kQ2bW7xYzPq3Lm5Nv8Rt0Uw4Xy6Zs9Ab1Cd3Ef5Gh7Ij9Kl0Mn2Op4Qr6St8Uv0Wx==\n",
        ["Az2kQ2bW7xYzPq3Lm5Nv8Rt0Uw4Xy6Zs9Ab1Cd3Ef5Gh7Ij9Kl0Mn2Op4Qr6St8Uv0Wx",
         "Az3kQ2bW7xYzPq3Lm5Nv8Rt0Uw4Xy6Zs9Ab1Cd3Ef5Gh7Ij9Kl0Mn2Op4Qr6St8Uv0Wx"]),
    "netrc_over_three_lines": ("machine api.example.com\n  login deploy\n  password Nt7kQ2zX9wLm\n", ["Nt7kQ2zX9wLm"]),
    "netrc_default": ("default\n  login anonymous\n  password Nd8kQ2zX9wLm\n", ["Nd8kQ2zX9wLm"]),
    "kubectl_prefix_env_pair": ("[pod/web-1/app]         - name: DB_PASSWORD\n[pod/web-1/app]           value: Kb7kQ2zX9wLm\n",
                                ["Kb7kQ2zX9wLm"]),
    "journal_env_pair": ("Dec 17 10:00:01 host app[42]:         - name: DB_PASSWORD\n"
                         "Dec 17 10:00:01 host app[42]:           value: Kj7kQ2zX9wLm\n", ["Kj7kQ2zX9wLm"]),
    "actions_env_pair": ("2024-05-01T10:00:00.1234567Z         - name: API_TOKEN\n"
                         "2024-05-01T10:00:00.1234567Z           value: Ka7kQ2zX9wLmRt4v\n", ["Ka7kQ2zX9wLmRt4v"]),
    "vault_token_table": ("Key                  Value\n---                  -----\n"
                          "token                hvs.CAESIVq7kQ2zX9wLmRt4vB8nM1qWz3K\n"
                          "token_accessor       Ac7kQ2zX9wLmRt4vB8nM1q\ntoken_duration       768h\n",
                          ["CAESIVq7kQ2zX9wLmRt4vB8nM1qWz3K", "Ac7kQ2zX9wLmRt4vB8nM1q"]),
    "jenkins_first_start": ("*************************************************************\n\n"
                            "Jenkins initial setup is required. An admin user has been created and a password generated.\n"
                            "Please use the following password to proceed to installation:\n\n"
                            "5e8f2a9c1b7d4e6f8a0b2c4d6e8f0a1b\n\n"
                            "This may also be found at: /var/jenkins_home/secrets/initialAdminPassword\n",
                            ["5e8f2a9c1b7d4e6f8a0b2c4d6e8f0a1b"]),
    "elasticsearch_first_start": ("Password for the elastic user (reset with `bin/elasticsearch-reset-password -u elastic`):\n"
                                  "  Es7kQ2zX9wLm*Rt4vB8n\n", ["Es7kQ2zX9wLm*Rt4vB8n"]),
}


def json_message(line):
    """A JSON log record whose message holds the line, its quotes escaped."""
    return json.dumps({"level": "info", "msg": line}, ensure_ascii=False)


def prefixed(text, prefix):
    return "".join(prefix + line + "\n" for line in text.splitlines())


CONTEXTS = {
    "alone": lambda t: t,
    "log_over_2k": lambda t: FILLER + t + "\n" + FILLER,
    "text_over_1m": lambda t: BIG_FILLER + t + "\n" + BIG_FILLER,
    "diff_plus": lambda t: "@@ -1,3 +1,3 @@\n context\n" + prefixed(t, "+"),
    "compose_prefix": lambda t: prefixed(t, "web-1  | "),
    "json_message": lambda t: "".join(json_message(line) + "\n" for line in t.splitlines()),
}
# A table or a JSON document read line by line as JSON records loses the
# lines around the value that say it is a secret.
LINE_BOUND = {"sts_assume_role_table", "ssm_get_parameter_json", "az_storage_keys_json", "az_storage_keys_table",
              "netrc_over_three_lines", "netrc_default", "kubectl_prefix_env_pair", "journal_env_pair",
              "actions_env_pair", "jenkins_first_start", "elasticsearch_first_start"}


def pieces(secret, size=8):
    return {secret[i:i + size] for i in range(len(secret) - size + 1)} or {secret}


def leaks(text, secrets):
    packed = plovarine.compress(text)
    back = plovarine.decompress(packed)
    return sorted({p for s in secrets for p in pieces(s) if p in packed or p in back})


@pytest.mark.parametrize("context", sorted(CONTEXTS))
@pytest.mark.parametrize("member", sorted(LINES))
def test_named_value_leaves_in_every_context(member, context):
    line, secret = LINES[member]
    text = CONTEXTS[context](line)
    if context == "text_over_1m":
        assert len(text) > 1 << 20
    assert leaks(text, [secret]) == []


@pytest.mark.parametrize("context", sorted(CONTEXTS))
@pytest.mark.parametrize("member", sorted(OUTPUTS))
def test_cli_output_secret_leaves_in_every_context(member, context):
    if context == "json_message" and member in LINE_BOUND:
        pytest.skip("a value whose secrecy its neighbour line tells")
    text, secrets = OUTPUTS[member]
    assert leaks(CONTEXTS[context](text), secrets) == []


# The other words of each member stay: the name, the quotes, the punctuation
# of the line.
@pytest.mark.parametrize("member", sorted(LINES))
def test_only_the_value_goes(member):
    line, secret = LINES[member]
    back = plovarine.decompress(plovarine.compress(line))
    assert secret not in back
    # (an access key id goes by its own rule)
    assert [w for w in line.split() if secret not in w and "AKIA" not in w and w not in back] == []


def program_lines():
    with open(os.path.join(FIXTURES, "program_text.txt"), encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.strip()]


@pytest.mark.parametrize("context", ["alone", "log_over_2k", "diff_plus", "compose_prefix"])
def test_program_text_beside_secret_names_comes_back_whole(context):
    lines = program_lines()
    text = CONTEXTS[context]("\n".join(lines))
    back = plovarine.decompress(plovarine.compress(text))
    changed = [line for line in lines if line not in back]
    assert changed == []


# A connection string's value ends at the ";" before the next key: the
# pairs after it stay as written.
def test_connection_string_keeps_the_pairs_after_the_password():
    line = "Server=tcp:db.example.net;Database=app;User ID=admin;Password=Ce8kQ3zX9wLm;Encrypt=true;TrustServerCertificate=false;"
    back = plovarine.decompress(plovarine.compress(line))
    assert back == line.replace("Ce8kQ3zX9wLm", "[SEC]")
