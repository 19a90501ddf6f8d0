"""Credentials told by their own shape, and command lines that hand a tool a
password or token: each member of both classes is caught wherever it stands
(alone, in a log over 2 KB, in a text over 1 MiB, behind a diff's "+" and a
container log's prefix, inside a JSON log message with escaped quotes), and
their near misses stay as written."""
import base64
import json
import random

import pytest

import plovarine

RNG = random.Random(75)
B62 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
HEX = "0123456789abcdef"
B64URL = B62 + "_-"
CRYPT = B62 + "./"
BECH32 = "QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L"


def rnd(alphabet, n):
    return "".join(RNG.choice(alphabet) for _ in range(n))


def b64(text):
    return base64.b64encode(text.encode()).decode()


PEM = ("-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA" + rnd(B62, 200)
       + "\n-----END RSA PRIVATE KEY-----\n")
CERT = "-----BEGIN CERTIFICATE-----\nMIIDdzCCAl+gAwIBAgIE" + rnd(B62, 200) + "\n-----END CERTIFICATE-----\n"
SAS_SIG = rnd(B62, 20) + "%2B" + rnd(B62, 20) + "%2F" + rnd(B62, 3) + "%3D"
DOCKER_AUTH = b64("robot$ci:" + rnd(B62, 24))
NPM_AUTH = b64("deploy:" + rnd(B62, 18))
DOCKERCONFIGJSON = b64(json.dumps({"auths": {"registry.example.com": {"auth": b64("bob:" + rnd(B62, 16))}}}))
PEM_B64 = b64(PEM)

# Per credential format: a line holding it, and the secret the line must lose.
FORMATS = {}


def format_member(name, line, secret):
    assert secret in line
    FORMATS[name] = (line, secret)


def token_member(name, token, line="the deploy step uses {} for the release"):
    format_member(name, line.format(token), token)


token_member("stripe_restricted", "rk_live_" + rnd(B62, 24))
token_member("stripe_secret_test", "sk_test_" + rnd(B62, 99))
token_member("sendgrid", "SG." + rnd(B64URL, 22) + "." + rnd(B64URL, 43))
token_member("twilio_api_key", "SK" + rnd(HEX, 32))
token_member("mailgun", "key-" + rnd(HEX, 32))
token_member("digitalocean", "dop_v1_" + rnd(HEX, 64))
token_member("shopify", "shpat_" + rnd(HEX, 32))
token_member("docker_hub", "dckr_pat_" + rnd(B64URL, 27))
token_member("grafana_service_account", "glsa_" + rnd(B62, 32) + "_" + rnd(HEX, 8))
token_member("gitlab_trigger", "glptt-" + rnd(HEX, 40))
token_member("gitlab_runner", "glrt-" + rnd(B64URL, 20))
token_member("slack_app", "xapp-1-A0" + rnd("ABCDEFGHJK0123456789", 8) + "-" + rnd("0123456789", 13) + "-" + rnd(HEX, 64))
token_member("slack_refresh", "xoxe.xoxp-1-" + rnd(B62, 140))
token_member("atlassian", "ATATT3" + rnd(B64URL, 186))
token_member("age", "AGE-SECRET-KEY-1" + rnd(BECH32, 58))
token_member("vault", "hvs." + rnd(B64URL, 90))
token_member("openai_first_form", "sk-" + rnd(B62, 20) + "T3BlbkFJ" + rnd(B62, 20))
token_member("google_oauth_secret", "GOCSPX-" + rnd(B64URL, 28))
token_member("heroku", "HRKU-AA" + rnd(B64URL, 58))
token_member("netlify", "nfp_" + rnd(B62, 36))
token_member("sentry_user", "sntryu_" + rnd(HEX, 64))
token_member("linear", "lin_api_" + rnd(B62, 40))
token_member("square", "sq0csp-" + rnd(B64URL, 43))
token_member("gitlab_scim", "glsoat-" + rnd(B64URL, 20))
token_member("gitlab_feature_flags", "glffct-" + rnd(B64URL, 20))
token_member("gitlab_incoming_mail", "glimt-" + rnd(B64URL, 25))
token_member("gitlab_agent", "glagent-" + rnd(B64URL, 50))
token_member("gitlab_oauth_secret", "gloas-" + rnd(B64URL, 64))
token_member("grafana_cloud", "glc_" + rnd(B62 + "+/", 78) + "==")
token_member("pypi", "pypi-AgEIcHlwaS5vcmc" + rnd(B64URL, 160))
token_member("google_oauth_access", "ya29.a0" + rnd(B64URL, 150))
token_member("azure_ad_client_secret", rnd(B62, 3) + "8Q~" + rnd(B62 + "_~.-", 33) + rnd(B62, 1))
token_member("new_relic_user", "NRAK-" + rnd("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 27))
token_member("new_relic_insert", "NRII-" + rnd(B64URL, 32))
token_member("new_relic_browser", "NRJS-" + rnd(HEX, 19))
token_member("postman", "PMAK-" + rnd(HEX, 24) + "-" + rnd(HEX, 34))
token_member("doppler_personal", "dp.pt." + rnd(B62, 43))
token_member("doppler_service", "dp.st.prd." + rnd(B62, 40))
token_member("vault_recovery", "hvr." + rnd(B64URL, 90))
token_member("gitlab_deploy", "gldt-" + rnd(B64URL, 20))
token_member("gitlab_feed", "glft-" + rnd(B64URL, 20))
token_member("pulumi", "pul-" + rnd(HEX, 40))
token_member("doppler_cli", "dp.ct." + rnd(B62, 44))
token_member("doppler_service_account", "dp.sa." + rnd(B62, 40))
token_member("doppler_scim", "dp.scim." + rnd(B62, 43))
token_member("doppler_audit", "dp.audit." + rnd(B62, 42))
token_member("slack_session", "xoxc-" + rnd("0123456789", 12) + "-" + rnd("0123456789", 13) + "-"
             + rnd("0123456789", 13) + "-" + rnd(HEX, 64))
token_member("slack_cookie", "xoxd-" + rnd(B62, 60) + "%2B" + rnd(B62, 60) + "%2F" + rnd(B62, 40) + "%3D%3D")
CRYPT_HASHES = {
    "apr1": "$apr1$" + rnd(CRYPT, 8) + "$" + rnd(CRYPT, 22),
    "bcrypt_2a": "$2a$12$" + rnd(CRYPT, 53),
    "bcrypt_2y": "$2y$05$" + rnd(CRYPT, 53),
    "bcrypt_2b": "$2b$12$" + rnd(CRYPT, 53),
    "md5": "$1$" + rnd(CRYPT, 8) + "$" + rnd(CRYPT, 22),
    "sha256": "$5$" + rnd(CRYPT, 16) + "$" + rnd(CRYPT, 43),
    "sha256_rounds": "$5$rounds=80000$" + rnd(CRYPT, 12) + "$" + rnd(CRYPT, 43),
    "sha512": "$6$" + rnd(CRYPT, 16) + "$" + rnd(CRYPT, 86),
    "sha512_rounds": "$6$rounds=656000$" + rnd(CRYPT, 16) + "$" + rnd(CRYPT, 86),
    "yescrypt": "$y$j9T$" + rnd(CRYPT, 22) + "$" + rnd(CRYPT, 43),
}
for kind, crypt_hash in CRYPT_HASHES.items():
    format_member(f"crypt_{kind}", f"deploy:{crypt_hash}:19700:0:99999:7:::", crypt_hash)
# Formats already known before: their members keep their place here.
token_member("github", "ghp_" + rnd(B62, 36))
token_member("npm", "npm_" + rnd(B62, 36))
token_member("slack_bot", "xoxb-" + rnd("0123456789", 12) + "-" + rnd(B62, 24))
TELEGRAM = rnd("123456789", 9) + ":AA" + rnd(B64URL, 33)
format_member("telegram_in_url", f"curl -s https://api.telegram.org/bot{TELEGRAM}/sendMessage -d chat_id=42", TELEGRAM)
format_member("azure_sas_query", "GET https://acct.blob.core.windows.net/c/b.txt?sv=2022-11-02&ss=b&srt=o&sp=r"
              f"&se=2026-01-01T00:00:00Z&sig={SAS_SIG} 200", SAS_SIG)
SIGV4 = rnd(HEX, 64)
format_member("sigv4_query", "https://bucket.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256"
              f"&X-Amz-Date=20260101T000000Z&X-Amz-SignedHeaders=host&X-Amz-Signature={SIGV4}", SIGV4)
format_member("pem_in_kubeconfig", f"    client-key-data: {PEM_B64}", PEM_B64)
format_member("pem_in_secret", f"  tls.key: {PEM_B64}", PEM_B64)
format_member("docker_config_auth", '{"auths": {"registry.example.com": {"auth": "' + DOCKER_AUTH + '"}}}', DOCKER_AUTH)
format_member("npmrc_auth", f"_auth={NPM_AUTH}", NPM_AUTH)
format_member("dockerconfigjson", f"  .dockerconfigjson: {DOCKERCONFIGJSON}", DOCKERCONFIGJSON)
APR1 = "$apr1$" + rnd(CRYPT, 8) + "$" + rnd(CRYPT, 22)
BCRYPT = "$2y$10$" + rnd(CRYPT, 53)
format_member("htpasswd_apr1", f"admin:{APR1}", APR1)
format_member("htpasswd_bcrypt", f"bob:{BCRYPT}", BCRYPT)
MD5_CRYPT = "$1$" + rnd(CRYPT, 6) + "$" + rnd(CRYPT, 22)
format_member("htpasswd_md5", f"carol:{MD5_CRYPT}", MD5_CRYPT)
SHA512_CRYPT = "$6$" + rnd(CRYPT, 8) + "$" + rnd(CRYPT, 86)
format_member("ansible_password_hash", f'    password: "{SHA512_CRYPT}"', SHA512_CRYPT)
YESCRYPT = "$y$j9T$" + rnd(CRYPT, 22) + "$" + rnd(CRYPT, 43)
format_member("useradd_password", f"useradd -m -p '{YESCRYPT}' deploy", YESCRYPT)

# Members of the shared tables' classes that the tables do not list: other
# prefixes of the same vendors, signed addresses, base64-wrapped credentials.
UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"
for prefix in ("ABIA", "ACCA", "A3TX"):
    token_member(f"aws_id_{prefix.lower()}", prefix + rnd(UPPER, 16))
for prefix in ("sk-svcacct-", "sk-admin-"):
    part = 58 if prefix == "sk-admin-" else 74
    token_member(f"openai_{prefix[3:-1]}", prefix + rnd(B64URL, part) + "T3BlbkFJ" + rnd(B64URL, part))
token_member("stripe_secret_prod", "sk_prod_" + rnd(B62, 99))
token_member("stripe_restricted_prod", "rk_prod_" + rnd(B62, 99))
token_member("stripe_webhook_secret", "whsec_" + rnd(B62, 32))
token_member("slack_legacy_xoxo", "xoxo-" + rnd("0123456789", 11) + "-" + rnd("0123456789", 11) + "-" + rnd(HEX, 32))
for kind, path in (("workflows", f"T{rnd(B62, 10)}/A{rnd(B62, 10)}/{rnd('0123456789', 18)}/{rnd(B62, 24)}"),
                   ("triggers", f"T{rnd(B62, 10)}/{rnd('0123456789', 13)}/{rnd(HEX, 32)}")):
    format_member(f"slack_{kind}_webhook", f"curl -X POST https://hooks.slack.com/{kind}/{path} -d @payload.json", path)
GCS_SIG = rnd(HEX, 512)
format_member("gcs_signed_url", "https://storage.googleapis.com/b/o.tgz?X-Goog-Algorithm=GOOG4-RSA-SHA256"
              f"&X-Goog-Expires=900&X-Goog-SignedHeaders=host&X-Goog-Signature={GCS_SIG}", GCS_SIG)
GCS_SIG_LOWER = rnd(HEX, 256)
format_member("gcs_signed_url_lower", f"https://storage.googleapis.com/b/o?x-goog-signature={GCS_SIG_LOWER}&x=1",
              GCS_SIG_LOWER)
CLOUDFRONT_SIG = rnd(B62 + "~_-", 172)
format_member("cloudfront_signed_url", f"https://d1.cloudfront.net/v.mp4?Expires=1767225600&Signature={CLOUDFRONT_SIG}"
              f"&Key-Pair-Id=K2JCJMDEHXQW5F", CLOUDFRONT_SIG)
S3V2_SIG = rnd(B62, 10) + "%2B" + rnd(B62, 12) + "%2F" + rnd(B62, 3) + "%3D"
format_member("s3_v2_signed_url", f"https://b.s3.amazonaws.com/k?AWSAccessKeyId=AKIAEXAMPLE&Expires=1767225600"
              f"&Signature={S3V2_SIG}", S3V2_SIG)
YARN_IDENT = b64("ci-bot:" + rnd(B62, 20))
format_member("yarn_auth_ident", f'  npmAuthIdent: "{YARN_IDENT}"', YARN_IDENT)
YARN_PLAIN = "ci-bot:" + rnd(B62, 20)
format_member("yarn_auth_ident_plain", f"npmAuthIdent: {YARN_PLAIN}", YARN_PLAIN)
for scheme in ("postgres", "postgresql", "mysql", "mongodb+srv", "redis", "amqp"):
    url = b64(f"{scheme}://app:{rnd(B62, 18)}@db.internal:5432/app")
    format_member(f"secret_data_{scheme}_url", f"  DATABASE_URL: {url}", url)
ENROLLMENT = b64(json.dumps({"ver": "8.14.0", "adr": ["172.18.0.2:9200"], "fgr": rnd(HEX, 64),
                             "key": rnd(B62, 20) + ":" + rnd(B62, 22)}, separators=(",", ":")))
format_member("elasticsearch_enrollment_token", f"Enrollment token: {ENROLLMENT}", ENROLLMENT)

# Per command line: the line, and the secrets it must lose.
PW = [rnd(B62, 10) + "7" + rnd(B62, 4) for _ in range(20)]
COMMANDS = {
    "az_login": (f"az login --service-principal -u http://ci-app -p {PW[0]} --tenant contoso.example", [PW[0]]),
    "az_debug_arguments": ("cli.azure.cli.core.commands: Command arguments: ['login', '--service-principal', "
                           f"'-u', 'ci-app', '-p', '{PW[1]}', '--tenant', 'contoso', '--debug']", [PW[1]]),
    "podman_login": (f"$ podman login -u bob -p {PW[2]} quay.io", [PW[2]]),
    "helm_registry_login": (f"helm registry login registry.example.com --username bob --password {PW[3]}", [PW[3]]),
    "ldapsearch": (f"ldapsearch -x -H ldap://ldap -D cn=admin,dc=ex,dc=org -w {PW[4]} -b dc=ex,dc=org", [PW[4]]),
    "openssl_passout": (f"openssl pkcs12 -export -in c.pem -inkey k.pem -out c.p12 -passout pass:{PW[5]}", [PW[5]]),
    "openssl_passin": (f"openssl rsa -in key.pem -passin 'pass:{PW[6]}' -out plain.pem", [PW[6]]),
    "openssl_pass": (f"openssl enc -aes-256-cbc -pbkdf2 -pass pass:{PW[7]} -in f -out f.enc", [PW[7]]),
    "zip": (f"zip -r -P {PW[8]} backup.zip notes/", [PW[8]]),
    "unzip": (f"unzip -P \"{PW[9]}\" backup.zip", [PW[9]]),
    "keytool": (f"keytool -genkeypair -alias app -keystore app.jks -storepass {PW[10]} -keypass {PW[11]}",
                [PW[10], PW[11]]),
    "vault_login": (f"vault login {PW[12]}", [PW[12]]),
    "netlify": (f"netlify deploy --prod --auth {PW[13]} --site 1234", [PW[13]]),
    "gh_secret_set": (f"gh secret set DEPLOY_KEY --body {PW[14]} --repo org/app", [PW[14]]),
    "npm_auth_token": (f"npm config set //registry.npmjs.org/:_authToken {PW[15]}", [PW[15]]),
    "wordpress_define": (f"define( 'DB_PASSWORD', '{PW[16]}' );", [PW[16]]),
    "ci_step_docker_login": (f"      - run: docker login -u ci -p {PW[17]} ghcr.io", [PW[17]]),
}
# A Twilio auth token beside its account's SID: the token goes, the SID stays.
TWILIO_SID = "AC" + rnd(HEX, 32)
TWILIO_TOKENS = [rnd(HEX, 32) for _ in range(4)]
TWILIO = {
    "twilio_env_line": (f"TWILIO_ACCOUNT_SID={TWILIO_SID} TWILIO_AUTH_TOKEN={TWILIO_TOKENS[0]} node send.js",
                        [TWILIO_TOKENS[0]]),
    "twilio_curl": (f"curl -X POST https://api.twilio.com/2010-04-01/Accounts/{TWILIO_SID}/Messages.json "
                    f"-u {TWILIO_SID}:{TWILIO_TOKENS[1]} --data-urlencode Body=hi", [TWILIO_TOKENS[1]]),
    "twilio_python_client": (f'client = Client("{TWILIO_SID}", "{TWILIO_TOKENS[2]}")', [TWILIO_TOKENS[2]]),
    "twilio_token_first": (f"auth {TWILIO_TOKENS[3]} for account {TWILIO_SID}", [TWILIO_TOKENS[3]]),
}
MEMBERS = {**{k: (line, [s]) for k, (line, s) in FORMATS.items()}, **COMMANDS, **TWILIO}

FILLER = "".join(f"worker {i} finished its batch of records\n" for i in range(80))
BIG_FILLER = "".join(f"worker {i} finished its batch of {i % 97} records in {i % 13} ms\n" for i in range(20_000))


def in_context(line, context):
    if context == "alone":
        return line
    if context == "log_over_2k":
        return FILLER + line + "\n" + FILLER
    if context == "text_over_1m":
        return BIG_FILLER + line + "\n" + BIG_FILLER
    if context == "diff_and_compose":
        return (f"@@ -1,2 +1,2 @@\n-{line}\n+{line}\n"
                f"web-1  | {line}\nweb-1  | ready\n[pod/api-7d9c/api] {line}\n")
    if context == "json_message":
        return json.dumps({"level": "info", "msg": f'ran "{line}"'}) + "\n"
    raise AssertionError(context)


def pieces(secret, n=8):
    return {secret[i:i + n] for i in range(len(secret) - n + 1)}


CONTEXTS = ["alone", "log_over_2k", "text_over_1m", "diff_and_compose", "json_message"]


@pytest.mark.parametrize("context", CONTEXTS)
@pytest.mark.parametrize("member", sorted(MEMBERS))
def test_each_member_is_caught_in_every_context(member, context):
    line, secrets = MEMBERS[member]
    text = in_context(line, context)
    assert len(text) > {"log_over_2k": 2048, "text_over_1m": 1 << 20}.get(context, 0)
    packed = plovarine.compress(text)
    back = plovarine.decompress(packed)
    left = sorted(p for s in secrets for p in pieces(s) if p in packed or p in back)
    assert left == []
    assert any(marker in back for marker in ("[SEC]", "[GHTOK]", "[AWSID]"))


# The bare tokens also as a URL's query value and as a command's argument.
TOKENS = sorted(k for k, (line, _) in FORMATS.items() if line.startswith("the deploy step uses "))


@pytest.mark.parametrize("place", [
    "GET /api/v2/hooks?release=42&ref={}&page=2 HTTP/1.1",
    "$ release-tool upload --verbose dist/ {} --region eu",
    "$ release-tool upload --verbose dist/ '{}'",
])
@pytest.mark.parametrize("member", TOKENS)
def test_each_token_is_caught_in_a_query_and_as_an_argument(member, place):
    _, token = FORMATS[member]
    text = place.format(token) + "\n"
    packed = plovarine.compress(text)
    back = plovarine.decompress(packed)
    assert sorted(p for p in pieces(token) if p in packed or p in back) == []
    # Every byte around the token stays.
    before, after = place.split("{}")
    assert back.startswith(before) and back.endswith(after + "\n") and "[" in back[len(before):]


def test_twilio_sid_stays_beside_the_token():
    for name, (line, tokens) in TWILIO.items():
        back = plovarine.decompress(plovarine.compress(line + "\n"))
        assert TWILIO_SID in back, name
        assert back == line.replace(tokens[0], "[SEC]") + "\n", name


# Near misses: a wrong length, a certificate, a placeholder, a port, a
# web page, a C macro, a flag named in prose.
NEAR_MISSES = [
    "token dckr_pat_" + rnd(B64URL, 26) + " is one short",
    "key-" + rnd(HEX, 31) + " is one short",
    "SK" + rnd(HEX, 33) + " is one long",
    "glsa_" + rnd(B62, 32) + "_" + rnd(HEX, 7),
    "the age key AGE-SECRET-KEY-1" + rnd(BECH32, 57),
    "    client-certificate-data: " + b64(CERT),
    "docker run --name login -p 8080:80 nginx",
    "docker login -u bob -p $REGISTRY_PASSWORD registry.example.com",
    "docker login -u bob -p ${REGISTRY_PASSWORD} registry.example.com",
    "az login -u app -p <password> --tenant t",
    "Usage: zip -P PASSWORD archive.zip files",
    "gh secret set NAME --body \"$(cat key.txt)\"",
    "openssl rsa -passin env:KEY_PASS -in k.pem",
    "openssl rsa -passin file:pass.txt -in k.pem",
    "keytool -list -keystore a.jks -storepass:env STOREPASS",
    '10.0.0.7 - - [01/Jan/2026:00:00:01 +0000] "GET /login HTTP/1.1" 200 512',
    "#define TOKEN_MAX 42",
    "define('WP_DEBUG', false);",
    "if (msg.length > 0) bypass: 3 of 4",
    "ldapsearch -x -W -b dc=ex,dc=org",
    "npm config set //registry.npmjs.org/:_authToken ${NPM_TOKEN}",
    "glagent-" + rnd(B64URL, 51) + " is one long",
    "gloas-" + rnd(B64URL, 63) + " is one short",
    "glimt-" + rnd(B64URL, 24) + " is one short",
    "glc_" + rnd(B62, 31) + " is one short",
    "pypi-AgEIcHlwaS5vcmc" + rnd(B64URL, 49) + " is too short",
    "ya29." + rnd(B64URL, 29) + " is too short",
    "azure " + rnd(B62, 3) + "8Q~" + rnd(B62, 30) + " is one short",
    "NRAK-" + rnd("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 26) + " is one short",
    "NRJS-" + rnd(HEX, 20) + " is one long",
    "PMAK-" + rnd(HEX, 24) + "-" + rnd(HEX, 33) + " is one short",
    "dp.pt." + rnd(B62, 39) + " is one short",
    "hvr." + rnd(B64URL, 23) + " is one short",
    "xoxc-1-2-3-" + rnd(HEX, 63) + " is one short",
    "$apr1$" + rnd(CRYPT, 8) + "$" + rnd(CRYPT, 21) + " is one short",
    "gldt-" + rnd(B64URL, 19) + " is one short",
    "glft-" + rnd(B64URL, 21) + " is one long",
    "pul-" + rnd(HEX, 39) + " is one short",
    "pul-" + rnd(HEX, 41) + " is one long",
    "dp.ct." + rnd(B62, 39) + " is one short",
    "dp.scim." + rnd(B62, 45) + " is one long",
    "dp.audit." + rnd(B62, 39) + " is one short",
    "$2b$12$" + rnd(CRYPT, 52) + " is one short",
    "$1$" + rnd(CRYPT, 8) + "$" + rnd(CRYPT, 23) + " is one long",
    "$1$" + rnd(CRYPT, 9) + "$" + rnd(CRYPT, 22) + " has a salt one long",
    "$5$" + rnd(CRYPT, 16) + "$" + rnd(CRYPT, 42) + " is one short",
    "$6$" + rnd(CRYPT, 16) + "$" + rnd(CRYPT, 85) + " is one short",
    "$6$" + rnd(CRYPT, 17) + "$" + rnd(CRYPT, 86) + " has a salt one long",
    "$y$j9T$" + rnd(CRYPT, 22) + "$" + rnd(CRYPT, 44) + " is one long",
    # program text that writes a crypt id: replacements, a shell's and awk's
    # positional parameters, a pattern of the format itself
    "$s =~ s/(\\w+)-(\\w+)/$1$2/g;",
    "$name = preg_replace('/^(\\d+)_(\\w+)$/', '$1$2', $file);",
    'echo "$1$2$3" >> "$out"',
    "awk -F: '{print $1$5$6}' /etc/passwd",
    "re.compile(r'^\\$6\\$[./0-9A-Za-z]{1,16}\\$[./0-9A-Za-z]{86}$')",
    'if hash.startswith("$y$") or hash.startswith("$2b$"): return "modern"',
    # base64 of an address without a password, of JSON without a key
    "  DATABASE_URL: " + b64("postgres://db.internal:5432/app"),
    "  enrollment: " + b64(json.dumps({"ver": "8.14.0", "adr": ["172.18.0.2:9200"]})),
    "X-Goog-Signature=" + rnd(HEX, 100) + " is too short",
    "the flutterwave key FLWPUBK_TEST-" + rnd("abcdefgh0123456789", 32) + "-X is public",
    # a Twilio SID alone is an identifier; beside it a short hex run is no token
    f"account {TWILIO_SID} is active",
    f"account {TWILIO_SID} build {rnd(HEX, 31)}",
    f"account {TWILIO_SID} commit {rnd(HEX, 40)}",
]


@pytest.mark.parametrize("line", NEAR_MISSES)
def test_near_misses_stay(line):
    for text in (line + "\n", FILLER + line + "\n" + FILLER):
        assert line in plovarine.decompress(plovarine.compress(text))


def test_line_punctuation_stays_with_the_line():
    text = f"Command arguments: ['login', '-p', '{PW[18]}']\nrun(['zip', '-P', '{PW[19]}', 'a.zip'])\n"
    back = plovarine.decompress(plovarine.compress(text))
    assert back == "Command arguments: ['login', '-p', '[SEC]']\nrun(['zip', '-P', '[SEC]', 'a.zip'])\n"


# base64 of a private key wrapped over several lines: every line of the body
# goes, and the lines around it stay as written.
def wrapped(text, width):
    return [text[i:i + width] for i in range(0, len(text), width)]


RSA_PEM = ("-----BEGIN RSA PRIVATE KEY-----\n"
           + "\n".join(wrapped("MIIEpAIBAAKCAQEA" + rnd(B62 + "+/", 1560), 64)) + "\n-----END RSA PRIVATE KEY-----\n")
EC_PEM = ("-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEI" + rnd(B62 + "+/", 150)
          + "\n-----END EC PRIVATE KEY-----\n")
CERT_B64 = b64(CERT)


def key_b64_cases():
    rsa = wrapped(b64(RSA_PEM), 76)
    ec = wrapped(b64(EC_PEM), 76)
    yield "base64_output", "$ base64 key.pem\n", rsa, "", "$ echo done\n"
    yield "yaml_block", "data:\n  tls.key: |\n", rsa, "    ", "kind: Secret\n"
    yield "kubeconfig_folded", "- name: ci\n  user:\n    client-key-data: ", ec, "      ", "    token: none\n"
    yield "diff", "@@ -1,9 +1,9 @@\n", rsa, "+    ", " kind: Secret\n"
    yield "compose", "web-1  | starting\n", ec, "web-1  | ", "web-1  | ready\n"
    yield "pod_prefix", "[pod/api-7d9c/api] key:\n", rsa, "[pod/api-7d9c/api] ", "[pod/api-7d9c/api] done\n"


@pytest.mark.parametrize("case", list(key_b64_cases()), ids=lambda c: c[0])
def test_wrapped_base64_key_loses_every_line(case):
    name, before, body, lead, after = case
    if name == "kubeconfig_folded":
        text = before + body[0] + "\n" + "".join(lead + line + "\n" for line in body[1:]) + after
    else:
        text = before + "".join(lead + line + "\n" for line in body) + after
    for context in (text, FILLER + text + FILLER, BIG_FILLER + text + BIG_FILLER):
        packed = plovarine.compress(context)
        back = plovarine.decompress(packed)
        left = sorted(line for line in body if line in packed or line in back)
        assert left == []
        assert before in back and after in back
        assert back.count("[SEC]") == 1


def test_wrapped_base64_key_in_a_json_string():
    body = wrapped(b64(RSA_PEM), 76)
    text = json.dumps({"level": "info", "msg": "key:\n" + "\n".join(body) + "\n", "pod": "api"}) + "\n"
    back = plovarine.decompress(plovarine.compress(text))
    assert [line for line in body if line in back] == []
    assert back == json.dumps({"level": "info", "msg": "key:\n[SEC]\n", "pod": "api"}) + "\n"


@pytest.mark.parametrize("text", [
    # a certificate, wrapped: no key
    "".join(line + "\n" for line in wrapped(CERT_B64, 76)),
    # a key cut off after three lines: the line after it is prose
    "".join(line + "\n" for line in wrapped(b64(RSA_PEM), 76)[:3]) + "done\n",
])
def test_wrapped_base64_near_misses(text):
    back = plovarine.decompress(plovarine.compress(text))
    if "done" in text:
        assert back.endswith("\ndone\n") and back.count("\n") == 2
    else:
        assert back == text
