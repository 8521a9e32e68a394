#!/usr/bin/env bash
# sign-rpm.sh FILE...
# Signs each RPM package in place with rpmsign (an OpenPGP signature in the
# package's signature header, which `rpm -K` checks against the keys
# imported with `rpm --import`). The key is the caller's GnuPG key that
# TOLVANE_SIGN_GPG_KEY names (a fingerprint or key ID; GNUPGHOME chooses the
# keyring), its passphrase, when it has one, TOLVANE_SIGN_GPG_PASSWORD.
#
# The passphrase is read once and the variable unset before anything else
# runs: it never appears on a command line, in a file or in the environment
# of a program this starts; gpg reads it from a pipe that a shell built-in
# writes (--passphrase-file /dev/fd/N, handed down through rpmsign).
# Only a regular file of the caller's in a directory of the caller's that
# no other account can write is signed (closed-dir.sh).
# Exit status 0 when every file was signed, 2 when no key was given, 1 on
# any other failure.
set -euo pipefail
declare +x password=${TOLVANE_SIGN_GPG_PASSWORD:-}
unset TOLVANE_SIGN_GPG_PASSWORD
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../closed-dir.sh"

key=${TOLVANE_SIGN_GPG_KEY:-}
[ -n "$key" ] || { echo "sign-rpm.sh: no key given (TOLVANE_SIGN_GPG_KEY)" >&2; exit 2; }
gpg=$(command -v gpg) || { echo "sign-rpm.sh: gpg is needed" >&2; exit 1; }

sign_one() {
  local file=$1 name why
  name=$(basename -- "$file")
  cd -P -- "$(dirname -- "$file")"
  why=$(closed_file "$file") || { echo "sign-rpm.sh: not signing $file: $why" >&2; exit 1; }
  # rpmsign writes the signed package beside the original and renames it
  # over it.
  if ! rpmsign --addsign --define "__gpg $gpg" --define "_gpg_name $key" \
      --define "_gpg_sign_cmd_extra_args --batch --pinentry-mode loopback --passphrase-file /dev/fd/3" \
      "./$name" 3< <(printf '%s' "$password") > /dev/null 2> >(grep -v 'Could not set GPG_TTY' >&2); then
    echo "sign-rpm.sh: signing $file failed" >&2
    exit 1
  fi
  echo "signed $file"
}

for file in "$@"; do
  (sign_one "$file")
done
