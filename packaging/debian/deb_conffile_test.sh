#!/bin/sh
# A package built with the administrator's configuration ships it as a
# conffile, 0644 and root's; the package test covers the one without.
#   deb_conffile_test.sh HELPER ADMIN
set -eu

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '{"registration": {"companyId": "ACME", "siteId": "HQ"}}\n' > "$tmp/site.conf"
sh "$(dirname "$0")/build-deb.sh" "$tmp/t.deb" 0.0.1 "$1" "$2" "$tmp/site.conf"
# A configuration that would give every machine one identifier is refused,
# under any spelling of the key the helper's reader accepts.
refused=yes
for key in MachineId 'machine\u0049d'; do
  printf '{"%s": "m-1", "registration": {"companyId": "ACME", "siteId": "HQ"}}\n' "$key" > "$tmp/one-id.conf"
  if sh "$(dirname "$0")/build-deb.sh" "$tmp/one-id.deb" 0.0.1 "$1" "$2" "$tmp/one-id.conf" 2> "$tmp/one-id.err" ||
    ! grep -q "every machine given this package would report" "$tmp/one-id.err"; then
    echo "not refused: $(cat "$tmp/one-id.conf")"
    refused=no
  fi
done
dpkg-deb --ctrl-tarfile "$tmp/t.deb" | tar -xO ./conffiles > "$tmp/conffiles"
dpkg-deb --ctrl-tarfile "$tmp/t.deb" | tar -xO ./postinst > "$tmp/postinst"
dpkg-deb -c "$tmp/t.deb" > "$tmp/contents"
dpkg-deb --fsys-tarfile "$tmp/t.deb" | tar -xO ./etc/tolvane/tolvane-helper/tolvane-helper.conf > "$tmp/shipped"

failed=0
expect() {  # expect WHAT COMMAND...
  what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failed=1; fi
}
expect "conffiles lists the configuration" [ "$(cat "$tmp/conffiles")" = /etc/tolvane/tolvane-helper/tolvane-helper.conf ]
expect "the configuration is 0644 and root's" \
  grep -q '^-rw-r--r-- root/root .* ./etc/tolvane/tolvane-helper/tolvane-helper.conf$' "$tmp/contents"
expect "the configuration is the administrator's file" cmp -s "$tmp/site.conf" "$tmp/shipped"
expect "postinst gives the shipped configuration this machine's identifier" \
  sh -c 'grep -q "^    ships_configuration=yes$" "$1" && grep -q "config generate --from \"\$conf\" --out \"\$conf\"" "$1"' \
  sh "$tmp/postinst"
expect "postinst asks tolvane-admin by its full path whether the configuration has an identifier" \
  sh -c 'grep -q "^    admin=/usr/lib/tolvane-helper/tolvane-admin$" "$1" &&
    grep -q "\"\$admin\" config has-machine-id \"\$conf\"" "$1" && ! grep -q "^ *tolvane-admin " "$1"' \
  sh "$tmp/postinst"
expect "a configuration holding a machineId is refused, saying why" \
  sh -c '[ "$1" = yes ] && [ ! -e "$2" ] && grep -q "every machine given this package would report" "$3"' \
  sh "$refused" "$tmp/one-id.deb" "$tmp/one-id.err"
exit "$failed"
