#!/usr/bin/env bash
# "ipInfo" against a loopback IP-echo server, before and after: the helper
# of this tree (static, the request made by tolvane-helper-fetch) against the
# helper of another revision (by default the last one that loaded libcurl
# into the helper itself), both built to ask https://127.0.0.1:PORT, where the
# test servers answer {"ip":"203.0.113.7"}.
#
#   scripts/bench-ipinfo.sh [--quick]
#
# BENCH_RUNS        runs per case (default 300; --quick 30)
# BENCH_BEFORE_REV  the revision to compare with (default 1159af4)
#
# Both helpers trust the system store only, so the runs happen in a private
# mount namespace where the system's CA bundle has the test servers' CA
# appended; nothing outside that namespace changes. Needs root, or user
# namespaces (unshare --map-root-user). Nothing here passes or fails.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = --quick ] && quick=1
runs=${BENCH_RUNS:-$((quick ? 30 : 300))}
before_rev=${BENCH_BEFORE_REV:-1159af4}
bundle=/etc/ssl/certs/ca-certificates.crt
src=$PWD

work=$(mktemp -d /tmp/tolvane-bench-ipinfo-XXXXXX)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home
mkdir -p "$HOME"

python3 tests/servers/ipecho_server.py serve --info "$work/info" --lifetime 7200 \
  >"$work/server.log" 2>&1 </dev/null &
server=$!
for _ in $(seq 300); do [ -e "$work/info" ] && break; sleep 0.1; done
[ -e "$work/info" ] || { echo "FAILED: the loopback server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }
port=$(sed -n 's/.*https=\([0-9]*\).*/\1/p' "$work/info")
ca=$(sed -n 's/.* ca=\(.*\)$/\1/p' "$work/info")
host=127.0.0.1:$port
cat "$bundle" "$ca" >"$work/bundle.crt"

after_dir=build/bench-ipinfo
before_src=build/bench-ipinfo-before-src
before_dir=build/bench-ipinfo-before
echo "== building this tree in $after_dir and $before_rev in $before_dir, both asking $host"
cmake --preset release -B "$after_dir" -DTOLVANE_IPECHO_HOST="$host" >/dev/null
cmake --build "$after_dir" -j2 --target tolvane-helper tolvane-helper-fetch spawnloop minimal_responder >/dev/null
want=$(git rev-parse "$before_rev^{commit}")
if [ "$(cat "$before_src/.rev" 2>/dev/null)" != "$want" ]; then
  rm -rf "$before_src" "$before_dir"
  mkdir -p "$before_src"
  git archive "$want" | tar -x -C "$before_src"
  echo "$want" >"$before_src/.rev"
fi
(cd "$before_src" && cmake --preset release -B "$src/$before_dir" -DTOLVANE_IPECHO_HOST="$host" >/dev/null)
cmake --build "$before_dir" -j2 --target tolvane-helper >/dev/null

mkdir -p "$work/after" "$work/before"
cp "$after_dir/tolvane-helper" "$after_dir/tolvane-helper-fetch" "$work/after/"
cp "$before_dir/tolvane-helper" "$work/before/"
cp internal/config/tolvane-helper.conf.example "$work/after/tolvane-helper.conf"
cp internal/config/tolvane-helper.conf.example "$work/before/tolvane-helper.conf"
python3 - "$work" <<'EOF'
import struct, sys
for query in ("version", "ipInfo"):
    body = b'{"query":"%s","messageId":"42"}' % query.encode()
    with open(f"{sys.argv[1]}/req-{query}", "wb") as f:
        f.write(struct.pack("<I", len(body)) + body)
EOF

if [ "$(id -u)" = 0 ]; then ns=(unshare --mount); else ns=(unshare --map-root-user --mount); fi
# in_namespace CMD...: runs CMD where the system bundle also trusts the test CA.
in_namespace() {
  "${ns[@]}" sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$work/bundle.crt" "$bundle" "$@"
}

for side in after before; do
  got=$(in_namespace "$work/$side/tolvane-helper" <"$work/req-ipInfo" 2>/dev/null | tail -c +5)
  if [[ $got != *'"internetIp":"203.0.113.7"'* ]]; then
    echo "FAILED: the $side helper answered: $got" >&2
    exit 1
  fi
done
file "$work/after/tolvane-helper" "$work/before/tolvane-helper" | sed "s|$work/||g; s|, BuildID[^,]*||"

echo
echo "== ipInfo against $host, $runs runs each, interleaved (median; peak = resident set)"
in_namespace "$after_dir/bench/spawnloop" --runs "$runs" --warmup 5 \
  --case minimal "$work/req-version" "$after_dir/bench/minimal_responder" \
  --case version/after "$work/req-version" "$work/after/tolvane-helper" \
  --case ipInfo/after "$work/req-ipInfo" "$work/after/tolvane-helper" \
  --case ipInfo/before "$work/req-ipInfo" "$work/before/tolvane-helper" 2>&1 | sed "s|$work/||g"
