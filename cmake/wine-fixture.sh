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
    # A wineserver that a Wine program starts on its own ends as soon as the
    # last program has (Debian's wrapper gives it -p0): a program starting
    # just then may find its connection dropped, and every start after a
    # quiet moment pays for the server and Wine's system processes again.
    # So any such server goes, and the one that replaces it stays until the
    # stop below.
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    # A fresh prefix is made by a server of its own, which is let end
    # (saving the registry): one that lived on from the making would keep
    # two of Wine's service managers, and every installer run would take
    # several times as long.
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      /usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1 || true
      "$wineserver" -w </dev/null >/dev/null 2>&1 || true
    fi
    # Nothing that stays behind may hold the test runner's pipes open.
    "$wineserver" -p </dev/null >/dev/null 2>&1
    /usr/lib/wine/wine64 cmd /c exit 0 </dev/null >/dev/null 2>&1
    ;;
  stop)
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    ;;
esac
