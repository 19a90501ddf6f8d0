import os
import subprocess
import sys
import time


def run(env_updates, code):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PV_", "VANTOLIS", "LC_", "LANG"))}
    env.update(env_updates)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True,
                          timeout=60)


def test_classifier_debug_lines():
    err = run({"PV_CC_DBG": "1"}, "import plovarine; plovarine.compress('Traceback (most recent call last):')").stderr
    lines = err.splitlines()
    assert '[cc-dbg] tokens=["traceback", "recent", "call", "last"]' in lines
    assert any(l.startswith('[cc-dbg] probs=["python_traceback:0.9009"') for l in lines)
    assert run({}, "import plovarine; plovarine.compress('Traceback (most recent call last):')").stderr == ""


def test_feature_library_that_never_ends_is_refused_promptly():
    start = time.time()
    out = run({"PV_CC_FEATURE_LIB": "/dev/zero"},
              "import plovarine, json; print(json.loads(plovarine.compress('kubectl get pods'))['tokens'])").stdout
    assert time.time() - start < 20
    assert "kubectl get pods" in out


def test_feature_library_changes_the_model(tmp_path):
    lib = tmp_path / "features.json"
    lib.write_text('{"cargo": {"kubectl": 500.0}}')
    code = "import plovarine; plovarine.compress('kubectl get pods')"
    plain = run({"PV_CC_DBG": "1"}, code).stderr
    tuned = run({"PV_CC_DBG": "1", "PV_CC_FEATURE_LIB": str(lib)}, code).stderr
    assert '"docker_k8s:' in plain.splitlines()[1].split(",")[0]
    assert '"cargo:' in tuned.splitlines()[1].split(",")[0]
