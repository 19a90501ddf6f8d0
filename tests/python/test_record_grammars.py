"""Every summarising plugin on the worked examples of its family: the summary
is taken (no slice refused by the engine's check), shows what the family's
summary shows, and leaves out only lines of its own family."""
import json
import shutil
import subprocess
import sys

import pytest

import plovarine


def compress(text):
    out = json.loads(plovarine.compress(text))
    return out, plovarine.decompress(json.dumps(out))


# (id, input, lines or pieces the result shows, pieces it no longer holds)
ANSIBLE_SYNTAX = (
    "$ ansible-playbook -i inventory.ini site.yml\n"
    "ERROR! Syntax Error while loading YAML.\n"
    "  mapping values are not allowed in this context\n"
    "\n"
    "The error appears to be in '/home/dev/infra/site.yml': line 5, column 11, but may\n"
    "be elsewhere in the file depending on the exact syntax problem.\n"
    "\n"
    "The offending line appears to be:\n"
    "\n"
    "  tasks:\n"
    "    - name: install nginx\n"
    "      apt: name=nginx state=present\n"
    "          ^ here\n")

ANSIBLE_RUN = (
    "$ ansible-playbook -i hosts site.yml\n\n"
    "PLAY [web] *********************************************************************\n\n"
    "TASK [Gathering Facts] *********************************************************\n"
    "ok: [web1]\nok: [web2]\n\n"
    "TASK [install nginx] ***********************************************************\n"
    "changed: [web1]\nok: [web2]\n\n"
    "PLAY RECAP *********************************************************************\n"
    "web1                       : ok=2    changed=1    unreachable=0    failed=0    skipped=0\n"
    "web2                       : ok=2    changed=0    unreachable=0    failed=0    skipped=0\n")

PULUMI_PREVIEW = (
    "Previewing update (dev)\n\n"
    "View in Browser (Ctrl+O): https://app.pulumi.com/acme/shop/dev/previews/4b1c\n\n"
    "     Type                 Name       Plan       Info\n"
    " +   pulumi:pulumi:Stack  shop-dev   create\n"
    " +   \u251c\u2500 aws:s3:BucketV2   assets     create\n"
    " ~   \u251c\u2500 aws:iam:Role      app-role   update     [diff: ~assumeRolePolicy]\n"
    " -   \u2514\u2500 aws:sqs:Queue     old-queue  delete\n\n"
    "Resources:\n    + 2 to create\n    ~ 1 to update\n    - 1 to delete\n    4 changes. 1 unchanged\n")

PULUMI_PREVIEW_OUTPUTS = (
    "Previewing update (dev)\n\n     Type                 Name       Plan\n"
    " +   pulumi:pulumi:Stack  shop-dev   create\n"
    " +   \u2514\u2500 aws:s3:BucketV2   assets     create\n\n"
    "Outputs:\n  + bucketName: output<string>\n\nResources:\n    + 2 to create\n")

CFN_STATUSES = ["CREATE_IN_PROGRESS", "CREATE_COMPLETE", "UPDATE_IN_PROGRESS"]
CFN_EVENTS = "$ aws cloudformation describe-stack-events --stack-name shop\n" + "".join(
    f"2024-01-08T10:{20 + i:02d}:00Z      Res{i:<8}      AWS::S3::Bucket        {CFN_STATUSES[i % 3]:<20}    -\n"
    for i in range(12))

CFN_TABLE = (
    "$ aws cloudformation describe-stack-events --stack-name shop-api --output table\n"
    "-----------------------------------------------------------------------------------------\n"
    "|                                  DescribeStackEvents                                  |\n"
    "+---------------------------------------------------------------------------------------+\n"
    "||                                      StackEvents                                    ||\n"
    "|+-------------------+---------------------+-----------------------------+------------+|\n"
    "||  LogicalResourceId|   ResourceStatus    |        ResourceType         | Timestamp  ||\n"
    "|+-------------------+---------------------+-----------------------------+------------+|\n"
    "||  shop-api         |  CREATE_COMPLETE    |  AWS::CloudFormation::Stack | 10:21:07Z  ||\n"
    "||  ApiTable         |  CREATE_FAILED      |  AWS::DynamoDB::Table       | 10:21:01Z  ||\n"
    "||  shop-api         |  CREATE_IN_PROGRESS |  AWS::CloudFormation::Stack | 10:20:30Z  ||\n"
    "|+-------------------+---------------------+-----------------------------+------------+|\n")

JUNIT_CAT = (
    "$ cat report.xml\n"
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    "<testsuites>\n"
    '  <testsuite name="unit" tests="2" failures="1" time="0.02">\n'
    '    <testcase classname="test_x" name="test_one" time="0.01"/>\n'
    '    <testcase classname="test_x" name="test_two" time="0.01">\n'
    '      <failure message="assert 1 == 2">def test_two(): assert 1 == 2</failure>\n'
    "    </testcase>\n"
    "  </testsuite>\n"
    "</testsuites>\n")

SARIF_LINES = (
    '{"version":"2.1.0","$schema":"https://json.schemastore.org/sarif-2.1.0.json",'
    '"runs":[{"tool":{"driver":{"name":"eslint"}},"results":[\n'
    '{"ruleId":"no-unused-vars","level":"error","message":{"text":"\'x\' is defined but never used."},'
    '"locations":[{"physicalLocation":{"artifactLocation":{"uri":"src/a.js"},"region":{"startLine":3}}}]},\n'
    '{"ruleId":"semi","level":"warning","message":{"text":"Missing semicolon."},'
    '"locations":[{"physicalLocation":{"artifactLocation":{"uri":"src/b.js"},"region":{"startLine":9}}}]}\n'
    "]}]}\n")

TSC_SIX = "".join(
    f"src/m{i}.ts:{i + 1}:5 - error TS2322: Type 'string' is not assignable to type 'number'.\n\n"
    f"{i + 1} let v{i}: number = \"x\";\n      ~~\n\n" for i in range(6)) + "Found 6 errors in 6 files.\n"

GRADLE_TEST = (
    "$ ./gradlew test\n"
    "> Task :compileJava UP-TO-DATE\n> Task :processResources NO-SOURCE\n> Task :classes UP-TO-DATE\n"
    "> Task :compileTestJava\n> Task :processTestResources NO-SOURCE\n> Task :testClasses\n"
    "> Task :test\nStarting Gradle Test Executor 1\n\n"
    "CalculatorTest > addsTwoNumbers() FAILED\n"
    "    org.opentest4j.AssertionFailedError at CalculatorTest.java:12\n\n"
    "2 tests completed, 1 failed\n\n> Task :test FAILED\n\n"
    "FAILURE: Build failed with an exception.\n\n* What went wrong:\nExecution failed for task ':test'.\n"
    "> There were failing tests. See the report at: file:///home/dev/calc/build/reports/tests/test/index.html\n\n"
    "BUILD FAILED in 4s\n4 actionable tasks: 2 executed, 2 up-to-date\n")

GRADLE_FIVE = (
    "> Task :app:preBuild UP-TO-DATE\n> Task :app:compileJava FAILED\n> Task :app:a\n> Task :app:b\n"
    "> Task :app:c\n> Task :app:d\n> Task :app:e\n> Task :app:f\n> Task :app:g\n> Task :app:h\n")

BAZEL_LOGS = "/home/dev/.cache/bazel/_bazel_dev/8a1c/execroot/_main/bazel-out/k8-fastbuild/testlogs/app/slow_test"
BAZEL_TIMEOUT = (
    "$ bazel test //app:all\n"
    "INFO: Analyzed 2 targets (0 packages loaded, 0 targets configured).\n"
    "INFO: Found 2 test targets...\n"
    "TIMEOUT: //app:slow_test (Summary)\n"
    f"      {BAZEL_LOGS}/test.log\n"
    f"      {BAZEL_LOGS}/test_attempts/attempt_1.log\n"
    "INFO: From Testing //app:slow_test:\n"
    "INFO: Elapsed time: 64.1s, Critical Path: 60.3s\n"
    "INFO: 3 processes: 1 internal, 2 linux-sandbox.\n"
    "INFO: Build completed, 1 test FAILED, 3 total actions\n"
    "//app:fast_test                                                          PASSED in 0.3s\n"
    "//app:slow_test                                                          TIMEOUT in 60.0s\n"
    f"  {BAZEL_LOGS}/test.log\n\n"
    "Executed 2 out of 2 tests: 1 test passes and 1 fails locally.\n")

BAZEL_TARGET = (
    "$ bazel build //lib:core\n"
    "INFO: Analyzed target //lib:core (0 packages loaded, 0 targets configured).\n"
    "Target //lib:core up-to-date:\n"
    "  bazel-bin/lib/libcore.a\n"
    "  bazel-bin/lib/libcore.so\n"
    "INFO: Elapsed time: 0.4s, Critical Path: 0.01s\n"
    "INFO: Build completed successfully, 1 total action\n")

HELM_INSTALL = (
    "$ helm install web ./chart\nNAME: web\nLAST DEPLOYED: Mon Jan  8 10:00:00 2024\nNAMESPACE: default\n"
    "STATUS: deployed\nREVISION: 1\nTEST SUITE: None\nNOTES:\n1. Get the application URL by running these commands:\n"
    "  export POD_NAME=$(kubectl get pods -l app=web -o jsonpath=\"{.items[0].metadata.name}\")\n")

TERRAFORM_PLAN = (
    "$ terraform plan\n\nTerraform used the selected providers to generate the following execution\n"
    "plan. Resource actions are indicated with the following symbols:\n  + create\n\n"
    "Terraform will perform the following actions:\n\n"
    "  # aws_s3_bucket.assets will be created\n  + resource \"aws_s3_bucket\" \"assets\" {\n"
    "      + bucket = \"shop-assets\"\n      + id     = (known after apply)\n    }\n\n"
    "Plan: 1 to add, 0 to change, 0 to destroy.\n")

PYTEST_RUN = (
    "$ pytest -q\n"
    "..F.                                                                     [100%]\n"
    "=================================== FAILURES ===================================\n"
    "_________________________________ test_compare _________________________________\n\n"
    "    def test_compare():\n>       assert [1, 2] == [1, 3]\nE       assert [1, 2] == [1, 3]\n\n"
    "test_sample.py:11: AssertionError\n"
    "=========================== short test summary info ============================\n"
    "FAILED test_sample.py::test_compare - assert [1, 2] == [1, 3]\n"
    "1 failed, 3 passed in 0.05s\n")

CARGO_BUILD = (
    "$ cargo build\n" + "".join(f"   Compiling dep{i} v0.{i}.0\n" for i in range(6)) +
    "   Compiling app v0.1.0 (/home/dev/app)\n"
    "    Finished dev [unoptimized + debuginfo] target(s) in 4.21s\n")

GCC_ERRORS = (
    "$ make\ngcc -c src/a.c -o a.o\n"
    "src/a.c:12:5: error: 'undefined_call' undeclared (first use in this function)\n"
    "   12 |     undefined_call();\n      |     ^~~~~~~~~~~~~~\n"
    "src/a.c:20:9: warning: unused variable 'x' [-Wunused-variable]\n"
    "   20 |     int x;\n      |         ^\n"
    "make: *** [Makefile:3: a.o] Error 1\n")

JAVA_TRACE = "".join(
    "Exception in thread \"main\" java.lang.IllegalStateException: boom\n"
    "\tat com.acme.shop.Orders.place(Orders.java:42)\n"
    "\tat com.acme.shop.Api.handle(Api.java:17)\n"
    "\tat com.acme.shop.Main.main(Main.java:9)\n" for _ in range(3))

WEB_LOG = "".join(
    f'10.0.0.{i} - - [08/Jan/2024:10:00:{i:02d} +0000] "GET /api/items/{i} HTTP/1.1" 200 512 "-" "curl/8.5.0"\n'
    for i in range(12))

GIT_STATUS = (
    "$ git status\nOn branch main\nYour branch is up to date with 'origin/main'.\n\n"
    "Changes not staged for commit:\n  (use \"git add <file>...\" to update what will be committed)\n"
    "  (use \"git restore <file>...\" to discard changes in working directory)\n"
    "\tmodified:   src/a.c\n\tmodified:   src/b.c\n\n"
    "no changes added to commit (use \"git add\" and/or \"git commit -a\")\n")

YAML_DOC = "".join(f"key{i}: value {i}\n" for i in range(12)) + "nested:\n  inner: 1\n  other: 2\n"

SQL_TEXT = "".join(f"SELECT id, name FROM users WHERE id = {i} AND status = 'active';\n" for i in range(10))

MARKDOWN_DOC = "# Title\n\n<!-- note for editors -->\nSome text here.\n\n## Section\n\n- item one\n- item two\n"

XML_DOC = "<root>\n" + "".join(f"  <item id=\"{i}\">\n    <name>n{i}</name>\n  </item>\n" for i in range(8)) + "</root>\n"

COMPOSE_TRACES = "".join(
    "web-1  | Exception in thread \"main\" java.lang.IllegalStateException: boom\n"
    "web-1  |     at com.acme.shop.Orders.place(Orders.java:42)\n"
    "web-1  |     at com.acme.shop.Api.handle(Api.java:17)\n"
    "web-1  |     at com.acme.shop.Main.main(Main.java:9)\n" for _ in range(2))

PROGRESS_REDRAWN = "$ ./fetch.sh\n" + "".join(f"\rDownloading {i * 10}%" for i in range(11)) + "\nDone\n"

YAML_PLAIN_VALUE = "services:\n  web:\n    image: nginx\n    command:\n      nginx -g 'daemon off;'\n" + "".join(
    f"  worker{i}:\n    image: shop/worker:{i}\n    restart: always\n" for i in range(6))

CASES = [
    ("ansible-syntax-error", ANSIBLE_SYNTAX,
     ["ERROR! YAML syntax: mapping values are not allowed in this context @/home/dev/infra/site.yml:5:11",
      "    - name: install nginx"],
     ["The error appears to be in", "The offending line", "^ here"]),
    ("ansible-run", ANSIBLE_RUN,
     ["TASK [install nginx] changed:web1 ok:web2", "RECAP: web1 ok=2 changed=1"], ["*****"]),
    ("pulumi-preview", PULUMI_PREVIEW,
     ["Resources:\nOPS: +2 ~1 -1\nA pulumi:pulumi:Stack shop-dev\nA aws:s3:BucketV2 assets\n"
      "M aws:iam:Role app-role\nD aws:sqs:Queue old-queue"], ["Type ", "View in Browser"]),
    ("pulumi-preview-outputs", PULUMI_PREVIEW_OUTPUTS,
     ["OPS: +2 ~0 -0\nA pulumi:pulumi:Stack shop-dev\nA aws:s3:BucketV2 assets"], ["Outputs:"]),
    ("cloudformation-events", CFN_EVENTS,
     ["EVENTS: CREATE_COMPLETE=4 CREATE_IN_PROGRESS=4 UPDATE_IN_PROGRESS=4",
      "2024-01-08T10:31:00Z Res11 AWS::S3::Bucket UPDATE_IN_PROGRESS -"], ["Z  Res"]),
    ("cloudformation-table", CFN_TABLE,
     ["EVENTS: CREATE_COMPLETE=1 CREATE_FAILED=1 CREATE_IN_PROGRESS=1", "| DescribeStackEvents |",
      "|| StackEvents ||", "|| LogicalResourceId| ResourceStatus | ResourceType | Timestamp ||"],
     ["|   ", "  DescribeStackEvents  "]),
    ("junit-under-cat", JUNIT_CAT,
     ["$ cat report.xml\n", "JUNIT|SUMMARY|suites=1 tests=2 failures=1",
      "!JUNIT|FAIL|suite=unit test=test_x::test_two time=0.010s msg=assert 1 == 2",
      "def test_two(): assert 1 == 2"], ["<testcase", "$ cat report.xml\n$ cat"]),
    ("sarif-one-result-per-line", SARIF_LINES,
     ["SARIF|SUMMARY|runs=1 results=2 error=1 warning=1",
      "!SARIF|RESULT|level=error rule=no-unused-vars loc=src/a.js:3 msg='x' is defined but never used."],
     ['{"ruleId"']),
    ("tsc-six-errors", TSC_SIX,
     ["[TSC] 6 errors, 0 warnings\nsrc/m0.ts:1:5 - error TS2322", "src/m5.ts:6:5"],
     ["let v0", "~~"]),
    ("gradle-test-executor", GRADLE_TEST,
     ["[GRADLE] tasks=4", "CalculatorTest > addsTwoNumbers() FAILED", "BUILD FAILED in 4s"],
     ["Starting Gradle Test Executor"]),
    ("gradle-five-tasks", GRADLE_FIVE,
     ["[GRADLE] tasks=10 executed=8 up_to_date=1 failed=1", "> Task :app:compileJava FAILED"], ["> Task :app:b"]),
    ("bazel-timeout-summary", BAZEL_TIMEOUT,
     ["//app:slow_test TIMEOUT in 60.0s", "INFO: Build completed, 1 test FAILED"],
     ["(Summary)", "attempt_1.log", "INFO: From Testing"]),
    ("bazel-target-outputs", BAZEL_TARGET,
     ["Target //lib:core up-to-date:\nbazel-bin/lib/libcore.a\nbazel-bin/lib/libcore.so"], []),
    ("helm-install", HELM_INSTALL, ["STATUS: deployed"], []),
    ("terraform-plan", TERRAFORM_PLAN, ["PLAN: +1 ~0 -0", "A aws_s3_bucket.assets"], []),
    ("pytest-run", PYTEST_RUN, ["FAILED test_sample.py::test_compare", "1 failed, 3 passed"], []),
    ("cargo-build", CARGO_BUILD, ["[CARGO] Compiling"], ["   Compiling dep3 v0.3.0"]),
    ("gcc-errors", GCC_ERRORS, ["'undefined_call' undeclared", "unused variable 'x'"], []),
    ("java-repeated-traces", JAVA_TRACE, ["java.lang.IllegalStateException: boom"], []),
    ("web-log", WEB_LOG, ["/api/items/"], []),
    ("git-status", GIT_STATUS, ["src/a.c", "src/b.c"], []),
    ("yaml-document", YAML_DOC, [], []),
    ("sql-statements", SQL_TEXT, [], []),
    ("markdown-comment", MARKDOWN_DOC, ["- item one"], []),
    ("xml-document", XML_DOC, [], []),
    ("java-compose-prefixed-traces", COMPOSE_TRACES, ["java.lang.IllegalStateException: boom"], []),
    ("progress-redrawn", PROGRESS_REDRAWN, ["Done"], []),
    ("yaml-plain-value-line", YAML_PLAIN_VALUE, [], []),
]

# Rows whose summary must be shorter than the input although it names
# nothing new.
SHORTER = {"java-compose-prefixed-traces", "progress-redrawn", "yaml-plain-value-line"}

# Rows whose plugin another change mends: what still differs, and why.
EXPECTED_FAILURES = {
    "java-compose-prefixed-traces": "java_stack does not fold repeated traces behind a container prefix",
    "yaml-plain-value-line": "yaml gives up a document with a plain value on its own line",
}


@pytest.mark.parametrize("name,text,shown,gone", [
    pytest.param(*row, marks=pytest.mark.xfail(reason=EXPECTED_FAILURES[row[0]]), id=row[0])
    if row[0] in EXPECTED_FAILURES else pytest.param(*row, id=row[0]) for row in CASES])
def test_summary_is_taken_and_shows_its_family(name, text, shown, gone):
    out, back = compress(text)
    assert out["metadata"].get("rejected_slices", 0) == 0, back
    for piece in shown:
        assert piece in back, f"{name}: missing {piece!r}\n{back}"
    for piece in gone:
        assert piece not in back, f"{name}: still holds {piece!r}\n{back}"
    if gone or any(p not in text for p in shown) or name in SHORTER:
        assert len(back) < len(text), back


def test_real_pytest_junit_report_on_one_line(tmp_path):
    """pytest writes its report on one line but for the failures' text: the
    counts come, and every line of that text stays."""
    (tmp_path / "test_sample.py").write_text(
        "def test_ok():\n    assert True\n\ndef test_two():\n    assert 1 == 2\n")
    subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--junitxml=r.xml",
                    "test_sample.py"], cwd=tmp_path, capture_output=True, timeout=120)
    text = (tmp_path / "r.xml").read_text()
    out, back = compress(text)
    assert out["metadata"].get("rejected_slices", 0) == 0
    assert "JUNIT|SUMMARY|suites=1 tests=2 failures=1 errors=0 skipped=0" in back
    assert "!JUNIT|FAIL|suite=pytest test=test_sample::test_two" in back
    for line in ["def test_two():", "E       assert 1 == 2", "test_sample.py:5: AssertionError"]:
        assert line in back
    assert "<testcase" not in back


BAD_PLAYBOOK = ("- hosts: all\n  gather_facts: false\n  tasks:\n    - name: install nginx\n      apt:\n"
                "        name: nginx\n       state: present\n")


def test_real_ansible_syntax_error(fixtures_dir, tmp_path):
    """ansible-playbook on a playbook it cannot parse: one error line, and the
    playbook lines it quotes."""
    text = None
    if shutil.which("ansible-playbook"):
        (tmp_path / "site.yml").write_text(BAD_PLAYBOOK)
        (tmp_path / "inventory.ini").write_text("localhost ansible_connection=local\n")
        run = subprocess.run(["ansible-playbook", "-i", "inventory.ini", "site.yml"], cwd=tmp_path,
                             capture_output=True, text=True, timeout=120, env={"PATH": "/usr/bin:/bin",
                                                                               "HOME": str(tmp_path),
                                                                               "ANSIBLE_NOCOLOR": "1"})
        text = "$ ansible-playbook -i inventory.ini site.yml\n" + (run.stdout + run.stderr).replace(
            str(tmp_path), "/home/dev/infra")
    if not text or "Syntax Error" not in text:
        text = (fixtures_dir / "infra/ansible_yaml_syntax_error.txt").read_text()
    out, back = compress(text)
    assert out["metadata"].get("rejected_slices", 0) == 0
    assert "ERROR! YAML syntax: did not find expected key @/home/dev/infra/site.yml:7:8" in back
    assert "       state: present" in back
    assert "The error appears" not in back and "^ here" not in back


@pytest.mark.parametrize("capture,shown", [
    ("infra/ansible_playbook.txt", ["RECAP: "]),
    ("infra/ansible_yaml_syntax_error.txt", ["ERROR! YAML syntax: did not find expected key"]),
    ("infra/pulumi_up.txt", ["OPS: +3 ~1 -1"]),
    ("infra/cloudformation_events.txt", ["EVENTS: CREATE_COMPLETE=1 CREATE_FAILED=1"]),
    ("reports/ctest_junit.xml", ["JUNIT|SUMMARY|suites=1 tests=2 failures=1"]),
    ("reports/clang_analyze.sarif", ["SARIF|SUMMARY|runs=1 results=1"]),
    ("nodejs/tsc_pretty.txt", ["[TSC] 7 errors, 0 warnings", "Found 7 errors in 3 files."]),
    ("gradle/test_failure.log", ["[GRADLE] "]),
    ("bazel/bazel_test_keep_going.txt", ["//app:slow_test TIMEOUT in 60.0s"]),
])
def test_real_captures_are_summarised(fixtures_dir, capture, shown):
    text = (fixtures_dir / capture).read_text()
    out, back = compress(text)
    assert out["metadata"].get("rejected_slices", 0) == 0
    assert len(back) < len(text)
    for piece in shown:
        assert piece in back, back


def test_real_tsc_excerpts_go(fixtures_dir):
    back = compress((fixtures_dir / "nodejs/tsc_pretty.txt").read_text())[1]
    assert "let a: number" not in back and "f(true);" not in back
    assert "ts/two.ts:3:3 - error TS2345" in back
