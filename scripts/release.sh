#!/usr/bin/env bash
# release.sh OUTDIR
# Makes the release set of the checked-out commit in OUTDIR (new, or empty and
# the caller's; below):
#   tolvane-helper-VERSION.msi           the Windows installer
#   tolvane-helper.exe, tolvane-admin.exe the Windows programs
#   tolvane-msi-action.dll                the installer's custom actions, as
#                                         the .msi holds them
#   tolvane-helper_VERSION_ARCH.deb       the Debian package (amd64, arm64)
#   tolvane-helper-VERSION-1.ARCH.rpm     the RPM package (x86_64, aarch64)
#   tolvane-helper-VERSION-linux-ARCH.tar.gz  the three Linux programs and
#                                         the man pages (amd64, arm64)
#   tolvane-helper-client-KITVERSION.tgz  the extension's kit (extension/),
#                                         as npm pack makes it
#   FILE.spdx.json                        for each program and package
#                                         FILE: what went into it (SPDX 2.3)
#   release.json                          version, digests, the MSI's codes,
#                                         the packages' names and
#                                         architectures
#   SHA256SUMS                            of all of them
#   tolvane-helper-VERSION.intoto.json    provenance: SHA256SUMS's files
#                                         built from which commit with which
#                                         tools (in-toto, SLSA v1)
#   apt/, yum/ARCH/                       package repositories of the
#                                         .deb and .rpm files
# With TOLVANE_SIGN_GPG_KEY (a key in the caller's GnuPG keyring, the
# release key) SHA256SUMS.asc, tolvane-helper-VERSION.intoto.json.asc, the apt
# repository's InRelease and Release.gpg and each yum repository's
# repomd.xml.asc are signed with it, and tolvane-release-key.asc is its
# public key (packaging/gpg-sign.sh); scripts/verify-release.sh checks them.
# The same commit gives the same bytes wherever and whenever it is built:
# times come from the commit (SOURCE_DATE_EPOCH), paths inside binaries are
# relative to the repository, archives have fixed owners, modes and order.
# A key in the environment signs the Windows files (packaging/sign.sh):
# TOLVANE_SIGN_PKCS12 and TOLVANE_SIGN_PASSWORD, or TOLVANE_SIGN_PKCS11;
# TOLVANE_SIGN_TIMESTAMP_URL adds a time stamp. Without one the set is
# unsigned and the script says so. TOLVANE_SIGNATURES_FROM=DIR attaches the
# signatures of the release in DIR instead, to check a signed release by
# rebuilding it (docs/releasing.md), and takes the release key's
# signatures from DIR likewise. TOLVANE_SIGN_GPG_KEY, the release key (with
# TOLVANE_SIGN_GPG_PASSWORD when the key has a passphrase), signs the RPM
# packages (packaging/rpm/sign-rpm.sh) and what is listed above
# (packaging/gpg-sign.sh).
# Needs a clean work tree (the bytes must be the commit's) and what
# scripts/setup.sh installs. Builds in build/dist-linux,
# build/dist-linux-arm64 and build/dist-windows, each made anew; the Linux
# programs against the Debian 11 root in build/floor-<arch>, made once
# (cmake/floor/sysroot.sh).
# OUTDIR is made, or must be an empty directory of the caller's that no
# other account can write (packaging/closed-dir.sh), checked before the
# build and again from inside it when the set is written. The set is made
# in a private directory until then, and the signing password reaches
# packaging/sign.sh alone, through windows-release.sh: no other program
# this starts (the build runs many) has it in its environment; the release
# key's passphrase likewise reaches packaging/rpm/sign-rpm.sh and
# packaging/gpg-sign.sh alone (through packaging/repository.sh).
set -euo pipefail
declare +x password=${TOLVANE_SIGN_PASSWORD:-} gpg_password=${TOLVANE_SIGN_GPG_PASSWORD:-}
unset TOLVANE_SIGN_PASSWORD TOLVANE_SIGN_GPG_PASSWORD
# The release key signs nothing anew when the signatures are an earlier
# release's.
gpg_key=${TOLVANE_SIGN_GPG_KEY:-}
[ -z "${TOLVANE_SIGNATURES_FROM:-}" ] || gpg_key=
[ $# = 1 ] || { echo "usage: scripts/release.sh OUTDIR" >&2; exit 2; }
out=$1
cd "$(dirname "$0")/.."
root=$PWD
case $out in /*) ;; *) out=$OLDPWD/$out ;; esac
. packaging/closed-dir.sh

# out_ready: the working directory can take the release set.
out_ready() {
  closed_here "$out" || return 1
  [ -z "$(ls -A)" ] || { echo "$out is not empty"; return 1; }
}

if [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
  echo "release.sh: the work tree has changes; a release is built from a commit alone:" >&2
  git status --short >&2
  exit 1
fi
if [ -e "$out" ] || [ -L "$out" ]; then
  why=$(cd -P -- "$out" 2>&1 && out_ready) || { echo "release.sh: $why" >&2; exit 1; }
else
  mkdir -p -- "$(dirname -- "$out")"
  mkdir -m 0755 -- "$out"
fi

umask 022
export LC_ALL=C TZ=UTC
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
echo "release of $(git rev-parse HEAD), time $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC')"

# The Linux architectures: each one's preset (cmake/linux-<arch>.cmake,
# against the Debian 11 root of cmake/floor), Debian architecture and RPM
# architecture.
linux_arches=("dist-linux amd64 x86_64" "dist-linux-arm64 arm64 aarch64")

rm -rf build/dist-linux build/dist-linux-arm64 build/dist-windows
for a in "${linux_arches[@]}"; do
  read -r preset _ _ <<<"$a"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target deb rpm
done
cmake --preset dist-windows >/dev/null
cmake --build --preset dist-windows --target tolvane-helper tolvane-admin tolvane-msi-action

version=$(sed -n 's/^TOLVANE_APP_VERSION:STRING=v\{0,1\}//p' build/dist-linux/CMakeCache.txt)
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
set=$work/set
mkdir "$set"

# linux_files PRESET ARCH RPM_ARCH: one architecture's Debian and RPM
# packages and its tarball, into the set. The tarball holds the programs as
# the packages ship them (stripped the same way, with that architecture's
# binutils), the man pages with their version filled in.
linux_files() {
  local dir=build/$1 arch=$2 rpm_arch=$3 strip=strip
  [ "$arch" = "$(dpkg --print-architecture)" ] || strip=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)-strip
  install -m 0644 "$dir/tolvane-helper_${version}_${arch}.deb" "$set/"
  install -m 0644 "$dir/tolvane-helper-${version}-1.$rpm_arch.rpm" "$set/"
  local name=tolvane-helper-$version-linux-$arch
  local stage=$work/tar-$arch
  mkdir -p "$stage/$name/man1"
  local p page
  for p in tolvane-helper tolvane-helper-fetch tolvane-admin; do
    install -m 0755 "$dir/$p" "$stage/$name/$p"
    "$strip" --strip-unneeded --remove-section=.comment --remove-section=.note "$stage/$name/$p"
  done
  for page in tolvane-helper.1 tolvane-admin.1; do
    sed "s/@VERSION@/$version/g" "packaging/debian/$page" >"$stage/$name/man1/$page"
    chmod 0644 "$stage/$name/man1/$page"
  done
  chmod 0755 "$stage/$name" "$stage/$name/man1"
  tar -C "$stage" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
      --mtime="@$SOURCE_DATE_EPOCH" --clamp-mtime -cf - "$name" | gzip -9n >"$set/$name.tar.gz"
  chmod 0644 "$set/$name.tar.gz"
}
for a in "${linux_arches[@]}"; do
  read -r preset arch rpm_arch <<<"$a"
  linux_files "$preset" "$arch" "$rpm_arch"
done

if [ -n "${TOLVANE_SIGNATURES_FROM:-}" ]; then
  # A signed RPM package is the rebuilt one with a signature header added:
  # when its header and payload are the rebuilt ones, it is taken as it is.
  digests() { rpm -qp --nosignature --qf '%{SHA256HEADER} %{PAYLOADDIGEST}' -- "$1"; }
  for f in "$set"/*.rpm; do
    signed=$TOLVANE_SIGNATURES_FROM/$(basename -- "$f")
    rebuilt=$(digests "$f") && [ -n "$rebuilt" ] || exit 1
    if [ "$(digests "$signed" 2>/dev/null)" != "$rebuilt" ]; then
      echo "release.sh: $signed is not the rebuilt $(basename -- "$f") with a signature" >&2
      exit 1
    fi
    install -m 0644 -- "$signed" "$f"
  done
elif [ -n "${TOLVANE_SIGN_GPG_KEY:-}" ]; then
  TOLVANE_SIGN_GPG_PASSWORD=$gpg_password packaging/rpm/sign-rpm.sh "$set"/*.rpm
fi

# The extension's kit, for `npm install ./tolvane-helper-client-KITVERSION.tgz`:
# npm pack gives every entry the same fixed time, owner and mode, in a
# fixed order, so the tarball is the commit's bytes (for one npm version).
# Its version is the kit's own (extension/package.json).
(cd extension && npm pack --ignore-scripts --pack-destination "$set" --silent >/dev/null)
chmod 0644 "$set"/tolvane-helper-client-*.tgz

TOLVANE_SIGN_PASSWORD=$password packaging/windows-release.sh "$set" "$version" build/dist-windows

# What the set says about itself, then its digests, then the repositories
# of its packages. Each build directory says which compiler made which
# programs.
commit=$(git rev-parse HEAD)
builds=()
for d in build/dist-*/; do builds+=(--build "${d%/}"); done
meta=(python3 packaging/release-meta.py --version "$version" --commit "$commit")
"${meta[@]}" sbom "$set" "${builds[@]}"
"${meta[@]}" manifest "$set"
(cd "$set" && sha256sum -- * >"$work/SHA256SUMS" && mv "$work/SHA256SUMS" SHA256SUMS)
statement=tolvane-helper-$version.intoto.json
"${meta[@]}" provenance "$set" "$set/$statement" "${builds[@]}"
TOLVANE_SIGN_GPG_KEY=$gpg_key TOLVANE_SIGN_GPG_PASSWORD=$gpg_password \
  packaging/repository.sh "$set" "$work/repositories"
for r in "$work/repositories"/*; do
  [ -e "$r" ] && mv -- "$r" "$set/"
done
if [ -n "${TOLVANE_SIGNATURES_FROM:-}" ]; then
  # The release key's signatures do not change what they sign: the
  # earlier release's, copied, must verify against the rebuilt files.
  from=$(cd -- "$TOLVANE_SIGNATURES_FROM" && pwd)
  for f in SHA256SUMS.asc "$statement.asc" tolvane-release-key.asc apt/dists/stable/InRelease \
           apt/dists/stable/Release.gpg $(cd "$set" && ls -d yum/*/repodata 2>/dev/null | sed 's|$|/repomd.xml.asc|'); do
    if [ -f "$from/$f" ] && [ -d "$(dirname -- "$set/$f")" ]; then
      install -m 0644 -- "$from/$f" "$set/$f"
    fi
  done
elif [ -n "$gpg_key" ]; then
  TOLVANE_SIGN_GPG_KEY=$gpg_key TOLVANE_SIGN_GPG_PASSWORD=$gpg_password \
    packaging/gpg-sign.sh detach "$set/SHA256SUMS" "$set/$statement"
  TOLVANE_SIGN_GPG_KEY=$gpg_key packaging/gpg-sign.sh export "$set/tolvane-release-key.asc"
fi

# Into OUTDIR, by names relative to it once it is checked again from
# inside: another account may have taken its path over during the build.
cd -P -- "$out"
why=$(out_ready) || { echo "release.sh: $why" >&2; exit 1; }
cp -R --no-preserve=ownership -- "$set"/. .
echo
echo "== $out/SHA256SUMS"
cat SHA256SUMS
if [ -n "${TOLVANE_SIGNATURES_FROM:-}" ]; then
  echo "== the Windows files carry the signatures of $TOLVANE_SIGNATURES_FROM"
elif [ -n "${TOLVANE_SIGN_PKCS12:-}${TOLVANE_SIGN_PKCS11:-}" ]; then
  echo "== the Windows files are signed"
else
  echo "== UNSIGNED: no key given (TOLVANE_SIGN_PKCS12 or TOLVANE_SIGN_PKCS11); the Windows files are not signed"
fi
if [ -n "${TOLVANE_SIGNATURES_FROM:-}" ]; then
  echo "== the RPM packages are those of $TOLVANE_SIGNATURES_FROM, their header and payload the rebuilt ones"
  echo "== the release key's signatures are those of $TOLVANE_SIGNATURES_FROM"
elif [ -n "$gpg_key" ]; then
  echo "== the RPM packages, SHA256SUMS, the provenance and the repositories are signed with the release key $gpg_key"
else
  echo "== UNSIGNED: no release key given (TOLVANE_SIGN_GPG_KEY); the RPM packages, SHA256SUMS, the provenance and the repositories are not signed"
fi
