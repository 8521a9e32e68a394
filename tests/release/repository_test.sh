#!/bin/sh
# repository_test.sh PACKAGE.deb [PACKAGE.rpm [DEBIAN11_ROOT]]
# The release's package repositories, made by packaging/repository.sh from
# the packages given and signed with a throwaway release key, used as a
# fleet's machines use them:
#   - apt, in throwaway roots (an overlay of this machine's root, and of the
#     Debian 11 root that bullseye_test.sh keeps when it is there, on a
#     tmpfs in a private mount namespace: private-root.sh) whose only
#     source is the repository (a file: URI, Signed-By the key): apt-get
#     update verifies InRelease and apt-get install installs the package;
#     refused are a Packages index changed after signing, a Release signed
#     by another key, and a package changed after its index was made.
#   - yum/dnf: Debian's dnf installs the package into an empty throwaway
#     root with gpgcheck and repo_gpgcheck, and refuses a repomd.xml signed
#     by another key, a changed package and a package signed by another
#     key; scripts/verify-release.sh checks the same as dnf does
#     (repomd.xml.asc, the metadata digests repomd.xml gives, each
#     package's digest in the primary metadata and its own signature with
#     rpm --checksig) and refuses the same tampering. Without an .rpm
#     given, a small one is made with rpmbuild and signed with rpmsign.
# Skipped (status 77) without root, unshare or the tools.
set -u
deb=$(realpath "$1")
rpm=${2:+$(realpath "$2")}
debian11=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)

if [ "${4:-}" != --inside ]; then
  for tool in unshare gpg apt-ftparchive createrepo_c rpm rpmbuild rpmsign dpkg-scanpackages; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
  if [ "$(id -u)" != 0 ] || ! unshare --mount true 2>/dev/null; then
    echo "skipped: needs root and unshare --mount"
    exit 77
  fi
  top=$(mktemp -d /tmp/tolvane-repository-test.XXXXXX)
  unshare --mount --propagation private sh "$0" "$deb" "${rpm:-}" "$debian11" --inside "$top"
  status=$?
  rm -rf "$top"
  exit "$status"
fi
top=$5

passed=0
failed=0
. "$src/packaging/private-root.sh"
# Ours, after private-root.sh's: a failing check shows its log.
check() {  # check WHAT COMMAND...
  what=$1
  shift
  if "$@" >"$top/check.log" 2>&1; then
    echo "ok   $what"
    passed=$((passed + 1))
  else
    echo "FAIL $what"
    sed 's/^/     /' "$top/check.log" | tail -n 15
    failed=$((failed + 1))
  fi
}
fails() { ! "$@"; }

mount -t tmpfs -o size=512m tolvane-repository-test "$top" || exit 1
mkdir -m 0700 "$top/gnupg" "$top/other-gnupg"
# Two throwaway keys: the release key and another one.
newkey() {
  GNUPGHOME=$1 gpg --batch --quiet --passphrase '' --quick-gen-key "$2" ed25519 sign never 2>/dev/null
  GNUPGHOME=$1 gpg --batch --with-colons --list-secret-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}
key=$(newkey "$top/gnupg" "Tolvane test release <release@tolvane.example>")
other=$(newkey "$top/other-gnupg" "Someone else <other@tolvane.example>")
GNUPGHOME=$top/gnupg gpg --batch --quiet --armor --export "$key" >"$top/release-key.asc" 2>/dev/null

mkdir "$top/packages"
cp "$deb" "$top/packages/"
if [ -n "$rpm" ]; then
  cp "$rpm" "$top/packages/"
else
  mkdir -p "$top/rpm/SPECS"
  cat >"$top/rpm/SPECS/fixture.spec" <<'EOF'
Name: tolvane-helper
Version: 1.0
Release: 1
Summary: a stand-in package for the repository's test
License: Proprietary
BuildArch: x86_64
%description
A stand-in.
%install
mkdir -p %{buildroot}/usr/share/tolvane-helper
echo stand-in >%{buildroot}/usr/share/tolvane-helper/stand-in
%files
/usr/share/tolvane-helper/stand-in
EOF
  HOME=$top rpmbuild --quiet --define "_topdir $top/rpm" -bb "$top/rpm/SPECS/fixture.spec" >"$top/rpmbuild.log" 2>&1 ||
    { cat "$top/rpmbuild.log"; exit 1; }
  cp "$top"/rpm/RPMS/*/*.rpm "$top/packages/"
fi
# Each package signed as the release signs it; Debian's rpm names gpg2.
for r in "$top"/packages/*.rpm; do
  GNUPGHOME=$top/gnupg rpmsign --define "__gpg $(command -v gpg)" --define "_gpg_name $key" --addsign "$r" \
    >/dev/null 2>&1 || { echo "rpmsign failed"; exit 1; }
done

# A release-like directory: its packages, SHA256SUMS (signed) and the
# repositories beside them.
rel=$top/release
mkdir -m 0755 "$rel"
cp "$top"/packages/* "$rel/"
(cd "$rel" && sha256sum -- * >SHA256SUMS)
GNUPGHOME=$top/gnupg TOLVANE_SIGN_GPG_KEY=$key "$src/packaging/gpg-sign.sh" detach "$rel/SHA256SUMS"
GNUPGHOME=$top/gnupg TOLVANE_SIGN_GPG_KEY=$key SOURCE_DATE_EPOCH=1700000000 \
  "$src/packaging/repository.sh" "$top/packages" "$top/repositories" || exit 1
mv "$top/repositories/apt" "$top/repositories/yum" "$rel/"
check "the apt repository is signed: InRelease, Release.gpg" test -s "$rel/apt/dists/stable/InRelease" -a -s "$rel/apt/dists/stable/Release.gpg"
check "the yum repository's repomd.xml is signed" test -s "$rel"/yum/x86_64/repodata/repomd.xml.asc
check "verify-release.sh passes the untouched release" "$src/scripts/verify-release.sh" "$top/release-key.asc" "$rel"

# --- apt, in throwaway roots ------------------------------------------------

# apt_cases DIR LABEL LOWER: the apt cases in a throwaway root over LOWER
# (private-root.sh), at $top/DIR.
apt_cases() {
label=$2
mkdir "$top/$1"
private_root "$top/$1" "$3" || { echo "FAIL $label: no throwaway root"; failed=$((failed + 1)); return; }
in_root() { chroot "$R" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
# The repository is the root's only source: no other is asked (or reached).
rm -f "$R/etc/apt/sources.list"
find "$R/etc/apt/sources.list.d" -mindepth 1 -delete 2>/dev/null
cp "$top/release-key.asc" "$R/tmp/tolvane-release-key.asc"
cat >"$R/etc/apt/sources.list.d/tolvane-helper.sources" <<'EOF'
Types: deb
URIs: file:/tmp/repository/apt
Suites: stable
Components: main
Signed-By: /tmp/tolvane-release-key.asc
EOF
state() {  # a fresh copy of the repository, as published, and no lists yet
  rm -rf "$R/tmp/repository" "$R/var/lib/apt/lists"
  mkdir -p "$R/var/lib/apt/lists/partial"
  cp -a "$rel" "$R/tmp/repository"
}
installed() { in_root dpkg-query -W -f '${Status}' tolvane-helper | grep -qx 'install ok installed'; }
update() { in_root apt-get -q update; }
install_it() { in_root apt-get -q install -y --no-install-recommends tolvane-helper; }

state
check "$label: apt-get update verifies the repository's signature" update
check "$label: apt-get update read the signed InRelease" sh -c "ls '$R/var/lib/apt/lists/' | grep -q '_InRelease\$'"
check "$label: apt-get install tolvane-helper installs the package" install_it
check "$label: the package is installed" installed
check "$label: its helper is in place" test -x "$R/usr/lib/tolvane-helper/tolvane-helper"
in_root apt-get -q purge -y tolvane-helper >/dev/null 2>&1

# A Packages index changed after Release was signed: its digest no longer
# matches, and apt takes nothing from it.
state
a=$R/tmp/repository/apt/dists/stable/main/binary-$(dpkg --print-architecture)
sed -i 's/^Description: .*/Description: changed after signing/' "$a/Packages"
gzip -9n <"$a/Packages" >"$a/Packages.gz"
check "$label: a Packages index changed after signing is refused by apt-get update" fails update
check "$label: nothing installable from it" fails install_it

# A Release signed by another key.
state
GNUPGHOME=$top/other-gnupg TOLVANE_SIGN_GPG_KEY=$other "$src/packaging/gpg-sign.sh" apt "$R/tmp/repository/apt/dists/stable/Release" >/dev/null
check "$label: a Release signed by another key is refused by apt-get update" fails update
check "$label: nothing installable from it" fails install_it

# A package changed after its index was made.
state
p=$(ls "$R"/tmp/repository/apt/pool/main/*.deb | head -n 1)
printf 'x' >>"$p"
check "$label: apt-get update still verifies the signed indexes" update
check "$label: a package changed after signing is refused by apt-get install" fails install_it
check "$label: and not installed" fails installed

}

apt_cases debian12 "Debian 12 (this machine)" /
# The package's C library floor against the root's (until the programs are
# built for the older one, Debian 11 cannot take it).
libc_floor=$(dpkg-deb -f "$deb" Depends | sed -n 's/.*libc6 (>= \([^)]*\)).*/\1/p')
libc11=$([ -n "$debian11" ] && dpkg-query --admindir="$debian11/var/lib/dpkg" -W -f '${Version}' libc6 2>/dev/null)
if [ -n "$libc_floor" ] && [ -n "$libc11" ] && ! dpkg --compare-versions "$libc11" ge "$libc_floor"; then
  echo "note: the package needs libc6 >= $libc_floor, Debian 11 has $libc11: the apt cases ran on Debian 12 only"
elif [ -n "$debian11" ] && [ -e "$debian11/.complete" ]; then
  # Only read (the overlay keeps every change), shared as its maker shares it.
  exec 9>"$debian11.lock"
  flock -s 9
  apt_cases debian11 "Debian 11" "$debian11"
else
  echo "note: no Debian 11 root (${debian11:-none given}): the apt cases ran on Debian 12 only"
fi
# --- yum/dnf, as dnf checks it -----------------------------------------------

# tamper NAME COMMAND: a copy of the release changed by COMMAND (run in the
# copy) must fail verify-release.sh.
tamper() {
  rm -rf "$top/tampered"
  cp -a "$rel" "$top/tampered"
  (cd "$top/tampered" && sh -c "$2")
  check "$1 is refused" fails "$src/scripts/verify-release.sh" "$top/release-key.asc" "$top/tampered"
}
tamper "a primary metadata file changed after signing" \
  'f=$(ls yum/x86_64/repodata/*-primary.xml.gz); gzip -dc "$f" | sed "s/stand-in\|native-messaging/changed/" | gzip -9n >"$f.new"; mv "$f.new" "$f"'
tamper "a repomd.xml signed by another key" \
  "GNUPGHOME='$top/other-gnupg' TOLVANE_SIGN_GPG_KEY='$other' '$src/packaging/gpg-sign.sh' detach yum/x86_64/repodata/repomd.xml"
tamper "an .rpm in the yum repository changed after its metadata was made" 'printf x >>"$(ls yum/x86_64/*.rpm | head -n 1)"'
# Signed by another key, and SHA256SUMS made and signed again for it: only
# the package's own signature tells.
tamper "an .rpm signed by another key" \
  "r=\$(ls *.rpm | head -n 1); GNUPGHOME='$top/other-gnupg' rpmsign --define '__gpg $(command -v gpg)' --delsign \"\$r\" >/dev/null 2>&1; GNUPGHOME='$top/other-gnupg' rpmsign --define '__gpg $(command -v gpg)' --define '_gpg_name $other' --addsign \"\$r\" >/dev/null 2>&1; sha256sum -- *.rpm *.deb >SHA256SUMS; GNUPGHOME='$top/gnupg' TOLVANE_SIGN_GPG_KEY='$key' '$src/packaging/gpg-sign.sh' detach SHA256SUMS"
tamper "SHA256SUMS signed by another key" \
  "GNUPGHOME='$top/other-gnupg' TOLVANE_SIGN_GPG_KEY='$other' '$src/packaging/gpg-sign.sh' detach SHA256SUMS"
tamper "the apt repository's Packages changed after signing" \
  'sed -i "s/^Description: .*/Description: changed/" apt/dists/stable/main/binary-*/Packages'

# --- dnf itself, into a throwaway root -----------------------------------------

# Debian's dnf installs into an empty root (--installroot, on the tmpfs):
# with gpgcheck and repo_gpgcheck, from the yum repository as published,
# and a second repository of one stand-in package providing what ours
# requires of an RPM-based system (the C library, libcurl, a shell), which
# this root lacks; the packages' scripts are not run (they need that
# system; rpm_package runs them). dnf checks repomd.xml.asc against the
# key it imports from gpgkey, the metadata's and the package's digests,
# and the package's signature before it installs.
if command -v dnf >/dev/null; then
  base=$top/base
  mkdir -p "$base/SPECS" "$base/repo"
  {
    printf 'Name: base-stand-in\nVersion: 1\nRelease: 1\nSummary: what the package needs of a system\n'
    printf 'License: Proprietary\nBuildArch: %s\n' "$(rpm -qp --nosignature --qf '%{ARCH}' "$rel"/*.rpm | head -n 1)"
    rpm -qpR --nosignature "$rel"/*.rpm | grep -v '^rpmlib(' | sort -u | sed 's/^/Provides: /'
    printf '%%description\nA stand-in.\n%%files\n'
  } >"$base/SPECS/base.spec"
  HOME=$top rpmbuild --quiet --define "_topdir $base" -bb "$base/SPECS/base.spec" >/dev/null 2>&1 &&
    cp "$base"/RPMS/*/*.rpm "$base/repo/" && createrepo_c --quiet "$base/repo" >/dev/null ||
    { echo "FAIL the stand-in system package"; failed=$((failed + 1)); }
  # dnf_install NAME RELEASE: a fresh root and dnf configuration for the
  # release directory RELEASE; dnf installs tolvane-helper there.
  dnf_install() {
    d=$top/dnf-$1
    rm -rf "$d"
    mkdir -p "$d/root" "$d/repos"
    cat >"$d/repos/tolvane-helper.repo" <<EOF
[tolvane-helper]
name=Tolvane Helper
baseurl=file://$2/yum/\$basearch
enabled=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=file://$top/release-key.asc

[base-stand-in]
name=stand-in system
baseurl=file://$base/repo
enabled=1
gpgcheck=0
EOF
    : >"$d/dnf.conf"
    dnf -y -q --config="$d/dnf.conf" --installroot="$d/root" --releasever=9 --setopt=reposdir="$d/repos" \
      --setopt=cachedir="$d/cache" --setopt=tsflags=noscripts --setopt=install_weak_deps=False \
      install tolvane-helper
  }
  dnf_installed() { rpm --root="$top/dnf-$1/root" -q tolvane-helper && test -x "$top/dnf-$1/root/usr/lib/tolvane-helper/tolvane-helper"; }
  check "dnf installs tolvane-helper from the signed repository" dnf_install good "$rel"
  check "the package is in the root" dnf_installed good
  # dnf_refuses NAME WHAT COMMAND: a copy of the release changed by COMMAND
  # (run in the copy); dnf installs nothing from it.
  dnf_refuses() {
    rm -rf "$top/dnf-release-$1"
    cp -a "$rel" "$top/dnf-release-$1"
    (cd "$top/dnf-release-$1" && sh -c "$3")
    check "$2 is refused by dnf" fails dnf_install "$1" "$top/dnf-release-$1"
    check "and nothing installed from it" fails dnf_installed "$1"
  }
  dnf_refuses other-key "a repomd.xml signed by another key" \
    "GNUPGHOME='$top/other-gnupg' TOLVANE_SIGN_GPG_KEY='$other' '$src/packaging/gpg-sign.sh' detach yum/*/repodata/repomd.xml"
  dnf_refuses changed-rpm "an .rpm changed after its metadata was made" 'printf x >>"$(ls yum/*/*.rpm | head -n 1)"'
  # Signed by another key, its metadata made and signed again for it: only
  # the package's own signature tells.
  dnf_refuses rpm-other-key "an .rpm signed by another key, in metadata signed by the key" \
    "r=\$(ls yum/*/*.rpm | head -n 1); GNUPGHOME='$top/other-gnupg' rpmsign --define '__gpg $(command -v gpg)' --delsign \"\$r\" >/dev/null 2>&1; GNUPGHOME='$top/other-gnupg' rpmsign --define '__gpg $(command -v gpg)' --define '_gpg_name $other' --addsign \"\$r\" >/dev/null 2>&1; rm -rf yum/*/repodata; createrepo_c --quiet \$(dirname \"\$r\") >/dev/null; GNUPGHOME='$top/gnupg' TOLVANE_SIGN_GPG_KEY='$key' '$src/packaging/gpg-sign.sh' detach yum/*/repodata/repomd.xml"
else
  echo "note: no dnf here: the yum repository was checked as dnf checks it (verify-release.sh) only"
fi

# gpg's agents of the two throwaway keyrings go with them.
gpgconf --homedir "$top/gnupg" --kill gpg-agent 2>/dev/null
gpgconf --homedir "$top/other-gnupg" --kill gpg-agent 2>/dev/null
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
