#!/usr/bin/env bash
# "ipInfo" against a loopback IP-echo server, beside its floor and its parts:
# the helper of this tree (static, the request made by tolvane-helper-fetch),
# built to ask https://127.0.0.1:PORT, where the test servers answer
# {"ip":"203.0.113.7"}, against a bare verified TLS GET of the same URL that
# loads only the one CA it needs (`curl --cacert ca.pem`), all in one
# invocation, interleaved.
#
#   scripts/bench-ipinfo.sh [--quick]
#
# BENCH_RUNS        runs per case (default 300; --quick 30)
# BENCH_BEFORE_REV  the revision whose companion is shown as "before"
#                   (default 367da20, the last one that read the whole CA
#                   bundle for every request)
#
# The test servers' CA is trusted the way the system's own certificates are:
# in a private mount namespace, a copy of /etc/ssl/certs, where the CA is
# added under its hash name and appended to the bundle, is bound over
# /etc/ssl/certs. Nothing outside that namespace changes. Needs root, or user
# namespaces (unshare --map-root-user). Nothing here passes or fails.
#
# The parts, each the difference of two cases' medians (every case is a
# whole process, so each includes one process start):
#   helper start             "version" - minimal responder
#   adapters, companion run  "ipInfo" - "version" - fetch https: the adapter
#                            addresses, and the helper starting the companion
#                            and reading its answer
#   companion start          fetch from a closed port - minimal responder: the
#                            dynamic loader, libcurl and OpenSSL set up, a
#                            refused connection
#   server                   fetch http - fetch from a closed port: the
#                            loopback server's plain HTTP exchange
#   TLS                      fetch https - fetch http: the handshake, both
#                            sides, with the certificate looked up
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = --quick ] && quick=1
runs=${BENCH_RUNS:-$((quick ? 30 : 300))}
before_rev=${BENCH_BEFORE_REV:-367da20}
certs=/etc/ssl/certs
bundle=$certs/ca-certificates.crt
src=$PWD
[ -f "$bundle" ] || { echo "FAILED: no CA bundle at $bundle" >&2; exit 1; }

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
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" "$work/info"; }
port=$(field https)
http_port=$(field http)
closed_port=$(field closed)
ca=$(field ca)
host=127.0.0.1:$port
url=https://$host/v1/ip.json

# The system store as the namespace sees it: the CA under its own name and
# its hash name, and appended to the bundle.
cp -a "$certs" "$work/certs"
cp "$ca" "$work/certs/tolvane-bench-ca.pem"
hash=$(openssl x509 -hash -noout -in "$ca")
n=0
while [ -e "$work/certs/$hash.$n" ]; do n=$((n + 1)); done
ln -s tolvane-bench-ca.pem "$work/certs/$hash.$n"
rm -f "$work/certs/${bundle##*/}"
cat "$bundle" "$ca" >"$work/certs/${bundle##*/}"

after_dir=build/bench-ipinfo
before_src=build/bench-ipinfo-before-src
before_dir=build/bench-ipinfo-before
echo "== building this tree in $after_dir, asking $host, and the companion of $before_rev in $before_dir"
cmake --preset release -B "$after_dir" -DTOLVANE_IPECHO_HOST="$host" >/dev/null
cmake --build "$after_dir" -j2 --target tolvane-helper tolvane-helper-fetch spawnloop minimal_responder >/dev/null
want=$(git rev-parse "$before_rev^{commit}")
if [ "$(cat "$before_src/.rev" 2>/dev/null)" != "$want" ]; then
  rm -rf "$before_src" "$before_dir"
  mkdir -p "$before_src"
  git archive "$want" | tar -x -C "$before_src"
  echo "$want" >"$before_src/.rev"
fi
(cd "$before_src" && cmake --preset release -B "$src/$before_dir" >/dev/null)
cmake --build "$before_dir" -j2 --target tolvane-helper-fetch >/dev/null

# "before": this tree's helper with the earlier companion beside it.
mkdir -p "$work/after" "$work/before"
cp "$after_dir/tolvane-helper" "$after_dir/tolvane-helper-fetch" "$work/after/"
cp "$after_dir/tolvane-helper" "$work/before/"
cp "$before_dir/tolvane-helper-fetch" "$work/before/"
cp internal/config/tolvane-helper.conf.example "$work/after/tolvane-helper.conf"
cp internal/config/tolvane-helper.conf.example "$work/before/tolvane-helper.conf"
cp "$ca" "$work/ca.pem"
python3 - "$work" <<'EOF'
import struct, sys
for query in ("version", "ipInfo"):
    body = b'{"query":"%s","messageId":"42"}' % query.encode()
    with open(f"{sys.argv[1]}/req-{query}", "wb") as f:
        f.write(struct.pack("<I", len(body)) + body)
EOF

if [ "$(id -u)" = 0 ]; then ns=(unshare --mount); else ns=(unshare --map-root-user --mount); fi
# in_namespace CMD...: runs CMD where the system store also trusts the test CA.
in_namespace() {
  "${ns[@]}" sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$work/certs" "$certs" "$@"
}

for side in after before; do
  got=$(in_namespace "$work/$side/tolvane-helper" <"$work/req-ipInfo" 2>/dev/null | tail -c +5)
  if [[ $got != *'"internetIp":"203.0.113.7"'* ]]; then
    echo "FAILED: the $side helper answered: $got" >&2
    exit 1
  fi
done
for check in "curl -sf $url" "curl -sf --cacert $work/ca.pem $url"; do
  got=$(in_namespace $check 2>&1 || true)
  [ "$got" = '{"ip":"203.0.113.7"}' ] || { echo "FAILED: $check answered: $got" >&2; exit 1; }
done

echo
echo "== load before: $(uptime)"
echo "== ipInfo against $host, $runs runs each, interleaved (median; peak = resident set; ratio to the first case)"
fetch=$work/after/tolvane-helper-fetch
in_namespace "$after_dir/bench/spawnloop" --runs "$runs" --warmup 5 \
  --case "curl --cacert ca.pem" "$work/req-version" /usr/bin/curl -s --cacert "$work/ca.pem" "$url" \
  --case "ipInfo" "$work/req-ipInfo" "$work/after/tolvane-helper" \
  --case "ipInfo, before" "$work/req-ipInfo" "$work/before/tolvane-helper" \
  --case "curl, system store" "$work/req-version" /usr/bin/curl -s "$url" \
  --case "curl http" "$work/req-version" /usr/bin/curl -s "http://127.0.0.1:$http_port/v1/ip.json" \
  --case "fetch https" "$work/req-version" "$fetch" get "$url" \
  --case "fetch http" "$work/req-version" "$fetch" get "http://127.0.0.1:$http_port/v1/ip.json" \
  --case "fetch, closed port" "$work/req-version" "$fetch" get "http://127.0.0.1:$closed_port/v1/ip.json" \
  --case "version" "$work/req-version" "$work/after/tolvane-helper" \
  --case "minimal responder" "$work/req-version" "$after_dir/bench/minimal_responder" \
  2>&1 | sed "s|$work/||g" | tee "$work/table" || true
echo "== load after: $(uptime)"

echo
echo "== the parts (differences of medians, ms)"
awk '
  NR > 1 { n = substr($0, 1, 30); sub(/ +$/, "", n); split(substr($0, 31), f, " "); m[n] = f[1] + 0 }
  END {
    printf "%-44s %7.2f\n", "helper start", m["version"] - m["minimal responder"]
    printf "%-44s %7.2f\n", "adapters and running the companion", m["ipInfo"] - m["version"] - m["fetch https"]
    printf "%-44s %7.2f\n", "companion start (loader, libcurl, OpenSSL)", m["fetch, closed port"] - m["minimal responder"]
    printf "%-44s %7.2f\n", "server (plain HTTP exchange)", m["fetch http"] - m["fetch, closed port"]
    printf "%-44s %7.2f\n", "TLS (handshake, CA looked up)", m["fetch https"] - m["fetch http"]
    printf "%-44s %7.2f\n", "the whole bundle read (before)", m["ipInfo, before"] - m["ipInfo"]
    printf "%-44s %7.2fx (goal 1.3)\n", "ipInfo / curl --cacert", m["ipInfo"] / m["curl --cacert ca.pem"]
  }' "$work/table"
