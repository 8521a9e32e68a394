#!/usr/bin/env bash
# The Linux helper once under valgrind: each of the four queries, an unknown
# one and a broken request asked directly, then the process tests of the
# message exchange with every helper run under valgrind. Fails on anything
# valgrind reports: an invalid read or write, a use of uninitialised memory,
# a definite or indirect leak.
#
#   scripts/valgrind.sh [BUILD_DIR]      (default build/linux)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/linux}")
# The dynamically linked twin of the static helper: valgrind cannot follow
# malloc in a static program (cmd/helper/CMakeLists.txt).
helper=$build/tolvane-helper-dynamic
[ -x "$helper" ] || helper=$build/tolvane-helper
command -v valgrind >/dev/null || { echo "valgrind is not installed"; exit 1; }

work=$(mktemp -d /tmp/tolvane-valgrind-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME"
vg=(valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect
    --errors-for-leak-kinds=definite,indirect --track-origins=yes)

status=0
# ask NAME EXPECTED-STATUS BODY: one run, its framed body on standard input.
ask() {
  python3 -c 'import struct, sys; b = sys.argv[1].encode(); sys.stdout.buffer.write(struct.pack("<I", len(b)) + b)' \
    "$3" >"$work/request"
  local rc=0
  "${vg[@]}" --log-file="$work/vg-$1.log" "$helper" <"$work/request" >"$work/out" 2>"$work/err" || rc=$?
  if [ "$rc" != "$2" ] || [ -s "$work/vg-$1.log" ]; then
    echo "FAIL $1: status $rc (want $2)"
    cat "$work/vg-$1.log" "$work/err"
    status=1
  else
    echo "ok   $1"
  fi
}
ask version 0 '{"query":"version","messageId":"1"}'
ask assetInfo 0 '{"query":"assetInfo","messageId":"2"}'
ask registrationInfo 0 '{"query":"registrationInfo","messageId":"3"}'
# No network is needed: a failed request is an error in the reply, status 0.
ask ipInfo 0 '{"query":"ipInfo","messageId":"4"}'
ask unknown 0 '{"query":"Version","messageId":"5"}'
ask broken 1 '{"query":"version","messageId":6}'

# The exchange's process tests, each helper run under valgrind. Its reports
# go to files, so that the tests still see exactly what the helper wrote.
cat >"$work/helper-under-valgrind" <<EOF
#!/bin/sh
exec ${vg[*]} --log-file=$work/vg-process-%p.log $helper "\$@"
EOF
chmod +x "$work/helper-under-valgrind"
if ! "$build/tests/process/process_tests" --helper "$work/helper-under-valgrind" --gtest_brief=1 \
    --gtest_filter='Exchange.*'; then
  status=1
fi
runs=$(find "$work" -name 'vg-process-*.log' | wc -l)
echo "$runs helper runs of the process tests under valgrind"
[ "$runs" -gt 0 ] || status=1
for log in "$work"/vg-process-*.log; do
  if [ -s "$log" ]; then
    echo "FAIL valgrind in a process test:"
    cat "$log"
    status=1
  fi
done
[ $status = 0 ] && echo "valgrind: nothing reported"
exit $status
