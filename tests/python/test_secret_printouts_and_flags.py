"""Secrets a tool prints, hands over on its command line, or writes in a
format that names itself: each goes wherever it stands (alone, after a shell
prompt, behind a log's prefix, a diff's "+" or `cat -n`'s line number), and
no 8-character piece of it is left in the JSON or the decompressed text. The
usage texts of the same flags (man pages, --help) come back as written."""
import base64
import json
import random

import pytest

import plovarine

RNG = random.Random(98)
B62 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
B64 = B62 + "+/"
B64URL = B62 + "_-"
HEX = "0123456789abcdef"
CRYPT = B62 + "./"
LOWER = "abcdefghijklmnopqrstuvwxyz0123456789"


def rnd(alphabet, n):
    return "".join(RNG.choice(alphabet) for _ in range(n))


def password():
    return rnd(B62, 5) + RNG.choice("!#%*") + rnd(B62, 3) + "7" + rnd(B62, 3)


def key44():
    return base64.b64encode(bytes(RNG.randrange(256) for _ in range(32))).decode()


def uuid():
    h = rnd(HEX, 32)
    return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"


# A command, then what it prints: the secrets that must go.
PW = [password() for _ in range(40)]
KEYS = [key44() for _ in range(6)]
MASTER_KEY = rnd(HEX, 32)
SIGNATURE = rnd(HEX, 64)
ECR = base64.b64encode(json.dumps({"payload": rnd(B64, 300), "datakey": rnd(B64, 200), "version": "2"}).encode()).decode()
AWS_SECRET = rnd(B62, 30) + "/" + rnd(B62, 9)
DES = rnd(CRYPT, 13)
WPA_PSK = rnd(HEX, 64)
PRINTOUTS = {
    "vault_operator_init": ("$ vault operator init\n" + "".join(f"Unseal Key {i + 1}: {KEYS[i]}\n" for i in range(3))
                            + f"\nInitial Root Token: hvs.{rnd(B64URL, 24)}\n", KEYS[:3]),
    "rails_master_key": (f"$ cat config/master.key\n{MASTER_KEY}\n", [MASTER_KEY]),
    "artisan_key": (f"$ php artisan key:generate --show\nbase64:{KEYS[3]}\n", [KEYS[3]]),
    "terraform_output": (f"$ terraform output -raw db_password\n{PW[0]}\n", [PW[0]]),
    "az_keyvault_json": ("$ az keyvault secret show --vault-name kv --name dbpass\n{\n"
                         '  "attributes": {\n    "enabled": true\n  },\n  "contentType": null,\n'
                         f'  "id": "https://kv.vault.azure.net/secrets/dbpass/{rnd(HEX, 32)}",\n'
                         '  "kid": null,\n  "managed": null,\n  "name": "dbpass",\n  "tags": {},\n'
                         f'  "value": "{PW[1]}"\n}}\n', [PW[1]]),
    "az_keyvault_tsv": (f"$ az keyvault secret show --vault-name kv --name dbpass --query value -o tsv\n{PW[2]}\n",
                        [PW[2]]),
    "mysqld_temporary_password": ("2024-05-01T10:00:00.123456Z 6 [Note] [MY-010454] [Server] A temporary password is "
                                  f"generated for root@localhost: {PW[3]}\n", [PW[3]]),
    "bw_get_password": (f"$ bw get password github.com\n{PW[4]}\n", [PW[4]]),
    "consul_keygen": (f"$ consul keygen\n{KEYS[4]}\n", [KEYS[4]]),
    "wpa_passphrase": (f'$ wpa_passphrase home "{PW[5]}"\nnetwork={{\n\tssid="home"\n\t#psk="{PW[5]}"\n'
                       f"\tpsk={WPA_PSK}\n}}\n", [PW[5], WPA_PSK]),
    "ecr_login_password": (f"$ aws ecr get-login-password --region eu-west-1\n{ECR}\n", [ECR]),
    "wg_genkey": (f"$ wg genkey\n{KEYS[5]}\n", [KEYS[5]]),
    "aws_configure_get": (f"$ aws configure get aws_secret_access_key\n{AWS_SECRET}\n", [AWS_SECRET]),
    "aws_debug_signature": ("2024-05-01 10:00:00,123 - MainThread - botocore.auth - DEBUG - Signature:\n"
                            f"{SIGNATURE}\n", [SIGNATURE]),
    "htpasswd_des": (f"$ htpasswd -nbd admin {PW[6]}\nadmin:{DES}\n", [PW[6], DES]),
}

# A command line that hands a tool its password or key.
FLAGS = {
    "curl_user_single_quoted": (f"curl -u deploy:'{PW[7]}' https://api.example.com", PW[7]),
    "curl_user_double_quoted": (f'curl --user u:"{PW[8]}" https://api.example.com', PW[8]),
    "curl_proxy_user": (f"curl --proxy-user bob:{PW[9]} -x http://proxy:3128 https://x.example.com", PW[9]),
    "ssh_keygen": (f"ssh-keygen -t ed25519 -N '{PW[10]}' -f deploy_key", PW[10]),
    "lftp": (f"lftp -u deploy,{PW[11]} sftp://files.example.com", PW[11]),
    "httpie": (f"http -a bob:{PW[12]} GET https://api.example.com/me", PW[12]),
    "ldappasswd": (f"ldappasswd -x -D cn=admin,dc=ex,dc=org -W -s {PW[13]} uid=bob,dc=ex,dc=org", PW[13]),
    "influx": (f"influx -username admin -password {PW[14]} -host db.internal", PW[14]),
    "openssl_enc": (f"openssl enc -aes-256-cbc -k {PW[15]} -in notes.txt -out notes.enc", PW[15]),
    "cqlsh": (f"cqlsh -u cassandra -p {PW[16]} db.internal", PW[16]),
    "ssm_put_parameter": (f"aws ssm put-parameter --name /prod/db/password --value '{PW[17]}' --type SecureString",
                          PW[17]),
    "gpg_passphrase_quoted": (f"gpg --batch --passphrase '{PW[18]} and more' -c notes.txt", PW[18] + " and more"),
    "redis_config_set": (f"127.0.0.1:6379> CONFIG SET requirepass {PW[19]}", PW[19]),
    "mkpasswd": (f"mkpasswd -m sha-512 '{PW[20]}'", PW[20]),
    "argon2": (f"echo -n '{PW[21]}' | argon2 somesalt -id -t 2 -m 16", PW[21]),
}

# Formats that name themselves, each on a line of its own.
NTLM = (rnd(HEX, 32), rnd(HEX, 32))
FORMATS = {
    "discord_bot_token": "MTA" + rnd(B64URL, 21) + ".G" + rnd(B64URL, 5) + "." + rnd(B64URL, 38),
    "tailscale_auth_key": "tskey-auth-k" + rnd(B62, 10) + "CNTRL-" + rnd(B62, 33),
    "contentful_pat": "CFPAT-" + rnd(B64URL, 43),
    "fcm_server_key": "AAAA" + rnd(B64URL, 7) + ":APA91b" + rnd(B64URL, 134),
    "teams_webhook": (f"https://contoso.webhook.office.com/webhookb2/{uuid()}@{uuid()}/IncomingWebhook/"
                      f"{rnd(LOWER, 32)}/{uuid()}/V2{rnd(B64URL, 44)}"),
    "mattermost_webhook": "https://chat.example.com/hooks/" + rnd(LOWER, 26),
    "rocketchat_webhook": f"https://rocket.example.com/hooks/{rnd(B62, 17)}/{rnd(B62, 48)}",
    "pkcs12_base64": "MIIKKwIBAzCCCeUGCSqGSIb3DQEHAaCCCdYEggnSMIIJzjCCBgIGCSqGSIb3" + rnd(B64, 300),
    "jks_base64": "/u3+7QAAAAIAAAABAAAAAQADYXBw" + rnd(B64, 300),
    "wordpress_phpass": "$P$B" + rnd(CRYPT, 30),
    "drupal_hash": "$S$E" + rnd(CRYPT, 51),
    "django_argon2": f"argon2$argon2id$v=19$m=102400,t=2,p=8${rnd(B62, 22)}${rnd(B64, 43)}",
    "werkzeug_scrypt": f"scrypt:32768:8:1${rnd(B62, 16)}${rnd(HEX, 128)}",
    "werkzeug_pbkdf2": f"pbkdf2:sha256:600000${rnd(B62, 16)}${rnd(HEX, 64)}",
    "mosquitto_hash": f"$7$101${rnd(B64, 22)}==${rnd(B64, 86)}==",
    "cisco_type9": f"$9${rnd(CRYPT, 14)}${rnd(CRYPT, 43)}",
    "passlib_scram": f"$scram$6400${rnd(CRYPT, 22)}$sha-1={rnd(CRYPT, 27)},sha-256={rnd(CRYPT, 43)}",
}
# (a webhook's address stays but for its key)
KEY_PATH = {"teams_webhook": "webhookb2/", "mattermost_webhook": "hooks/", "rocketchat_webhook": "hooks/"}
LINES = {name: (f"the release step reads {token} from the vault",
                token.split(KEY_PATH[name])[1] if name in KEY_PATH else token) for name, token in FORMATS.items()}
LINES.update({
    "cisco_type7": ("  password 7 0822455D0A165B1E1F5D", "0822455D0A165B1E1F5D"),
    "ntlm_dump": (f"Administrator:500:{NTLM[0]}:{NTLM[1]}:::", NTLM[0] + ":" + NTLM[1]),
    "fcm_header": ("Authorization: key=" + FORMATS["fcm_server_key"], FORMATS["fcm_server_key"]),
    "elasticsearch_api_key": ("curl -H 'Authorization: ApiKey " + base64.b64encode(
        f"{rnd(B62, 20)}:{rnd(B62, 22)}".encode()).decode() + "' https://es:9200", None),
})
JWK_D, JWK_P, JWK_Q = rnd(B64URL, 342), rnd(B64URL, 171), rnd(B64URL, 171)
LINES["private_jwk"] = (json.dumps({"kty": "RSA", "n": rnd(B64URL, 342), "e": "AQAB", "d": JWK_D, "p": JWK_P,
                                    "q": JWK_Q, "dp": rnd(B64URL, 171), "dq": rnd(B64URL, 171),
                                    "qi": rnd(B64URL, 171)}), None)
OPENVPN = ("-----BEGIN OpenVPN Static key V1-----\n" + "".join(rnd(HEX, 32) + "\n" for _ in range(16))
           + "-----END OpenVPN Static key V1-----\n")


def secrets_of(name, line, secret):
    if secret is not None:
        return [secret]
    if name == "elasticsearch_api_key":
        return [line.split("ApiKey ")[1].split("'")[0]]
    record = json.loads(line)
    return [record[k] for k in ("d", "p", "q", "dp", "dq", "qi")]


PROMPT = "deploy@ci:~/app$ "


def prompted(text):
    return "".join((PROMPT + line[2:] if line.startswith("$ ") else PROMPT + line if i == 0 else line) + "\n"
                   for i, line in enumerate(text.splitlines()))


CONTEXTS = {
    "alone": lambda t: t,
    "prompt": prompted,
    "log_prefix": lambda t: "".join(f"2024-05-01T10:00:0{i % 10}.123Z [runner] {line}\n"
                                    for i, line in enumerate(t.splitlines())),
    "diff_plus": lambda t: "@@ -0,0 +1,9 @@\n" + "".join(f"+{line}\n" for line in t.splitlines()),
    "cat_n": lambda t: "".join(f"{i + 1:6}\t{line}\n" for i, line in enumerate(t.splitlines())),
}


def pieces(secret, n=8):
    return {secret[i:i + n] for i in range(len(secret) - n + 1)}


def left_of(text, secrets):
    packed = plovarine.compress(text)
    back = plovarine.decompress(packed)
    return sorted(p for s in secrets for p in pieces(s) if p in packed or p in back)


MEMBERS = {**{k: (t, s) for k, (t, s) in PRINTOUTS.items()},
           **{k: (line, [s]) for k, (line, s) in FLAGS.items()},
           **{k: (line, secrets_of(k, line, s)) for k, (line, s) in LINES.items()},
           "openvpn_static_key": (OPENVPN, [line for line in OPENVPN.splitlines() if "-" not in line])}


@pytest.mark.parametrize("context", sorted(CONTEXTS))
@pytest.mark.parametrize("member", sorted(MEMBERS))
def test_secret_leaves_in_every_context(member, context):
    text, secrets = MEMBERS[member]
    assert left_of(CONTEXTS[context](text.rstrip("\n")), secrets) == []


# Around a flag's value, every other word of the line stays.
@pytest.mark.parametrize("member", sorted(FLAGS))
def test_only_the_flag_value_goes(member):
    line, secret = FLAGS[member]
    back = plovarine.decompress(plovarine.compress(line + "\n"))
    assert [w for w in line.split() if secret not in w and w.strip("'") not in secret and w not in back] == []


# The same flags and printouts where they name what they take: man pages,
# --help, a printout that holds no secret.
USAGE = [
    "       curl -u user:password https://example.com",
    "  -U, --proxy-user <user:password> Proxy user and password",
    "ssh-keygen [-q] [-a rounds] [-b bits] [-C comment] [-f output_keyfile] [-N new_passphrase]",
    "     ssh-keygen -p [-f keyfile] [-m format] [-N new_passphrase] [-P old_passphrase]",
    "       lftp -u user[,pass] sftp://host",
    "  http -a USER[:PASS] GET example.org",
    "       ldappasswd [-A] [-a oldPasswd] [-s newPasswd] [-x] [-D binddn] [-W]",
    "  -password PASSWORD   The password the client uses to connect",
    "       openssl enc -k password -in file",
    "  -p PASSWORD, --password=PASSWORD",
    "  cqlsh -u USERNAME -p PASSWORD host",
    "  aws ssm put-parameter --name my-param --value 'a value' --type String",
    "      --passphrase PASSPHRASE",
    "  gpg --passphrase string",
    "CONFIG SET requirepass <password>",
    "requirepass foobared",
    "       mkpasswd [OPTIONS]... [PASSWORD [SALT]]",
    "echo -n \"$PASSWORD\" | argon2 \"$SALT\" -id",
    "Usage: wpa_passphrase <ssid> [passphrase]",
    "$ terraform output -raw instance_ip\n203.0.113.7",
    "$ aws configure get region\neu-west-1",
    "$ cat config/master.key\ncat: config/master.key: No such file or directory",
    "$ wg genkey | tee privatekey | wg pubkey > publickey",
    "Unseal Key (will be hidden):",
    "  password 7 is the type of a reversible password",
    "  account: {\"d\": \"1\", \"p\": \"2\"}",
    "/usr/share/git-core/templates/hooks/pre-commit.sample",
    # empty and variable values, near shapes
    "ssh-keygen -t ed25519 -N '' -f deploy_key",
    "curl -u deploy:'$DEPLOY_PASSWORD' https://api.example.com",
    "http -a $USER:$PASS example.org",
    "openssl req -new -keyout key.pem -out req.csr",
    "ldapsearch -s sub -b dc=example,dc=org",
    "Unseal Key 1: (hidden)",
    "x = obj.Generate(); y = self.G5a.Value",
    "echo '::: done :::'",
    "Authorization: ApiKey ${ES_API_KEY}",
    "2024-05-01 10:00:00,123 - botocore.auth - DEBUG - Signature:\nnot a signature",
]


@pytest.mark.parametrize("text", USAGE)
def test_usage_texts_stay(text):
    for wrapped in (text + "\n", "NAME\n  tool - does things\n\n" + text + "\n\nSEE ALSO\n"):
        assert plovarine.decompress(plovarine.compress(wrapped)) == wrapped
