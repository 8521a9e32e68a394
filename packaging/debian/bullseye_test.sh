#!/bin/sh
# The packages on an older distribution: a Debian 11 (bullseye, glibc 2.31)
# root made with debootstrap from deb.debian.org, kept in CACHE so that a
# second run is quick, is the lower layer of a throwaway overlay root in a
# private mount and network namespace (packaging/private-root.sh). There
# the Debian package is installed with dpkg, its dependencies being the
# root's own (libcurl4, ca-certificates); the helper answers its four
# queries, "ipInfo" through the root's libcurl and trust store from a
# loopback IP-echo service that the namespace's /etc/hosts puts under the
# host name the helper asks; tolvane-admin diagnose passes; the package is
# removed and purged. Then the RPM package likewise with the root's own rpm
# (4.16), installed and removed.
#   bullseye_test.sh CACHE DEB RPM IPECHO_HOST SERVER
# SERVER is tests/servers/ipecho_server.py. Exit status 77: skipped (not
# root, no unshare).
set -u

if [ "${6:-}" != --inside ]; then
  cache=$1 deb=$(realpath "$2") rpm=$(realpath "$3") server=$(realpath "$5")
  if [ "$(id -u)" != 0 ] || ! command -v unshare > /dev/null || ! unshare --mount --net true 2> /dev/null; then
    echo "skipped: needs root and unshare --mount --net"
    exit 77
  fi
  . "$(dirname "$0")/debian11-root.sh"
  debian11_root "$cache" || exit 1
  top=$(mktemp -d /tmp/tolvane-bullseye-test.XXXXXX)
  unshare --mount --net --propagation private sh "$0" "$cache" "$deb" "$rpm" "$4" "$server" --inside "$top"
  status=$?
  rmdir "$top"
  exit "$status"
fi
cache=$1 deb=$2 rpm=$3 host=$4 server=$5 top=$7
. "$(dirname "$0")/../private-root.sh"
ip link set lo up || exit 1
private_root "$top" "$cache" || exit 1
cp "$deb" "$R/tmp/package.deb"
cp "$rpm" "$R/tmp/package.rpm"

# The IP-echo service, on this namespace's loopback under the helper's host
# name, its certificate from a throwaway CA that the root's trust store is
# given. It ends when its standard input (fd 8 here) closes.
port=443
case $host in *:*) port=${host##*:} host=${host%:*} ;; esac
mkfifo "$top/server-in" "$top/server-out"
python3 "$server" serve --name "$host" --https-port "$port" < "$top/server-in" > "$top/server-out" 2> "$top/server.log" &
exec 8> "$top/server-in"
read -r line < "$top/server-out"
ca=$(printf '%s\n' "$line" | sed -n 's/.* ca=//p')
[ -f "$ca" ] || { cat "$top/server.log"; echo "FAIL the IP-echo service did not start"; exit 1; }
echo "127.0.0.1 $host" >> "$R/etc/hosts"
cp "$ca" "$R/usr/local/share/ca-certificates/tolvane-test-ca.crt"
in_root update-ca-certificates > /dev/null 2>&1
# debootstrap leaves the machine without an identifier; an installed one
# has it from systemd.
machine_id=0123456789abcdef0123456789abcdef
echo "$machine_id" > "$R/etc/machine-id"

check "Debian 11's C library: glibc 2.31" sh -c "chroot '$R' /usr/bin/ldd --version | head -n 1 | grep -q ' 2\.31$'"
check "the package is not installed" sh -c "! chroot '$R' dpkg -s tolvane-helper > /dev/null 2>&1"
origin=chrome-extension://abcdefghijklmnopabcdefghijklmnop/
m=com.tolvane.helper.json
mkdir -p "$R/etc/tolvane/tolvane-helper"
printf '%s\nhelper@tolvane.example\n' "$origin" > "$R/etc/tolvane/tolvane-helper/allowed-origins"

# query_all LABEL: the four queries answer, through tolvane-admin, which
# starts the helper as a browser does.
query_all() {
  in_root tolvane-admin config generate --out /etc/tolvane/tolvane-helper/tolvane-helper.conf --force \
    --company-id ACME --site-id HQ > "$top/$1-config.log" 2>&1
  check "  tolvane-admin config generate" is "$?" 0
  for q in version ipInfo assetInfo registrationInfo; do
    in_root tolvane-admin query "$q" > "$top/$1-$q.log" 2>&1
    check "  query $q answers" is "$?" 0
  done
  check "    version: the package's" grep -q '"version": *"v[0-9]' "$top/$1-version.log"
  check "    ipInfo: the echo service's address, through the root's libcurl and trust store" \
    grep -q '"internetIp": *"203.0.113.7"' "$top/$1-ipInfo.log"
  check "    ipInfo: no error" grep -q '"errors": *null' "$top/$1-ipInfo.log"
  check "    assetInfo: the host name and this machine's identifier" \
    sh -c 'grep -q "\"hostId\": *\"[^\"]" "$1" && grep -q "\"assetId\": *\"$2\"" "$1"' sh "$top/$1-assetInfo.log" "$machine_id"
  check "    registrationInfo: the configuration's company" grep -q '"companyId": *"ACME"' "$top/$1-registrationInfo.log"
}

in_root dpkg -i /tmp/package.deb > "$top/deb-install.log" 2>&1
check "dpkg -i the Debian package" is "$?" 0
check "  installed and configured" sh -c "chroot '$R' dpkg -s tolvane-helper | grep -qx 'Status: install ok installed'"
check "  registered for Chrome" has /etc/opt/chrome/native-messaging-hosts/$m "$origin"
query_all deb
in_root tolvane-admin diagnose > "$top/deb-diagnose.log" 2>&1
check "  tolvane-admin diagnose: no check failed" is "$?" 0
in_root dpkg -r tolvane-helper > "$top/deb-remove.log" 2>&1
check "dpkg -r" is "$?" 0
check "  the registration is gone" absent /etc/opt/chrome/native-messaging-hosts/$m
check "  the programs are gone" absent /usr/lib/tolvane-helper
in_root dpkg -P tolvane-helper > "$top/deb-purge.log" 2>&1
check "dpkg -P" is "$?" 0
check "  /etc/tolvane is gone" absent /etc/tolvane

# The RPM package with Debian 11's rpm; --nodeps: the root's libraries are
# dpkg's, not in an RPM database.
mkdir -p "$R/etc/tolvane/tolvane-helper"
printf '%s\n' "$origin" > "$R/etc/tolvane/tolvane-helper/allowed-origins"
in_root rpm -i --nodeps /tmp/package.rpm > "$top/rpm-install.log" 2>&1
check "rpm -i the RPM package (rpm $(chroot "$R" rpm --version | sed 's/.* //'))" is "$?" 0
check "  registered for Chrome" has /etc/opt/chrome/native-messaging-hosts/$m "$origin"
query_all rpm
in_root rpm -e tolvane-helper > "$top/rpm-remove.log" 2>&1
check "rpm -e" is "$?" 0
check "  the registration is gone" absent /etc/opt/chrome/native-messaging-hosts/$m
check "  the programs are gone" absent /usr/lib/tolvane-helper

exec 8>&-
wait
if [ "$failed" != 0 ]; then
  for log in "$top"/*.log; do
    echo "--- $(basename "$log" .log)"
    cat "$log"
  done
fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
