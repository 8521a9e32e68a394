#!/usr/bin/env bash
# windows-release.sh OUTDIR VERSION EXEDIR
# The Windows part of a release, into OUTDIR: tolvane-helper.exe and
# tolvane-admin.exe from EXEDIR, signed when a key is given (sign.sh), then
# tolvane-helper-VERSION.msi built from those signed programs and signed
# itself. Without a key both stay unsigned, and it says so.
# TOLVANE_SIGNATURES_FROM=DIR instead attaches the signatures of the same
# files in DIR, an earlier release: rebuilding a signed release that way
# gives its bytes exactly when the build is the same.
set -euo pipefail
out=$1 version=${2#v} exedir=$3
here=$(cd "$(dirname "$0")" && pwd)
osslsigncode=${OSSLSIGNCODE:-osslsigncode}
msi=tolvane-helper-$version.msi

if [ -n "${TOLVANE_SIGNATURES_FROM:-}" ]; then
  mode=attach
elif [ -n "${TOLVANE_SIGN_PKCS12:-}${TOLVANE_SIGN_PKCS11:-}" ]; then
  mode=sign
else
  mode=none
fi

# attach FILE: the signature of the same file in TOLVANE_SIGNATURES_FROM.
attach() {
  local dir sig
  dir=$(mktemp -d)
  sig=$dir/signature.der
  "$osslsigncode" extract-signature -in "$TOLVANE_SIGNATURES_FROM/$(basename "$1")" -out "$sig" >/dev/null
  rm -f "$1.signed"
  # attach-signature then verifies against the system's CAs and reports a
  # private CA's signature as failed; what counts is the file it wrote,
  # which the release's SHA256SUMS checks.
  "$osslsigncode" attach-signature -sigin "$sig" -in "$1" -out "$1.signed" >/dev/null 2>&1 || true
  rm -rf "$dir"
  [ -s "$1.signed" ] || { echo "windows-release.sh: could not attach the signature of $(basename "$1")" >&2; exit 1; }
  mv "$1.signed" "$1"
  echo "attached the signature of $TOLVANE_SIGNATURES_FROM/$(basename "$1")"
}
finish() {
  case $mode in
    sign) "$here/sign.sh" "$@" ;;
    attach) for f in "$@"; do attach "$f"; done ;;
  esac
}

mkdir -p "$out"
for exe in tolvane-helper.exe tolvane-admin.exe; do
  install -m 0644 "$exedir/$exe" "$out/$exe"
done
finish "$out/tolvane-helper.exe" "$out/tolvane-admin.exe"
sh "$here/build-msi.sh" "$out/$msi" "$version" "$out"
chmod 0644 "$out/$msi"
finish "$out/$msi"
if [ "$mode" = none ]; then
  echo "windows-release.sh: no key given (TOLVANE_SIGN_PKCS12 or TOLVANE_SIGN_PKCS11): tolvane-helper.exe, tolvane-admin.exe and $msi are NOT signed"
fi
