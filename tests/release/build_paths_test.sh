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
    # The paths the program does record are the repository's own.
    if grep -a -q -F "shared/log/log.h" "$bin"; then
      echo "ok:   $bin: no $src/, and shared/log/log.h as the repository names it"
    else
      echo "FAIL: $bin: shared/log/log.h not found, so the check above proves nothing"
      status=1
    fi
  fi
done
exit $status
