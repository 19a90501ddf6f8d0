#!/usr/bin/env bash
# Builds the tests with AddressSanitizer + UndefinedBehaviorSanitizer
# (build-asan) and with ThreadSanitizer (build-tsan), then runs them: the
# C++ tests directly, the Python tests with the sanitizer runtime preloaded
# into /usr/bin/python3. Not part of CI (a sanitizer build takes a while).
# Tests that bound wall time (names with "Linear", "Fast" or "quick") are left
# out: the instrumented code runs several times slower.
#
#   scripts/sanitize.sh [asan|tsan]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PLOVARINE_JOBS:-$(nproc)}
kinds=("$@")
[[ ${#kinds[@]} -gt 0 ]] || kinds=(asan tsan)

for kind in "${kinds[@]}"; do
  case "$kind" in
    asan) sanitize=address,undefined; runtime=libasan.so
          export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 ;;
    tsan) sanitize=thread; runtime=libtsan.so
          export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ;;
    *) echo "unknown sanitizer $kind" >&2; exit 2 ;;
  esac
  dir=build-$kind
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOVARINE_SANITIZE=$sanitize \
    -DPLOVARINE_BUILD_BENCH=OFF >/dev/null
  ninja -C "$dir" -j "$jobs" plovarine plovarine_cpp_tests
  echo "== $kind: C++ tests"
  "$dir"/plovarine_cpp_tests --gtest_brief=1 --gtest_filter='-*Linear*:*Fast*'
  echo "== $kind: Python tests"
  # libstdc++ is preloaded too, so the runtime finds the C++ exception
  # functions it wraps when a library loaded later throws. The preload
  # reaches the tools the tests start: darcs hangs under it and rustc
  # crashes, so their tests are left out, as are the tests that cap the
  # address space (the sanitizer's shadow memory needs more).
  LD_PRELOAD="$(g++ -print-file-name=$runtime) $(g++ -print-file-name=libstdc++.so.6)" PYTHONPATH="$dir/python" \
    PLOVARINE_FIXTURES_DIR="$PWD/tests/fixtures" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider -k "not quick and not fast and not linear and not darcs and not cargo and not real_test_counts and not memory_cap and not one_budget" tests/python
done
