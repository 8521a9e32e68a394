#!/bin/sh
# Starts (or stops) the wineserver that the Windows tests share, creating the
# private prefix on first use so that no test pays for it.
set -eu
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "$action" in
  start)
    mkdir -p "$WINEPREFIX"
    # Nothing that stays behind may hold the test runner's pipes open.
    wineserver -p </dev/null >/dev/null 2>&1 || true  # already running: fine
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      /usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1 || true
    fi
    /usr/lib/wine/wine64 cmd /c exit 0 </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
esac
