#!/usr/bin/env bash
# windows-release.sh OUTDIR VERSION EXEDIR
# The Windows part of a release, into OUTDIR: tolvane-helper.exe and
# tolvane-admin.exe and the installer's custom actions, tolvane-msi-action.dll,
# from EXEDIR, signed when a key is given (sign.sh), then
# tolvane-helper-VERSION.msi built from those signed files and signed
# itself. Without a key both stay unsigned, and it says so.
# TOLVANE_SIGNATURES_FROM=DIR instead attaches the signatures of the same
# files in DIR, an earlier release: rebuilding a signed release that way
# gives its bytes exactly when the build is the same.
# OUTDIR is made, or must be the caller's and closed to others
# (closed-dir.sh); what is made in it is named relative to it from inside.
# The signing password reaches sign.sh alone, no other program this starts.
set -euo pipefail
declare +x password=${TOLVANE_SIGN_PASSWORD:-}
unset TOLVANE_SIGN_PASSWORD
out=$1 version=${2#v} exedir=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/closed-dir.sh"
osslsigncode=${OSSLSIGNCODE:-osslsigncode}
msi=tolvane-helper-$version.msi

if [ -n "${TOLVANE_SIGNATURES_FROM:-}" ]; then
  mode=attach
  from=$(cd -- "$TOLVANE_SIGNATURES_FROM" && pwd)
elif [ -n "${TOLVANE_SIGN_PKCS12:-}${TOLVANE_SIGN_PKCS11:-}" ]; then
  mode=sign
else
  mode=none
fi
exedir=$(cd -- "$exedir" && pwd)

# A directory made here is 0755 whatever the umask (closed_here refuses a
# group-writable one); its parents, if any, as the caller made them.
# shellcheck disable=SC2174
mkdir -p -m 0755 -- "$out"
cd -P -- "$out"
why=$(closed_here "$out") || { echo "windows-release.sh: $why" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT

# attach FILE: the signature of the same file in TOLVANE_SIGNATURES_FROM.
attach() {
  "$osslsigncode" extract-signature -in "$from/$1" -out "$tmp/signature.der" >/dev/null
  # attach-signature then verifies against the system's CAs and reports a
  # private CA's signature as failed; what counts is the file it wrote,
  # which the release's SHA256SUMS checks.
  "$osslsigncode" attach-signature -sigin "$tmp/signature.der" -in "$1" -out "$tmp/signed" >/dev/null 2>&1 || true
  [ -s "$tmp/signed" ] || { echo "windows-release.sh: could not attach the signature of $1" >&2; exit 1; }
  mv -f -T -- "$tmp/signed" "$1"
  rm -f -- "$tmp/signature.der"
  echo "attached the signature of $TOLVANE_SIGNATURES_FROM/$1"
}
finish() {
  case $mode in
    sign) TOLVANE_SIGN_PASSWORD=$password "$here/sign.sh" "$@" ;;
    attach) for f in "$@"; do attach "$f"; done ;;
  esac
}

for exe in tolvane-helper.exe tolvane-admin.exe tolvane-msi-action.dll; do
  install -m 0644 "$exedir/$exe" "$exe"
done
finish tolvane-helper.exe tolvane-admin.exe tolvane-msi-action.dll
sh "$here/build-msi.sh" "$msi" "$version" .
chmod 0644 "$msi"
finish "$msi"
if [ "$mode" = none ]; then
  echo "windows-release.sh: no key given (TOLVANE_SIGN_PKCS12 or TOLVANE_SIGN_PKCS11): tolvane-helper.exe, tolvane-admin.exe, tolvane-msi-action.dll and $msi are NOT signed"
fi
