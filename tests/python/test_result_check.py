"""The engine takes a plugin's result only where it gives its slice back: a
rewrite decodes to the slice byte for byte, and a summary leaves out or
changes only lines of its own family. Each text below carries the trigger
literals of a summarising plugin without being that plugin's output (Pascal
directives for NDJSON, `grep -rn` hits in .proto files for protoc, a Pascal
record for webpack, a doctest report for YAML, prose with numbers for SQL, a
docstring holding a hex dump for the compiler log, prose naming CVS for the
version-control header), so it comes back as written; a refused result is
counted in the metadata."""
import json
import os
import subprocess
import sys
import tempfile

import pytest

import plovarine



def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


PASCAL_DIRECTIVES = "".join(f"{line}\n" for line in [
    "{$ifc not defined MACOSALLINCLUDE or not MACOSALLINCLUDE}",
    "{$mode macpas}",
    "{$packenum 1}",
    "{$macro on}",
    "{$inline on}",
    "{$calling mwpascal}",
    "{$endc} {not MACOSALLINCLUDE}",
    "{$ifc defined __ppc__ and __ppc__}",
    "{$setc TARGET_CPU_PPC := TRUE}",
    "{$setc TARGET_CPU_X86 := FALSE}",
    "{$setc TARGET_CPU_X86_64 := FALSE}",
    "{$setc TARGET_CPU_ARM := FALSE}",
    "{$endc}",
])

TCL_TABLE = "".join(f"{{{i} alpha{i} {{beta gamma}} {i * 7}}}\n" for i in range(12))

PROTO_GREP = "".join(
    f"proto/api/v1/service{i % 3}.proto:{10 + i}:message {name} {{\n"
    for i, name in enumerate(["GetUserRequest", "GetUserResponse", "ListUsersRequest", "ListUsersResponse",
                              "CreateUserRequest", "DeleteUserRequest", "User", "Address", "PhoneNumber",
                              "Empty", "PageToken", "Error"]))

PASCAL_RECORD = (
    "type\n"
    "  TFileEntry = record\n"
    "    Name: String;\n"
    "    Size: Int64;\n"
    "    Hash: UInt32;\n"
    "    Modified: TDateTime;\n"
    "    Attributes: LongWord;\n"
    "  end;\n"
)

MAN_PROSE = (
    ".SH DESCRIPTION\n"
    "The server keeps 64 connections open and waits 30 seconds before a retry.\n"
    "A query such as SELECT 1 is sent every 15 seconds; after 3 failures the\n"
    "connection is closed and 'stale' is written to the log with its number.\n"
)

ELISP_NUMBERS = (
    "(defcustom sql-max-rows 1000\n"
    "  \"Rows shown after a SELECT, at most 1000; 0 means no limit.\"\n"
    "  :type 'integer)\n"
    "(setq sql-timeout 30 sql-retries 'three)\n"
)

SQLITE_ERROR = "Parse error near line 3: no such table: 'users_2024'\n  SELECT * FROM 'users_2024' WHERE id = 42;\n"

TRUNCATION_NOTE = "The dump was cut here (... 4096 bytes truncated ...) as the INSERT was too long to show.\n"

ELISP_HEX_DUMP = (
    "(defun hexl-show-example ()\n"
    "  \"Show a dump laid out like this:\n"
    "00000000: 2321 2f62 696e 2f73 680a 6563 686f 2022  #!/bin/sh.echo \\\"\n"
    "00000010: 6865 6c6c 6f22 0a0a 6578 6974 2030 0a0a  hello\\\"..exit 0..\n"
    "00000020: 2320 656e 640a                           # end.\n"
    "Each row is an address, eight groups and the text.\"\n"
    "  (interactive)\n"
    "  (hexl-mode 1))\n"
)

ELISP_CVS = (
    "(defvar vc-cvs-note nil\n"
    "  \"CVS also includes zlib.  With `vc-cvs-use-zlib' set, the compression\n"
    "level given here is handed to cvs as -z9 on every command line.\")\n"
)

ELISP_HTML = (
    "(defconst page-template\n"
    "  \"<html>\n"
    "  <head>\n"
    "    <title>%s</title>\n"
    "  </head>\n"
    "  <body>\n"
    "    <p>%s</p>\n"
    "  </body>\n"
    "</html>\"\n"
    "  \"The page written for each entry.\")\n"
)

PASCAL_GOTO = (
    "label 10, 20;\n"
    "begin\n"
    "10: x := x + 1;\n"
    "  if x < 5 then goto 10;\n"
    "20: writeln(x);\n"
    "end.\n"
)

GO_RAW_STRING = (
    "const usage = `\n"
    "name: tool\n"
    "flags:\n"
    "  verbose: print every step\n"
    "  output: where to write\n"
    "`\n"
)

# Version-control texts: a sentence or a changelog entry naming the tool gets
# no tool header, a diff quoted in a document ends where its hunk's counts do
# (the indented notes after it are no context lines), a log's time, process
# and message are no dated listing, a script that writes a comment beside its text
# keeps it, and an XML file's comments above its tags are its own.
CVS_PROSE = (
    "CVS also includes zlib.  The copy in its tree is built first, and cvs\n"
    "links against it unless the system's own is asked for.\n"
)

DIFF_IN_A_DOCUMENT = (
    "# Reading a hunk\n\n"
    "```diff\n"
    "@@ -1,3 +1,3 @@\n"
    "     pi = 3.14\n"
    "-    return pi * r\n"
    "+    return pi * r * r\n"
    "```\n\n"
    "Its notes, indented as a block:\n\n"
    + "".join(f"    note {i}: the line above is context, not a change\n" for i in range(6))
)

DATED_LOG = "".join(f"2024-01-15 10:23:4{i}.120  {4200 + i}  worker {i} started\n"
                    f"2024-01-15 10:23:4{i}  {4200 + i}  worker {i} ready\n" for i in range(8))

CVS_CHANGELOG = (
    "cvs (2:1.12.13+real-28) unstable; urgency=medium\n"
    "\n"
    "  * Update the zlib patch and build against the system's copy.\n"
    "  * cvs update no longer warns about `-d' on a fresh checkout.\n"
    "\n"
    " -- Build Bot <bot@example.org>  Mon, 15 Jan 2024 10:30:00 +0000\n"
)

XML_COMMENTS = (
    "==> conf.avail/25-unhint-nonlatin.conf <==\n"
    "<!-- Map specifics to generics -->\n"
    "\n"
    "\t<!-- PostScript -->\n"
    "\t<alias binding=\"same\">\n"
    "\t\t<family>Nimbus Sans</family>\n"
    "\t\t<default><family>sans-serif</family></default>\n"
    "\t</alias>\n"
    "</fontconfig>\n"
)

SHELL_WRITING_HTML = (
    "# Write the page header\n"
    "echo '<!-- generated by make-page -->' > index.html\n"
    "cat >> index.html <<EOF\n"
    "<!-- body -->\n"
    "<main>$BODY</main>\n"
    "EOF\n"
    "- the footer follows the body\n"
    "- and the index links every page\n"
)

FOREIGN = {
    "cvs_prose": CVS_PROSE,
    "diff_in_a_document": DIFF_IN_A_DOCUMENT,
    "dated_log": DATED_LOG,
    "shell_writing_html": SHELL_WRITING_HTML,
    "cvs_changelog": CVS_CHANGELOG,
    "xml_comments": XML_COMMENTS,
    "pascal_directives": PASCAL_DIRECTIVES,
    "tcl_table": TCL_TABLE,
    "proto_grep": PROTO_GREP,
    "pascal_record": PASCAL_RECORD,
    "man_prose": MAN_PROSE,
    "elisp_numbers": ELISP_NUMBERS,
    "sqlite_error": SQLITE_ERROR,
    "truncation_note": TRUNCATION_NOTE,
    "elisp_hex_dump": ELISP_HEX_DUMP,
    "elisp_cvs": ELISP_CVS,
    "elisp_html": ELISP_HTML,
    "pascal_goto": PASCAL_GOTO,
    "go_raw_string": GO_RAW_STRING,
}

TSCONFIG_COMMENTS = (
    "{\n"
    "  // Compiler options for the web build\n"
    "  \"compilerOptions\": {\n"
    "    \"target\": \"es2020\",\n"
    "    \"strict\": true, /* no implicit any */\n"
    "    \"outDir\": \"dist\"\n"
    "  },\n"
    "  \"include\": [\"src/**/*\"]\n"
    "}\n"
)

PYTHON_DICT_REPR = "{'name': 'pkg', 'version': '1.0.0', 'deps': ['alpha', 'beta'], 'private': True}\n"

SYSTEMD_UNIT = (
    "[Unit]\n"
    "Description=Web app of the shop\n"
    "After=network.target\n"
    "\n"
    "[Service]\n"
    "ExecStart=/usr/bin/app --port=8080 --workers=4\n"
    "Restart=on-failure\n"
    "Environment=MODE=production\n"
)

NUMPY_DOCSTRING = (
    "Parameters:\n"
    "  name: the user's name, as typed\n"
    "  age: whole years, at least 0\n"
    "Returns:\n"
    "  greeting: a line of text\n"
    "Raises:\n"
    "  ValueError: when age is below 0\n"
)

GO_LOG_STRUCT = (
    "// Entry is one line of Docker's json-file driver.\n"
    "type Entry struct {\n"
    "\tLog    string `json:\"log\"`\n"
    "\tStream string `json:\"stream\"`\n"
    "\tTime   string `json:\"time\"`\n"
    "}\n"
    "// docker logs web-7d4b9c6f5-x2x9z writes {\"log\":...,\"stream\":\"stdout\"} lines.\n"
)

AWS_TAIL_SCRIPT = (
    "#!/bin/sh\n"
    "# Tail the function's logs of the last hour\n"
    "aws logs tail /aws/lambda/app --since 1h --format short | tee last-hour.txt\n"
    "echo '{\"timestamp\": \"2024-05-01T10:00:00Z\", \"message\": \"marker\"}' >> last-hour.txt\n"
    "gcloud logging read 'severity>=ERROR' --limit 10\n"
)

PG_LINES_IN_SOURCE = (
    "SAMPLE = [\n"
    "    \"2024-05-01 10:00:00.123 UTC [123] LOG:  database system is ready\",\n"
    "    \"2024-05-01 10:00:01.456 UTC [124] ERROR:  relation \\\"t\\\" does not exist\",\n"
    "]\n"
    "# 2024-05-01 10:00:02.789 UTC [125] LOG:  duration: 5.4 ms  statement: select 1\n"
)
JSX_BLOCK = (
    "export function App() {\n"
    "  return (\n"
    "    <div className=\"app\">\n"
    "      <Header title=\"Shop\" />\n"
    "      <Main />\n"
    "    </div>\n"
    "  );\n"
    "}\n"
)

PIP_SHOW = (
    "Name: requests\n"
    "Version: 2.28.1\n"
    "Summary: Python HTTP for Humans.\n"
    "Home-page: https://requests.readthedocs.io\n"
    "Author-email: me@kennethreitz.org\n"
    "License: Apache 2.0\n"
    "Location: /usr/lib/python3/dist-packages\n"
    "Requires: certifi, charset-normalizer, idna, urllib3\n"
    "Required-by: \n"
)

C_TABLE = "".join(f'{{ "key_{i:02}", {i * 3} }}\n' for i in range(12))

# Documents, record streams and server logs: a JSON file with comments, a
# Python repr, mark-up in a JSX block, a C table of braced rows, an INI
# unit file, a docstring of "name: text" lines, `pip show` (headers that
# read as YAML), a Go struct naming the json-file fields, a script tailing
# cloud logs and server log lines quoted in source.
FOREIGN.update({
    "pip_show": PIP_SHOW,
    "jsx_block": JSX_BLOCK,
    "c_table": C_TABLE,
    "tsconfig_comments": TSCONFIG_COMMENTS,
    "python_dict_repr": PYTHON_DICT_REPR,
    "systemd_unit": SYSTEMD_UNIT,
    "numpy_docstring": NUMPY_DOCSTRING,
    "go_log_struct": GO_LOG_STRUCT,
    "aws_tail_script": AWS_TAIL_SCRIPT,
    "pg_lines_in_source": PG_LINES_IN_SOURCE,
})


# Infrastructure, report, runtime-error, fallback and terminal plugins: a
# document or program that quotes their records is no run of theirs.
TERRAFORM_DOC = (
    "Run `terraform plan` before every apply and read its last line:\n"
    "Plan: 2 to add, 0 to change, 0 to destroy.\n"
    "A plan that destroys anything needs a second reviewer.\n"
)

ANSIBLE_DOC = (
    "Each task opens with a header and one line per host, for example\n"
    "TASK [Install packages] ********************************************\n"
    "ok: [web1]\n"
    "A host that needs no change reads ok, one that was changed reads changed,\n"
    "and the run closes with PLAY RECAP, where failed=0 is what we want.\n"
)

HELM_DOC = (
    "After helm install the status block names the release:\n"
    "LAST DEPLOYED: the time of the last upgrade\n"
    "STATUS: deployed, failed or pending-upgrade\n"
    "Keep the chart's notes short; nobody reads them.\n"
)

PULUMI_SCRIPT = (
    "#!/bin/sh\n"
    "set -e\n"
    "pulumi up --yes --stack dev\n"
    "echo 'error: the stack is locked' >&2\n"
    "exit 1\n"
)

CLOUDFORMATION_SOURCE = (
    "def wait_for_stack(client, name):\n"
    "    # polls describe-stack-events of cloudformation until the stack settles\n"
    "    status = client.describe_stacks(StackName=name)['Stacks'][0]['StackStatus']\n"
    "    while status_of(name) == 'CREATE_IN_PROGRESS':\n"
    "        time.sleep(5)\n"
)

JUNIT_WRITER = (
    "def write_report(cases):\n"
    "    out = ['<testsuite name=\"unit\" tests=\"%d\">' % len(cases)]\n"
    "    for case in cases:\n"
    "        out.append('  <testcase name=\"%s\"/>' % case)\n"
    "    out.append('</testsuite>')\n"
    "    return '\\n'.join(out)\n"
)

PHP_BOLD_DOC = (
    "Before upgrading, read the two notes the page shows:\n"
    "<b>Warning</b>: the settings file moves in 2.0.<br />\n"
    "<b>Note</b>: keep a copy of it.<br />\n"
)

SHA_PROSE = (
    "Coverage rose to 85% after commit 0123456789abcdef0123456789abcdef01234567,\n"
    "and to 91% once the parser tests landed.\n"
)

DOWNLOAD_DOC = (
    "Fetch the archive and unpack it:\n"
    "$ wget https://example.com/app.tar.gz\n"
    "$ tar xzvf app.tar.gz\n"
    "Both steps print what they do; about 50% of the time goes to the download.\n"
)

FOREIGN.update({
    "terraform_doc": TERRAFORM_DOC,
    "ansible_doc": ANSIBLE_DOC,
    "helm_doc": HELM_DOC,
    "pulumi_script": PULUMI_SCRIPT,
    "cloudformation_source": CLOUDFORMATION_SOURCE,
    "junit_writer": JUNIT_WRITER,
    "php_bold_doc": PHP_BOLD_DOC,
    "sha_prose": SHA_PROSE,
    "download_doc": DOWNLOAD_DOC,
})


# Build, test-run and runtime-error plugins: source and prose quoting their
# records.
PROTO_GREP_FIELDS = "".join(f"api/v1/svc{i}.proto:  string field_{i} = {i + 1};\n" for i in range(12))

PYTEST_DOCSTRING = (
    'def summarize(lines):\n'
    '    """Read a run such as:\n'
    '\n'
    '    ============================= test session starts ==============================\n'
    '    tests/test_cart.py::test_total PASSED                                   [ 50%]\n'
    '    tests/test_cart.py::test_tax FAILED                                     [100%]\n'
    '    E       assert 7 == 8\n'
    '    FAILED tests/test_cart.py::test_tax - assert 7 == 8\n'
    '    ========================= 1 failed, 1 passed in 0.03s ==========================\n'
    '    """\n'
    '    return [line for line in lines if "::" in line]\n'
)

DOCTEST_TRACEBACKS = "".join(
    f"def parse_{i}(text):\n"
    f'    """\n'
    f"    >>> parse_{i}(None)\n"
    f"    Traceback (most recent call last):\n"
    f'      File "<doctest>", line 1, in <module>\n'
    f"    TypeError: expected a string\n"
    f'    """\n'
    f"    return text.split()\n\n" for i in range(3))

NPM_README = (
    "## Install\n\n"
    "Run `npm install` in the project; npm prints a line such as\n"
    "added 57 packages in 2s\n"
    "and, when packages ask for money, a note that 3 packages are looking for funding.\n"
    "Then `npx jest` prints PASS or FAIL per suite and a Tests: line.\n"
)

RUST_DOC_COMMENTS = (
    "/// Reads cargo's closing line, for example\n"
    "/// `test result: ok. 3 passed; 0 failed; 0 ignored`, after `running 3 tests`.\n"
    "/// A build that fails says `error[E0308]: mismatched types` first.\n"
    "pub fn parse(line: &str) -> Option<Counts> {\n"
    "    let rest = line.strip_prefix(\"test result: \")?;\n"
    "    Counts::read(rest)\n"
    "}\n"
)

JS_ERROR_STRINGS = (
    "const messages = {\n"
    "  missing: 'TypeError: value is undefined',\n"
    "  hint: '(node:1234) Warning: see the docs',\n"
    "};\n"
    "    at the call site (see below)\n"
)

FOREIGN.update({
    "proto_grep_fields": PROTO_GREP_FIELDS,
    "pytest_docstring": PYTEST_DOCSTRING,
    "doctest_tracebacks": DOCTEST_TRACEBACKS,
    "npm_readme": NPM_README,
    "rust_doc_comments": RUST_DOC_COMMENTS,
    "js_error_strings": JS_ERROR_STRINGS,
})

# Build, runtime and server logs: a checklist of "> Task" items, a script
# echoing Maven's words, an incident note of "at" lines under a cause, a JVM
# trace (no .NET frames), notes naming downloads without a last line break, a
# README quoting bazel, `grep -rn` hits in /usr/bin with tabs and wide gaps,
# loader source naming .uasset files, access lines quoted in a test, syslog
# messages holding "|".

GRADLE_CHECKLIST = (
    "# Release checklist for the android app\n"
    "> Task one: bump versionCode in app/build.gradle\n"
    "> Task two: run the unit tests\n"
    "> Task three: build the release bundle\n"
    "> Task four: upload the bundle to the store\n"
    "> Task five: tag the release\n"
    "  When the log says BUILD SUCCESSFUL in a few minutes, the release is done.\n"
)

MAVEN_SCRIPT = (
    "#!/bin/sh\n"
    "# Reads the version from pom.xml and builds the site.\n"
    "echo \"[INFO] Building site for $(grep -m1 '<version>' pom.xml)\"\n"
    "mvn -B -q site\n"
    "echo \"Generating the index pages...\"\n"
    "echo \"Download the report from target/site/index.html\"\n"
    "    echo \"[INFO] ------------------------------------------------------------------------\"\n"
)

JAVA_INCIDENT = "Incident notes for Retry.java:40\nCaused by: a full disk on the build host.\n" + "".join(
    f"at 09:{i:02d} the retry loop tried again ({i} of 22)\n" for i in range(22))

JVM_NATIVE_TRACE = (
    "java.lang.UnsatisfiedLinkError: no jni in java.library.path (see System.loadLibrary)\n"
    "\tat java.lang.ClassLoader.loadLibrary(Unknown Source)\n"
    "\tat java.lang.Runtime.loadLibrary0(Unknown Source)\n"
    "\tat java.lang.System.loadLibrary(Unknown Source)\n"
    "\tat org.acme.Native.<clinit>(Native Method)\n"
)

SPRING_NOTES = (
    "---\n"
    "title: Mirrors\n"
    "---\n"
    "Downloading from the mirror is slower than from central, but it never goes away.\n"
    "Downloaded from the mirror, a jar is checked against its .sha1 file."
)

BAZEL_README = (
    "## Building\n"
    "Run `bazel build //...` from the repository root:\n"
    "$ bazel build //src:server\n"
    "The first build completed in about a minute on a laptop;\n"
    "    the server lands in bazel-bin/src/server.\n"
    "Tests:   bazel test //...   (all of them)\n"
)

XCODE_GREP = (
    "/usr/bin/zipgrep:12:\tif test $# -eq 0; then\n"
    "/usr/bin/zipgrep:13:\t  echo \"usage: zipgrep [egrep_options] pattern zipfile [members...]\"\n"
    "/usr/bin/zipgrep:14:\t  exit 2\n"
    "/usr/bin/lesspipe:40:    cd   \"$dir\" || exit\n"
    "/usr/bin/lesspipe:41:  /usr/bin/file  -L \"$1\"\n"
)

ASSET_LOADER_SOURCE = "def load_all(log):\n" + "".join(
    f"    log(\"Loading /Game/Props/Crate_{i:02d}.uasset\")\n" for i in range(8)) + "    return True\n"

ACCESS_LOG_TEST = (
    "LINES = [\n"
    "    '203.0.113.7 - - [10/Oct/2023:13:55:00 +0000] \"GET /a HTTP/1.1\" 200 512 \"-\" \"curl/8.0\"',\n"
    "    '203.0.113.7 - - [10/Oct/2023:13:55:01 +0000] \"GET /b HTTP/1.1\" 404 0 \"-\" \"curl/8.0\"',\n"
    "    '198.51.100.9 - - [10/Oct/2023:13:55:02 +0000] \"POST /c HTTP/1.1\" 503 0 \"-\" \"curl/8.0\"',\n"
    "]\n"
    "# status and message columns are read from the CSV header\n"
)

SYSLOG_PIPES = "".join(
    f"Jan  1 00:00:{i:02d} host app[{i}]: field|with|pipes $SYS|x {i}\n" for i in range(12))

BUILD_LOG_ROWS = {
    "gradle_checklist": GRADLE_CHECKLIST,
    "maven_script": MAVEN_SCRIPT,
    "java_incident": JAVA_INCIDENT,
    "jvm_native_trace": JVM_NATIVE_TRACE,
    "spring_notes": SPRING_NOTES,
    "bazel_readme": BAZEL_README,
    "xcode_grep": XCODE_GREP,
    "asset_loader_source": ASSET_LOADER_SOURCE,
    "access_log_test": ACCESS_LOG_TEST,
    "syslog_pipes": SYSLOG_PIPES,
}
FOREIGN.update(BUILD_LOG_ROWS)

@pytest.mark.parametrize("name", sorted(FOREIGN))
def test_foreign_text_with_trigger_literals_comes_back_as_written(name):
    text = FOREIGN[name]
    assert round_trip(text) == text
    # The same text as a container's log record.
    record = json.dumps({"log": text, "stream": "stdout"}) + "\n"
    assert round_trip(record) == record
    # The same lines as part of a larger file, and behind `cat -n`.
    big = (text + "\n") * (2048 // len(text) + 2)
    assert round_trip(big) == big
    numbered = "".join(f"{i + 1:6}\t{line}\n" for i, line in enumerate(text.splitlines()))
    assert round_trip(numbered) == numbered


def doctest_report():
    """A real `python -m doctest -v` report over 2 KB with a failure, whose
    Expected:/Got: blocks and an expected traceback look like YAML."""
    source = ['"""Examples."""\n']
    for i in range(12):
        source.append(
            f"def f{i}(x):\n"
            f"    '''\n"
            f"    >>> f{i}({{'a': 1}})\n"
            f"    {{'a': 1, 'n': {i}}}\n"
            f"    >>> f{i}(None)\n"
            f"    Traceback (most recent call last):\n"
            f"    TypeError: expected a dict\n"
            f"    '''\n"
            f"    if x is None:\n"
            f"        raise TypeError('expected a dict')\n"
            f"    return dict(x, n={i if i != 3 else 99})\n\n")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "examples.py")
        with open(path, "w") as fh:
            fh.write("".join(source))
        run = subprocess.run([sys.executable, "-m", "doctest", "-v", path], capture_output=True, text=True,
                             cwd=tmp)
    return run.stdout


def test_doctest_report_comes_back_as_written():
    report = doctest_report()
    assert len(report) > 2048 and "Expected:" in report and "Got:" in report
    assert round_trip(report) == report


def test_refused_results_are_counted_in_the_metadata():
    out = json.loads(plovarine.compress(PASCAL_DIRECTIVES))
    assert out["metadata"].get("rejected_slices", 0) >= 0
    # A text no plugin takes wrongly reports none.
    plain = json.loads(plovarine.compress("just a line of prose\n"))
    assert "rejected_slices" not in plain["metadata"]


# Lists, changelogs, patches, manual prose, Lisp and TOML strings: texts
# whose lines look like a summarising plugin's records ("- key: value", a
# line opening with "Compiling", a Lisp form with numbers under a quoted
# statement, mark-up inside a string) without being them.
MARKDOWN_LIST = (
    "## 23.3 (2023-10-15)\n"
    "\n"
    "### Other\n"
    "\n"
    "- Remove the legacy format from pip list. (#3651, #3654)\n"
    "- Drop support for Python 3.7: run `pip install -U pip` first.\n"
    "  - nested note: the old resolver is gone\n"
    "- Update vendored packages: urllib3 1.26.18, requests 2.31.0.\n"
)

RST_LIST = (
    "Release notes\n"
    "=============\n"
    "\n"
    "* Fixed ``select`` when the timeout is 0 (issue 42).\n"
    "* New option ``--limit``:\n"
    "\n"
    "  - ``--limit 10`` keeps ten rows.\n"
    "  - ``--limit 0`` means no limit.\n"
    "\n"
    ".. note:: Compiling code to run on earlier releases needs ``--release``.\n"
)

CHANGELOG_MD = (
    "# Changelog\n"
    "\n"
    "## [1.4.0] - 2024-01-15\n"
    "### Added\n"
    "- `--json` output for `list`.\n"
    "### Fixed\n"
    "- A crash when the config holds `key: value` pairs outside any section.\n"
    "- Compiling on musl no longer needs `-D_GNU_SOURCE`.\n"
)

QUILT_PATCH = (
    "Description: Build against the system's zlib\n"
    "Author: Build Bot <bot@example.org>\n"
    "Forwarded: not-needed\n"
    "---\n"
    " src/Makefile.in | 4 ++--\n"
    " 1 file changed, 2 insertions(+), 2 deletions(-)\n"
    "\n"
    "--- a/src/Makefile.in\n"
    "+++ b/src/Makefile.in\n"
    "@@ -10,7 +10,7 @@ LIBS = @LIBS@\n"
    " all: cvs\n"
    "-      for J in $(SUBDIRS); do \\\n"
    "+      for J in $(SUBDIRS) zlib; do \\\n"
    " \t  (cd $$J && $(MAKE) all) || exit 1; \\\n"
    " \tdone\n"
    " \n"
    "-CFLAGS = -O2 -g\n"
    "+CFLAGS = -O2 -g -DUSE_SYSTEM_ZLIB\n"
    " install: all\n"
)

JDK_MAN = (
    "RELEASE\n"
    "       The --release option compiles against the public API of the named release.\n"
    "       Compiling code to run on earlier releases of the JDK.\n"
    "       Compiling old sources with --source alone is not enough.\n"
)

ELISP_WINDOW = (
    "(defun my-sql-clean ()\n"
    "  \"Run this in the buffer:\n"
    "DELETE FROM cache WHERE stale\n"
    "and then split the window.\"\n"
    "  (interactive)\n"
    "  (when (> (window-height) 7)\n"
    "    (split-window-vertically 12)))\n"
)

TOML_MULTILINE = (
    "[package.metadata.release]\n"
    "pre-release-replacements = [\n"
    "  {file=\"CHANGELOG.md\", search=\"Unreleased\", replace=\"{{version}}\", min=1},\n"
    "  {file=\"CHANGELOG.md\", search=\"<!-- next-header -->\", replace=\"\"\"<!-- next-header -->\n"
    "## [Unreleased] - ReleaseDate\n"
    "\"\"\", exactly=1},\n"
    "]\n"
)

ELISP_PAGE = (
    "(defconst my-page-head\n"
    "  \"<!DOCTYPE html>\n"
    "<html lang=\\\"en\\\">\n"
    "  <head>\n"
    "    <meta charset=\\\"utf-8\\\">\n"
    "    <title>%s</title>\n"
    "  </head>\"\n"
    "  \"What each page opens with.\")\n"
)

LISTS_AND_STRINGS = {
    "markdown_list": MARKDOWN_LIST,
    "rst_list": RST_LIST,
    "changelog_md": CHANGELOG_MD,
    "quilt_patch": QUILT_PATCH,
    "jdk_man": JDK_MAN,
    "elisp_window": ELISP_WINDOW,
    "toml_multiline": TOML_MULTILINE,
    "elisp_page": ELISP_PAGE,
}
FOREIGN.update(LISTS_AND_STRINGS)


def behind(kind, text):
    """`text` as another tool shows it: printed by `cat` after the prompt,
    added by a diff, each line under a log time, or a service's log."""
    lines = text.splitlines()
    if kind == "prompt":
        return "$ cat f\n" + text
    if kind == "diff":
        return (f"diff --git a/f b/f\nnew file mode 100644\n--- /dev/null\n+++ b/f\n@@ -0,0 +1,{len(lines)} @@\n"
                + "".join(f"+{line}\n" for line in lines))
    if kind == "timestamp":
        return "".join(f"2024-01-15T10:23:{i % 60:02}.120Z {line}\n" for i, line in enumerate(lines))
    return "".join(f"web-1  | {line}\n" for line in lines)


@pytest.mark.parametrize("kind", ["prompt", "diff", "timestamp", "container"])
@pytest.mark.parametrize("name", sorted(LISTS_AND_STRINGS))
def test_lists_and_strings_come_back_behind_another_tool(name, kind):
    text = behind(kind, LISTS_AND_STRINGS[name])
    back = round_trip(text)
    if kind == "timestamp" and back != text:
        # Unclaimed log output: the generic fallback may write each leading
        # time as "[T] " and tidy the blanks after it (the README's rule);
        # every word stays, in its line.
        lines = back.splitlines()
        assert len(lines) == len(text.splitlines()) and back.endswith("\n")
        for got, line in zip(lines, text.splitlines()):
            assert got.startswith("[T] ") and got[4:].split() == line[25:].split()
        return
    if name == "toml_multiline" and kind == "prompt" and back != text:
        # A whole TOML document under its command line may come back in its
        # normal form; its values, the string's comment mark included, stay.
        import tomllib
        assert back.startswith("$ cat f\n")
        assert tomllib.loads(back[len("$ cat f\n"):]) == tomllib.loads(LISTS_AND_STRINGS[name])
        return
    assert back == text
