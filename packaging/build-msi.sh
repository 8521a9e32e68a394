#!/bin/sh
# build-msi.sh OUT.msi VERSION DIR
# Builds the Windows installer from tolvane-helper.exe, tolvane-admin.exe
# and the installer's custom actions, tolvane-msi-action.dll, in DIR (signed already, for a signed release) with wixl, msi-finish.sh and
# msi-pin.py. The same programs give the same bytes: file times inside the
# package's cabinet are SOURCE_DATE_EPOCH (else the newer program's time),
# and the ProductCode and package code come from the contents. WIXL,
# MSIBUILD and MSIINFO name other copies of the tools.
set -eu
out=$1 version=$2 dir=$3
here=$(cd "$(dirname "$0")" && pwd)
wixl=${WIXL:-wixl}
stage=$(mktemp -d "${out}.stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT

for exe in tolvane-helper.exe tolvane-admin.exe tolvane-msi-action.dll; do
  cp "$dir/$exe" "$stage/$exe"
done
epoch=${SOURCE_DATE_EPOCH:-$(stat -c %Y "$dir/tolvane-helper.exe" "$dir/tolvane-admin.exe" "$dir/tolvane-msi-action.dll" | sort -n | tail -n 1)}
# The cabinet records each file's modification time.
touch -d "@$epoch" "$stage/tolvane-helper.exe" "$stage/tolvane-admin.exe" "$stage/tolvane-msi-action.dll"

# wixl finds the files of <File Source=...> relative to its working directory.
build() {
  rm -f "$stage/package.msi"
  (cd "$stage" && "$wixl" -a x64 -D "Version=$version" -D "ProductCode=$1" -o package.msi "$here/tolvane-helper.wxs")
  sh "$here/msi-finish.sh" "$stage/package.msi"
}
build '{00000000-0000-0000-0000-000000000000}'
set -- $(python3 "$here/msi-pin.py" codes "$stage/package.msi" "$epoch")
build "$1"
python3 "$here/msi-pin.py" pin "$stage/package.msi" "$epoch" "$2"
mv "$stage/package.msi" "$out"
