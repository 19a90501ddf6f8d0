"""Every notation that names a value, behind every wrapper a tool puts around it.

Each notation's value leaves both the JSON and the decompressed text, whether
the line stands alone, in a quoted CSV cell (quotes doubled), in a JSON
string, in a Python repr after a literal "\\n", in a YAML block, behind a
diff "+", a `cat -n` number, a shell prompt or a log prefix: no 8-character
piece of it is left. Program text in the same notations comes back whole.
"""
import json

import pytest

import plovarine

VALUES = ["Qx7vLm2pRt9Kw4", "Winter2024!Zq", "9f2c4e6a8b1d3f5a7c9e1b3d"]

NOTATIONS = {
    "ini": "password={v}",
    "ini_blanks": "password = {v}",
    "yaml": "db_password: {v}",
    "yaml_quoted": 'db_password: "{v}"',
    "json": '{{"password": "{v}"}}',
    "toml": 'api_token = "{v}"',
    "env": "DB_PASSWORD={v}",
    "export": "export API_SECRET='{v}'",
    "cmd_set": "set DB_PASSWORD={v}",
    "powershell_env": '$env:DB_PASSWORD = "{v}"',
    "properties": "spring.datasource.password={v}",
    "django": "        'PASSWORD': '{v}',",
    "php_pair": "    'password' => '{v}',",
    "perl_pair": "my %cfg = (password => '{v}');",
    "go_short": 'password := "{v}"',
    "r_arrow": 'password <- "{v}"',
    "ruby_index": "gitlab_rails['initial_root_password'] = '{v}'",
}


def csv_cell(text):
    return '2024-05-01,app,"' + text.replace('"', '""') + '",ok'


WRAPPERS = {
    "alone": lambda t: t,
    "csv_cell": csv_cell,
    "json_string": lambda t: json.dumps({"level": "info", "msg": t}),
    "repr": lambda t: "CompletedProcess(args=['cat', 'cfg'], returncode=0, stdout="
    + repr("HOME=/root\n" + t + "\nok\n") + ")",
    "yaml_block": lambda t: "config: |\n  " + t + "\n  done: true",
    "diff_plus": lambda t: "@@ -1 +1 @@\n+" + t,
    "cat_n": lambda t: "     7\t" + t,
    "prompt": lambda t: "deploy@web-1:~/app$ " + t,
    "log_prefix": lambda t: "2024-05-01T10:00:00Z web-1 INFO " + t,
}


def leaks(text, secret):
    packed = plovarine.compress(text)
    back = plovarine.decompress(packed)
    pieces = {secret[i:i + 8] for i in range(len(secret) - 7)}
    return sorted(p for p in pieces if p in packed or p in back)


@pytest.mark.parametrize("wrapper", sorted(WRAPPERS))
@pytest.mark.parametrize("notation", sorted(NOTATIONS))
def test_value_leaves_behind_every_wrapper(notation, wrapper):
    for value in VALUES:
        text = WRAPPERS[wrapper](NOTATIONS[notation].format(v=value)) + "\n"
        assert leaks(text, value) == [], text


# The same notations holding code, not a secret.
PROGRAM_LINES = [
    "    'password' => $request->input('password'),",
    "    password := term.ReadPassword(int(os.Stdin.Fd()))",
    "token <- get_token(config)",
    "    FToken:=FToken+C;",
    "      TokenStart := TokenStr+1;",
    "    FCurTokenString := P^.AsString;",
    '    auth = "".join(auth.split())',
    "    if CurToken<>tkIdentifier then",
]


@pytest.mark.parametrize("wrapper", ["alone", "diff_plus", "cat_n", "log_prefix"])
def test_program_text_in_these_notations_stays(wrapper):
    text = "\n".join(WRAPPERS[wrapper](line) for line in PROGRAM_LINES) + "\n"
    assert plovarine.decompress(plovarine.compress(text)) == text
