#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config         # the Linux build
  mingw-w64 wine64                          # the Windows build and running it
  libcurl4-openssl-dev ca-certificates      # HTTPS on Linux (tolvane-helper-fetch links it)
  googletest nlohmann-json3-dev             # unit tests, differential JSON tests
  clang libclang-rt-14-dev                  # fuzzing and sanitizers
  openssl python3                           # loopback test servers
  binutils-mingw-w64-x86-64                 # import check of the .exe
  chromium firefox-esr                      # the end-to-end tests with real browsers
  wixl msitools                             # the Windows installer (.msi)
  osslsigncode                              # signing a release's Windows files
  softhsm2 libengine-pkcs11-openssl         # the signing test's key in a token (PKCS#11)
  valgrind libbenchmark-dev                 # the valgrind test, the microbenchmarks
  dpkg-dev lintian man-db                   # the Debian package and its checks
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
