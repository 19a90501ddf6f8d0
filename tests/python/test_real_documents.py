"""Documents as their tools print them, under the command line that made them.

Each family's rewrite happens on the real form, not only on a bare document:
a JSON, YAML or TOML document under "$ kubectl …", "$ cat …", "$ pip list …"
keeps its command line as written and gets its marker line; what decompress
gives back reads as the same document. Mark-up loses the white space between
its tags, Markdown its one-line comments, and a diff's hunk headers the text
after their "@@". The captures are in tests/fixtures/documents; a diff and
`xmllint --format` output are made at test time.
"""
import json
import re
import shutil
import subprocess
import tomllib

import pytest
import yaml

import plovarine


def packed_and_restored(text):
    packed = plovarine.compress(text)
    joined = "".join(next(iter(t.values())) for t in json.loads(packed)["tokens"])
    return joined, plovarine.decompress(packed)


def command_and_rest(text):
    first, _, rest = text.partition("\n")
    assert first.startswith("$ ")
    return first, rest


@pytest.mark.parametrize("name", [
    "kubectl_create_deployment_json.txt",
    "cat_package_json.txt",
    "pip_list_json.txt",
    "cargo_metadata_jq.txt",
    "psql_json_agg.txt",
])
def test_json_under_its_command_is_compacted(fixtures_dir, name):
    text = (fixtures_dir / "documents" / name).read_text()
    command, document = command_and_rest(text)
    packed, restored = packed_and_restored(text)
    assert packed.startswith(command + "\n$JSON|")
    # The command line as written, then the document in compact form on one line.
    restored_command, restored_document = command_and_rest(restored)
    assert restored_command == command
    assert restored_document.count("\n") == 1 and restored_document.endswith("\n")
    assert json.loads(restored_document) == json.loads(document)
    assert len(restored) < len(text)


def test_json_in_psql_aligned_cells_stays_as_written(fixtures_dir):
    # The cells' "+" continuation marks are the table's, not the document's.
    text = (fixtures_dir / "documents" / "psql_json_agg_aligned.txt").read_text()
    packed, restored = packed_and_restored(text)
    assert "$JSON|" not in packed
    assert restored == text


def yaml_under_its_command(fixtures_dir, name, objects):
    """The fixture's documents, packed under their command with "$YAML|" and
    shorter, come back under the same command reading the same; gives the
    documents, the packed text and the restored documents."""
    text = (fixtures_dir / "documents" / name).read_text()
    command, documents = command_and_rest(text)
    packed, restored = packed_and_restored(text)
    assert packed.startswith(command + "\n$YAML|\n")
    assert len(packed) < len(text)
    restored_command, restored_documents = command_and_rest(restored)
    assert restored_command == command
    expected = list(yaml.safe_load_all(documents))
    assert len(expected) == objects
    assert list(yaml.safe_load_all(restored_documents)) == expected
    return documents, packed, restored_documents


@pytest.mark.parametrize("name, objects", [
    ("kubectl_create_deployment_yaml.txt", 1),
    ("kubectl_create_three_objects_yaml.txt", 3),
    ("kubectl_get_list_yaml.txt", 1),
])
def test_yaml_under_its_command_is_rewritten(fixtures_dir, name, objects):
    _, packed, _ = yaml_under_its_command(fixtures_dir, name, objects)
    # Long keys went to the dictionary ("creationTimestamp" twice per object).
    assert "creationTimestamp" not in packed


@pytest.mark.parametrize("name, objects", [
    ("cat_compose_anchors_yaml.txt", 1),
    ("cat_gitlab_ci_anchors_yaml.txt", 1),
    ("cat_manifests_anchors_yaml.txt", 3),
])
def test_yaml_anchors_stay_in_use(fixtures_dir, name, objects):
    # A compose file's "x-defaults: &defaults" merged with "<<: *defaults",
    # GitLab CI's hidden jobs, labels shared by alias: the written document
    # names each shared value once and refers to it as the file did, and
    # with merge keys applied the documents read the same.
    documents, _, restored_documents = yaml_under_its_command(fixtures_dir, name, objects)
    # Every alias as written, each under its anchor's name; an anchor no
    # alias names may go.
    aliases = re.findall(r"\*([\w-]+)", documents)
    assert aliases and re.findall(r"\*([\w-]+)", restored_documents) == aliases
    assert set(re.findall(r"&([\w-]+)", restored_documents)) == set(aliases)


@pytest.mark.parametrize("name", ["cargo_new_toml.txt", "gyp_next_pyproject.toml"])
def test_toml_is_written_tight(fixtures_dir, name):
    text = (fixtures_dir / "documents" / name).read_text()
    command = text.partition("\n")[0] + "\n" if text.startswith("$ ") else ""
    packed, restored = packed_and_restored(text)
    assert packed.startswith(command + "$TOML|\n")
    assert restored.startswith(command)
    # Comments and spacing are gone; the tables read back the same.
    assert tomllib.loads(restored[len(command):]) == tomllib.loads(text[len(command):])
    assert " = " not in restored and "#" not in restored
    assert len(packed) <= len(text)


def xmllint_output(fixtures_dir):
    pom = fixtures_dir / "documents" / "apache_parent.pom"
    if shutil.which("xmllint") is None:
        pytest.skip("xmllint is not installed (scripts/setup.sh installs libxml2-utils)")
    formatted = subprocess.run(["xmllint", "--format", str(pom)], capture_output=True, text=True, check=True).stdout
    return "$ xmllint --format pom.xml\n" + formatted


@pytest.mark.parametrize("name", [
    "apache_parent.pom", "apache_default_page.html", "jest_coverage_index.html", "xmllint --format",
])
def test_markup_loses_the_white_space_between_its_tags(fixtures_dir, name):
    if name == "xmllint --format":
        text = xmllint_output(fixtures_dir)
    else:
        text = (fixtures_dir / "documents" / name).read_text()
    gaps = re.compile(r">\s+<")
    assert len(gaps.findall(text)) > 20
    _, restored = packed_and_restored(text)
    # Exactly those gaps go; every other byte comes back.
    assert restored == gaps.sub("><", text)


def test_markdown_loses_its_one_line_comments(fixtures_dir):
    # Past 2 KiB the text is read in paragraphs: the lint comment stands
    # alone between blank lines there.
    text = (fixtures_dir / "documents" / "nodejs_readme_excerpt.md").read_text()
    assert len(text) > 2048 and "\n<!--lint disable prohibited-strings-->\n\n" in text
    _, restored = packed_and_restored(text)
    assert "<!--lint" not in restored
    # The comment over three lines stays (it is no one-line comment), and
    # every other line comes back in its order.
    assert "<!-- node-core-utils and find-inactive-tsc.mjs depend on the format of the TSC\n" in restored
    kept = [line for line in text.splitlines() if not line.startswith("<!--lint")]
    assert [line for line in restored.splitlines() if line] == [line for line in kept if line]


@pytest.mark.parametrize("form", ["sed", "piece", "after a line", "tail"])
def test_comments_of_markup_stay(fixtures_dir, form):
    # A piece of a fontconfig file past 2 KiB is read in paragraphs, some of
    # them comment lines alone: they are the mark-up's, not Markdown's.
    text = (fixtures_dir / "documents" / "fontconfig_persian_sed.txt").read_text()
    body = text.partition("\n")[2]
    text = {"sed": text, "piece": body, "after a line": "Regenerating the font cache\n" + body,
            "tail": "$ tail -n 94 65-fonts-persian.conf\n" + body}[form]
    _, restored = packed_and_restored(text)
    comments = [line.strip() for line in text.splitlines() if "<!--" in line]
    assert len(comments) == 5
    assert [line.strip() for line in restored.splitlines() if "<!--" in line] == comments


def make_diff(git_run, tmp_path, *args):
    repo = tmp_path / "repo"
    repo.mkdir()
    git_run(repo, "init", "-q")
    lines = [f"int value_{i} = compute({i});  // step {i}" for i in range(120)]
    functions = []
    for i, line in enumerate(lines):
        if i % 10 == 0:
            functions.append(f"static int function_{i}(void) {{")
        functions.append("  " + line)
        if i % 10 == 9:
            functions.append("}")
    (repo / "a.c").write_text("\n".join(functions) + "\n")
    (repo / "b.c").write_text("\n".join(functions[:60]) + "\n")
    git_run(repo, "add", ".")
    git_run(repo, "commit", "-qm", "init")
    for path, rows in (("a.c", (5, 30, 55, 80, 105, 128)), ("b.c", (3, 25, 44))):
        body = (repo / path).read_text().split("\n")
        for at in rows:
            body[at] = body[at].replace("compute", "recompute")
        body.insert(rows[1] + 2, "  int added = 1;")
        (repo / path).write_text("\n".join(body))
    return git_run(repo, "diff", *args).stdout


@pytest.mark.parametrize("args", [(), ("-U0",), ("-U5",)])
def test_diff_hunk_headers_lose_their_function_text(git_run, tmp_path, args):
    text = make_diff(git_run, tmp_path, *args)
    headers = [line for line in text.splitlines() if line.startswith("@@ ")]
    assert sum(1 for h in headers if re.match(r"@@ [^@]+ @@ \S", h)) >= 6
    _, restored = packed_and_restored(text)
    restored_headers = [line for line in restored.splitlines() if line.startswith("@@ ")]
    assert restored_headers == [h[: h.index(" @@") + 3] for h in headers]
    # Every changed line stays, in its order.
    changed = [line for line in text.splitlines() if line[:1] in "+-"]
    assert [line for line in restored.splitlines() if line[:1] in "+-"] == changed


def test_toml_written_tight_reads_back_the_same():
    # Every kind of value, quoted keys, dotted keys, inline tables, arrays of
    # tables with tables under them, and escapes (DEL too).
    text = "\n".join([
        'title = "x \\" y \\\\ z \\u007F"',
        '"key with blanks" = 1',
        'site."google.com" = true',
        'floats = [1.0, -0.5, 6.02e23, inf, nan]',
        'when = 1979-05-27T07:32:00-08:00',
        'day = 1979-05-27',
        'at = 07:32:00',
        'nested = [[1, 2], ["a"], []]',
        'point = { x = 1, y = { z = "deep" } }',
        '',
        '[[bin]]',
        'name = "first"',
        '[bin.extra]',
        'path = "src/a.rs"',
        '',
        '[[bin]]',
        'name = "second"',
        '',
        '[empty]',
        '',
        '[a.b.c]',
        'd = 1',
        '',
    ]) + "\n"
    packed, restored = packed_and_restored(text)
    assert packed.startswith("$TOML|\n")

    def same(a, b):
        # NaN is not equal to itself.
        return json.dumps(a, default=str, sort_keys=True) == json.dumps(b, default=str, sort_keys=True)

    assert same(tomllib.loads(restored), tomllib.loads(text))
