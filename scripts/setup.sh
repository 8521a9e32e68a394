#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config         # the Linux build
  mingw-w64 wine64                          # the Windows build and running it
  libcurl4-openssl-dev ca-certificates      # HTTPS on Linux (tolvane-helper-fetch loads libcurl)
  debian-archive-keyring                    # Debian 11's keys: the C library the Linux programs build against (cmake/floor)
  g++-aarch64-linux-gnu qemu-user-static    # the arm64 programs, and their tests under emulation
  googletest nlohmann-json3-dev             # unit tests, differential JSON tests
  clang libclang-rt-14-dev                  # fuzzing and sanitizers
  openssl python3                           # loopback test servers
  binutils-mingw-w64-x86-64                 # import check of the .exe
  chromium firefox-esr                      # the end-to-end tests with real browsers
  wixl msitools                             # the Windows installer (.msi)
  osslsigncode                              # signing a release's Windows files
  softhsm2 libengine-pkcs11-openssl         # the signing test's key in a token (PKCS#11)
  valgrind libbenchmark-dev                 # the valgrind test, the microbenchmarks
  strace                                    # what the release scripts start; what diagnose looks up as root
  dpkg-dev lintian man-db                   # the Debian package and its checks
  rpm rpmlint gpg cpio                      # the RPM package (rpmbuild, rpmsign), its checks, its signature
  debootstrap iproute2                      # the Debian 11 root the packages are tested in, its loopback
  python3-jsonschema                        # the replies checked against extension/schema
  ansible-core python3-apt                  # the Ansible role's test (apt module on the test roots)
  gnupg gpgv                                # the release key's signatures, checking them
  apt-utils createrepo-c rpm dnf            # the release's apt and yum repositories, rpm --checksig, dnf from them
)
# Node.js runs the extension client's tests and the TypeScript compiler. A
# machine may have it from elsewhere (with npm inside); else Debian's.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The TypeScript compiler that checks extension/tolvane-helper.d.ts, and
# the bundler the kit's end-to-end test builds an extension with, at the
# exact versions of tests/extension/package-lock.json: TypeScript 6.0.3 from
# npm, the last compiler written in TypeScript itself (one package, no
# dependencies, no native binary), the line extension projects build with
# (Debian 12's node-typescript is 4.8, three years older); esbuild 0.28.2
# (its one native binary comes as the package for this platform).
ts_dir=$(cd "$(dirname "$0")/../tests/extension" && pwd)
installed() {
  local want have
  want=$(sed -n 's/^ *"'"$1"'": "\(.*\)",\{0,1\}$/\1/p' "$ts_dir/package.json")
  have=$(node -p 'require(process.argv[1]).version' "$ts_dir/node_modules/$1/package.json" 2>/dev/null || true)
  [ -n "$want" ] && [ "$have" = "$want" ]
}
if ! installed typescript || ! installed esbuild; then
  (cd "$ts_dir" && npm ci --no-audit --no-fund --loglevel=error)
fi
