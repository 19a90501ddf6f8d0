"""Maven and Gradle build output through compress/decompress: the folds and
summary lines on short inputs, and real captures whose failure lines stay."""
import json
import pathlib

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
    assert plovarine.compress(text) == plovarine.compress(text)
    json.loads(plovarine.compress(text))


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
        "shows error() FAILED\nkotlin.UninitializedPropertyAccessException: lateinit property repository",
        "checkout posts the order() FAILED\nio.mockk.MockKException: no answer found for OrderApi(#1)",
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
