#!/bin/sh
# Builds the RPM package from programs already built, on any machine with
# rpmbuild (Debian: rpm), for either architecture, owned by root without
# needing root.
#   build-rpm.sh OUT.rpm VERSION ARCH PROGRAMS [CONFIG]
# ARCH is x86_64 or aarch64; PROGRAMS the directory holding tolvane-helper,
# tolvane-helper-fetch and tolvane-admin built for it. CONFIG, when given, is
# shipped as /etc/tolvane/tolvane-helper/tolvane-helper.conf, a
# %config(noreplace): an upgrade keeps the machine's one. It may not hold a
# "machineId". The files, their places and the scripts run on install,
# upgrade and removal are the Debian package's (packaging/debian).
# With SOURCE_DATE_EPOCH set (scripts/release.sh) the package is the same
# bytes from every checkout.
set -eu
umask 022

[ $# -ge 4 ] || { echo "usage: build-rpm.sh OUT.rpm VERSION ARCH PROGRAMS [CONFIG]" >&2; exit 2; }
out=$1 version=$2 arch=$3 programs=$4 config=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
deb=$here/../debian
case $arch in
  x86_64 | aarch64) ;;
  *) echo "build-rpm.sh: architecture \"$arch\" is neither x86_64 nor aarch64" >&2; exit 2 ;;
esac
# The question is asked of the programs' tolvane-admin, or, for another
# architecture's, of one that runs here (TOLVANE_ADMIN).
. "$deb/refuse-machine-id.sh"
if [ -n "$config" ]; then refuse_machine_id build-rpm.sh "${TOLVANE_ADMIN:-$programs/tolvane-admin}" "$config"; fi
# The programs are stripped as the Debian package strips them, by the
# binutils of their architecture.
if [ -z "${STRIP:-}" ]; then
  if [ "$arch" = "$(uname -m)" ]; then STRIP=strip; else STRIP=$arch-linux-gnu-strip; fi
fi

work=$(mktemp -d "${out}.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/stage
lib=$stage/usr/lib/tolvane-helper
man=$stage/usr/share/man/man1
install -d -m 0755 "$lib" "$stage/usr/bin" "$man" "$stage/usr/share/licenses/tolvane-helper" \
  "$stage/etc/tolvane/tolvane-helper"
for p in tolvane-helper tolvane-helper-fetch tolvane-admin; do
  install -m 0755 "$programs/$p" "$lib/$p"
done
"$STRIP" --strip-unneeded --remove-section=.comment --remove-section=.note "$lib/tolvane-helper" \
  "$lib/tolvane-admin" "$lib/tolvane-helper-fetch"
install -m 0755 "$deb/tolvane-register" "$lib/tolvane-register"
ln -s ../lib/tolvane-helper/tolvane-admin "$stage/usr/bin/tolvane-admin"
for page in tolvane-helper.1 tolvane-admin.1; do
  sed "s/@VERSION@/$version/g" "$deb/$page" | gzip -9n > "$man/$page.gz"
  chmod 0644 "$man/$page.gz"
done
install -m 0644 "$deb/copyright" "$stage/usr/share/licenses/tolvane-helper/copyright"
ships=0
if [ -n "$config" ]; then
  install -m 0644 "$config" "$stage/etc/tolvane/tolvane-helper/tolvane-helper.conf"
  ships=1
fi

# The scriptlets: dpkg's maintainer scripts with the arguments dpkg gives
# them. RPM runs the new version's %post before the old version's %preun
# and %postun on an upgrade, with $1 the number of versions left: 0 only
# when the package goes.
scripts=$work/scripts
mkdir "$scripts"
{
  echo 'set -- configure'
  sed "s/@SHIPS_CONFIGURATION@/$([ "$ships" = 1 ] && echo yes || echo no)/" "$deb/postinst"
} > "$scripts/post"
for s in preun:prerm postun:postrm; do
  {
    echo '[ "$1" = 0 ] || exit 0'
    echo 'set -- remove'
    cat "$deb/${s#*:}"
  } > "$scripts/${s%:*}"
done
cat > "$scripts/trigger" <<'TRIGGER'
/usr/lib/tolvane-helper/tolvane-register ||
  echo "tolvane-helper: registering with the browsers failed; see above" >&2
exit 0
TRIGGER

# The C library the package asks for (packaging/glibc-floor.sh).
glibc=$(sh "$here/../glibc-floor.sh" "$lib/tolvane-admin" "$lib/tolvane-helper-fetch" 2>&1) ||
  { echo "build-rpm.sh: $glibc" >&2; exit 1; }

# The changelog entry: the Debian package's text and date.
spec=$work/tolvane-helper.spec
{
  cat "$here/tolvane-helper.spec"
  echo
  echo '%changelog'
  date=$(sed -n 's/^ -- .*  \(.*\)$/\1/p' "$deb/changelog" | head -n 1)
  maintainer=$(sed -n 's/^ -- \(.*>\)  .*$/\1/p' "$deb/changelog" | head -n 1)
  echo "* $(LC_ALL=C date -u -d "$date" '+%a %b %d %Y') $maintainer - $version-1"
  sed -n 's/^  \* /- /p; s/^    /  /p' "$deb/changelog" | sed "s/@VERSION@/$version/g"
} > "$spec"

# Reproducible: the build time and every file's time are SOURCE_DATE_EPOCH
# when it is set, the build host a fixed name, no build-id links, no
# debuginfo, none of rpmbuild's own post-processing (the files are final),
# xz at one thread and SHA-256 file digests (RHEL 8's rpm reads both).
rpmbuild -bb --quiet --target "$arch-linux" \
  --define "_topdir $work/top" \
  --define "_rpmdir $work/out" \
  --define "_build_name_fmt package.rpm" \
  --define "_tmppath $work/tmp" \
  --define "tolvane_version $version" \
  --define "tolvane_stage $stage" \
  --define "tolvane_scripts $scripts" \
  --define "tolvane_glibc $glibc" \
  --define "tolvane_lib64 (64bit)" \
  --define "tolvane_config $ships" \
  --define "_buildhost reproducible" \
  --define "use_source_date_epoch_as_buildtime 1" \
  --define "clamp_mtime_to_source_date_epoch 1" \
  --define "source_date_epoch_from_changelog 0" \
  --define "_build_id_links none" \
  --define "debug_package %{nil}" \
  --define "__os_install_post %{nil}" \
  --define "__spec_install_post %{nil}" \
  --define "_binary_payload w9.xzdio" \
  --define "_binary_filedigest_algorithm 8" \
  "$spec" > "$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
mv "$work/out/package.rpm" "$out"
