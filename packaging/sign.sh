#!/usr/bin/env bash
# sign.sh FILE...
# Signs each Windows program or installer in place with osslsigncode:
# Authenticode, SHA-256, and an RFC 3161 time stamp when
# TOLVANE_SIGN_TIMESTAMP_URL is set. The key comes from the environment:
#
#   TOLVANE_SIGN_PKCS12    a PKCS#12 file (key and certificate chain), its
#   TOLVANE_SIGN_PASSWORD  password in the second variable
#   TOLVANE_SIGN_PKCS11    a key in a token: a PKCS#11 URI naming the key,
#                          with the token's module as its module-path query
#                          attribute (RFC 7512), e.g.
#                          pkcs11:token=Tolvane;object=code-signing?module-path=/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so
#                          The token's PIN is TOLVANE_SIGN_PASSWORD, the
#   TOLVANE_SIGN_CERTS     certificate and its chain, PEM, a file beside it
#                          (certificates are not secret; tokens often hold
#                          only the key).
#
# The password never appears on a command line, in a file, in the output
# or in the environment of any program this starts: it is read once, the
# variable unset before anything else runs, and osslsigncode reads it from
# a pipe (-readpass /dev/fd/N, written by a shell built-in).
#
# Only a regular file of the caller's in a directory of the caller's that
# no other account can write is signed (closed-dir.sh): anywhere else
# another account could exchange the program before osslsigncode reads it
# and have its own signed. osslsigncode's output and log go to a private
# mktemp -d directory, and the signed file then replaces the original.
# Exit status 0 when every file was signed, 2 when no key was given, 1 on
# any other failure (the file is then left as it was).
set -euo pipefail
declare +x password=${TOLVANE_SIGN_PASSWORD:-}
unset TOLVANE_SIGN_PASSWORD
here=$(cd "$(dirname "$0")" && pwd)
. "$here/closed-dir.sh"

osslsigncode=${OSSLSIGNCODE:-osslsigncode}
args=(-h sha256 -n "Tolvane Helper")
if [ -n "${TOLVANE_SIGN_PKCS12:-}" ]; then
  [ -r "$TOLVANE_SIGN_PKCS12" ] || { echo "sign.sh: cannot read TOLVANE_SIGN_PKCS12 ($TOLVANE_SIGN_PKCS12)" >&2; exit 1; }
  args+=(-pkcs12 "$TOLVANE_SIGN_PKCS12")
elif [ -n "${TOLVANE_SIGN_PKCS11:-}" ]; then
  uri=${TOLVANE_SIGN_PKCS11%%\?*}
  module=
  if [ "$uri" != "$TOLVANE_SIGN_PKCS11" ]; then
    IFS='&' read -r -a query <<<"${TOLVANE_SIGN_PKCS11#*\?}"
    for q in "${query[@]}"; do
      case $q in module-path=*) module=${q#module-path=} ;; esac
    done
  fi
  [ -n "$module" ] || { echo "sign.sh: TOLVANE_SIGN_PKCS11 names no module (?module-path=...)" >&2; exit 1; }
  [ -r "${TOLVANE_SIGN_CERTS:-}" ] || { echo "sign.sh: a token's key needs TOLVANE_SIGN_CERTS, its certificate chain (PEM)" >&2; exit 1; }
  args+=(-pkcs11module "$module" -certs "$TOLVANE_SIGN_CERTS" -key "$uri")
else
  echo "sign.sh: no key given (TOLVANE_SIGN_PKCS12 or TOLVANE_SIGN_PKCS11)" >&2
  exit 2
fi
if [ -n "${TOLVANE_SIGN_TIMESTAMP_URL:-}" ]; then
  args+=(-ts "$TOLVANE_SIGN_TIMESTAMP_URL")
fi

# sign_one FILE, in a subshell of its own: it changes directory, and its
# temporaries go when it ends, whichever way.
sign_one() {
  local file=$1 name why
  name=$(basename -- "$file")
  cd -P -- "$(dirname -- "$file")"
  why=$(closed_file "$file") || { echo "sign.sh: not signing $file: $why" >&2; exit 1; }
  # Not local: the trap runs once the function has returned.
  tmp=$(mktemp -d)
  trap 'rm -rf -- "$tmp"' EXIT
  # Process substitution: a pipe that printf, a built-in, writes the
  # password into, so that it is never an argument of any process.
  if ! "$osslsigncode" sign "${args[@]}" -readpass <(printf '%s' "$password") \
      -in "./$name" -out "$tmp/signed" >"$tmp/log" 2>&1; then
    # osslsigncode does not echo the password; the log is shown as it is.
    sed 's/^/  /' "$tmp/log" >&2
    echo "sign.sh: signing $file failed" >&2
    exit 1
  fi
  mv -f -T -- "$tmp/signed" "$name"
  echo "signed $file"
}

for file in "$@"; do
  (sign_one "$file")
done
