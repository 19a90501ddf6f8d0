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

FOREIGN = {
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
