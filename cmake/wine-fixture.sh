#!/bin/sh
# Starts (or stops) the wineserver that the Windows tests share, creating the
# private prefix on first use so that no test pays for it.
set -eu
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Debian's wine64 package puts no wineserver on PATH.
wineserver=/usr/lib/wine/wineserver
case "$action" in
  start)
    mkdir -p "$WINEPREFIX"
    # A wineserver that a Wine program started itself ends shortly after the
    # last program has (Debian's wrapper gives it -p0); a program starting
    # just then may find its connection dropped, and every start after a
    # quiet moment pays for the server and Wine's system processes again.
    # So any such server goes, and the one that replaces it stays until the
    # stop below. Nothing that stays behind may hold the test runner's
    # pipes open.
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    "$wineserver" -p </dev/null >/dev/null 2>&1
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      /usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1 || true
    fi
    /usr/lib/wine/wine64 cmd /c exit 0 </dev/null >/dev/null 2>&1
    ;;
  stop)
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    ;;
esac
