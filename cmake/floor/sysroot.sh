#!/usr/bin/env bash
# sysroot.sh ARCH DIR CXX
# Makes DIR the system root that the shipped Linux programs of Debian
# architecture ARCH (amd64, arm64) are built against with the compiler CXX:
# Debian 11's C library, kernel headers and libcurl headers, the packages and
# checksums of debs.lock. Built this way a program imports nothing from the
# C library newer than 2.31, whatever distribution builds it; what remains
# between 2.28 and 2.31 is avoided in the C++ library's configuration below
# and in libc_floor_posix.cpp.
# Left as it is when DIR already holds what these inputs give. The packages
# are fetched with apt-get from deb.debian.org, checked against debs.lock,
# and kept in TOLVANE_FLOOR_DEBS (default: build/floor-debs beside DIR) for
# the next time.
# DIR then holds, besides the packages' files:
#   gxx-config/bits/c++config.h  the compiler's C++ library configuration
#       without the pthread clock functions glibc 2.30 added; the C++
#       headers then wait on a condition variable, mutex or lock with the
#       older timed calls, as they do on every C library before 2.30
#   include-dirs  the compiler's own C++ and built-in header directories,
#       one a line, which come before DIR's C headers (the compiler's list
#       also names the C library headers it was built with, which must not
#       be used)
#   libc-floor.o  libc_floor_posix.c, which every program of such a build
#       links (the toolchain files name it)
#   stamp  what DIR was made from
set -euo pipefail
[ $# = 3 ] || { echo "usage: sysroot.sh ARCH DIR CXX" >&2; exit 2; }
arch=$1 dir=$2 cxx=$3
here=$(cd "$(dirname "$0")" && pwd)
lock=$here/debs.lock
debs=${TOLVANE_FLOOR_DEBS:-$(dirname "$dir")/floor-debs}

packages=$(awk -v a="$arch" '!/^#/ && NF == 4 && $3 == a' "$lock")
[ -n "$packages" ] || { echo "sysroot.sh: no packages for architecture $arch in $lock" >&2; exit 1; }
cxx_path=$(command -v "$cxx") || { echo "sysroot.sh: no compiler $cxx" >&2; exit 1; }
stamp=$( { echo "$packages"; echo "$cxx_path"; "$cxx" --version | head -n 1; sha256sum "$0" "$here/libc_floor_posix.c"; } | sha256sum | cut -c1-64)
if [ "$(cat "$dir/stamp" 2>/dev/null)" = "$stamp" ]; then exit 0; fi

mkdir -p "$(dirname "$dir")" "$debs"
# One maker at a time (presets may be configured side by side).
exec 9>"$(dirname "$dir")/.floor-lock"
flock 9
if [ "$(cat "$dir/stamp" 2>/dev/null)" = "$stamp" ]; then exit 0; fi

# file_ok FILE SHA256
file_ok() { [ -f "$1" ] && [ "$(sha256sum "$1" | cut -c1-64)" = "$2" ]; }

# The packages not yet in the cache, fetched by apt-get with a private
# configuration: only Debian 11's main suite, its index checked against
# Debian's bullseye keys, nothing of this machine's own apt state touched.
want=()
while read -r name version a sha; do
  file_ok "$debs/${name}_${version}_${a}.deb" "$sha" || want+=("$name:$a=$version")
done <<<"$packages"
if ((${#want[@]})); then
  apt=$(mktemp -d)
  trap 'rm -rf -- "$apt"' EXIT
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
  keys=/usr/share/keyrings/debian-archive-bullseye-stable.gpg,/usr/share/keyrings/debian-archive-bullseye-automatic.gpg
  echo "deb [arch=$arch signed-by=$keys] http://deb.debian.org/debian bullseye main" >"$apt/sources.list"
  opts=(-q -o "Dir::State=$apt" -o "Dir::State::Lists=$apt/lists" -o "Dir::State::status=/dev/null"
        -o "Dir::Cache=$apt/cache" -o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
        -o "APT::Architectures::=$arch" -o "APT::Sandbox::User=root")
  echo "sysroot.sh: fetching ${want[*]}" >&2
  apt-get "${opts[@]}" update >/dev/null
  (cd "$debs" && apt-get "${opts[@]}" download "${want[@]}" >/dev/null)
fi

tmp=$(mktemp -d "$dir.new.XXXXXX")
trap 'rm -rf -- "${apt:-}" "$tmp"' EXIT
while read -r name version a sha; do
  deb=$debs/${name}_${version}_${a}.deb
  file_ok "$deb" "$sha" || { echo "sysroot.sh: $deb is not the package debs.lock names (sha256 $sha)" >&2; exit 1; }
  dpkg-deb -x "$deb" "$tmp"
done <<<"$packages"
# The packages' absolute links (libc.so.6, the loader, the .so names) would
# lead to this machine's files: make them relative, inside the root.
find "$tmp" -type l -lname '/*' -print0 | while IFS= read -r -d '' l; do
  ln -sfnr "$tmp$(readlink "$l")" "$l"
done

# The compiler's C++ library configuration, without what glibc 2.30 added.
config=$(echo '#include <bits/c++config.h>' | "$cxx" -x c++ -M - | tr ' \\' '\n\n' | grep '/bits/c++config\.h$' | head -n 1)
[ -n "$config" ] || { echo "sysroot.sh: $cxx names no bits/c++config.h" >&2; exit 1; }
mkdir -p "$tmp/gxx-config/bits"
sed -E 's@^#define (_GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT|_GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK|_GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK) 1$@/* \1: not before glibc 2.30 */@' \
  "$config" >"$tmp/gxx-config/bits/c++config.h"
[ "$(grep -c 'not before glibc 2.30' "$tmp/gxx-config/bits/c++config.h")" = 3 ] ||
  { echo "sysroot.sh: $config does not define the three pthread clock macros expected" >&2; exit 1; }

# The compiler's own header directories: its C++ library's and its built-in
# ones (stddef.h and the like), in its order.
"$cxx" -x c++ -E -v /dev/null 2>&1 >/dev/null |
  sed -n '/^#include <...> search starts here:/,/^End of search list\./p' | sed -n 's/^ //p' |
  while read -r d; do
    d=$(realpath -m "$d")
    case $d in */c++/*) echo "$d" ;; esac
  done >"$tmp/include-dirs"
"$cxx" -print-file-name=include >>"$tmp/include-dirs"

triple=$("$cxx" -dumpmachine)
"$cxx" -x c -std=c11 -O2 -fPIC -g0 -Wall -Wextra -Werror -nostdinc -isystem "$("$cxx" -print-file-name=include)" \
  -isystem "$tmp/usr/include/$triple" -isystem "$tmp/usr/include" -c "$here/libc_floor_posix.c" -o "$tmp/libc-floor.o"
echo "$stamp" >"$tmp/stamp"
rm -rf -- "$dir"
mv "$tmp" "$dir"
trap - EXIT
rm -rf -- "${apt:-}"
