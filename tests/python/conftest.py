import importlib.util
import os
import sys

# The module is built into build/python; ctest sets PYTHONPATH, this covers a
# bare pytest run. A module PYTHONPATH names (a sanitizer build) comes first.
_here = os.path.dirname(os.path.abspath(__file__))
_build = os.path.join(_here, "..", "..", "build", "python")
if os.path.isdir(_build) and _build not in sys.path and importlib.util.find_spec("plovarine") is None:
    sys.path.insert(0, _build)

import pathlib
import shutil
import subprocess

import pytest


@pytest.fixture
def fixtures_dir():
    return pathlib.Path(os.environ.get("PLOVARINE_FIXTURES_DIR", os.path.join(_here, "..", "fixtures")))


@pytest.fixture
def git_run(tmp_path):
    """Runs git with fixed names and dates, the C locale and no user or system config."""
    exe = shutil.which("git")
    if exe is None:
        pytest.skip("git is not installed")
    env = {
        "PATH": os.environ.get("PATH", ""),
        "HOME": str(tmp_path),
        "LC_ALL": "C",
        "GIT_CONFIG_NOSYSTEM": "1",
        "GIT_CONFIG_GLOBAL": os.devnull,
        "GIT_AUTHOR_NAME": "Ada",
        "GIT_AUTHOR_EMAIL": "ada@example.org",
        "GIT_COMMITTER_NAME": "Ada",
        "GIT_COMMITTER_EMAIL": "ada@example.org",
        "GIT_AUTHOR_DATE": "2024-01-15T10:30:00+00:00",
        "GIT_COMMITTER_DATE": "2024-01-15T10:30:00+00:00",
    }

    def run(cwd, *args, check=True, input=None):
        return subprocess.run(
            [exe, "-c", "init.defaultBranch=main", *args], cwd=cwd, env=env, capture_output=True, text=True, check=check,
            input=input,
        )

    return run


def pytest_configure(config):
    config.addinivalue_line("markers", "large: runs of about 10 MB, the slowest cases")
