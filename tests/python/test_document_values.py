"""A document a plugin rewrites reads back as the same document: YAML under a
YAML 1.1 reader (PyYAML, the reader Ansible uses), TOML and JSON under
their readers; whole, as `head` and `sed -n` pieces, and past 2 KB where
the road cuts the text into pieces."""
import json
import tomllib

import pytest

import plovarine

yaml = pytest.importorskip("yaml")


class _Loader(yaml.SafeLoader):
    """YAML 1.1 with any tag kept as (tag, value): GitLab's `!reference`."""


def _tagged(loader, suffix, node):
    if isinstance(node, yaml.ScalarNode):
        value = loader.construct_scalar(node)
    elif isinstance(node, yaml.SequenceNode):
        value = loader.construct_sequence(node, deep=True)
    else:
        value = loader.construct_mapping(node, deep=True)
    return (node.tag, value)


_Loader.add_multi_constructor("!", _tagged)


def yaml_value(text):
    return list(yaml.load_all(text, Loader=_Loader))


def round_trip(text):
    packed = plovarine.compress(text)
    tokens = [next(iter(t.values())) for t in json.loads(packed)["tokens"]]
    return plovarine.decompress(packed), tokens


ANSIBLE_TASKS = """\
- name: "{{'Configure' if (storage_iscsi_enabled | default(false)) else 'Skip'}} storage controllers iSCSI interface ports"
  ansible.builtin.template:
    src: iscsi.conf.j2
    dest: /etc/iscsi/iscsid.conf
    mode: '0644'
  when: storage_iscsi_enabled | default(false)
  notify: restart iscsid
- name: Pin the agent package to the vendor repository
  ansible.builtin.copy:
    dest: /etc/apt/preferences.d/zabbix
    content: |
      Package: {{ zabbix_agent_package }}
      Pin: origin repo.zabbix.com
      Pin-Priority: 1001
- name: Install the agent
  ansible.builtin.apt:
    name: "{{ zabbix_agent_package }}"
    state: present
    update_cache: yes
  register: agent_install
  until: agent_install is succeeded
  retries: 3
"""

ANSIBLE_HANDLERS = """\
- name: restart iscsid
  ansible.builtin.service:
    name: iscsid
    state: restarted
    enabled: true
- name: reload firewall rules after the zone configuration changed on the host
  ansible.builtin.command: firewall-cmd --reload
  changed_when: false
- name: restart zabbix agent
  ansible.builtin.service:
    name: zabbix-agent
    state: restarted
"""

PLAYBOOK = """\
- hosts: monitoring_servers
  gather_facts: no
  become: yes
  vars:
    agent_port: 10050
    listen_on: 0.0.0.0
    start_at: 2024-05-02
    offset: 1:30
    debug_mode: off
    maybe: ~
  roles:
    - common
    - role: zabbix_agent
      when: ansible_os_family == "Debian"
"""

JINJA_RENDERED = """\
server:
  listen: "0.0.0.0:8080"
  workers: 4
  banner: '@maintenance'
  motd: "`uptime`"
  star: '*.example.org'
  amp: '&anchor-like'
  bang: '!not-a-tag'
  pct: '%d percent'
  note: 'key: value inside'
  hash: 'a #comment-like text'
  version: '1.10'
  enabled: 'yes'
  empty: ''
  nothing: 'null'
  when: '2024-05-02T09:14:07Z'
  size: '1_000'
"""

COMPOSE = """\
x-defaults: &defaults
  restart: unless-stopped
  logging:
    driver: json-file
    options:
      max-size: 10m
services:
  web:
    <<: *defaults
    image: nginx:1.25
    ports:
      - "8080:80"
      - "8443:443"
  worker:
    <<: *defaults
    image: example/worker:latest
    command: ["celery", "-A", "app", "worker"]
"""

GITLAB_CI = """\
.setup:
  script:
    - apt-get update -qq
    - apt-get install -y -qq make
stages:
  - build
  - test
build:
  stage: build
  script:
    - !reference [.setup, script]
    - make all
  only:
    - main
test:
  stage: test
  script:
    - make check
  allow_failure: false
"""

KUBERNETES = """\
apiVersion: apps/v1
kind: Deployment
metadata:
  name: web-frontend
  labels:
    app.kubernetes.io/name: web-frontend
  creationTimestamp: "2024-05-02T09:14:07Z"
spec:
  replicas: 3
  selector:
    matchLabels:
      app.kubernetes.io/name: web-frontend
  template:
    spec:
      containers:
        - name: web
          image: registry.example.org/web-frontend:2.4.1
          args: ["--port", "8080", "--verbose"]
          env:
            - name: FEATURE_FLAG
              value: "on"
            - name: REPLICA_NOTE
              value: "no"
"""

WORKFLOW = """\
name: CI
on: push
jobs:
  build:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - name: Run the tests
        run: |
          make test
          make lint
      - name: Show a long templated message that the writer must keep quoted as written here
        run: echo "${{ github.event.head_commit.message }} on ${{ github.ref_name }} by ${{ github.actor }}"
"""

YAML_DOCUMENTS = {
    "ansible_tasks": ANSIBLE_TASKS,
    "ansible_handlers": ANSIBLE_HANDLERS,
    "playbook": PLAYBOOK,
    "jinja_rendered": JINJA_RENDERED,
    "compose": COMPOSE,
    "gitlab_ci": GITLAB_CI,
    "kubernetes": KUBERNETES,
    "workflow": WORKFLOW,
}


def pieces(text):
    """`head -n` pieces and `sed -n a,bp` pieces under their command line."""
    lines = text.splitlines(keepends=True)
    for n in (5, 9, 14):
        yield "".join(lines[:n])
    for a, b in ((2, 8), (4, 12), (7, len(lines))):
        yield f"$ sed -n {a},{b}p role/tasks/main.yml\n" + "".join(lines[a - 1:b])


def assert_same_yaml(text, back):
    try:
        want = yaml_value(text)
    except yaml.YAMLError:
        return  # a piece that is no document; it has its own checks elsewhere
    assert yaml_value(back) == want


@pytest.mark.parametrize("name", sorted(YAML_DOCUMENTS))
def test_yaml_documents_read_back_as_the_same_value(name):
    text = YAML_DOCUMENTS[name]
    back, tokens = round_trip(text)
    assert yaml_value(back) == yaml_value(text)
    # The document is still rewritten where that is shorter: the check did
    # not switch it off.
    if name not in ("compose", "jinja_rendered"):
        assert tokens[0].startswith("$YAML|"), tokens[0][:80]
    for piece in pieces(text):
        piece_back, _ = round_trip(piece)
        if piece.startswith("$ "):
            command, _, body = piece.partition("\n")
            assert piece_back.startswith(command + "\n")
            assert_same_yaml(body, piece_back[len(command) + 1:])
        else:
            assert_same_yaml(piece, piece_back)


@pytest.mark.parametrize("name", ["ansible_tasks", "kubernetes", "gitlab_ci"])
def test_yaml_past_2_kb_stays_one_document(name):
    # Blank lines let the road cut the text; no piece may be laid out alone.
    text = "\n".join([YAML_DOCUMENTS[name]] * 1) if name != "ansible_tasks" else ANSIBLE_TASKS
    if name == "ansible_tasks":
        text = "---\n" + "\n".join(ANSIBLE_TASKS for _ in range(6))
    else:
        text = text + "\n" + "".join(f"# padding comment line {i} to pass two kilobytes\n" for i in range(60))
    assert len(text.encode()) > 2048
    back, _ = round_trip(text)
    assert yaml_value(back) == yaml_value(text)


def test_yaml_1_1_words_keep_their_meaning():
    back, _ = round_trip(PLAYBOOK)
    play = yaml_value(back)[0][0]
    assert play["gather_facts"] is False and play["become"] is True
    assert "gather_facts: no" in back
    assert play["vars"]["offset"] == 90 and play["vars"]["maybe"] is None


@pytest.mark.parametrize("text", [
    # A Markdown changelog: its bullets and headings are no YAML.
    "### Other\n\n- Remove the legacy format from pip list. (#3651, #3654)\n"
    "- Drop support for Python 2.6. (#3796)\n- Fix the wheel cache. (#3802, #3811)\n"
    "- Document the new resolver option. (#3830)\n",
    # Removed lines of a patch.
    "-      for J in 1 2 3; do\n-        echo $J\n-      done\n-      exit 0\n",
    # A real `hg log` entry, its values set in one column.
    "changeset:   80:4f5e1c2d3b4a\nuser:        Ada Lovelace <ada@example.org>\n"
    "date:        Mon Jan 15 10:30:00 2024 +0000\nsummary:     Fix the parser\n",
])
def test_other_texts_that_read_as_yaml_come_back_as_written(text):
    back, _ = round_trip(text)
    assert back == text


def test_a_folded_plain_value_is_still_a_document():
    text = ("description:\n  A service that answers health checks\n  for every node of the cluster\n"
            "owner: platform\nreplicas: 3\nnamespace: monitoring\nport: 9100\nlabels:\n  tier: backend\n")
    back, tokens = round_trip(text)
    assert tokens[0].startswith("$YAML|")
    assert yaml_value(back) == yaml_value(text)


TOML_DOCUMENT = """\
# Package manifest
[package]
name = "demo-tool"
version = "0.4.1"
edition = "2021"
authors = ["Ada <ada@example.org>"]

[dependencies]
serde = { version = "1.0", features = ["derive"] }
regex = "1"

[profile.release]
lto = true
opt-level = 3
debug = 0.0
inf-value = inf
nan-value = nan
big = 9223372036854775807
released = 2024-05-02T09:14:07Z
day = 2024-05-02
at = 09:14:07
"""


def test_toml_document_reads_back_as_the_same_value():
    back, tokens = round_trip(TOML_DOCUMENT)
    assert tokens[0].startswith("$TOML|")
    want = tomllib.loads(TOML_DOCUMENT)
    got = tomllib.loads(back)
    nan_want = want["profile"]["release"].pop("nan-value")
    nan_got = got["profile"]["release"].pop("nan-value")
    assert nan_want != nan_want and nan_got != nan_got
    assert got == want
    # Past 2 KB, cut at its blank lines: only the whole file is laid out.
    big = TOML_DOCUMENT + "".join(f"\n[tool.section_{i}]\nkey = {i}\nname = \"n{i}\"\n" for i in range(80))
    back, _ = round_trip(big)
    assert tomllib.loads(back).keys() == tomllib.loads(big).keys()


@pytest.mark.parametrize("text", [
    '{\n  "big": 123456789012345678901234567890,\n  "float": 1.5e300,\n  "neg_zero": -0.0,\n'
    '  "unicode": "caf\\u00e9 \\ud83d\\ude00",\n  "escapes": "a\\"b\\\\c\\n",\n  "nested": {"deep": [[[]]], "empty": {}}\n}\n',
    '$ cat package.json\n{\n  "name": "demo",\n  "scripts": {"build": "tsc -p .", "test": "jest --ci"},\n'
    '  "devDependencies": {"typescript": "^5.4.0", "jest": "^29.7.0"}\n}\n',
])
def test_json_documents_read_back_as_the_same_value(text):
    back, _ = round_trip(text)
    if text.startswith("$ "):
        command, _, text = text.partition("\n")
        assert back.startswith(command + "\n")
        back = back[len(command) + 1:]
    assert json.loads(back) == json.loads(text)


@pytest.mark.parametrize("text", [
    # A GNU ChangeLog: each entry's header keeps its date and time.
    "2023-01-23 19:29:34 +0000  Tim-Philipp M\u00fcller  <tim@centricular.com>\n\n"
    "\t* meson.build:\n\t  Release 1.22.0\n\n"
    "2023-01-20 10:02:11 +0100  Ada Lovelace  <ada@example.org>\n\n"
    "\t* gst/parse.c: Fix the error path when the caps are empty.\n",
    # A document's date line above its text.
    "2024-05-02 09:14:07 release notes\nThe cache is now kept per user.\nStart-up is faster.\n",
])
def test_a_leading_time_outside_a_log_stays_as_written(text):
    back, _ = round_trip(text)
    assert back == text


def test_a_log_still_marks_its_times():
    back, _ = round_trip("2024-05-01 10:00:01 worker started\n2024-05-01 10:00:02 worker ready\n")
    assert back == "[T] worker started\n[T] worker ready\n"
