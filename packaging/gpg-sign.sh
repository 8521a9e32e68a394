#!/usr/bin/env bash
# gpg-sign.sh detach FILE...   FILE.asc beside each: a detached, armored
#                              OpenPGP signature (SHA256SUMS, provenance,
#                              repomd.xml)
# gpg-sign.sh apt RELEASE      InRelease (clear-signed) and Release.gpg
#                              (detached) beside an apt repository's Release
# gpg-sign.sh export OUT       the public key, armored, into OUT
# With the release key: TOLVANE_SIGN_GPG_KEY names it (fingerprint,
# preferably) in the caller's GnuPG keyring (GNUPGHOME, else ~/.gnupg), as
# for the RPM packages (rpm/sign-rpm.sh); its passphrase, when it has one,
# is TOLVANE_SIGN_GPG_PASSWORD, read once and unset before anything runs,
# and handed to gpg through a pipe a shell built-in writes (never a command
# line, a file or an environment). Signatures are SHA-256.
# Each is made in a private mktemp -d directory and then moved beside the
# file, which must lie in a directory of the caller's that no other account
# can write (closed-dir.sh). Exit status 0 when everything was signed, 2
# when no key was given, 1 on any other failure.
set -euo pipefail
declare +x password=${TOLVANE_SIGN_GPG_PASSWORD:-}
unset TOLVANE_SIGN_GPG_PASSWORD
here=$(cd "$(dirname "$0")" && pwd)
. "$here/closed-dir.sh"
key=${TOLVANE_SIGN_GPG_KEY:-}
[ -n "$key" ] || { echo "gpg-sign.sh: no key given (TOLVANE_SIGN_GPG_KEY)" >&2; exit 2; }
[ $# -ge 2 ] || { echo "usage: gpg-sign.sh detach FILE... | apt RELEASE | export OUT" >&2; exit 2; }
# sign ARGS...: gpg signing with the key, the passphrase on descriptor 3.
sign() {
  gpg --batch --no-tty --quiet --local-user "$key" --digest-algo SHA256 \
    --pinentry-mode loopback --passphrase-file /dev/fd/3 "$@" 3< <(printf '%s' "$password")
}
what=$1
shift

# in_dir_of FILE COMMAND...: runs COMMAND (a function) in FILE's directory,
# checked, in a subshell with a private temporary directory $tmp.
in_dir_of() {
  local file=$1 why
  shift
  (
    cd -P -- "$(dirname -- "$file")"
    why=$(closed_here "the directory of $file") || { echo "gpg-sign.sh: not signing $file: $why" >&2; exit 1; }
    tmp=$(mktemp -d)
    trap 'rm -rf -- "$tmp"' EXIT
    "$@" "$(basename -- "$file")"
  )
}
detach() {
  [ -f "$1" ] && [ ! -L "$1" ] || { echo "gpg-sign.sh: $1 is not a regular file" >&2; exit 1; }
  sign --armor --detach-sign --output "$tmp/sig" -- "$1"
  chmod 0644 "$tmp/sig"
  mv -f -T -- "$tmp/sig" "$1.asc"
}
apt_release() {
  [ -f "$1" ] && [ ! -L "$1" ] || { echo "gpg-sign.sh: $1 is not a regular file" >&2; exit 1; }
  sign --clearsign --output "$tmp/InRelease" -- "$1"
  sign --armor --detach-sign --output "$tmp/Release.gpg" -- "$1"
  chmod 0644 "$tmp/InRelease" "$tmp/Release.gpg"
  mv -f -T -- "$tmp/InRelease" InRelease
  mv -f -T -- "$tmp/Release.gpg" Release.gpg
}
export_key() {
  gpg --batch --no-tty --quiet --armor --export-options export-minimal --export "$key" >"$tmp/key"
  [ -s "$tmp/key" ] || { echo "gpg-sign.sh: the keyring holds no key $key" >&2; exit 1; }
  chmod 0644 "$tmp/key"
  mv -f -T -- "$tmp/key" "$1"
}

case $what in
  detach) for f in "$@"; do in_dir_of "$f" detach; done ;;
  apt) in_dir_of "$1" apt_release ;;
  export) in_dir_of "$1" export_key ;;
  *) echo "gpg-sign.sh: no such action: $what" >&2; exit 2 ;;
esac
