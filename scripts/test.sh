#!/usr/bin/env bash
# Builds and runs every test: once with warnings as errors, once more under
# AddressSanitizer and UndefinedBehaviorSanitizer (separate build folder).
# Usage: scripts/test.sh [--quick]   (--quick skips the sanitizer run)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh" --tests
quick=0
[ "${1:-}" = "--quick" ] && quick=1
jobs=$(nproc)

run_suite() { # folder, extra cmake args...
  local dir="$here/$1"; shift
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DVELMORA_WERROR=ON -DVELMORA_BENCH=OFF "$@"
  cmake --build "$dir" -j "$jobs"
  # CI builds once: the precompiled headers (about 1.5 GB) are not needed to
  # run, and the tests want the disk.
  [ "${CI:-}" = true ] && find "$dir" -name '*.gch' -delete
  # Tests write files of up to 64 MiB on both sides of a transfer: a disk
  # that fills up fails them in ways that look like the product's faults.
  df -h "$dir" "${TMPDIR:-/tmp}" | sed 's/^/free space: /'
  local status=0
  "$here/scripts/test-session.sh" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 || status=$?
  if [ $status -ne 0 ]; then
    df -h "$dir" "${TMPDIR:-/tmp}" | sed 's/^/free space after the failures: /'
    return $status
  fi
}

echo "== tests"
run_suite build-test
if [ $quick = 0 ]; then
  [ "${CI:-}" = true ] && rm -rf "$here/build-test"
  echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS=suppressions="$here/tests/lsan.supp":print_suppressions=0
  run_suite build-asan -DVELMORA_SANITIZE=ON
fi
echo "== all tests passed"
