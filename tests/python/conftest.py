import os
import sys

# The module is built into build/python; ctest sets PYTHONPATH, this covers a bare pytest run.
_here = os.path.dirname(os.path.abspath(__file__))
_build = os.path.join(_here, "..", "..", "build", "python")
if os.path.isdir(_build) and _build not in sys.path:
    sys.path.insert(0, _build)

import pathlib

import pytest


@pytest.fixture
def fixtures_dir():
    return pathlib.Path(os.environ.get("PLOVARINE_FIXTURES_DIR", os.path.join(_here, "..", "fixtures")))
