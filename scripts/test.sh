#!/usr/bin/env bash
# Runs every test: the Linux build, the Windows build under Wine, the Linux
# build once more under AddressSanitizer and UndefinedBehaviorSanitizer, and
# each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

status=0
run() { echo "== $*"; "$@" || status=1; }

run cmake --preset linux
run cmake --build --preset linux
run ctest --preset linux

run cmake --preset windows
run cmake --build --preset windows
run ctest --preset windows

run cmake --preset asan
run cmake --build --preset asan
run ctest --preset asan

run cmake --preset fuzz
run cmake --build --preset fuzz
run scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

exit $status
