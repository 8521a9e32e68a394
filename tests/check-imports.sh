#!/bin/sh
# Fails when a Windows executable imports a DLL that is not part of Windows.
set -eu
allowed=" kernel32.dll msvcrt.dll advapi32.dll userenv.dll iphlpapi.dll ws2_32.dll bcrypt.dll winhttp.dll ntdll.dll user32.dll shell32.dll ole32.dll "
status=0
for exe in "$@"; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
  [ -n "$dlls" ] || { echo "$exe: no imports found"; status=1; }
  for dll in $dlls; do
    case "$allowed" in
      *" $dll "*) echo "$exe: $dll" ;;
      *) echo "$exe: imports $dll, which Windows does not ship"; status=1 ;;
    esac
  done
done
exit $status
