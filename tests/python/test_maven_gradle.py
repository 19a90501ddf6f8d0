"""Maven and Gradle build output through compress/decompress: the folds and
summary lines on short inputs, and real captures whose failure lines stay."""
import json
import pathlib
import re
import shutil
import subprocess

import pytest

import plovarine

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"

MAVEN_HEAD = ("[INFO] Scanning for projects...\n"
              "[INFO] --- maven-compiler-plugin:3.10.1:compile (default-compile) @ calc ---\n")


def round_trip(text):
    out = plovarine.compress(text)
    assert len(out) > 0
    return plovarine.decompress(out)


def rules(first, count):
    """Separator rules of distinct lengths (a repeated line would be a
    reference of its own and cut the slice)."""
    return "".join("[INFO] " + "-" * (first + k) + "\n" for k in range(count))


CASES = [
    ("three downloads fold",
     MAVEN_HEAD + "Downloading from central: https://repo.example.org/m2/a/a/1/a-1.pom\n[INFO] \n"
     "Downloaded from central: https://repo.example.org/m2/a/a/1/a-1.pom (2 kB at 10 kB/s)\n"
     "Downloading from central: https://repo.example.org/m2/b/b/1/b-1.pom\n[INFO] Building calc 1.0\n",
     ["[MAVEN] Resolving 3 dependencies (details suppressed)\n[INFO] Building calc 1.0\n"]),
    ("build summary",
     MAVEN_HEAD + "[INFO] Building calc 1.0\n"
     "[INFO] --- maven-resources-plugin:3.3.0:resources (default-resources) @ calc ---\n"
     "[INFO] --- maven-surefire-plugin:2.22.3:test (default-test) @ calc ---\n"
     + rules(60, 4) + "[INFO] Compiling 42 source files to /home/dev/calc/target/classes\n"
     "[INFO] Results:\n[INFO] Tests run: 10, Failures: 2, Errors: 0, Skipped: 0\n[INFO] BUILD SUCCESS\n"
     + rules(70, 2) + "[INFO] Total time:  3.456 s\n",
     ["[MAVEN] BUILD SUCCESS: 42 classes compiled, 10 tests (2 failed) (3.456 s)\n"]),
    ("gradle task run",
     "> Task :app:compileJava\n> Task :app:processResources UP-TO-DATE\n> Task :app:classes\n"
     "> Task :app:jar FAILED\n> Task :app:assemble\nDownload https://repo/x.pom\nDownload https://repo/y.pom\n"
     "Download https://repo/z.jar\nBUILD FAILED in 2s\n",
     ["[GRADLE] tasks=5 executed=3 up_to_date=1 failed=1\n[GRADLE] downloads=3\n> Task :app:jar FAILED\n"]),
    ("resource warnings",
     "> Task :app:compileReleaseKotlin\n"
     + "".join(f"warn: removing resource com.example.app:string/name{k} without default value.\n" for k in range(6))
     + "BUILD SUCCESSFUL in 9s\n3 actionable tasks: 3 executed\n",
     ["[RES_WARN_AGG: warn removing resource without default value; com.example.app: [name0, ..., name5] (total 6)]\n"]),
]


@pytest.mark.parametrize("name,text,expected", CASES, ids=[c[0] for c in CASES])
def test_folds_and_summaries(name, text, expected):
    assert len(text) < 2048
    back = round_trip(text)
    for piece in expected:
        assert piece in back, back
    assert back.endswith("\n")
    assert len(back) <= len(text) + 10


def test_short_maven_text_is_unchanged():
    text = (MAVEN_HEAD + "[INFO] " + "-" * 200)[:199]
    assert round_trip(text) == text


def test_compact_output_is_deterministic():
    text = CASES[0][1]

    def without_time(output):
        record = json.loads(output)
        record["metadata"].pop("processing_time_ms")
        return record

    # The time a call took is the one field that may differ.
    assert without_time(plovarine.compress(text)) == without_time(plovarine.compress(text))


CAPTURE_KEEPS = {
    "maven/missing_semicolon.log": ["';' expected", "Calc.java", "BUILD FAILURE", "[ERROR] Failed to execute goal"],
    "maven/missing_semicolon_crlf.log": ["';' expected", "Calc.java", "BUILD FAILURE"],
    "maven/reactor_passing_tests_then_error.log": ["';' expected", "App.java", "BUILD FAILURE"],
    "maven/surefire_failure_and_error.log": ["addsNegative", "dividesByZero", "ArithmeticException",
                                             "Tests run: 2, Failures: 1, Errors: 1", "BUILD FAILURE"],
    "maven/xlint_warnings.log": ["unchecked conversion", "BUILD SUCCESS"],
    "maven/dependency_tree.log": ["\\- org.hamcrest:hamcrest-core", "BUILD SUCCESS"],
    "gradle/build_failure.log": ["CalcTest.java:7: error: cannot find symbol", "> Compilation failed;",
                                 "BUILD FAILED in 3s", "Execution failed for task ':compileTestJava'."],
    "gradle/test_failure.log": ["5 tests completed, 2 failed", "CalcTest > addsNegative FAILED",
                                "CalcTest > dividesByZero FAILED", "BUILD FAILED in 4s"],
    "gradle/build_success.log": ["BUILD SUCCESSFUL in 5s"],
    # A failed build keeps its reason: lint's error, and each failing test's
    # exception right under its name.
    "gradle/android_lint_failure.log": [
        "/home/dev/shop/app/src/main/java/com/example/shop/MainActivity.kt:23: Error: Call requires API level 26",
        "> Task :app:lintDebug FAILED", "BUILD FAILED in 12s"],
    "gradle/android_unit_test_failure.log": [
        "shows error() FAILED\n    kotlin.UninitializedPropertyAccessException: lateinit property repository",
        "checkout posts the order() FAILED\n    io.mockk.MockKException: no answer found for OrderApi(#1)",
        "14 tests completed, 2 failed", "BUILD FAILED in 21s"],
}


@pytest.mark.parametrize("relative", sorted(CAPTURE_KEEPS))
def test_real_captures_stay_readable(relative):
    text = (FIXTURES / relative).read_bytes().decode()
    back = round_trip(text)
    for piece in CAPTURE_KEEPS[relative]:
        assert piece in back, back
    assert len(back) <= len(text) + 10


def test_two_hundred_bytes_are_rewritten():
    text = MAVEN_HEAD + "[INFO] Building calc 1.0\n"
    text += "[INFO] " + "-" * (199 - len(text) - 8) + "\n"
    text += "x"
    assert len(text) == 200
    back = round_trip(text)
    assert back != text and "-----" not in back


# Gradle: every line under a failed task and every count line stays as
# written, in input order; the nested "* What went wrong:" blocks keep their
# indentation. Gradle is not installed here, so the captures are written by
# hand in the shape of its plain console.

TASK_RE = re.compile(r"^> Task (\S+)")
COUNT_RE = re.compile(r"^\d+ (?:tests? completed|errors?|warnings?)(?:,.*)?$")


def gradle_failure_lines(text):
    """The lines a reader of a failed Gradle build needs as written: each
    failed task's header and every non-blank line under it, every count
    line, and every "* What went wrong:" block, in input order."""
    lines = text.split("\n")
    failed = {m.group(1) for line in lines if (m := TASK_RE.match(line)) and " FAILED" in line}
    wanted, task, wrong = [], None, False
    for line in lines:
        t = line.strip()
        m = TASK_RE.match(t)
        if m:
            task = m.group(1)
            if " FAILED" in t:
                wanted.append(line)
            continue
        if t.startswith(("FAILURE:", "BUILD ", "* What went wrong:", "* Try:")):
            task = None
        wrong = t.startswith("* What went wrong:") or (wrong and not t.startswith(("* ", "BUILD ", "FAILURE:")))
        if (task in failed or wrong or COUNT_RE.match(t)) and t:
            wanted.append(line)
    return wanted


GRADLE_CASES = {
    # javac's error keeps its source line, caret, symbol and location.
    "gradle/javac_symbol_error_by_hand.log": [
        "/home/dev/shop/app/src/main/java/demo/Checkout.java:14: error: cannot find symbol",
        "        return cart.totl();", "                   ^", "  symbol:   method totl()",
        "  location: variable cart of type Cart", "2 errors"],
    # A failed application's own message.
    "gradle/run_task_failed_by_hand.log": ["> Task :run FAILED", "Config key 'db.url' missing; refusing to start"],
    # --continue: three failed tasks, each with its own lines in its place;
    # the singular test count; the nested cause of the third failure.
    "gradle/continue_three_failures_by_hand.log": [
        "> Task :lib:compileJava FAILED", "        return base * rate", "1 error", "> Task :app:test FAILED",
        "CartTest > addsTwoItems() FAILED", "    org.opentest4j.AssertionFailedError at CartTest.java:18",
        "1 test completed, 1 failed", "> Task :web:compileJava FAILED",
        "   > Could not find com.example:billing-api:2.3.0.", "         project :web"],
    # Gradle 4's verbose console: a failed task's output before its header.
    "gradle/build_failure.log": ["  symbol:   method sum(int,int)", "  location: variable calc of type Calc",
                                 "1 error", "> Task :compileTestJava FAILED"],
    "gradle/android_unit_test_failure.log": [
        "    kotlin.UninitializedPropertyAccessException: lateinit property repository has not been initialized",
        "14 tests completed, 2 failed"],
    # A blank line inside the "* What went wrong:" block does not end it.
    "gradle/android_lint_failure.log": [
        "1 errors, 0 warnings", "  Fix the issues identified by lint, or create a baseline to see only new errors."],
}


def in_order(wanted, lines):
    rest = iter(lines)
    return all(any(line == w for line in rest) for w in wanted)


@pytest.mark.parametrize("relative", sorted(GRADLE_CASES))
def test_gradle_keeps_failed_task_lines_as_written(relative):
    text = (FIXTURES / relative).read_text()
    back = round_trip(text).split("\n")
    wanted = gradle_failure_lines(text)
    assert set(GRADLE_CASES[relative]) <= set(wanted)
    assert in_order(wanted, back), "\n".join(back)
    assert back[0].startswith("[GRADLE] tasks=") or back[1].startswith("[GRADLE] tasks=")


def test_gradle_passing_build_keeps_its_counts():
    text = ("> Task :compileJava\nNote: Calc.java uses unchecked or unsafe operations.\n1 warning\n"
            "> Task :processResources NO-SOURCE\n> Task :classes\n> Task :jar\n> Task :assemble\n"
            "> Task :test\n1 test completed, 0 failed\n\nBUILD SUCCESSFUL in 2s\n5 actionable tasks: 5 executed\n")
    back = round_trip(text).split("\n")
    assert in_order(["1 warning", "1 test completed, 0 failed", "BUILD SUCCESSFUL in 2s"], back), back


# Maven: a folded section ends at the reactor's module and step headers, so
# one module's failure never reads as another's.

FAE_POM = """<project xmlns="http://maven.apache.org/POM/4.0.0"><modelVersion>4.0.0</modelVersion>
<groupId>org.example</groupId><artifactId>{artifact}</artifactId><version>1.0</version><packaging>{packaging}</packaging>
<properties><maven.compiler.source>17</maven.compiler.source><maven.compiler.target>17</maven.compiler.target>
<project.build.sourceEncoding>UTF-8</project.build.sourceEncoding></properties>
<dependencies><dependency><groupId>junit</groupId><artifactId>junit</artifactId><version>{junit}</version><scope>test</scope></dependency>{deps}</dependencies>
<build><plugins>
<plugin><artifactId>maven-resources-plugin</artifactId><version>3.3.0</version></plugin>
<plugin><artifactId>maven-compiler-plugin</artifactId><version>3.10.1</version></plugin>
<plugin><artifactId>maven-surefire-plugin</artifactId><version>2.22.3</version></plugin>
<plugin><artifactId>maven-jar-plugin</artifactId><version>3.3.0</version></plugin>
</plugins></build>{extra}</project>
"""
FAE_SOURCES = {
    "core/src/main/java/org/example/Core.java":
        "package org.example;\npublic class Core {\n  public static int one() { return uno(); }\n}\n",
    "web/src/main/java/org/example/Web.java": "package org.example;\npublic class Web { int x = Core.one(); }\n",
    "billing/src/main/java/org/example/Invoice.java":
        "package org.example;\npublic class Invoice { public static int total(int a, int b) { return a - b; } }\n",
    "billing/src/test/java/org/example/InvoiceTest.java":
        "package org.example;\nimport org.junit.Test;\nimport static org.junit.Assert.*;\npublic class InvoiceTest {\n"
        "  @Test public void totals() { assertEquals(5, Invoice.total(2, 3)); }\n}\n",
}


def maven_fae_run(tmp_path):
    """The reactor run of make_captures.sh (core fails to compile, web is
    skipped, billing fails a test) made with the installed Maven, offline
    from Debian's repository; the committed capture where it cannot run."""
    repo = pathlib.Path("/usr/share/maven-repo")
    junit = next((v for v in ("debian", "4.x") if (repo / "junit" / "junit" / v).is_dir()), None)
    if shutil.which("mvn") and junit:
        parent = "<parent><groupId>org.example</groupId><artifactId>parent</artifactId><version>1.0</version></parent>"
        core_dep = ("<dependency><groupId>org.example</groupId><artifactId>core</artifactId>"
                    "<version>1.0</version></dependency>")
        poms = {"pom.xml": ("parent", "pom", "", "<modules><module>core</module><module>web</module>"
                                                 "<module>billing</module></modules>"),
                "core/pom.xml": ("core", "jar", "", parent), "web/pom.xml": ("web", "jar", core_dep, parent),
                "billing/pom.xml": ("billing", "jar", "", parent)}
        for name, (artifact, packaging, deps, extra) in poms.items():
            (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
            (tmp_path / name).write_text(FAE_POM.format(artifact=artifact, packaging=packaging, junit=junit,
                                                        deps=deps, extra=extra))
        for name, source in FAE_SOURCES.items():
            (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
            (tmp_path / name).write_text(source)
        (tmp_path / "settings.xml").write_text(f"<settings><localRepository>{repo}</localRepository>"
                                               "<offline>true</offline></settings>")
        run = subprocess.run(["mvn", "-o", "-B", "-Dstyle.color=never", "-s", "settings.xml", "-fae", "package"],
                             cwd=tmp_path, capture_output=True, text=True, timeout=300)
        text = re.sub(r"\x1b\[[0-9;]*m", "", run.stdout + run.stderr).replace(str(tmp_path), "/home/dev/fae")
        if "T E S T S" in text and "Skipping web" in text:
            return text
    return (FIXTURES / "maven" / "reactor_fae_compile_error_then_test_failure.log").read_text()


MAVEN_FAE_ORDER = [
    "[JAVAC] Error: cannot find symbol in /home/dev/fae/core/src/main/java/org/example/Core.java:3:36",
    "  symbol:   method uno() location: class org.example.Core",
    "[INFO] Skipping web",
    "[INFO] This project has been banned from the build due to previous failures.",
    "[INFO] ------------------------< org.example:billing >-------------------------",
    "[INFO] Building billing 1.0                                               [3/4]",
    "[INFO] --- maven-surefire-plugin:2.22.3:test (default-test) @ billing ---",
    "[ERROR] totals(org.example.InvoiceTest)  Time elapsed: {} s  <<< FAILURE!",
]


def test_maven_sections_end_at_module_headers(tmp_path):
    text = maven_fae_run(tmp_path)
    # The piece a user pastes, from core's compiler error to billing's failed
    # test: under 2 KB, it reaches the Maven plugin whole.
    start = text.index("[ERROR] /home/dev/fae/core/")
    piece = text[start:text.index("\n", text.index("[ERROR] totals(")) + 1]
    back = round_trip(piece).split("\n")
    # Times differ from run to run: a "{}" stands for any text.
    patterns = [re.compile(re.escape(w).replace(r"\{\}", ".*") + "$") for w in MAVEN_FAE_ORDER]
    rest = iter(back)
    assert all(any(p.match(line) for line in rest) for p in patterns), "\n".join(back)


def test_maven_warning_and_download_sections_stop_at_a_module_header():
    head = "[INFO] Scanning for projects...\n"
    warn = ("[WARNING] /home/dev/a/src/main/java/A.java:[3,5] unchecked conversion\n"
            "[INFO] ------------------------< org.example:b >-------------------------\n"
            "[INFO] Building b 1.0                                               [2/2]\n")
    back = round_trip(head + warn + "[INFO] BUILD SUCCESS\n")
    assert "[INFO] Building b 1.0                                               [2/2]" in back.split("\n"), back
    downloads = "".join(f"Downloading from central: https://repo.example.org/m2/p/{k}.pom\n" for k in range(3))
    back = round_trip(head + downloads + "[INFO] ------------------------< org.example:b >---------------------\n"
                      "[INFO] Building b 1.0\n[INFO] BUILD SUCCESS\n")
    assert "[INFO] ------------------------< org.example:b >---------------------" in back.split("\n"), back
