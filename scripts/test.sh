#!/usr/bin/env bash
# Builds everything, then runs every test (GoogleTest and pytest) through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
ctest --test-dir build --output-on-failure
