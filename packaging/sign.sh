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
# The password never appears on a command line, in a file or in the output:
# osslsigncode reads it from a pipe (-readpass /dev/fd/N, written by a shell
# built-in) and runs without the variable in its environment.
# Exit status 0 when every file was signed, 2 when no key was given, 1 on
# any other failure (the file is then left as it was).
set -euo pipefail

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

password=${TOLVANE_SIGN_PASSWORD:-}
for file in "$@"; do
  signed="$file.signed"
  rm -f "$signed"
  # Process substitution: a pipe that printf, a built-in, writes the
  # password into, so that it is never an argument of any process.
  if ! env -u TOLVANE_SIGN_PASSWORD "$osslsigncode" sign "${args[@]}" -readpass <(printf '%s' "$password") \
      -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    # osslsigncode does not echo the password; the log is shown as it is.
    sed 's/^/  /' "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    echo "sign.sh: signing $file failed" >&2
    exit 1
  fi
  rm -f "$signed.log"
  mv "$signed" "$file"
  echo "signed $file"
done
