#!/usr/bin/env bash
# Instructions of one steady-state `compress` (or `decompress`) call per input
# byte, counted by callgrind inside /usr/bin/python3: a run with three calls
# minus a run with one call, halved, so start-up and first-call tables drop out.
#
#   scripts/callgrind_road.sh [--decompress] [--no-plugins] FILE...
#
# PLOVARINE_PYTHONPATH names another build of the module (a saved baseline).
#
# Prints, per file: bytes, instructions per call, instructions per byte, and
# the MB/s of a plain (uninstrumented) timing of five calls.
set -euo pipefail
cd "$(dirname "$0")/.."
export PYTHONPATH="${PLOVARINE_PYTHONPATH:-$PWD/build/python}"

fn=py_compress
plugins=1
while [[ $# -gt 0 && "$1" == --* ]]; do
  case "$1" in
    --decompress) fn=py_decompress ;;
    --no-plugins) plugins=0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cat >"$out/drive.py" <<'EOF'
import os, sys, time
import plovarine
path, calls, fn = sys.argv[1], int(sys.argv[2]), sys.argv[3]
text = open(path, "rb").read().decode("utf-8", errors="replace")
arg = text if fn == "py_compress" else plovarine.compress(text)
call = plovarine.compress if fn == "py_compress" else plovarine.decompress
if calls == 0:
    call(arg)
    best = None
    for _ in range(5):
        t = time.perf_counter(); call(arg); d = time.perf_counter() - t
        best = d if best is None else min(best, d)
    print(f"{len(text.encode()) / best / 1e6:.1f}")
else:
    for _ in range(calls):
        call(arg)
EOF

# The road with no plugin registered is out of Python's reach: the benchmark
# binary drives it (bench/road_bench.cpp), counted around its call function.
count() {  # file calls -> instructions
  local f=$1 n=$2
  if [[ $plugins == 1 ]]; then
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect="*${fn}*" --callgrind-out-file="$out/cg.$n" \
      /usr/bin/python3 "$out/drive.py" "$f" "$n" "$fn" >/dev/null 2>"$out/log.$n"
  else
    PLOVARINE_ROAD_FILE="$f" PLOVARINE_ROAD_CALLS=$n valgrind --tool=callgrind --collect-atstart=no \
      --toggle-collect='*road_call_compress*' --callgrind-out-file="$out/cg.$n" \
      build/plovarine_bench --benchmark_filter='BM_RoadFile/serial_no_plugins(/|$)' >/dev/null 2>"$out/log.$n"
  fi
  grep -E '^summary:|^totals:' "$out/cg.$n" | head -1 | awk '{print $2}'
}

mbs() {  # file -> MB/s of the best of five plain calls
  local f=$1
  if [[ $plugins == 1 ]]; then
    /usr/bin/python3 "$out/drive.py" "$f" 0 "$fn"
  else
    PLOVARINE_ROAD_FILE="$f" build/plovarine_bench --benchmark_filter='BM_RoadFile/serial_no_plugins(/|$)' \
      --benchmark_repetitions=5 --benchmark_format=json 2>/dev/null |
      /usr/bin/python3 -c 'import json, statistics, sys
runs = [b["bytes_per_second"] for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type") == "iteration"]
print(f"{max(runs) / 1e6:.1f}")'
  fi
}

printf '%-28s %10s %14s %8s %8s\n' file bytes instr/call instr/B MB/s
for f in "$@"; do
  bytes=$(stat -c %s "$f")
  one=$(count "$f" 1)
  three=$(count "$f" 3)
  per=$(( (three - one) / 2 ))
  rate=$(mbs "$f")
  printf '%-28s %10d %14d %8.1f %8s\n' "$(basename "$f")" "$bytes" "$per" "$(echo "$per / $bytes" | bc -l)" "$rate"
done
