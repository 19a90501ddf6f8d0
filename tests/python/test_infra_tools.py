"""Infrastructure tool output (Ansible, Helm, protoc, kubectl/docker, Terraform,
Pulumi, CloudFormation, Spring Boot) through compress/decompress."""
import json
import os
import re
import shutil
import subprocess
import sys
import time

import pytest

import plovarine


def text_of(output):
    return "".join(t.get("Text") or t.get("DictRef") or "" for t in json.loads(output)["tokens"])


def fixture(fixtures_dir, name):
    return (fixtures_dir / "infra" / name).read_text()


def round_trip(text):
    out = plovarine.compress(text)
    return out, plovarine.decompress(out)


def test_ansible_run(fixtures_dir):
    _, back = round_trip(fixture(fixtures_dir, "ansible_playbook.txt"))
    # The summary ends with the line break its input ended with.
    assert back.endswith("\n")
    lines = back.splitlines()
    assert lines[0] == "$ ansible-playbook -i hosts.ini site.yml"
    assert lines[1] == "TASK [Install packages] ok:web1[nginx,git],web2[nginx,git]"
    # The failure reads under its own task.
    verify = lines.index("TASK [Verify port] ok:web1")
    assert lines[verify + 1].startswith("fatal: [web2]: FAILED! => {")
    assert any(l.startswith("TASK [Render config] changed:web") for l in lines)
    assert "TASK [Check service] skipping:web1" in lines
    assert lines[-1].startswith("RECAP: web1 ok=3 changed=1 unreachable=0 failed=0")


def protoc_output(tmp_path):
    """A clean run with an unused import, then a failing run."""
    base = tmp_path / "proto" / "billing" / "v1"
    base.mkdir(parents=True)
    (base / "common.proto").write_text('syntax = "proto3";\npackage billing.v1;\nmessage Money { int64 units = 1; }\n')
    (base / "ledger.proto").write_text('syntax = "proto3";\npackage billing.v1;\nimport "proto/billing/v1/common.proto";\n'
                                       'message Ledger { string name = 1; }\n')
    (base / "invoice.proto").write_text('syntax = "proto3";\npackage billing.v1;\nimport "proto/billing/v1/common.proto";\n'
                                        'message Invoice {\n  string id = 1;\n  string customer = 2;\n'
                                        '  int64 total = 2;\n  Unknown item = 4;\n}\n')
    (tmp_path / "out").mkdir()
    text = ""
    for name in ("ledger", "invoice"):
        cmd = ["protoc", "--cpp_out=out", f"proto/billing/v1/{name}.proto"]
        run = subprocess.run(cmd, cwd=tmp_path, capture_output=True, text=True, timeout=60)
        text += "$ " + " ".join(cmd) + "\n" + run.stdout + run.stderr
    return text


@pytest.mark.parametrize("source", ["fixture", "tool"])
def test_protoc_runs(fixtures_dir, tmp_path, source):
    if source == "tool":
        if shutil.which("protoc") is None:
            pytest.skip("protoc not installed")
        text = protoc_output(tmp_path)
    else:
        text = fixture(fixtures_dir, "protoc_run.txt")
    # Two commands: each is read apart, its diagnostics under its own line.
    out, back = round_trip(text)
    commands = [line for line in text.split("\n") if line.startswith("$ ")]
    assert [line for line in back.split("\n") if line.startswith("$ ")] == commands
    # One run of both files is summarised whole.
    text = ("$ protoc --cpp_out=out proto/billing/v1/ledger.proto proto/billing/v1/invoice.proto\n"
            + "".join(line + "\n" for line in text.split("\n") if line and not line.startswith("$ ")))
    out, back = round_trip(text)
    lines = back.split("\n")
    assert "PROTOC: 2 errors, 1 warnings" in lines
    assert "warning proto/billing/v1/ledger.proto:3: Import proto/billing/v1/common.proto is unused." in lines
    assert any(l.startswith("error proto/billing/v1/invoice.proto:7: Field number 2 has already been used") for l in lines)
    assert "$P1/invoice.proto" in text_of(out)


def test_terraform_plan_and_clean(fixtures_dir):
    out, back = round_trip(fixture(fixtures_dir, "terraform_plan.txt"))
    assert back.splitlines() == [
        "$ terraform plan -var gen=2", "PLAN: +2 ~1 -2", "M terraform_data.config", "A terraform_data.fresh[0]",
        "R terraform_data.logs", "D terraform_data.old[0]", "computed: 5 attrs"]
    assert "$P" in text_of(out)
    _, back = round_trip(fixture(fixtures_dir, "terraform_clean.txt"))
    assert back == "$ terraform plan\nST:[CLEAN]\n"


TF_FAILING_CONFIG = """resource "terraform_data" "config" {
  input = "v1"
}

resource "terraform_data" "migrate" {
  input = "schema-42"

  provisioner "local-exec" {
    command = "echo 'migration 0042 failed: column emial does not exist' >&2; exit 3"
  }
}
"""


def terraform_failed_apply(tmp_path):
    """A real apply whose second create fails, in colour (Terraform's box)."""
    (tmp_path / "main.tf").write_text(TF_FAILING_CONFIG)
    env = dict(os.environ, TF_CLI_CONFIG_FILE="/dev/null", TF_IN_AUTOMATION="1", CHECKPOINT_DISABLE="1")
    subprocess.run(["terraform", "init", "-input=false", "-no-color"], cwd=tmp_path, env=env,
                   capture_output=True, timeout=120)
    run = subprocess.run(["terraform", "apply", "-auto-approve", "-input=false"], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=120)
    return "$ terraform apply -auto-approve\n" + run.stdout + run.stderr


def error_boxes(text):
    """Every line of Terraform's error boxes, from "│ Error:" to the closing "╵"."""
    kept, inside = [], False
    for line in ANSI_RE.sub("", text).split("\n"):
        inside = inside or line.startswith("\u2502 Error:")
        if inside:
            kept.append(line)
            inside = not line.startswith("\u2575")
    return kept


ANSI_RE = re.compile(r"\x1b\[[0-9;]*m")


def in_order(wanted, lines):
    """Whether `wanted` stand in `lines` in this order (others between them)."""
    rest = iter(lines)
    return all(any(line == w for line in rest) for w in wanted)


@pytest.mark.parametrize("source", ["fixture", "tool"])
def test_terraform_failed_create_keeps_its_error(fixtures_dir, tmp_path, source):
    if source == "tool":
        if shutil.which("terraform") is None:
            pytest.skip("terraform not installed")
        text = terraform_failed_apply(tmp_path)
        if "Error:" not in text:
            pytest.skip("terraform could not run the apply here")
    else:
        text = fixture(fixtures_dir, "terraform_apply_failed.txt")
    _, back = round_trip(text)
    lines = back.split("\n")
    box = error_boxes(text)
    assert box[0] == "\u2502 Error: local-exec provisioner error" and box[-1] == "\u2575"
    assert "\u2502   with terraform_data.migrate," in box
    assert in_order(box, lines)
    assert "!A terraform_data.migrate failed" in lines
    assert "A terraform_data.migrate" not in lines
    assert "A terraform_data.config" in lines


# Captures written by hand in each tool's documented shape: the lines that
# say what failed and why, in order, and the success lines that must not
# stand for a failed resource or task.
BY_HAND = {
    "terraform_apply_aws_by_hand.txt": (
        ["PLAN: +2 ~0 -0", "!A aws_instance.web failed", "A aws_s3_bucket.logs",
         "\u2502 Error: creating EC2 Instance: InvalidAMIID.NotFound: The image id '[ami-0abcdef1234567890]' "
         "does not exist",
         "\u2502 \tstatus code: 400, request id: 5b2f9c1e-8d3a-4f6b-9e2d-1a7c3b5d9f01", "\u2502",
         "\u2502   with aws_instance.web,", "\u2502   on main.tf line 12, in resource \"aws_instance\" \"web\":",
         "\u2502   12: resource \"aws_instance\" \"web\" {", "\u2502", "\u2575"],
        ["A aws_instance.web"]),
    "pulumi_up_failed_by_hand.txt": (
        ["error: 1 error occurred:",
         "    \t* creating EC2 Instance: InvalidAMIID.NotFound: The image id '[ami-0abcdef1234567890]' does not exist",
         "    \tstatus code: 400, request id: 5b2f9c1e-8d3a-4f6b-9e2d-1a7c3b5d9f01", "error: update failed",
         "OPS: +1 ~0 -0", "!A pulumi:pulumi:Stack shop-dev creating failed", "A aws:s3:BucketV2 assets",
         "!A aws:ec2:Instance web creating failed"],
        ["A aws:ec2:Instance web", "OPS: +3 ~0 -0"]),
    "ansible_ignored_unreachable_by_hand.txt": (
        ["TASK [Gathering Facts] ok:web1", "TASK [Check disk space]", "...ignoring", "TASK [Install nginx] changed:web1",
         "TASK [Start nginx] ok:web1"],
        []),
}


@pytest.mark.parametrize("name", sorted(BY_HAND))
def test_failures_keep_reasons_and_never_read_as_success(fixtures_dir, name):
    text = fixture(fixtures_dir, name)
    wanted, never = BY_HAND[name]
    _, back = round_trip(text)
    lines = back.split("\n")
    assert in_order(wanted, lines), back
    assert not set(never) & set(lines), back
    if name.startswith("ansible"):
        assert failures_by_task(lines) == failures_by_task(text.split("\n"))


def failures_by_task(lines):
    """(task, line) for each fatal or "...ignoring" line: the task it reads under."""
    found, task = [], None
    for line in lines:
        header = re.match(r"(?:TASK|RUNNING HANDLER) \[(.+?)\]", line.strip())
        if header:
            task = header.group(1)
        elif line.startswith(("fatal: [", "...ignoring")):
            found.append((task, line.strip()))
    return found


# Ansible loop items and other failure records: each failed or unreachable
# host keeps, under its task, its item, its reason (msg, stderr or stdout)
# and its return code; "...ignoring" stays under the task too.
ANSIBLE_ITEM_RUN = """$ ansible-playbook -i inventory.ini web.yml

PLAY [Install web packages] ****************************************************

TASK [Install packages] ********************************************************
changed: [localhost] => (item=curl)
failed: [localhost] (item=nginx-extras) => {"ansible_loop_var": "item", "changed": true, "cmd": ["apt-get", "install", "-y", "nginx-extras"], "item": "nginx-extras", "msg": "non-zero return code", "rc": 100, "stderr": "E: Unable to locate package nginx-extras", "stderr_lines": ["E: Unable to locate package nginx-extras"], "stdout": "", "stdout_lines": []}
...ignoring

TASK [Start nginx] *************************************************************
ok: [localhost]

PLAY RECAP *********************************************************************
localhost                  : ok=2    changed=1    unreachable=0    failed=0    skipped=0    rescued=0    ignored=1
"""

# (input, task, fragments that must stand in the lines under that task).
ANSIBLE_FAILURE_CASES = {
    "loop item with stderr and rc, ignored": (
        ANSIBLE_ITEM_RUN, "Install packages",
        ["nginx-extras", "non-zero return code", "E: Unable to locate package nginx-extras", "rc=100", "...ignoring"]),
    "loop item whose reason is on stdout": (
        "ansible_loop_item_failed_by_hand.txt", "Run migrations",
        ["0042_add_email", "no such column: emial", "rc=2"]),
    "loop item with JSON over several lines": (
        "ansible_pretty_failed_by_hand.txt", "Create data directories",
        ["/srv/pg/wal", "No space left on device"]),
    "fatal record with JSON over several lines, ignored": (
        "ansible_pretty_failed_by_hand.txt", "Initialise cluster",
        ['"rc": 1', "Job for postgresql@15-main.service failed", "...ignoring"]),
    "unreachable host with JSON over several lines": (
        "ansible_pretty_failed_by_hand.txt", "Gathering Facts", ["db2", "No route to host"]),
    "failed record without an item, msg beside stderr and rc": (
        "$ ansible-playbook site.yml\nTASK [Migrate] ****\nok: [db1]\n"
        'failed: [db2] => {"changed": true, "msg": "non-zero return code", "rc": 3, '
        '"stderr": "psql: error: connection refused", "stdout": ""}\n'
        "PLAY RECAP ****\ndb1 : ok=1 changed=0 unreachable=0 failed=0\ndb2 : ok=0 changed=0 unreachable=0 failed=1\n",
        "Migrate", ["db2", "non-zero return code", "psql: error: connection refused", "rc=3"]),
}


def under_task(lines, task):
    """The lines from the task's own line to the next task or recap line."""
    start = next(i for i, line in enumerate(lines) if line.startswith(f"TASK [{task}]"))
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith(("TASK [", "RECAP:"))), len(lines))
    return lines[start:end]


@pytest.mark.parametrize("name", sorted(ANSIBLE_FAILURE_CASES))
def test_ansible_failure_records_keep_item_reason_and_rc(fixtures_dir, name):
    source, task, fragments = ANSIBLE_FAILURE_CASES[name]
    text = fixture(fixtures_dir, source) if source.endswith(".txt") else source
    _, back = round_trip(text)
    block = "\n".join(under_task(back.split("\n"), task))
    for fragment in fragments:
        assert fragment in block, back
    assert "RECAP: " in back


ANSIBLE_INVENTORY = """web1 ansible_connection=local ansible_python_interpreter=/usr/bin/python3
db1 ansible_host=127.0.0.1 ansible_port=1 ansible_connection=ssh
"""
ANSIBLE_PLAY = """- name: Check hosts
  hosts: all
  gather_facts: false
  tasks:
    - name: Ping
      ansible.builtin.ping:
    - name: Check disk space
      ansible.builtin.command: df /no/such/dir
      ignore_errors: true
    - name: Install nginx
      ansible.builtin.command: "true"
"""


def test_ansible_failures_stay_under_their_task_in_a_real_run(tmp_path):
    if shutil.which("ansible-playbook") is None:
        pytest.skip("ansible-playbook not installed")
    (tmp_path / "hosts.ini").write_text(ANSIBLE_INVENTORY)
    (tmp_path / "site.yml").write_text(ANSIBLE_PLAY)
    env = dict(os.environ, ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0", ANSIBLE_HOME=str(tmp_path / ".ah"),
               ANSIBLE_HOST_KEY_CHECKING="False", ANSIBLE_LOCALHOST_WARNING="0")
    run = subprocess.run(["ansible-playbook", "-i", "hosts.ini", "site.yml"], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=300)
    text = "$ ansible-playbook -i hosts.ini site.yml\n" + run.stdout + run.stderr
    expected = failures_by_task(text.split("\n"))
    assert expected, text
    _, back = round_trip(text)
    assert failures_by_task(back.split("\n")) == expected


def test_helm_pulumi_cloudformation(fixtures_dir):
    _, back = round_trip(fixture(fixtures_dir, "helm_install.txt"))
    assert back.split("\n")[1] == ("NAME: web | LAST DEPLOYED: Mon Jan 8 10:12:44 2024 | NAMESPACE: shop | "
                                   "STATUS: deployed | REVISION: 1 | TEST SUITE: None")

    out, back = round_trip(fixture(fixtures_dir, "pulumi_up.txt"))
    assert back.endswith("\n")
    assert back.splitlines() == [
        "$ pulumi up --yes", "Resources:", "OPS: +3 ~1 -1", "A pulumi:pulumi:Stack shop-dev",
        "A aws:s3:BucketV2 assets", "M aws:iam:Role lambda-exec", "A aws:lambda:Function resize-images",
        "D aws:sqs:Queue legacy-jobs"]
    assert "pulumi:pulumi:Stack" not in text_of(out)

    _, back = round_trip(fixture(fixtures_dir, "cloudformation_events.txt"))
    assert back.split("\n")[1] == ("EVENTS: CREATE_COMPLETE=1 CREATE_FAILED=1 CREATE_IN_PROGRESS=3 DELETE_COMPLETE=1 "
                                   "ROLLBACK_COMPLETE=1 ROLLBACK_IN_PROGRESS=1")
    assert "CREATE_FAILED | Resource handler returned message" in back


def test_kubectl_docker_names_come_back(fixtures_dir):
    text = fixture(fixtures_dir, "kubectl_docker.txt")
    out, back = round_trip(text)
    compact = text_of(out)
    # Each command is read apart: the container IDs of `docker ps` become
    # identifiers within its listing; no command's names reach another's.
    docker_ps = compact[compact.index("$ docker ps"):compact.index("$ docker logs")]
    assert "4f1c2b7a9e3d" not in docker_ps and "9b8a7c6d5e4f" not in docker_ps
    assert back == text


def test_kubectl_without_json_round_trips_exactly():
    text = ("$ kubectl describe pod payments/checkout-api-7d4b9c6f5d-q8w7e\n"
            "Container ID:  containerd://0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n"
            "Image ID:      docker.io/library/app@sha256:fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210\n"
            "Events: pulled image for payments/checkout-api-7d4b9c6f5d-q8w7e\n")
    out, back = round_trip(text)
    assert back == text
    assert "0123456789abcdef" not in text_of(out)


def test_spring_boot_start(fixtures_dir):
    text = fixture(fixtures_dir, "spring_boot_start.txt")
    out, back = round_trip(text)
    compact = text_of(out)
    assert "$PK1 Started ShopApplication" in compact
    assert "  Init bean $M" in compact
    lines = back.split("\n")
    assert ("Downloaded from central https://repo.maven.apache.org/maven2/org/springframework/boot/"
            "spring-boot-starter-web/3.2.1/spring-boot-starter-web-3.2.1.pom (2.9 kB at 31 kB/s)") in lines
    assert "com.example.shop.ShopApplication Started ShopApplication in 2.481 seconds (process running for 2.9)" in lines
    assert "  Init bean applicationTaskExecutor" in lines
    assert any(l.startswith("2024-01-08T10:30:02.001+01:00  WARN 4242") for l in lines)


def test_deep_json_log_line_keeps_memory_bounded():
    """A log line nested a million levels deep has no message and costs no tree."""
    code = (
        "import plovarine, resource\n"
        "base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "line = '{\"message\":\"m\",\"a\":' + '[' * 1000000 + ']' * 1000000 + '}\\n'\n"
        "back = plovarine.decompress(plovarine.compress(line))\n"
        "assert back == line, back[:80]\n"
        "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base)\n")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert int(run.stdout.strip()) < 200_000  # KiB; a full tree of this line would take gigabytes


# Megabyte lines that each plugin's patterns meet: linear time, no crash.
MB = 1 << 20
HOSTILE = [
    "{" * MB,                                                        # JSON nesting far beyond any depth limit
    '{"message":' + "[" * MB,                                        # an unclosed deep object
    '{"message":"x","a":' + "[" * MB + "]" * MB + "}",               # a closed deep object
    "TASK [" + "x" * MB + "\nok: [" + "h" * MB + "] => (item=" + "i" * MB,
    "PLAY RECAP\n" + "h " * (MB // 2) + ": ok=1",
    "ERROR! Syntax Error\n'" + "p" * MB + "': line 1, column",
    "$ terraform plan\n# " + "a" * MB + " will be" + " x" * (MB // 2) + "\nPlan: " + "1" * MB,
    "Previewing update\n+ " + "a:" * (MB // 2) + " b\n~ " + "├─ " * (MB // 8),
    "cloudformation\n" + "A_" * (MB // 2) + " " + "b" * MB,
    "default/" + "web-" * (MB // 4) + "abcde-abcde " + "0123456789ab" * (MB // 12),
    "Spring Boot\n" + "x " * (MB // 2) + " INFO " + " a" * (MB // 2) + " --- [" + "t" * MB + "] l : m",
    "Downloading from central: https://" + "r/" * (MB // 2) + " (" + "(" * MB,
    "x.proto:1:" + "1" * MB + ":" + " " * MB + "error",
]


@pytest.mark.parametrize("index", range(len(HOSTILE)))
def test_hostile_megabyte_lines(index):
    text = HOSTILE[index]
    start = time.monotonic()
    back = plovarine.decompress(plovarine.compress(text))
    assert isinstance(back, str)
    assert time.monotonic() - start < 30
