#!/bin/sh
# Builds the Debian package from the built programs with Debian's own
# tools (dpkg-deb, strip, gzip), owned by root without needing root.
#   build-deb.sh [--arch ARCH] OUT.deb VERSION HELPER ADMIN [CONFIG]
# ARCH is the programs' Debian architecture (amd64, arm64), this machine's
# when not given; another one's programs are stripped with that
# architecture's binutils (binutils-aarch64-linux-gnu for arm64).
# CONFIG, when given, is shipped as /etc/tolvane/tolvane-helper/tolvane-helper.conf
# and becomes a conffile; without it the package ships no configuration. It
# may not hold a "machineId".
set -eu
# Modes and sizes must not depend on who builds or where: with
# SOURCE_DATE_EPOCH set (scripts/release.sh) the package is the same bytes
# from every checkout.
umask 022

arch=$(dpkg --print-architecture)
strip=strip
if [ "${1:-}" = --arch ]; then
  if [ "$2" != "$arch" ]; then
    strip=$(dpkg-architecture -a"$2" -qDEB_HOST_GNU_TYPE 2>/dev/null)-strip
  fi
  arch=$2
  shift 2
fi
out=$1 version=$2 helper=$3 admin=$4 config=${5:-}
# One package goes to every machine: a "machineId" in its configuration
# would make them all report the same one. Each machine gets its own when
# the package is configured there (postinst).
src=$(cd "$(dirname "$0")" && pwd)
# Asked of the programs' tolvane-admin, or, for another architecture's, of
# one that runs here (TOLVANE_ADMIN).
. "$src/refuse-machine-id.sh"
if [ -n "$config" ]; then refuse_machine_id build-deb.sh "${TOLVANE_ADMIN:-$admin}" "$config"; fi
stage=$(mktemp -d "${out}.stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
chmod 0755 "$stage"

lib=$stage/usr/lib/tolvane-helper
doc=$stage/usr/share/doc/tolvane-helper
man=$stage/usr/share/man/man1
install -d -m 0755 "$stage/DEBIAN" "$lib" "$stage/usr/bin" "$doc" "$man" "$stage/etc/tolvane/tolvane-helper"
install -m 0755 "$helper" "$lib/tolvane-helper"
install -m 0755 "$admin" "$lib/tolvane-admin"
# The static helper's companion (HTTPS, the name service switch) is built
# beside it.
install -m 0755 "$(dirname "$helper")/tolvane-helper-fetch" "$lib/tolvane-helper-fetch"
"$strip" --strip-unneeded --remove-section=.comment --remove-section=.note "$lib/tolvane-helper" \
  "$lib/tolvane-admin" "$lib/tolvane-helper-fetch"
install -m 0755 "$src/tolvane-register" "$lib/tolvane-register"
ln -s ../lib/tolvane-helper/tolvane-admin "$stage/usr/bin/tolvane-admin"

for page in tolvane-helper.1 tolvane-admin.1; do
  sed "s/@VERSION@/$version/g" "$src/$page" | gzip -9n > "$man/$page.gz"
  chmod 0644 "$man/$page.gz"
done
install -m 0644 "$src/copyright" "$doc/copyright"
# The helper is static on purpose: a browser starts it for every message,
# and the dynamic loader was most of its start-up cost.
install -d -m 0755 "$stage/usr/share/lintian/overrides"
echo "tolvane-helper: statically-linked-binary [usr/lib/tolvane-helper/tolvane-helper]" \
  > "$stage/usr/share/lintian/overrides/tolvane-helper"
chmod 0644 "$stage/usr/share/lintian/overrides/tolvane-helper"
sed "s/@VERSION@/$version/g" "$src/changelog" | gzip -9n > "$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

if [ -n "$config" ]; then
  install -m 0644 "$config" "$stage/etc/tolvane/tolvane-helper/tolvane-helper.conf"
  echo /etc/tolvane/tolvane-helper/tolvane-helper.conf > "$stage/DEBIAN/conffiles"
  chmod 0644 "$stage/DEBIAN/conffiles"
fi
for script in postinst prerm postrm; do
  install -m 0755 "$src/$script" "$stage/DEBIAN/$script"
done
# Whether this package ships a configuration, which postinst then gives
# the machine's own identifier.
sed -i "s/@SHIPS_CONFIGURATION@/$([ -n "$config" ] && echo yes || echo no)/" "$stage/DEBIAN/postinst"

# The C library the package asks for (packaging/glibc-floor.sh). libcurl4
# is the package of libcurl.so.4 on Debian and Ubuntu, which the companion
# loads, of any version and TLS library.
glibc=$(sh "$src/../glibc-floor.sh" "$lib/tolvane-admin" "$lib/tolvane-helper-fetch" 2>&1) ||
  { echo "build-deb.sh: $glibc" >&2; exit 1; }
# Installed-Size in KiB: the files' and links' sizes, each rounded up, and
# 1 for each directory, as dpkg-gencontrol counts (du would add the
# directories' sizes, which differ between file systems).
size=$(find "$stage" -path "$stage/DEBIAN" -prune -o -printf '%y %s\n' |
  awk '$1 == "d" { k += 1; next } { k += int(($2 + 1023) / 1024) } END { print k }')
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" \
    -e "s/@DEPENDS@/libc6 (>= $glibc), libcurl4/" "$src/control.in" > "$stage/DEBIAN/control"

(cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) > "$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/md5sums"

dpkg-deb --root-owner-group -Zxz --build "$stage" "$out.tmp" > /dev/null
mv "$out.tmp" "$out"
