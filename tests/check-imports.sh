#!/bin/sh
# Fails when a Windows executable imports a DLL that Windows does not map
# from its KnownDLLs list. Any other DLL named in an import table is looked
# for beside the program first, where a DLL planted in a download folder
# would run with the program's rights; those DLLs are loaded from the
# system directory at run time instead.
set -eu
# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs, and
# ntdll.dll, which the loader itself is.
allowed=" ntdll.dll kernel32.dll advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll gdi32.dll \
gdiplus.dll imagehlp.dll imm32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll oleaut32.dll psapi.dll \
rpcrt4.dll sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll wldap32.dll ws2_32.dll "
status=0
for exe in "$@"; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
  [ -n "$dlls" ] || { echo "$exe: no imports found"; status=1; }
  for dll in $dlls; do
    case "$allowed" in
      *" $dll "*) echo "$exe: $dll" ;;
      *) echo "$exe: imports $dll, which is not a KnownDLL: load it from the system directory instead"; status=1 ;;
    esac
  done
done
exit $status
