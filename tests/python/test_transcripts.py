"""Terminal transcripts through compress/decompress: every command line comes
back in its place, before its own output, and every failure line comes back
under the command that printed it; a summary of one command's output never
takes the next command. Environment listings mask a secret's value and keep
every other value as written.

The captures are under tests/fixtures/shell: calc_session.txt is a real
session (made again at test time by make_session.py where bash, git, make
and pytest are installed), the *.handwritten.txt ones are written by hand in
each tool's documented shape.
"""
import importlib.util
import json
import os
import pathlib
import re
import shutil

import pytest

import plovarine

FIXTURES = pathlib.Path(os.environ.get("PLOVARINE_FIXTURES_DIR",
                                       pathlib.Path(__file__).resolve().parent.parent / "fixtures"))
SHELL = FIXTURES / "shell"

PROMPT_RE = re.compile(r"^(?:\$ |[\w.-]+@[\w.-]+:\S*\$ )\S")
# A line that says a command failed.
FAILURE_RE = re.compile(r"(?i:\berror\b|\bfailed\b|\*\*\* |no such file)|^FAILED |^E  ")

# pytest's closing line ("1 failed, 3 passed in 0.05s"): its summary states
# the same counts on its "PYTEST: passed=3 failed=1 ..." line.
PYTEST_VERDICT_RE = re.compile(r"^=*\s*(?:\d+ [a-z]+(?:, )?)+ in [\d.]+s\b")
PYTEST_COUNT_NAMES = {"passed": "passed", "failed": "failed", "skipped": "skipped", "error": "errors",
                      "errors": "errors", "xfailed": "xfail", "xpassed": "xpass"}


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


def command_blocks(text):
    """(command line, output lines) per command; text before the first one
    under the command line None."""
    blocks = [(None, [])]
    for line in text.splitlines():
        if PROMPT_RE.match(line):
            blocks.append((line, []))
        else:
            blocks[-1][1].append(line)
    return blocks


def words(line):
    return re.findall(r"[A-Za-z0-9]{2,}", line)


def verdict_restated(line, back_lines):
    """Whether `line` is pytest's closing line and a summary line of the
    same block states each of its counts."""
    if not PYTEST_VERDICT_RE.match(line):
        return False
    counts = [f"{PYTEST_COUNT_NAMES[kind]}={n}" for n, kind in re.findall(r"(\d+) ([a-z]+)", line)
              if kind in PYTEST_COUNT_NAMES]
    return any(b.startswith("PYTEST: ") and set(counts) <= set(b.split()) for b in back_lines)


def misplaced_failures(text, back):
    """Failure lines of `text` that no line of the same command's block in
    `back` holds (its words together), with their command line."""
    sent, came = command_blocks(text), command_blocks(back)
    assert [c for c, _ in came] == [c for c, _ in sent], "command lines lost, added or moved"
    lost = []
    for (command, lines), (_, back_lines) in zip(sent, came):
        for line in lines:
            if (FAILURE_RE.search(line) and not any(all(w in b for w in words(line)) for b in back_lines)
                    and not verdict_restated(line, back_lines)):
                lost.append((command, line))
    return lost


TRANSCRIPTS = [
    pytest.param("helm_three_commands.handwritten.txt", id="helm upgrade, status and lint"),
    pytest.param("aws_s3_two_listings.handwritten.txt", id="two aws s3 listings"),
    pytest.param("pytest_then_make.handwritten.txt", id="failing pytest, make and git"),
    pytest.param("pytest_runs_between_commands.handwritten.txt", id="failing, crashed and passing pytest runs"),
    pytest.param("calc_session.txt", id="24-command session"),
]


@pytest.mark.parametrize("name", TRANSCRIPTS)
def test_each_command_keeps_its_line_and_failures(name):
    text = (SHELL / name).read_text()
    assert misplaced_failures(text, round_trip(text)) == []


def test_helm_commands_are_summarised_apart():
    back = round_trip((SHELL / "helm_three_commands.handwritten.txt").read_text())
    # No line joins two commands' status fields; the release block stays
    # under its own command and the lint error under `helm lint`.
    assert not [line for line in back.splitlines() if line.count("NAME: shop") > 1]
    blocks = dict(command_blocks(back))
    assert any("STATUS: deployed" in line for line in blocks["$ helm status shop -n shop"])
    assert not any("ERROR" in line for line in blocks["$ helm upgrade --install shop ./charts/shop -n shop"])


def test_listings_stay_under_their_commands():
    back = round_trip((SHELL / "aws_s3_two_listings.handwritten.txt").read_text())
    images, backups = (lines for command, lines in command_blocks(back) if command)
    assert sum("images/" in line for line in images) == 6 and not any("db/" in line for line in images)
    assert sum("db/shop-" in line for line in backups) == 5


def load_session_maker():
    spec = importlib.util.spec_from_file_location("make_session", SHELL / "make_session.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_session_made_here(tmp_path):
    if not all(shutil.which(tool) for tool in ("bash", "git", "make", "sed", "grep")):
        pytest.skip("bash, git, make, sed or grep is missing")
    text = load_session_maker().run_session(tmp_path)
    if "test session starts" not in text and "passed" not in text:
        pytest.skip("pytest cannot run here")
    assert len(command_blocks(text)) > 20
    assert misplaced_failures(text, round_trip(text)) == []


# Environment listings ----------------------------------------------------

# A name like MY_AUTH or STRIPE_KEY is a secret's by its words; its value is
# hidden by the input's redaction, so also where a listing of three or more
# variables reads as configuration and another plugin takes it.
ISSUE_LISTING = ("user@host:~$ env\nMONKEY=banana\nAUTHOR=Jane Doe\nKEY_COUNT=3\nPASS_THRESHOLD=80\n"
                 "COMPASS_HEADING=north\nLAST_ERROR=migration 0042 failed: column \"emial\" does not exist\n")


@pytest.mark.parametrize("text, secrets", [
    pytest.param(ISSUE_LISTING, [], id="names that only hold key, pass, auth"),
    pytest.param("user@host:~$ env\nMONKEY=banana\nAUTHOR=Jane Doe\n", [], id="two names holding key and auth"),
    pytest.param("user@host:~$ env\nLAST_ERROR=migration 0042 failed: column \"emial\" does not exist\nKEY_COUNT=3\n",
                 [], id="a long value and a count"),
    pytest.param("user@host:~$ env\nMY_AUTH=sup3rs3cretvalue\nHOME=/root\n", ["sup3rs3cretvalue"],
                 id="two variables"),
    pytest.param("user@host:~$ env\nMY_AUTH=sup3rs3cretvalue\nHOME=/root\nSHELL=/bin/bash\n", ["sup3rs3cretvalue"],
                 id="three variables"),
    pytest.param("user@host:~$ env\nMONKEY=banana\nKEY_COUNT=3\nMY_AUTH=sup3rs3cretvalue\n",
                 ["sup3rs3cretvalue"], id="a secret among ordinary names"),
    pytest.param("dev@box:~/shop$ env | grep -E '^(STRIPE|AWS)_'\nSTRIPE_KEY=rk9Xw2Lq7Vt4\nAWS_REGION=eu-west-1\n",
                 ["rk9Xw2Lq7Vt4"], id="a key among region names"),
])
def test_environment_listing(text, secrets):
    out = plovarine.compress(text)
    back = plovarine.decompress(out)
    for secret in secrets:
        assert secret not in out and secret not in back
    # Every line that holds no secret comes back as written.
    kept = [line for line in text.splitlines() if not any(s in line for s in secrets)]
    assert [line for line in back.splitlines() if line in kept] == kept
    if not secrets:
        assert back == text
    json.loads(out)


# Commands and steps after a summarised one ---------------------------------
#
# Only the transcript and CI plugins read past the line that opens a command
# or a CI step; every other plugin gets one command's output or one step, so
# what follows a summarised build or play (a failed deploy, a rejected push,
# an exit code) comes back.

GRADLE_RUN = ("> Task :compileJava\n> Task :processResources NO-SOURCE\n> Task :classes\n> Task :jar\n"
              "> Task :assemble\n\nBUILD SUCCESSFUL in 2s\n2 actionable tasks: 2 executed\n")
DEPLOY_FAILURE = "Deploy aborted: staging answered 503 Service Unavailable"

ANSIBLE_PLAY = """PLAY [web] *********************************************************************

TASK [Gathering Facts] *********************************************************
ok: [web1]

TASK [web : install nginx] *****************************************************
changed: [web1]

TASK [web : render site config] ************************************************
changed: [web1]

RUNNING HANDLER [web : reload nginx] *******************************************
changed: [web1]

PLAY RECAP *********************************************************************
web1                       : ok=4    changed=3    unreachable=0    failed=0    skipped=0    rescued=0    ignored=0

"""


def session_around_a_play(prompt, play=ANSIBLE_PLAY):
    return (f"{prompt}git status --short\n M roles/web/tasks/main.yml\n?? inventory/staging.ini\n"
            f"{prompt}ansible-playbook -i inventory/staging.ini site.yml\n\n{play}"
            f"{prompt}git push\nTo github.com:acme/infra.git\n ! [rejected]        main -> main (fetch first)\n"
            "error: failed to push some refs to 'github.com:acme/infra.git'\n"
            f"{prompt}echo $?\n1\n"
            f"{prompt}docker compose up -d\n"
            "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?\n"
            f"{prompt}echo $?\n125\n")


GITHUB_JOB = ("##[group]Run ./gradlew assemble\n./gradlew assemble\nshell: /usr/bin/bash -e {0}\n##[endgroup]\n"
              + GRADLE_RUN
              + "##[group]Run ./scripts/deploy.sh staging\n./scripts/deploy.sh staging\nshell: /usr/bin/bash -e {0}\n"
              "##[endgroup]\n" + DEPLOY_FAILURE + "\n##[error]Process completed with exit code 3.\n")

LONG_PLAY = ANSIBLE_PLAY.replace("PLAY RECAP", "".join(
    f"TASK [web : copy asset {i:02}] ************************************************\nok: [web1]\n\n"
    for i in range(30)) + "PLAY RECAP")


@pytest.mark.parametrize("text, kept", [
    pytest.param(f"$ ./gradlew assemble\n{GRADLE_RUN}$ ./scripts/deploy.sh staging\n{DEPLOY_FAILURE}\n$ echo $?\n3\n",
                 ["$ ./scripts/deploy.sh staging", DEPLOY_FAILURE, "$ echo $?", "3"], id="gradle, then a deploy"),
    pytest.param(f"ci@runner:~/app$ ./gradlew assemble\n{GRADLE_RUN}ci@runner:~/app$ ./scripts/deploy.sh staging\n"
                 f"{DEPLOY_FAILURE}\nci@runner:~/app$ echo $?\n3\n",
                 ["ci@runner:~/app$ ./scripts/deploy.sh staging", DEPLOY_FAILURE, "3"],
                 id="gradle, then a deploy, user@host prompts"),
    pytest.param(session_around_a_play("$ "),
                 ["$ git status --short", " M roles/web/tasks/main.yml", "?? inventory/staging.ini",
                  "$ ansible-playbook -i inventory/staging.ini site.yml", "$ git push",
                  " ! [rejected]        main -> main (fetch first)",
                  "error: failed to push some refs to 'github.com:acme/infra.git'", "1", "125",
                  "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?"],
                 id="a play among other commands, under 2 KB"),
    pytest.param(session_around_a_play("ops@bastion:~/infra$ ", LONG_PLAY),
                 ["ops@bastion:~/infra$ git status --short", " M roles/web/tasks/main.yml",
                  "ops@bastion:~/infra$ ansible-playbook -i inventory/staging.ini site.yml",
                  " ! [rejected]        main -> main (fetch first)", "125",
                  "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?"],
                 id="a long play among other commands"),
])
def test_a_summary_never_takes_the_next_command(text, kept):
    back = round_trip(text).splitlines()
    assert [line for line in kept if line not in back] == []
    assert misplaced_failures(text, "\n".join(back)) == []


def test_a_summarised_step_leaves_the_next_step_to_the_job():
    for text in (GITHUB_JOB, GITHUB_JOB * 6):
        back = round_trip(text)
        lines = back.splitlines()
        assert DEPLOY_FAILURE in lines, back
        assert any("Process completed with exit code 3" in line for line in lines), back
        assert "status=success" not in back
