"""No plugin writes a line it did not read: a version-control header only over
a tool's output, a build summary only over a build's own records, make's
"skipping" only over make's line, and no text comes back empty. The inputs
are what a coding assistant reads: program files, documents, `grep -rn`
hits and a container build whose failed step quotes a compiler's shape."""
import glob
import os
import subprocess

import pytest

import plovarine


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


STDLIB = "/usr/lib/python3.11"


# Whole files of the Python standard library (scripts/setup.sh installs it)
# whose pieces a shape test took for Subversion or CVS output: a comment
# opening a paragraph that holds "isn't", a docstring line "A list of ...".
@pytest.mark.parametrize("name", ["ipaddress.py", "pathlib.py", "hmac.py"])
def test_standard_library_files_come_back_as_written(name):
    path = os.path.join(STDLIB, name)
    if not os.path.exists(path):
        pytest.fail(f"{path} is missing: scripts/setup.sh installs python3")
    with open(path, encoding="utf-8") as fh:
        text = fh.read()
    back = round_trip(text)
    assert "$VCS" not in back
    assert "$NM" not in back
    assert back == text


# A document's paragraph whose first line opens a quotation ("that's") and
# starts like a status line ("A "); and a document of more than 2 KB whose
# fenced blocks list git commands to type, the same two in both, so that the
# second block's last command starts a slice.
UTILITY = ("A utility that's handy when the status of a build must be read by a person\n"
           "rather than by a tool.\n")

PLAIN_PARAGRAPHS = "".join(f"Paragraph {i} of the guide explains one more step of the review in plain words.\n\n"
                           for i in range(20))

FENCED_COMMANDS = (
    "# Updating a pull request\n\n"
    "Pull requests are reviewed by at least two collaborators. While a review\n"
    "goes on, keep your branch current with the upstream branch; the status of\n"
    "the checks is shown under the pull request. Fetch and rebase first:\n\n"
    "```bash\ngit fetch upstream HEAD\ngit rebase FETCH_HEAD\n```\n\n"
    "If the rebase stops at a conflict, resolve it in your editor, add the files\n"
    "and continue the rebase until every commit of yours has been replayed on top\n"
    "of the upstream branch. Then run the tests again before you push anything.\n\n"
    "Once you are ready to update the pull request, push the rebased branch:\n\n"
    "```bash\ngit fetch upstream HEAD\ngit rebase FETCH_HEAD\ngit push --force-with-lease origin my-branch\n```\n\n"
    "**Important:** The `git push --force-with-lease` command is one of the few\n"
    "ways to delete history in git. It also complicates the review process, as\n"
    "it won't allow reviewers to get a quick glance on what changed. Before\n"
    "using it, make sure you understand the implications.\n\n" + PLAIN_PARAGRAPHS)


@pytest.mark.parametrize("text", [UTILITY, FENCED_COMMANDS], ids=["paragraph", "fenced git commands"])
def test_documents_get_no_version_control_header(text):
    back = round_trip(text)
    assert "$VCS" not in back
    assert back == text


def cmake_modules():
    found = sorted(glob.glob("/usr/share/cmake-*/Modules"))
    if not found:
        pytest.fail("no CMake modules: scripts/setup.sh installs cmake")
    return found[0]


# `grep -rn error` over CMake's modules: hits that quote the word "error:"
# inside messages and comments are no diagnostics, so no count is added.
def test_grep_hits_gain_no_build_summary():
    run = subprocess.run(["grep", "-rn", "error", "."], cwd=cmake_modules(), capture_output=True, text=True)
    lines = sorted(run.stdout.splitlines(keepends=True))[:300]
    text = "".join(lines)
    assert "error:" in text
    back = round_trip(text)
    assert "[SUMMARY]" not in back
    assert "$GCC" not in back
    assert back == text


# A reStructuredText section that names the compiler and quotes its note,
# with a line that starts with the word "skipping".
RST = ("Linker notes\n------------\n\n"
       "gcc prints a note: line for each library it tried; the last one names\n"
       "the library it chose.\n"
       "skipping incompatible libraries is normal when both 32- and 64-bit ones\n"
       "are installed.\n")


def test_document_line_starting_with_skipping_stays():
    back = round_trip(RST)
    assert "$SKIP" not in back
    assert back == RST


# A podman build whose failed RUN quotes a compiler's line shape inside a
# bracketed test: the closing "Error: building at STEP" line and the STEP
# line come back as written, and only the compiler's own records are counted
# (make's failed step restates them).
def test_container_build_closing_line_is_no_diagnostic(fixtures_dir):
    text = (fixtures_dir / "gcc_log" / "podman_failed_run.txt").read_text()
    assert len(text.encode()) >= 2048
    back = round_trip(text)
    closing = text.splitlines()[-1]
    step = next(line for line in text.splitlines() if line.startswith("STEP 6/6: RUN"))
    assert closing.startswith("Error: building at STEP")
    assert closing in back.splitlines()
    assert step in back.splitlines()
    assert "$GCC src/net.c:41:9 error unused variable 'flags' [-Werror=unused-variable]" in back
    assert back.rstrip().endswith("[SUMMARY] 2 errors")


def assert_diff_lines_kept(diff, back):
    """Each line of `back` is a line of `diff` as written, or as the diff
    plugin writes it: kept context with one more leading blank, a hunk header
    without its tail, a note of suppressed context."""
    written = diff.splitlines()
    headers = {line.split(" @@")[0] + " @@" for line in written if line.startswith("@@ ")}
    for line in back.splitlines():
        assert (line in written or line[1:] in written or line in headers
                or "context lines suppressed" in line), line


# `git diff` of a CMake module that names the compiler as a setting's value,
# under 2 KB, with blank context lines: the diff plugin's, never the build
# log plugin's. Each line comes back as written or, as kept context, with one
# more leading blank; none is emptied, and nothing is counted.
CMAKE_DIFF = (
    "diff --git a/GNU-OBJC.cmake b/GNU-OBJC.cmake\n"
    "index 7eeed83..6ef38f2 100644\n"
    "--- a/GNU-OBJC.cmake\n"
    "+++ b/GNU-OBJC.cmake\n"
    "@@ -1,11 +1,11 @@\n"
    " include(Compiler/GNU)\n"
    "-__compiler_gnu(OBJC)\n"
    "+__compiler_gnu(OBJC) x\n"
    " \n"
    " \n"
    " if((NOT DEFINED CMAKE_DEPENDS_USE_COMPILER OR CMAKE_DEPENDS_USE_COMPILER)\n"
    "     AND CMAKE_GENERATOR MATCHES \"Makefiles|WMake\"\n"
    "     AND CMAKE_DEPFILE_FLAGS_OBJC)\n"
    "   # dependencies are computed by the compiler itself\n"
    "-  set(CMAKE_OBJC_DEPFILE_FORMAT gcc)\n"
    "   set(CMAKE_OBJC_DEPENDS_USE_COMPILER TRUE)\n"
    "-endif()\n"
    "+endif() x\n"
    " \n")


def test_diff_of_a_module_naming_the_compiler_keeps_its_blank_context():
    back = round_trip(CMAKE_DIFF)
    assert "$GCC" not in back and "[SUMMARY]" not in back
    assert_diff_lines_kept(CMAKE_DIFF, back)
    assert "" not in back.splitlines()
    assert "  " in back.splitlines()


# A Markdown document quoting a session whose `ps aux` table lines its columns
# up with runs of blanks, and an `ls -l` listing: the document's text.
PS_DOCUMENT = (
    "### `--heapsnapshot-signal=signal`\n\n"
    "Enables a signal handler that causes the Node.js process to write a heap dump\n"
    "when the specified signal is received.\n\n"
    "```console\n"
    "$ node --heapsnapshot-signal=SIGUSR2 index.js &\n"
    "$ ps aux\n"
    "USER       PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND\n"
    "node         1  5.5  6.1 787252 247004 ?       Ssl  16:43   0:02 node index.js\n"
    "$ kill -USR2 1\n"
    "$ ls -l\n"
    "-rw-r--r--  1 node  node   1204 Jul 18 13:34 Heap.20190718.133405.15554.0.001.heapsnapshot\n"
    "```\n")


@pytest.mark.parametrize("size", ["short", "long"])
def test_session_quoted_in_a_document_comes_back_as_written(size):
    text = PS_DOCUMENT if size == "short" else PS_DOCUMENT + PLAIN_PARAGRAPHS
    assert (len(text.encode()) >= 2048) == (size == "long")
    assert round_trip(text) == text


# `git diff` of a C header under 2 KB whose hunks hold blank context lines: a
# diff is no syslog text, so no line of it is set apart as a log's envelope
# and its body is not cut at the blank lines (which would empty them).
HEADER_DIFF = (
    "diff --git a/posix_types.h b/posix_types.h\n"
    "index 2f9c805..d77c975 100644\n"
    "--- a/posix_types.h\n"
    "+++ b/posix_types.h\n"
    "@@ -24,7 +24,7 @@ typedef __kernel_ulong_t __kernel_ino_t;\n"
    " typedef unsigned int\t__kernel_mode_t;\n"
    " #endif\n"
    " \n"
    "-#ifndef __kernel_pid_t\n"
    "+#ifndef __kernel_pid\n"
    " typedef int\t\t__kernel_pid_t;\n"
    " #endif\n"
    " \n"
    "@@ -45,7 +45,6 @@ typedef __kernel_long_t\t\t__kernel_suseconds_t;\n"
    " typedef int\t\t__kernel_daddr_t;\n"
    " #endif\n"
    " \n"
    "-#ifndef __kernel_uid32_t\n"
    " typedef unsigned int\t__kernel_uid32_t;\n"
    " typedef unsigned int\t__kernel_gid32_t;\n"
    " #endif\n")


def test_diff_is_no_log_envelope():
    back = round_trip(HEADER_DIFF)
    assert "" not in back.splitlines()
    assert_diff_lines_kept(HEADER_DIFF, back)


# A document's paragraphs that open with a version-control tool's name, as a
# sentence writes it ("Git is ...", a heading "Git - ..."): prose, not a
# command line with output under it.
TOOL_SENTENCES = {
    "git heading": ("Git - fast, scalable, distributed revision control system\n"
                    "=========================================================\n\n"
                    "Git is a fast, scalable, distributed revision control system with an\n"
                    "unusually rich command set that provides both high-level operations\n"
                    "and full access to internals.\n\n"),
    "fossil": ("Fossil is a simple, high-reliability, distributed software configuration\n"
               "management system with these advanced features:\n\n"),
    "darcs": "Darcs is a free and open source, cross-platform version control system.\nIt records patches.\n\n",
    "cvs": "Cvs keeps the history of each file apart.\nIt was the first of many.\n\n",
}


@pytest.mark.parametrize("name", sorted(TOOL_SENTENCES))
@pytest.mark.parametrize("size", ["short", "long"])
def test_sentence_naming_a_tool_gets_no_header(name, size):
    text = TOOL_SENTENCES[name] + (PLAIN_PARAGRAPHS * 2 if size == "long" else "")
    assert (len(text.encode()) >= 2048) == (size == "long")
    back = round_trip(text)
    assert "$VCS" not in back
    assert back == text
