#!/usr/bin/env bash
# Every benchmark, one command: builds the release preset (the helper as
# shipped, the peers and the microbenchmarks) and prints the figures with
# their ratios to the peers run in the same invocation.
#
#   scripts/bench.sh [--quick]
#
# BENCH_RUNS        whole-process runs per case (default 2000; --quick 300)
# BENCH_BUILD_DIR   the release build (default build/release)
# BENCH_WINDOWS=0   skip the Windows figure (it builds the windows preset's
#                   helper in BENCH_WINDOWS_DIR, default build/windows)
# BENCH_BROWSER=0   skip the round trip through a real Chromium
# BENCH_BEFORE=PATH another build's tolvane-helper (for example the dynamic
#                   one before the static build), run interleaved with ours
#
# Nothing here passes or fails: the goals are printed beside the figures.
# Ratios are only meaningful within one invocation on one quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = --quick ] && quick=1
runs=${BENCH_RUNS:-$((quick ? 300 : 2000))}
build=${BENCH_BUILD_DIR:-build/release}
src=$PWD

echo "== building the release preset in $build"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j2 >/dev/null
spawnloop=$build/bench/spawnloop
minimal=$build/bench/minimal_responder

work=$(mktemp -d /tmp/tolvane-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The log file is opened on every run, as in production, in a private home.
export HOME=$work/home
mkdir -p "$HOME"

python3 - "$work" <<'EOF'
import struct, sys
work = sys.argv[1]
def frame(name, body):
    with open(f"{work}/{name}", "wb") as f:
        f.write(struct.pack("<I", len(body)) + body)
for query in ("version", "assetInfo", "registrationInfo", "ipInfo"):
    frame("req-" + query, b'{"query":"%s","messageId":"42"}' % query.encode())
# 64 MiB whose bulk is a member the request record ignores: mostly ASCII,
# an escape and a non-ASCII character now and then, cut at a whole chunk.
chunk = b"x" * 499 + b'\\"\\u00e9\xc3\xa9'
head, tail = b'{"padding":"', b'","query":"version","messageId":"42"}'
bulk = chunk * ((64 * 1024 * 1024 - len(head) - len(tail) - 4) // len(chunk))
frame("req-large", head + bulk + tail)
# 64 MiB in a member the request keeps: the query, every byte one the reply
# escapes; the helper keeps its first 32 KiB and says so in "errors".
head, tail = b'{"query":"', b'","messageId":"42"}'
frame("req-large-kept", head + b"<" * (64 * 1024 * 1024 - len(head) - len(tail) - 4) + tail)
EOF

# Two installations: the configuration beside a copy of the program, one
# with the identity discovered from the system, one with it pinned.
if [ -e /etc/tolvane/tolvane-helper/tolvane-helper.conf ]; then
  echo "note: /etc/tolvane/tolvane-helper/tolvane-helper.conf exists and is used by every run below"
fi
mkdir -p "$work/discovered" "$work/pinned"
cp "$build/tolvane-helper" "$build/tolvane-helper-fetch" "$work/discovered/"
cp "$build/tolvane-helper" "$build/tolvane-helper-fetch" "$work/pinned/"
before=()
if [ -n "${BENCH_BEFORE:-}" ]; then
  mkdir -p "$work/before"
  cp "$BENCH_BEFORE" "$work/before/tolvane-helper"
  cp internal/config/tolvane-helper.conf.example "$work/before/tolvane-helper.conf"
  before=(--case before/version "$work/req-version" "$work/before/tolvane-helper"
          --case before/assetInfo "$work/req-assetInfo" "$work/before/tolvane-helper")
fi
cp internal/config/tolvane-helper.conf.example "$work/discovered/tolvane-helper.conf"
cat >"$work/pinned/tolvane-helper.conf" <<'EOF'
{
    "machineId": "9677aa7d-15cd-472a-a16d-79972ed1a48c",
    "registration": {"companyId": "example-company", "siteId": "example-site"},
    "overrides": {"assetInfo": {"hostId": "HOST1", "userId": "DOMAIN\\user", "assetId": "4c4c4544-0042-3510-8048-b4c04f4e3132"}}
}
EOF

# Every program is asked once first: a benchmark of wrong answers is worth nothing.
version_reply='{"version":"0.1.0","messageId":"42","query":"version","response":{"version":"v1.2.7","protocolVersion":"0.1.0"},"errors":null}'
check() {  # check NAME EXPECTED-SUBSTRING REQUEST PROGRAM...
  local name=$1 want=$2 req=$3
  shift 3
  local got
  got=$("$@" <"$work/$req" 2>/dev/null | tail -c +5)
  if [[ $got != *"$want"* ]]; then
    echo "FAILED: $name answered: $got" >&2
    exit 1
  fi
}
check "minimal responder" "$version_reply" req-version "$minimal"
check "python host" "$version_reply" req-version python3 bench/python_host.py
check "helper version" "$version_reply" req-version "$work/discovered/tolvane-helper"
check "helper large request" "$version_reply" req-large "$work/discovered/tolvane-helper"
check "helper large kept value" '"errors":["query cut to its first 32768 bytes",' req-large-kept "$work/discovered/tolvane-helper"
for q in assetInfo registrationInfo; do
  check "helper $q (discovered)" "\"query\":\"$q\",\"response\":{" "req-$q" "$work/discovered/tolvane-helper"
  check "helper $q (pinned)" '"hostId":"HOST1"' "req-$q" "$work/pinned/tolvane-helper"
done

# ratio NAME TABLE: the ratio column of one row of a spawnloop table.
ratio() { awk -v n="$1" '$1 == n { sub("x", "", $8); print $8 }' <<<"$2"; }
column() { awk -v n="$1" -v c="$2" '$1 == n { print $c }' <<<"$3"; }
goal() {  # goal TEXT VALUE LIMIT: prints whether VALUE <= LIMIT
  awk -v t="$1" -v v="$2" -v l="$3" 'BEGIN { printf "  %-58s %s\n", t ": " v, (v == "" ? "no figure" : v + 0 <= l + 0 ? "met" : "NOT met") }'
}

echo
echo "== whole runs, $runs each, interleaved (median; peak = resident set)"
table=$("$spawnloop" --runs "$runs" \
  --case minimal "$work/req-version" "$minimal" \
  --case version "$work/req-version" "$work/discovered/tolvane-helper" \
  --case assetInfo/discovered "$work/req-assetInfo" "$work/discovered/tolvane-helper" \
  --case registrationInfo/discovered "$work/req-registrationInfo" "$work/discovered/tolvane-helper" \
  --case assetInfo/pinned "$work/req-assetInfo" "$work/pinned/tolvane-helper" \
  --case registrationInfo/pinned "$work/req-registrationInfo" "$work/pinned/tolvane-helper" \
  "${before[@]}" 2>&1) || true
table=$(sed "s|$work/||g" <<<"$table")
echo "$table"
echo "goals:"
goal "version vs the minimal responder (x)" "$(ratio version "$table")" 1.15
for c in assetInfo/discovered registrationInfo/discovered assetInfo/pinned registrationInfo/pinned; do
  goal "$c vs the minimal responder (x)" "$(ratio "$c" "$table")" 1.3
done
peak=$(awk 'NR > 1 && $1 != "minimal" && $1 !~ /^before/ && $7 > m { m = $7 } END { print m }' <<<"$table")
goal "largest peak resident set of a helper run (KiB)" "$peak" 4095
[ -e "$HOME/.local/state/TolvaneZuzedo/tolvane-helper.log" ] || { echo "FAILED: the runs opened no log file" >&2; exit 1; }

# Where a start goes beyond the floor, in counts that do not depend on the
# machine's load: instructions (callgrind), system calls (strace), page
# faults (the table above) and the size of what exec maps.
echo
echo "== where a \"version\" run goes, the helper against the minimal responder (one run each; counts)"
printf '  %-34s %12s %12s\n' "" minimal helper
printf '  %-34s %12s %12s\n' "text + data bytes (size)" \
  "$(size "$minimal" | awk 'NR == 2 { print $1 + $2 }')" "$(size "$work/discovered/tolvane-helper" | awk 'NR == 2 { print $1 + $2 }')"
if command -v strace >/dev/null; then
  calls() { strace -f -o "$work/strace" "$@" <"$work/req-version" >/dev/null 2>&1; grep -cv '^[0-9]* *+++' "$work/strace"; }
  printf '  %-34s %12s %12s\n' "system calls (strace)" "$(calls "$minimal")" "$(calls "$work/discovered/tolvane-helper")"
fi
if command -v valgrind >/dev/null; then
  instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" <"$work/req-version" 2>&1 >/dev/null |
      awk '/Collected/ { print $NF }'
  }
  printf '  %-34s %12s %12s\n' "instructions (callgrind)" "$(instructions "$minimal")" \
    "$(instructions "$work/discovered/tolvane-helper")"
fi
# "ipInfo" asks the real IP-echo service (or fails to reach it): a figure of
# the request's path (companion start, TLS stack, name lookup), no goal.
echo
echo "== ipInfo, $((runs / 20 > 10 ? runs / 20 : 10)) runs each"
"$spawnloop" --runs "$((runs / 20 > 10 ? runs / 20 : 10))" --warmup 2 \
  --case minimal "$work/req-version" "$minimal" \
  --case ipInfo "$work/req-ipInfo" "$work/discovered/tolvane-helper" \
  ${BENCH_BEFORE:+--case before/ipInfo "$work/req-ipInfo" "$work/before/tolvane-helper"} 2>&1 | sed "s|$work/||g" || true

echo
py_runs=$((runs / 10 > 20 ? runs / 10 : 20))
# The system's interpreter, as a host's "#!/usr/bin/env python3" line finds
# it on a plain machine; not a version manager's shim in front of another.
python=/usr/bin/python3
[ -x "$python" ] || python=$(python3 -c 'import sys; print(sys.executable)')
echo "== the common way to write a host: Python 3 with the json module, $py_runs runs each"
"$spawnloop" --runs "$py_runs" --warmup 3 \
  --case minimal "$work/req-version" "$minimal" \
  --case version "$work/req-version" "$work/discovered/tolvane-helper" \
  --case python "$work/req-version" "$python" "$src/bench/python_host.py" | sed "s|$work/||g" || true

echo
large_runs=$((quick ? 5 : 20))
echo "== 64 MiB request through a pipe, its bulk an ignored member (helper) or the query (helper/kept); $large_runs runs each"
large=$("$spawnloop" --runs "$large_runs" --warmup 2 \
  --case cat "$work/req-large" /bin/cat \
  --case helper "$work/req-large" "$work/discovered/tolvane-helper" \
  --case helper/kept "$work/req-large-kept" "$work/discovered/tolvane-helper" 2>&1) || true
echo "$large"
echo "goals:"
goal "helper time vs cat into /dev/null (x)" "$(ratio helper "$large")" 2
speed=$(awk '$1 == "helper" { for (i = 1; i <= NF; i++) if ($i == "GB/s") print $(i - 1) }' <<<"$large")
awk -v v="$speed" 'BEGIN { printf "  %-58s %s\n", "helper throughput (GB/s): " v, (v == "" ? "no figure" : v + 0 >= 1 ? "met" : "NOT met") }'
small_peak=$(column version 7 "$table")
goal "peak KiB with 64 MiB vs with a short request ($small_peak)" "$(column helper 7 "$large")" $((small_peak + 512))
goal "peak KiB with 64 MiB ignored" "$(column helper 7 "$large")" 8191
goal "peak KiB with 64 MiB kept (cut to 32 KiB)" "$(column helper/kept 7 "$large")" 8191

echo
if [ -x "$build/bench/micro_bench" ]; then
  echo "== microbenchmarks (Google Benchmark)"
  "$build/bench/micro_bench" --benchmark_min_time="$([ $quick = 1 ] && echo 0.05 || echo 0.5)" 2>&1 |
    grep -v "Library was built as DEBUG"
else
  echo "== microbenchmarks skipped: Google Benchmark (libbenchmark-dev) was not found"
fi

echo
echo "== diagnose as root over many accounts, each read as its data (a private /etc/passwd in a mount namespace)"
python3 bench/accounts_bench.py --admin "$build/tolvane-admin" --accounts 2000 --runs "$((quick ? 3 : 7))" || true

if [ "${BENCH_WINDOWS:-1}" != 0 ] && command -v x86_64-w64-mingw32-g++ >/dev/null && [ -x /usr/lib/wine/wine64 ]; then
  echo
  windir=${BENCH_WINDOWS_DIR:-build/windows}
  echo "== the Windows build under Wine (a sanity figure, no goal); building it in $windir"
  cmake --preset windows -B "$windir" >/dev/null
  cmake --build "$windir" -j2 --target tolvane-helper >/dev/null
  mkdir -p "$work/windows"
  cp "$windir/tolvane-helper.exe" "$work/windows/"
  cp internal/config/tolvane-helper.conf.example "$work/windows/tolvane-helper.conf"
  export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  sh cmake/wine-fixture.sh start "$WINEPREFIX"
  check "helper.exe version" "$version_reply" req-version /usr/lib/wine/wine64 "$work/windows/tolvane-helper.exe"
  "$spawnloop" --runs "$((quick ? 5 : 30))" --warmup 2 \
    --case minimal "$work/req-version" "$minimal" \
    --case wine/version "$work/req-version" /usr/lib/wine/wine64 "$work/windows/tolvane-helper.exe" | sed "s|$work/||g" || true
  sh cmake/wine-fixture.sh stop "$WINEPREFIX"
  unset WINEPREFIX
fi

if [ "${BENCH_BROWSER:-1}" != 0 ]; then
  echo
  if [ -x /usr/lib/chromium/chromium ]; then
    echo "== sendNativeMessage round trips in headless Chromium, our host against the minimal responder"
    python3 bench/browser_roundtrip.py --helper "$work/discovered/tolvane-helper" --admin "$build/tolvane-admin" \
      --floor "$minimal" --rounds "$((quick ? 50 : 300))" || true
  else
    echo "== browser round trip skipped: /usr/lib/chromium/chromium is not installed"
  fi
fi
