#!/bin/sh
# floor_test.sh GLIBC PROGRAM...
# The Linux programs run on every distribution with glibc GLIBC or newer and
# any build of libcurl.so.4: each PROGRAM may need from the dynamic loader
# only symbol versions GLIBC_2.x up to GLIBC (none of the compiler's own,
# GLIBCXX_ or GCC_, which are linked in, and none of a library's own such as
# Debian's CURL_OPENSSL_4), and only the C library's own shared objects. A
# static program needs nothing. Read with readelf, which reads every
# architecture's files.
set -eu
[ $# -ge 2 ] || { echo "usage: floor_test.sh GLIBC PROGRAM..." >&2; exit 2; }
floor=$1
shift
status=0
for p in "$@"; do
  # The versions it needs: the .gnu.version_r section's "Name: X" entries.
  versions=$(readelf -W -V "$p" | sed -n 's/^ *0x[0-9a-f]*: *Name: \([^ ]*\) .*/\1/p' | sort -u)
  for v in $versions; do
    case $v in
      GLIBC_2.*)
        n=${v#GLIBC_}
        if [ "$(printf '%s\n%s\n' "$n" "$floor" | sort -V | tail -n 1)" != "$floor" ]; then
          echo "$p needs $v, past glibc $floor:"
          readelf -W --dyn-syms "$p" | grep "@$v" | awk '{ print "  " $8 }'
          status=1
        fi
        ;;
      *)
        echo "$p needs the symbol version $v, which not every distribution's library carries"
        status=1
        ;;
    esac
  done
  # The shared objects it names: the C library's alone.
  for lib in $(readelf -W -d "$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    case $lib in
      libc.so.6 | libdl.so.2 | libpthread.so.0 | libm.so.6 | librt.so.1 | ld-linux-*.so.*) ;;
      *)
        echo "$p is linked against $lib; only the C library's own objects may be (libcurl is loaded when needed)"
        status=1
        ;;
    esac
  done
  [ -n "$versions" ] && echo "$p: $(echo "$versions" | tr '\n' ' ')"
done
exit $status
