#!/usr/bin/env bash
# Runs every test: the Linux build, the Windows build under Wine, the Linux
# build once more under AddressSanitizer and UndefinedBehaviorSanitizer, and
# each fuzz target for a bounded time; builds the release preset as well.
# Every preset is configured with warnings as errors: a warning fails the
# run. Ends with where the time went: each step, and the slowest tests of
# all presets.
set -euo pipefail
cd "$(dirname "$0")/.."
logs=build/test-logs
mkdir -p "$logs"
: >"$logs/steps.txt"

status=0
# run NAME COMMAND...: runs one step, records its wall time, goes on after a
# failure so that one run shows every failing step.
run() {
  local name=$1 start end rc=0
  shift
  echo "== $*"
  start=$(date +%s)
  "$@" || rc=$?
  end=$(date +%s)
  printf '%s\t%s\t%s\n' "$name" "$((end - start))" "$rc" >>"$logs/steps.txt"
  ((rc == 0)) || status=1
}
# ctest with its output kept for the summary.
ctest_preset() {
  ctest --preset "$1" 2>&1 | tee "$logs/ctest-$1.txt"
}
# The linux build's tests of one label, likewise.
ctest_label() {
  ctest --test-dir build/linux -L "$1" --output-on-failure 2>&1 | tee "$logs/ctest-$1.txt"
}

# Warnings as errors, the compiler's (CMake's own switch, handed on to the
# host build of the process tests) and the linker's (cmake/TolvaneWarnings.cmake).
werror=-DCMAKE_COMPILE_WARNING_AS_ERROR=ON

run setup scripts/setup.sh

run linux-configure cmake --preset linux "$werror"
run linux-build cmake --build --preset linux
run linux-test ctest_preset linux
# The release set built twice, from two fresh clones of the commit, must be
# the same bytes (tests/release/repro_test.sh, ctest label repro, left out
# of the linux preset's tests): two release builds of both platforms.
# It needs a commit to clone, and builds that commit, not local changes.
run repro ctest_label repro

# The arm64 tree (cross-built, its tests under qemu-aarch64-static) beside
# the Windows steps, which mostly wait on Wine; its output follows theirs.
arm64_steps() {
  run arm64-configure cmake --preset linux-arm64 "$werror"
  run arm64-build cmake --build --preset linux-arm64
  run arm64-test ctest_preset linux-arm64
  exit $status
}
arm64_steps >"$logs/arm64.txt" 2>&1 &
arm64_pid=$!

run windows-configure cmake --preset windows "$werror"
run windows-build cmake --build --preset windows
# Each Windows run that Wine lost is a line here (tests/wine); this run's only.
wine_lost=build/windows/Testing/Temporary/wine-lost.log
rm -f "$wine_lost"
run windows-test ctest_preset windows
wait "$arm64_pid" || status=1
cat "$logs/arm64.txt"

run asan-configure cmake --preset asan "$werror"
run asan-build cmake --build --preset asan
run asan-test ctest_preset asan

# The release build for its warnings alone: some show only at -O3.
run release-configure cmake --preset release "$werror"
run release-build cmake --build --preset release

run fuzz-configure cmake --preset fuzz "$werror"
run fuzz-build cmake --build --preset fuzz
run fuzz-run scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

echo
echo "== where the time went (seconds; status 0 is success)"
awk -F'\t' '{ printf "%-20s %6d  %s\n", $1, $2, ($3 == 0 ? "" : "status " $3); total += $2 }
            END { printf "%-20s %6d\n", "total", total }' "$logs/steps.txt"
echo
echo "== the ten slowest tests"
# ctest's lines: "  3/41 Test  #7: name ......   Passed   12.34 sec"
for f in "$logs"/ctest-*.txt; do
  [ -e "$f" ] || continue
  preset=$(basename "$f" .txt)
  preset=${preset#ctest-}
  sed -n -E "s/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2\t$preset\t\1/p" "$f"
done | sort -rn | head -10 | awk -F'\t' '{ printf "%8.1f  %-8s %s\n", $1, $2, $3 }'

echo
lost=0
[ -f "$wine_lost" ] && lost=$(wc -l <"$wine_lost")
echo "== Windows runs that Wine lost: $lost (each is a line of $wine_lost)"
[ "$lost" = 0 ] || sed 's/^/  /' "$wine_lost"

exit $status
