#!/usr/bin/env bash
# Builds the module, then compresses a sample kept in the repository and
# prints the JSON and the text restored from it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
sample=${1:-tests/fixtures/samples/build_log.txt}
PYTHONPATH=build/python /usr/bin/python3 - "$sample" <<'PY'
import sys
import plovarine
text = open(sys.argv[1], encoding="utf-8").read()
packed = plovarine.compress(text)
print("== compress ==")
print(packed)
print("== decompress ==")
print(plovarine.decompress(packed), end="")
PY
