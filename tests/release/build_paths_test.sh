#!/bin/sh
# build_paths_test.sh SOURCE_DIR BINARY...
# No binary carries the directory it was built in: the compiler records
# paths relative to the repository (-ffile-prefix-map), so a log's stack
# trace names shared/log/log.h:138 and two checkouts build the same bytes.
# Fails naming each binary that holds SOURCE_DIR, with the strings found.
set -eu
src=$1
shift
status=0
for bin in "$@"; do
  [ -f "$bin" ] || { echo "FAIL: no $bin"; status=1; continue; }
  found=$(grep -a -o -F "$src/" "$bin" | wc -l)
  if [ "$found" -ne 0 ]; then
    echo "FAIL: $bin holds $src/ $found times:"
    strings -a "$bin" | grep -F "$src/" | sort -u | head -n 5 | sed 's/^/  /'
    status=1
  else
    # The paths the program does record (source locations, debug
    # information) are the repository's own, such as shared/log/log.h.
    named=$(grep -a -o -E '(cmd|internal|shared)/[a-z_]+/[a-z_0-9]+[.](cpp|h)' "$bin" | sort -u | head -n 1)
    if [ -n "$named" ]; then
      echo "ok:   $bin: no $src/, and sources named as in the repository ($named)"
    else
      echo "FAIL: $bin: no source path of the repository found, so the check above proves nothing"
      status=1
    fi
  fi
done
exit $status
