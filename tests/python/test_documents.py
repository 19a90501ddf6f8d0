import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

import plovarine


def tokens(packed):
    return [next(iter(t.values())) for t in json.loads(packed)["tokens"]]


def test_json_document_compacts_and_comes_back():
    text = '{\n  "zeta": 1,\n  "alpha_long_key_name": [1, 2, 3],\n  "beta": "x"\n}'
    packed = plovarine.compress(text)
    assert tokens(packed) == ['$JSON|{"$M1":[1,2,3],"beta":"x","zeta":1}']
    assert plovarine.decompress(packed) == '{"alpha_long_key_name":[1,2,3],"beta":"x","zeta":1}'
    assert tokens(plovarine.compress("[1, 2, 3]")) == ["[1, 2, 3]"]
    # An object inside a log line is no document: the line stays whole.
    line = 'request done {"outcome": "ok", "worker_name_long": "abc"} extra words here'
    assert tokens(plovarine.compress(line)) == [line]
    long_numbers = '{"n": 123456789012345678901234567890, "f": 1.50e10, "alpha_long_key_name": 1}'
    assert "123456789012345678901234567890" in plovarine.decompress(plovarine.compress(long_numbers))


def test_pretty_api_response_with_long_keys_and_urls_comes_back_as_the_same_document():
    doc = {
        "pagination_information": {"next_page_url": "https://api.example.com/v2/repositories/octocat/" + "x" * 90 + "?page=2",
                                   "total_count_value": 3},
        "repository_items": [{"repository_full_name": f"octocat/project-{i}", "description_text": "d" * (95 + i)}
                             for i in range(8)],
    }
    text = json.dumps(doc, indent=2)
    assert len(text) < 2048
    back = plovarine.decompress(plovarine.compress(text))
    assert json.loads(back) == doc


def test_fragment_of_a_document_stays_whole():
    fragment = '"timeout": 30\n  },\n  "cache": {"ttl": 60},\n  "retries": 5'
    assert tokens(plovarine.compress(fragment)) == [fragment]


@pytest.mark.parametrize("line", [
    '2024-05-01T10:00:00Z ERROR payment failed {"order_id": 991} retrying',
    'got [{"id": 1}] from api',
    'a {"x": 1} b {"y": 2} c',
    'npm ERR! body: {"error": "not_found", "reason": "document not found", "request_identifier": "a1b2c3"}\n',
    '{"event": "retry", "attempt_number": 3} after {"event": "timeout", "elapsed_seconds": 30}',
])
def test_one_line_with_objects_between_words_keeps_every_word(line):
    assert plovarine.decompress(plovarine.compress(line)) == line


def spaced(line):
    return " ".join(line.split())


# A change to a .sql file as Mercurial and Subversion show it, made at test
# time where the tool is installed (committed copies otherwise); each file
# starts with the echoed command.
SQL_BEFORE = "CREATE TABLE t (id INT);\nSELECT 1;\nSELECT id FROM t WHERE id = 3;\n"
SQL_CHANGES = [("tests/fixtures/hg", "diff_sql"), ("tests/fixtures/hg", "log_p_sql"),
               ("tests/fixtures/svn", "diff_sql"), ("tests/fixtures/svn", "log_diff_sql")]


@pytest.fixture(scope="module")
def made_sql_changes(tmp_path_factory):
    """{(folder, name): output} of real hg and svn runs, for the tools present."""
    tmp_path = tmp_path_factory.mktemp("sql_changes")
    made = {}
    env = {"PATH": os.environ.get("PATH", ""), "HOME": str(tmp_path), "HGPLAIN": "1", "HGRCPATH": os.devnull,
           "HGUSER": "Ada <ada@example.org>", "LC_ALL": "C", "TZ": "UTC"}

    def run(cwd, *args):
        return subprocess.run(args, cwd=cwd, env=env, check=True, capture_output=True, text=True).stdout

    if shutil.which("hg"):
        repo = tmp_path / "hg"
        repo.mkdir()
        run(repo, "hg", "init")
        (repo / "q.sql").write_text(SQL_BEFORE)
        run(repo, "hg", "commit", "-A", "-q", "-m", "Add the query", "-d", "2024-03-05 14:07:09 +0000")
        (repo / "q.sql").write_text(SQL_BEFORE.replace("SELECT 1;", "SELECT 2;"))
        made[SQL_CHANGES[0]] = "hg diff\n" + run(repo, "hg", "diff")
        run(repo, "hg", "commit", "-q", "-m", "Select two", "-d", "2024-03-05 14:08:10 +0000")
        made[SQL_CHANGES[1]] = "hg log -p -r tip\n" + run(repo, "hg", "log", "-p", "-r", "tip")
    if shutil.which("svn") and shutil.which("svnadmin"):
        run(tmp_path, "svnadmin", "create", "svnrepo")
        wc = tmp_path / "wc"
        run(tmp_path, "svn", "checkout", "-q", (tmp_path / "svnrepo").as_uri(), str(wc))
        (wc / "q.sql").write_text(SQL_BEFORE)
        run(wc, "svn", "add", "-q", "q.sql")
        run(wc, "svn", "commit", "-q", "-m", "Add the query")
        (wc / "q.sql").write_text(SQL_BEFORE.replace("SELECT 1;", "SELECT 2;"))
        made[SQL_CHANGES[2]] = "svn diff\n" + run(wc, "svn", "diff")
        run(wc, "svn", "commit", "-q", "-m", "Select two")
        made[SQL_CHANGES[3]] = "svn log --diff -r 2\n" + run(wc, "svn", "log", "--diff", "-r", "2")
    return made


@pytest.mark.parametrize("folder,name", SQL_CHANGES)
@pytest.mark.parametrize("echoed", [True, False], ids=["echoed", "bare"])
def test_sql_change_in_a_diff_or_history_keeps_its_numbers(made_sql_changes, fixtures_dir, folder, name, echoed):
    text = made_sql_changes.get((folder, name))
    if text is None:
        text = (fixtures_dir / folder.split("/")[-1] / (name + ".txt")).read_text()
    if not echoed:
        text = text.split("\n", 1)[1]
    back = [spaced(line) for line in plovarine.decompress(plovarine.compress(text)).splitlines()]
    assert "-SELECT 1;" in back and "+SELECT 2;" in back
    for line in text.splitlines():
        assert spaced(line) in back, line


def test_sql_values_become_placeholders_only_on_statement_lines():
    session = ("app=> SELECT id, name FROM users WHERE id = 42 AND name = 'bob';\n"
               " id | name\n----+------\n 42 | bob\n(1 row)\n\n"
               "app=> UPDATE users SET name = 'ann'\napp->   WHERE id = 7;\nUPDATE 1\n")
    assert plovarine.decompress(plovarine.compress(session)) == (
        "app=> SELECT id, name FROM users WHERE id = ? AND name = '?';\n"
        " id | name\n----+------\n 42 | bob\n(1 row)\n\n"
        "app=> UPDATE users SET name = '?'\napp->   WHERE id = ?;\nUPDATE 1\n")


GO_EVENTS = "\n".join([
    '{"Action":"run","Package":"pkgA","Test":"TestOne"}',
    '{"Action":"pass","Package":"pkgA","Test":"TestOne","Elapsed":1.5}',
    '{"Action":"fail","Package":"pkgA","Test":"TestTwo","Elapsed":0.02}',
    '{"Action":"skip","Package":"pkgA","Test":"TestThree"}',
    '{"Action":"fail","Package":"pkgA","Elapsed":2}',
]) + "\n"
GO_SUMMARY = ("go test -json\nPKG: pkgA | 3 tests, 1 passed, 1 failed, 1 skipped\n  \u2713 TestOne (1.50s)\n"
              "  \u2717 TestTwo (0.02s)\nSUMMARY: 1 packages, 3 tests, 1 passed, 1 failed, 1 skipped\n")


def test_go_test_events_become_a_summary():
    assert tokens(plovarine.compress("go test -json\n" + GO_EVENTS)) == [GO_SUMMARY]
    assert tokens(plovarine.compress(GO_EVENTS)) == [GO_SUMMARY]


def test_generic_object_stream_keeps_head_and_tail():
    lines = [f'{{"id":{i},"name":"record number {i} here"}}' for i in range(11)]
    out = tokens(plovarine.compress("\n".join(lines)))
    assert out == ["\n".join(lines[:5] + ["... 1 lines truncated ..."] + lines[6:])]


def test_yaml_and_toml_documents():
    doc = "service_name_long: alpha\nowner: platform\nlevel: 3\ntags:\n- red\n- blue\n"
    packed = plovarine.compress(doc)
    assert tokens(packed)[0].startswith("$YAML|\n$M1: alpha\n")
    assert plovarine.decompress(packed) == doc
    toml = '# config\n[server]\nport   = 8080\nhost   = "example"\n\n[client]\nretries = 3\n'
    packed = plovarine.compress(toml)
    assert tokens(packed) == ['$TOML|\n[client]\nretries=3\n[server]\nhost="example"\nport=8080\n']
    import tomllib
    assert tomllib.loads(plovarine.decompress(packed)) == tomllib.loads(toml)
    ini = "[server]\nport = 8080\nhost = example\nname = bare words\n"
    assert plovarine.decompress(plovarine.compress(ini)) == ini


def test_yaml_empty_values_stay_empty():
    # An empty value is a null the writer must not spell out ("Expecting:"
    # is no "Expecting: null").
    doc = "service_name_long:\nowner:   platform\nlevel: 3\ntags:\n-\n- blue\nnotes:\n"
    packed = plovarine.compress(doc)
    assert tokens(packed)[0].startswith("$YAML|\n")
    assert plovarine.decompress(packed) == doc.replace(":   ", ": ")


def test_yaml_anchors_and_aliases_are_kept():
    # A merge key names its defaults by alias in the written document too,
    # so it no longer grows by a copy of them per use.
    doc = ("service_defaults: &defaults\n  restart_policy: always\n  log_driver: json-file\nservices:\n"
           "  api_server:\n    <<: *defaults\n    image: shop/api\n  worker_pool:\n    <<: *defaults\n    image: shop/worker\n"
           "replica_list:\n  - &item one\n  - *item\n  - three\n")
    packed = plovarine.compress(doc)
    assert tokens(packed)[0].startswith("$YAML|\n$M1: &defaults\n")
    assert plovarine.decompress(packed) == doc.replace("\n  - ", "\n- ")
    # Written by the writer this one would not be shorter: it stays as written.
    merged = "".join(f"{env}:\n  <<: *defaults\n  database: shop_{env}\n" for env in ("dev", "test", "prod"))
    merged = "defaults: &defaults\n  adapter: postgres\n  host: db.internal\n  pool: 5\n" + merged
    assert plovarine.decompress(plovarine.compress(merged)) == merged


def test_a_listing_that_reads_as_one_yaml_scalar_is_left_alone():
    listing = "".join(f"-rwxr-xr-x 1 root root {i * 10:>6} Jan  1  2024 file{i}\n" for i in range(12))
    assert plovarine.decompress(plovarine.compress(listing)) == listing


CRAFTED = textwrap.dedent(r'''
    import json, resource, sys, time
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
    import plovarine
    deep_json = "[" * 100000 + "]" * 100000
    deep_yaml = "a: 1\nb: 2\nc: 3\nd: " + "[" * 80000 + "]" * 80000 + "\n"
    deep_toml = "a = 1\nb = 2\nc = 3\n[" + ".".join(["x"] * 50000) + "]\nk = 1\n"
    bomb = 'a: &a ["lol","lol","lol","lol","lol","lol","lol","lol","lol"]\n' + "".join(
        f"{chr(98 + i)}: &{chr(98 + i)} [" + ",".join([f"*{chr(97 + i)}"] * 9) + "]\n" for i in range(8))
    for text in (deep_json, deep_yaml, deep_toml, bomb):
        started = time.monotonic()
        back = plovarine.decompress(plovarine.compress(text))
        assert back == text, text[:40]
        assert time.monotonic() - started < 1.0
    empty = {"paths": {}, "packages": {}, "macros": {"$M1": "x" * 100000}, "files": {}, "directories": {},
             "flags": {}, "custom": {}, "aliases": {}}
    meta = {"original_size": 0, "compressed_size": 0, "original_tokens": 0, "compressed_tokens": 0, "token_savings": 0,
            "compression_ratio": 0.0, "token_ratio": 0.0, "slice_count": 0, "processing_time_ms": 0}
    for prefix in ("$JSON|",):
        doc = {"tokens": [{"Text": prefix + "$M1 " * 100000}], "dictionary": empty, "metadata": meta}
        out = plovarine.decompress(json.dumps(doc))
        assert len(out) <= 64 * 1024 * 1024 + 500000, len(out)
    print("ok")
''')


def test_crafted_documents_under_a_memory_cap():
    done = subprocess.run([sys.executable, "-c", CRAFTED], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "ok"


def markdown_notes(sections):
    """A Markdown document of a few KiB, long enough for the line-by-line road."""
    parts = ["# Project notes\n\nThis project keeps a small set of tools.  \nEach tool has its own page.  \n\n"]
    for i in range(sections):
        parts.append(f"## Section {i}\n\nLine one of section {i} ends with a break.  \nLine two of section {i}.\n\n"
                     f"- point a{i}\n- point b{i}\n\n")
    return "".join(parts)


@pytest.mark.parametrize("text, back", [
    pytest.param("# Guide\n\nUse `<!-- keep me -->` in templates.\n<!-- drop me -->\n- item\n- more\n",
                 "# Guide\n\nUse `<!-- keep me -->` in templates.\n- item\n- more\n", id="code span"),
    pytest.param("# Guide\n\n```html\n<!-- inside a fence -->\n<div></div>\n```\n- item\n",
                 None, id="fenced block"),
    pytest.param("# Guide\n\n    <!-- indented code -->\n    make test\n\n- item\n", None, id="indented block"),
    pytest.param("# Guide\n\nFirst line with a break.  \nSecond line.\n- item\n", None, id="line break"),
    pytest.param(markdown_notes(25), None, id="line breaks in a long document"),
])
def test_markdown_keeps_code_and_line_breaks(text, back):
    assert plovarine.decompress(plovarine.compress(text)) == (text if back is None else back)


# A migration run with psql against a real PostgreSQL server, made at test
# time where the server's programs are installed (committed copies
# otherwise). Without its statements echoed, psql prints only the command
# tags, and "UPDATE 17" is the count of rows it changed.
MIGRATION = """CREATE TABLE orders (id int PRIMARY KEY, total numeric, created date);
INSERT INTO orders SELECT g, g * 10, DATE '2019-06-01' + g FROM generate_series(1, 40) g;
BEGIN;
ALTER TABLE orders ADD COLUMN note text DEFAULT 'none';
UPDATE orders SET note = 'legacy' WHERE created < DATE '2019-06-19';
DELETE FROM orders WHERE total > 380;
COMMIT;
"""
PSQL_RUNS = {"psql_migration.txt": ["-f"], "psql_migration_echo.txt": ["-a", "-f"]}


def _postgres_bin():
    for version in ("17", "16", "15", "14", "13"):
        folder = pathlib.Path(f"/usr/lib/postgresql/{version}/bin")
        if (folder / "initdb").exists() and (folder / "pg_ctl").exists():
            return folder
    return None


@pytest.fixture(scope="module")
def psql_migrations():
    """{name: transcript} of real psql runs; empty where PostgreSQL is not installed or will not start."""
    folder = _postgres_bin()
    as_user = []
    if os.geteuid() == 0:
        # The server refuses to run as root.
        import pwd
        try:
            pwd.getpwnam("postgres")
            as_user = ["runuser", "-u", "postgres", "--"]
        except KeyError:
            folder = None
    if folder is None or not shutil.which("psql") or (as_user and not shutil.which("runuser")):
        return {}
    import tempfile
    work = pathlib.Path(tempfile.mkdtemp(prefix="plovarine_pg_"))
    os.chmod(work, 0o777)
    (work / "migrate.sql").write_text(MIGRATION)
    env = {"PATH": os.environ.get("PATH", ""), "LC_ALL": "C", "PGTZ": "UTC"}
    data = work / "data"

    def run(*args):
        return subprocess.run(args, cwd=work, env=env, check=True, capture_output=True, text=True, timeout=60).stdout

    made = {}
    try:
        run(*as_user, str(folder / "initdb"), "-D", str(data), "-A", "trust", "-U", "postgres", "--no-sync", "-E",
            "UTF8", "--locale=C")
        run(*as_user, str(folder / "pg_ctl"), "-D", str(data), "-o", f"-k {work} -c listen_addresses=''", "-w",
            "-l", str(work / "server.log"), "start")
        try:
            for name, flags in PSQL_RUNS.items():
                psql = ["psql", "-h", str(work), "-U", "postgres", "-d", "postgres", "-X"]
                made[name] = f"$ psql -X {' '.join(flags)} migrate.sql\n" + run(*psql, *flags, "migrate.sql")
                run(*psql, "-c", "DROP TABLE orders")
        finally:
            run(*as_user, str(folder / "pg_ctl"), "-D", str(data), "-m", "fast", "-w", "stop")
    except (subprocess.SubprocessError, OSError):
        made = {}
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return made


@pytest.mark.parametrize("name", sorted(PSQL_RUNS))
def test_psql_command_tags_keep_their_counts(psql_migrations, fixtures_dir, name):
    text = psql_migrations.get(name) or (fixtures_dir / "sql" / name).read_text()
    tags = [line for line in text.splitlines() if re.fullmatch(r"(UPDATE|DELETE|INSERT|SELECT|COPY|MERGE)( \d+)+", line)]
    assert "UPDATE 17" in tags and "DELETE 2" in tags and "INSERT 0 40" in tags
    back = plovarine.decompress(plovarine.compress(text))
    assert [line for line in back.splitlines() if line in tags] == tags
    if name == "psql_migration.txt":
        assert back == text
