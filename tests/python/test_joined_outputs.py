"""Real captures of two different families joined into one input, as a
terminal transcript (each after its own command line, with a bare "$ " and
with a user@host prompt) and as a GitHub and a GitLab job (each in a step of
its own), through compress/decompress.

No summary may read past its own command or step: every command line and
step header comes back (a step header as written, or named in the CI
summary), and every failure line that a capture keeps when it is compressed
alone is kept beside the other capture too.

One capture per family (tests/fixtures/families.json): the one with the most
failure lines, up to 16 KB. Every pair of families is joined in each of the
four forms.
"""
import itertools
import os
import pathlib
import re

import plovarine
from test_fidelity import capture_files, families, failure_lines

FIXTURES = pathlib.Path(os.environ.get("PLOVARINE_FIXTURES_DIR",
                                       pathlib.Path(__file__).resolve().parent.parent / "fixtures"))
MAX_CAPTURE = 16 * 1024


def round_trip(text):
    return plovarine.decompress(plovarine.compress(text))


def read(relative):
    return (FIXTURES / relative).read_text(errors="surrogateescape")


def family_of(relative):
    prefixes = [p for p in families()["families"] if relative.startswith(p)]
    return max(prefixes, key=len) if prefixes else None


def captures_per_family():
    chosen = {}
    for rel in capture_files():
        text = read(rel)
        family = family_of(rel)
        if family is None or not text.strip() or len(text.encode()) > MAX_CAPTURE:
            continue
        score = (len(failure_lines(text)), -len(text))
        if family not in chosen or score > chosen[family][0]:
            chosen[family] = (score, rel)
    return sorted(rel for _, rel in chosen.values())


def words_kept(message, back_lines):
    words = re.findall(r"[A-Za-z]{2,}", message)
    return any(all(w in line for w in words) for line in back_lines)


def kept_alone(text):
    """The messages of the failure lines that `text` keeps on its own."""
    back = round_trip(text).splitlines()
    return [message for _, message in failure_lines(text) if words_kept(message, back)]


def body(text):
    """The capture as one command's output: ending with a line break."""
    return text if text.endswith("\n") else text + "\n"


def command(relative):
    return "cat " + relative


# Each form: (the joined text, the lines that must come back, and for each
# step how its name may come back in a CI summary instead).
def as_transcript(pair, prompt):
    heads = [prompt + command(rel) for rel, _ in pair]
    return "".join(h + "\n" + body(t) for h, (_, t) in zip(heads, pair)), heads, {}


def as_github_job(pair):
    text, heads, names = "", [], {}
    for rel, t in pair:
        head = "##[group]Run " + command(rel)
        text += head + "\nshell: /usr/bin/bash -e {0}\n##[endgroup]\n" + body(t)
        heads.append(head)
        names[head] = "Run " + command(rel)
    return text, heads, names


def as_gitlab_job(pair):
    text, heads, names = "Running with gitlab-runner 16.11.0 (91a27b2a)\n", [], {}
    for i, (rel, t) in enumerate(pair):
        head = f"section_start:1715679062:step_{i}[collapsed=true]\r\x1b[0K$ " + command(rel)
        text += head + "\n" + body(t) + f"section_end:1715679063:step_{i}\r\x1b[0K\n"
        heads.append(head)
        names[head] = f"step_{i}"
    return text, heads, names


FORMS = {
    "bare prompt": lambda pair: as_transcript(pair, "$ "),
    "user@host prompt": lambda pair: as_transcript(pair, "dev@build-01:~/work$ "),
    "GitHub job": as_github_job,
    "GitLab job": as_gitlab_job,
}


def header_back(head, names, back, back_lines):
    # Escapes are taken off every slice a plugin reads.
    plain = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", head)
    if head in back_lines or plain in back_lines or plain.split("\r")[-1] in back_lines:
        return True
    # A step name of more than 64 characters keeps 61 and "...".
    name = names.get(head)
    return name is not None and f"CI|STEP|n={name if len(name) <= 64 else name[:61] + '...'} " in back


def test_joined_captures_keep_every_command_and_failure():
    chosen = captures_per_family()
    assert len(chosen) >= 20
    texts = {rel: read(rel) for rel in chosen}
    alone = {rel: kept_alone(text) for rel, text in texts.items()}
    joins, lost = 0, []
    for a, b in itertools.combinations(chosen, 2):
        pair = [(a, texts[a]), (b, texts[b])]
        for form, make in FORMS.items():
            text, heads, names = make(pair)
            back = round_trip(text)
            back_lines = back.splitlines()
            joins += 1
            for head in heads:
                if not header_back(head, names, back, back_lines):
                    lost.append((form, a, b, "header", head))
            for rel in (a, b):
                for message in alone[rel]:
                    if not words_kept(message, back_lines):
                        lost.append((form, a, b, rel, message))
    print(f"\n{joins} joins of {len(chosen)} captures; {len({l[:3] for l in lost})} lost a line")
    assert lost == []


# Every capture, before and after a failing command --------------------------
#
# Each capture (up to 16 KB) is joined with a command that fails, the capture
# first and the failing command first, in the four forms. In a CI job the
# failing command's step carries the provider's verdict, and a capture after
# it runs where the provider runs steps after a failure (GitLab's
# after_script, a GitHub step that runs always).

FAILING = ("make check", "make: *** [Makefile:31: check] Error 2")
GITHUB_VERDICT = "##[error]Process completed with exit code 2."
GITLAB_VERDICT = "ERROR: Job failed: exit code 2"


def failing_github_step():
    command, line = FAILING
    head = f"##[group]Run {command}"
    return head, f"{head}\n{command}\nshell: /usr/bin/bash -e {{0}}\n##[endgroup]\n{line}\n{GITHUB_VERDICT}\n"


def as_github_failing(rel, text, capture_first):
    head = "##[group]Run " + command(rel)
    capture = head + "\nshell: /usr/bin/bash -e {0}\n##[endgroup]\n" + body(text)
    fail_head, failing = failing_github_step()
    joined = capture + failing if capture_first else failing + capture
    names = {head: "Run " + command(rel), fail_head: f"Run {FAILING[0]}"}
    return joined, [head, fail_head], names, names[fail_head]


def as_gitlab_failing(rel, text, capture_first):
    def section(name, lines):
        head = f"section_start:1715679062:{name}[collapsed=true]\r\x1b[0K" + lines[0]
        return head, head + "\n" + "".join(l + "\n" for l in lines[1:]) + f"section_end:1715679063:{name}\r\x1b[0K\n"

    failing_name = "step_script"
    capture_name = "step_capture" if capture_first else "after_script"
    cap_head, capture = section(capture_name, ["$ " + command(rel)] + body(text).split("\n")[:-1])
    fail_head, failing = section(failing_name, ["$ " + FAILING[0], FAILING[1]])
    joined = "Running with gitlab-runner 16.11.0 (91a27b2a)\n"
    joined += (capture + failing if capture_first else failing + capture) + GITLAB_VERDICT + "\n"
    return joined, [cap_head, fail_head], {cap_head: capture_name, fail_head: failing_name}, failing_name


def as_transcript_failing(rel, text, capture_first, prompt):
    heads = [prompt + command(rel), prompt + FAILING[0]]
    capture = heads[0] + "\n" + body(text)
    failing = heads[1] + "\n" + FAILING[1] + "\n"
    return (capture + failing if capture_first else failing + capture), heads, {}, None


FAILING_FORMS = {
    "bare prompt": lambda rel, text, first: as_transcript_failing(rel, text, first, "$ "),
    "user@host prompt": lambda rel, text, first: as_transcript_failing(rel, text, first, "dev@build-01:~/work$ "),
    "GitHub job": as_github_failing,
    "GitLab job": as_gitlab_failing,
}


def marker_back(head, names, back):
    """A step marker or command line comes back as written (escapes aside,
    which no plugin reads) or named in a CI summary."""
    plain = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", head)
    if plain in back.split("\n"):
        return True
    name = names.get(head)
    return name is not None and f"CI|STEP|n={name if len(name) <= 64 else name[:61] + '...'} " in back


# A tool's closing line and the counts a summary of its run gives: where
# both give a count of one kind, they agree.
CLOSING_LINES = re.compile(
    r"^(?:=+ .*\d+ (?:failed|passed).* in [\d.]+s.*|Found \d+ errors?\b.*|.*\d+ problems? \(\d+ errors?, \d+ warnings?\)"
    r"|test result: .*\d+ passed; \d+ failed.*|Tests: .*\d+ total|Tests run: \d+, Failures: \d+.*"
    r"|(?:\d+ warnings? and )?\d+ errors? generated\.)$")
SUMMARY_LINE = re.compile(r"^(?:\[[A-Z_ ]+\]|[A-Z]+:|!?[A-Z]+\|[A-Z]+\|)")
KINDS = {"error": "errors", "errors": "errors", "failed": "failed", "failures": "failed", "passed": "passed",
         "warning": "warnings", "warnings": "warnings"}


def counts_in(line):
    found = {}
    # A line of "kind=n" fields is read by its fields alone: in
    # "passed=1 failed=30" the words "1 failed" are no count.
    fields = [(n, k) for k, n in re.findall(r"(\w+)=(\d+)", line)]
    for n, kind in fields or re.findall(r"(\d+) (\w+)", line):
        if kind.lower() in KINDS:
            found.setdefault(KINDS[kind.lower()], int(n))
    return found


def counts_differ(text, back):
    closings = [line.strip() for line in text.splitlines() if CLOSING_LINES.match(line.strip())]
    if len(closings) != 1:
        return []
    told = counts_in(closings[0])
    wrong = []
    for line in back.splitlines():
        if SUMMARY_LINE.match(line) and not line.startswith("CI|"):
            given = counts_in(line)
            if any(kind in told and given[kind] != told[kind] for kind in given):
                wrong.append(line)
    return wrong


def all_captures():
    out = []
    for rel in capture_files():
        text = read(rel)
        if family_of(rel) is not None and text.strip() and len(text.encode()) <= MAX_CAPTURE:
            out.append(rel)
    return out


def test_every_capture_before_and_after_a_failing_command():
    captures = all_captures()
    assert len(captures) >= 100
    joins, faults = 0, []
    for rel in captures:
        text = read(rel)
        alone = kept_alone(text)
        # A capture that is a CI job itself brings its own failed steps.
        own_failed = set(re.findall(r"^CI\|STEP\|n=(.*) st=failed ", round_trip(text), re.M))
        for form, make in FAILING_FORMS.items():
            for capture_first in (True, False):
                joined, heads, names, failed_step = make(rel, text, capture_first)
                back = round_trip(joined)
                back_lines = back.splitlines()
                joins += 1
                where = (form, rel, "capture first" if capture_first else "failing command first")
                for head in heads:
                    if not marker_back(head, names, back):
                        faults.append(where + ("marker", head))
                for message in alone + [FAILING[1]]:
                    if not words_kept(message, back_lines):
                        faults.append(where + ("failure line", message))
                if failed_step is not None and "CI|SUMMARY|" in back:
                    failed = re.findall(r"^CI\|STEP\|n=(.*) st=failed ", back, re.M)
                    # (A capture that is another provider's job may fail a
                    # step by its own provider's words.)
                    if not set(failed) <= own_failed | {failed_step} or not (failed_step in failed or own_failed) \
                            or not re.search(r"^CI\|SUMMARY\|.* status=failed ", back, re.M):
                        faults.append(where + ("status", failed))
                for line in counts_differ(text, back):
                    faults.append(where + ("count", line))
    print(f"\n{joins} joins of {len(captures)} captures; {len({f[:3] for f in faults})} with a fault")
    for f in faults:
        print(f)
    assert faults == []
