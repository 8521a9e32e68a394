#!/usr/bin/env bash
# repository.sh PACKAGES OUT
# The package repositories of a release, made from the .deb and .rpm files
# in PACKAGES, into OUT (which must not exist yet):
#   OUT/apt   an apt repository, suite "stable", component "main":
#             pool/main/*.deb, dists/stable/main/binary-ARCH/Packages(.gz)
#             for each architecture there is a package of, and
#             dists/stable/Release (InRelease and Release.gpg when signed)
#   OUT/yum   a yum/dnf repository per architecture: yum/ARCH/*.rpm and
#             yum/ARCH/repodata (repomd.xml.asc when signed), so that a
#             .repo file's baseurl ends in $basearch
# A format with no package makes no repository. With TOLVANE_SIGN_GPG_KEY
# (and TOLVANE_SIGN_GPG_PASSWORD, which reaches gpg-sign.sh alone) the
# metadata is signed with that key (gpg-sign.sh). The same packages give
# the same bytes: times come from SOURCE_DATE_EPOCH (else 0), lists are
# sorted, compressors record no name or time.
set -euo pipefail
declare +x password=${TOLVANE_SIGN_GPG_PASSWORD:-}
unset TOLVANE_SIGN_GPG_PASSWORD
[ $# = 2 ] || { echo "usage: repository.sh PACKAGES OUT" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
packages=$(cd -- "$1" && pwd)
out=$2
epoch=${SOURCE_DATE_EPOCH:-0}
export LC_ALL=C
umask 022
mkdir -m 0755 -- "$out"
cd -P -- "$out"

shopt -s nullglob
debs=("$packages"/*.deb)
rpms=("$packages"/*.rpm)

if ((${#debs[@]})); then
  mkdir -p apt/pool/main apt/dists/stable/main
  install -m 0644 -t apt/pool/main -- "${debs[@]}"
  archs=$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Architecture; done | sort -u)
  for arch in $archs; do
    dir=apt/dists/stable/main/binary-$arch
    mkdir -p "$dir"
    # dpkg-scanpackages sorts by package and version; paths relative to
    # the repository's top, as apt asks for them.
    (cd apt && dpkg-scanpackages --multiversion --arch "$arch" pool/main 2>/dev/null) >"$dir/Packages"
    gzip -9n <"$dir/Packages" >"$dir/Packages.gz"
  done
  # Release: the suite's description and each index's digests, dated by the
  # commit instead of now.
  # shellcheck disable=SC2086
  (cd apt/dists/stable && apt-ftparchive \
      -o APT::FTPArchive::Release::Origin=Tolvane \
      -o "APT::FTPArchive::Release::Label=Tolvane Helper" \
      -o APT::FTPArchive::Release::Suite=stable \
      -o APT::FTPArchive::Release::Codename=stable \
      -o "APT::FTPArchive::Release::Architectures=$(echo $archs)" \
      -o APT::FTPArchive::Release::Components=main \
      -o "APT::FTPArchive::Release::Description=tolvane-helper, the native-messaging host" \
      -o "APT::FTPArchive::Release::Date=$(date -u -R -d "@$epoch")" \
      -o APT::FTPArchive::MD5=false -o APT::FTPArchive::SHA1=false -o APT::FTPArchive::SHA512=false \
      release . >"$PWD/../Release.tmp")
  mv apt/dists/Release.tmp apt/dists/stable/Release
fi

if ((${#rpms[@]})); then
  for rpm in "${rpms[@]}"; do
    arch=$(rpm -qp --nosignature --qf '%{ARCH}' "$rpm" 2>/dev/null)
    mkdir -p "yum/$arch"
    install -m 0644 -t "yum/$arch" -- "$rpm"
  done
  for dir in yum/*/; do
    dir=${dir%/}
    # The metadata records each package's time: the commit's.
    touch -d "@$epoch" "$dir"/*.rpm
    createrepo_c --quiet --no-database --revision "$epoch" --set-timestamp-to-revision \
      --checksum sha256 --general-compress-type gz "$dir" >/dev/null
  done
fi

# Directories as the files: readable by all, written by the owner.
find . -type d -exec chmod 0755 {} +
find . -type f -exec chmod 0644 {} +
find . -exec touch -h -d "@$epoch" {} +

if [ -n "${TOLVANE_SIGN_GPG_KEY:-}" ]; then
  if [ -f apt/dists/stable/Release ]; then
    TOLVANE_SIGN_GPG_PASSWORD=$password "$here/gpg-sign.sh" apt apt/dists/stable/Release
  fi
  for repomd in yum/*/repodata/repomd.xml; do
    TOLVANE_SIGN_GPG_PASSWORD=$password "$here/gpg-sign.sh" detach "$repomd"
  done
fi
exit 0
