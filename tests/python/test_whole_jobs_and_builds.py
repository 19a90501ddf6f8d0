"""A CI job and a build each get one summary of all of it, whatever cuts the
road makes in them (blank lines, repeated lines, size): a CI status is the
provider's own verdict on the job, and a build's counts are the compiler's.
Builds are made at test time with the setup's gcc, make and ninja; SCons
is not installed, so its lines are written around real gcc output, and
javac's runs are a capture."""
import os
import re
import shutil
import subprocess

import pytest

import pathlib

import plovarine

FIXTURES = pathlib.Path(os.environ.get("PLOVARINE_FIXTURES_DIR", pathlib.Path(__file__).resolve().parent.parent
                                       / "fixtures"))
ESC = "\x1b"


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


# -- CI jobs -----------------------------------------------------------------

def job_output(size, blank, repeated):
    """About `size` bytes of a step's output; with `blank`, blank lines in
    it; with `repeated`, lines that stand earlier too (12 bytes or more)."""
    lines, total, i = [], 0, 0
    while total < size:
        line = f"compiling module ledger_{i:05} ({i * 7 % 1000} symbols, {i % 13} templates)"
        if repeated and i % 50 == 25:
            line = "compiling module ledger_00000 (0 symbols, 0 templates)"
        lines.append(line)
        if blank and i % 40 == 39:
            lines.append("")
        total += len(line) + 1
        i += 1
    return lines


def gitlab_section(name, heading, body):
    return (f"{ESC}[0Ksection_start:1715679{len(name):03}:{name}\r{ESC}[0K{ESC}[0K{ESC}[36;1m{heading}{ESC}[0;m\n"
            f"{body}{ESC}[0Ksection_end:1715679{len(name):03}:{name}\r{ESC}[0K\n")


def gitlab_job(output, failed):
    first = f"{ESC}[0KRunning with gitlab-runner 16.11.0 (91a27b2a){ESC}[0;m"
    verdict = (f"{ESC}[31;1mERROR: Job failed: exit code 2{ESC}[0;m" if failed
               else f"{ESC}[32;1mJob succeeded{ESC}[0;m")
    script = f"{ESC}[32;1m$ make -k all{ESC}[0;m\n" + "".join(line + "\n" for line in output)
    if failed:
        script += "make: *** [Makefile:12: ledger] Error 2\n"
    return (first + "\n"
            + f"{ESC}[0K  on docker-auto-scale 0277ea0f, system ID: s_0e6850b2bce1{ESC}[0;m\n"
            + gitlab_section("prepare_executor", 'Preparing the "docker+machine" executor',
                             f"{ESC}[0KUsing Docker executor with image gcc:12 ...{ESC}[0;m\n")
            + gitlab_section("get_sources", "Getting source from Git repository",
                             f"{ESC}[32;1mFetching changes with git depth set to 20...{ESC}[0;m\n")
            + gitlab_section("step_script", 'Executing "step_script" stage of the job script', script)
            + gitlab_section("after_script", "Running after_script",
                             f"{ESC}[32;1mRunning after script...{ESC}[0;m\n")
            + gitlab_section("cleanup_file_variables", "Cleaning up project directory and file based variables", "")
            + verdict + "\n")


def github_job(output, failed):
    text = ("Current runner version: '2.317.0'\n##[group]Operating System\nUbuntu\n22.04.4\nLTS\n##[endgroup]\n"
            "##[group]Run actions/checkout@v4\nwith:\n  repository: acme/ledger\n##[endgroup]\n"
            "Syncing repository: acme/ledger\n##[group]Run make -k all\nmake -k all\n"
            "shell: /usr/bin/bash -e {0}\n##[endgroup]\n" + "".join(line + "\n" for line in output))
    if failed:
        text += "make: *** [Makefile:12: ledger] Error 2\n##[error]Process completed with exit code 2.\n"
    return text + "Post job cleanup.\nCleaning up orphan processes\n"


JOBS = {"GitLab": (gitlab_job, "step_script"), "GitHub": (github_job, "Run make -k all")}


@pytest.mark.parametrize("provider", sorted(JOBS))
@pytest.mark.parametrize("failed", [True, False], ids=["failed", "passed"])
@pytest.mark.parametrize("cuts", ["none", "blank", "repeated", "both"])
@pytest.mark.parametrize("size", [1 << 10, 16 << 10, 1 << 20], ids=["1KB", "16KB", "1MB"])
def test_a_job_gets_one_summary_with_the_providers_verdict(provider, failed, cuts, size):
    make, failing_step = JOBS[provider]
    output = job_output(size, cuts in ("blank", "both"), cuts in ("repeated", "both"))
    text = make(output, failed)
    back = round_trip(text)
    summaries = re.findall(r"^CI\|SUMMARY\|provider=\w+ status=(\w+) ", back, re.M)
    # One summary per job at most (a job too short to gain by one comes
    # back as written), and it states the provider's verdict.
    assert len(summaries) <= 1, summaries
    assert summaries == [] or summaries == ["failed" if failed else "success"]
    if summaries:
        steps = re.findall(r"^CI\|STEP\|n=(.*?) st=(\w+) ", back, re.M)
        assert [n for n, st in steps if st == "failed"] == ([failing_step] if failed else [])
    # The verdict and the step's failure come back as written.
    plain = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", back)
    verdict = ("ERROR: Job failed: exit code 2" if provider == "GitLab"
               else "##[error]Process completed with exit code 2.") if failed else None
    if verdict:
        assert verdict in plain.splitlines()
        assert "make: *** [Makefile:12: ledger] Error 2" in plain.splitlines()
    assert "status=success" not in back or not failed


# -- Builds ------------------------------------------------------------------

C_SOURCE = """#include <stdio.h>
int unused{i}(int a) {{ int x; return a; }}
int g{i}(void) {{ char *p = 5; return undeclared_{i}; }}
void h{i}(int n) {{ printf("%d\\n"); }}
"""


def c_project(tmp_path, files=4):
    if shutil.which("gcc") is None or shutil.which("make") is None:
        pytest.skip("gcc and make are not installed")
    for i in range(1, files + 1):
        (tmp_path / f"f{i}.c").write_text(C_SOURCE.format(i=i))
    objects = " ".join(f"f{i}.o" for i in range(1, files + 1))
    (tmp_path / "Makefile").write_text(f"all: {objects}\n%.o: %.c\n\tgcc -Wall -Wextra -c $< -o $@\n")
    return tmp_path


def run(args, cwd):
    done = subprocess.run(args, cwd=cwd, capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"))
    return done.stdout + done.stderr


def compiler_counts(text):
    """What the compiler printed: its error, warning and note records."""
    records = re.findall(r"^\S+?:\d+:(?:\d+:)? (error|warning|note): ", text, re.M)
    return tuple(records.count(level) for level in ("error", "warning", "note"))


def summary_counts(line):
    found = dict((word, int(n)) for n, word in re.findall(r"(\d+) (errors|warnings|notes)", line))
    return tuple(found.get(word, 0) for word in ("errors", "warnings", "notes"))


def make_k_transcript(tmp_path):
    project = c_project(tmp_path)
    first = run(["make", "-k", "-j4"], project)
    second = run(["make", "-k", "-j4"], project)
    text = f"$ make -k -j4\n{first}$ ls\nMakefile  f1.c  f2.c  f3.c  f4.c\n$ make -k -j4\n{second}$ echo done\ndone\n"
    return text, [first, second]


def scons_transcript(tmp_path):
    """SCons' own lines around real gcc output, `scons -k` logged three times."""
    project = c_project(tmp_path, files=2)
    builds = []
    for _ in range(3):
        out = "scons: Reading SConscript files ...\nscons: done reading SConscript files.\nscons: Building targets ...\n"
        for name in ("f1", "f2"):
            out += f"gcc -o {name}.o -c -Wall -Wextra {name}.c\n" + run(["gcc", "-c", "-Wall", "-Wextra", f"{name}.c",
                                                                         "-o", os.devnull], project)
            out += f"scons: *** [{name}.o] Error 1\n"
        out += "scons: done building targets (errors occurred during build).\n"
        builds.append(out)
    return "".join(f"$ scons -k\n{b}" for b in builds), builds


def ninja_transcript(tmp_path):
    project = c_project(tmp_path)
    if shutil.which("ninja") is None:
        pytest.skip("ninja is not installed")
    (project / "build.ninja").write_text("rule cc\n  command = gcc -Wall -Wextra -c $in -o $out\n"
                                         + "".join(f"build f{i}.o: cc f{i}.c\n" for i in range(1, 5)))
    builds = [run(["ninja", "-k", "0", "-j1"], project) for _ in range(2)]
    return "".join(f"$ ninja -k 0\n{b}\n" for b in builds), builds


def javac_transcript(tmp_path):
    """javac run twice, the second after one error was mended (a capture:
    the setup installs no JDK)."""
    text = (FIXTURES / "gcc_log" / "javac_two_runs.txt").read_text()
    return text, [run.split("\n", 1)[1] for run in text.split("$ javac")[1:]]


@pytest.mark.parametrize("make", [make_k_transcript, scons_transcript, ninja_transcript, javac_transcript],
                         ids=["make -k -j4", "scons -k", "ninja", "javac"])
def test_each_build_of_a_transcript_gets_one_summary_of_the_compilers_counts(tmp_path, make):
    text, builds = make(tmp_path)
    back = round_trip(text)
    summaries = [summary_counts(line) for line in back.splitlines() if line.startswith("[SUMMARY] ")]
    counts = [compiler_counts(b) for b in builds]
    assert all(c[0] > 0 for c in counts)
    # No build gets two summaries, nor one of a part of it: each summary
    # states the counts of one whole build.
    assert len(summaries) <= len(builds), back
    assert all(s in counts for s in summaries), (summaries, counts)
    # Every error record comes back, as written or as its marker line.
    for build in builds:
        for file, line, col in re.findall(r"^(\S+?):(\d+):(?:(\d+):)? error: ", build, re.M):
            place = f"{file}:{line}:{col}" if col else f"{file}:{line}:"
            assert place in back, place
