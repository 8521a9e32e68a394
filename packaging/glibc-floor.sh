#!/bin/sh
# glibc-floor.sh PROGRAM...
# Prints the C library version the packages ask for: glibc 2.28, the oldest
# the programs are built to run on (cmake/floor). Fails, saying why, when
# the programs need a newer one (the newest GLIBC_ symbol version they
# import, read by readelf, which reads every architecture's files): such a
# build is not packaged.
set -eu
floor=2.28
glibc=$(readelf -W -V "$@" | sed -n 's/^ *0x[0-9a-f]*: *Name: GLIBC_\([0-9.]*\) .*/\1/p' | sort -uV | tail -n 1)
if [ -n "$glibc" ] && [ "$(printf '%s\n%s\n' "$glibc" "$floor" | sort -V | tail -n 1)" != "$floor" ]; then
  echo "the programs need glibc $glibc, newer than the $floor the package is for" \
    "(build them with the linux or dist-linux preset: cmake/linux-x86_64.cmake)" >&2
  exit 1
fi
echo "$floor"
