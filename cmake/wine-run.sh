#!/bin/sh
# The test emulator of the Windows build: runs a program under Wine. On a
# loaded machine the wineserver now and then drops a new process's
# connection before its first thread exists ("wine client error:0: ..."):
# nothing of the program ran, so it is started again (at most three times).
# Standard error is held until the program ends, to be told apart.
err=$(mktemp /tmp/tolvane-wine-run-XXXXXX) || exit 125
trap 'rm -f "$err"' EXIT
attempt=1
while :; do
  /usr/lib/wine/wine64 "$@" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ "$attempt" -ge 3 ] || [ "$(head -c 21 "$err")" != "wine client error:0: " ]; then
    cat "$err" >&2
    exit "$status"
  fi
  echo "note: Wine did not start $1 ($(head -n 1 "$err")); starting it again" >&2
  attempt=$((attempt + 1))
done
