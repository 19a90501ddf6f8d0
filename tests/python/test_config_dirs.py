import json
import os
import subprocess
import sys
import time

# Compresses a mixed text in the working directory given and prints the JSON
# without its timing, then the decompressed text's equality with the input.
CODE = r"""
import json, plovarine
text = INPUT
out = json.loads(plovarine.compress(text))
out['metadata'].pop('processing_time_ms')
print(json.dumps(out, sort_keys=True))
print(plovarine.decompress(plovarine.compress(text)) == text)
"""

MIXED = (
    "Release notes for the web front end.\n"
    "<!DOCTYPE html>\n<html lang=\"en\">\n  <body>Fish &amp; chips</body>\n</html>\n\n"
    "diff --git a/src/app.js b/src/app.js\n--- a/src/app.js\n+++ b/src/app.js\n@@ -1 +1 @@\n-old\n+new\n\n"
    "def main():\n    return 0\n\n"
    "{% block content %}{{ user.name }}{% endblock %}\n"
) * 40


def compress_in(cwd):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PV_", "VANTOLIS", "LC_", "LANG"))}
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    code = CODE.replace("INPUT", repr(MIXED))
    done = subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, capture_output=True, text=True,
                          check=True, timeout=60)
    return done.stdout.splitlines()


def test_configuration_files_in_the_working_directory_change_nothing(tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    busy = tmp_path / "busy"
    rule = {"name": "jinja", "priority": 9, "slice_type": "JinjaTemplate",
            "rules": [{"type": "any", "patterns": [{"pattern_type": "contains", "pattern": "{%"}]}]}
    route = {"name": "vcs", "route": {"command_keywords": ["git"]}}
    for sub, files in {
        "frameworks": {"jinja.json": json.dumps(rule), "bad.json": "{"},
        "languages": {"sql.json": json.dumps(dict(rule, name="sql", slice_type="SqlBlock"))},
        "plugins": {"vcs_route.json": json.dumps(route), "bad_route.json": "{\"name\": 1}"},
    }.items():
        d = busy / "config" / sub
        d.mkdir(parents=True)
        for name, text in files.items():
            (d / name).write_text(text)
    os.mkfifo(busy / "config" / "plugins" / "pipe_route.json")
    os.mkfifo(busy / "config" / "frameworks" / "pipe.json")

    start = time.time()
    plain = compress_in(empty)
    configured = compress_in(busy)
    assert time.time() - start < 30
    assert plain[1] == "True"
    assert configured == plain
