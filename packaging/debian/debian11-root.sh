# Sourced by the tests that run on Debian 11: the root they overlay.
#   debian11_root CACHE   makes CACHE, a Debian 11 (bullseye, glibc 2.31)
#                         root from deb.debian.org (debootstrap, minbase
#                         with what the tests use: libcurl4 and
#                         ca-certificates, which the package needs, rpm,
#                         and python3 with python3-apt for Ansible), unless
#                         it is there already with these packages; then
#                         holds fd 9 as a shared lock on it, for reading,
#                         until the caller's end. Returns 1 when debootstrap
#                         failed, having said so.
debian11_packages=libcurl4,ca-certificates,rpm,python3,python3-apt

debian11_root() {
  mkdir -p "$(dirname "$1")"
  # One root at a time is made; a run that fails leaves none behind.
  exec 9> "$1.lock"
  flock 9
  # A root made for another list of packages is made again.
  if [ "$(cat "$1/.complete" 2> /dev/null)" != "$debian11_packages" ]; then
    rm -rf "$1" "$1.new"
    start=$(date +%s)
    if ! debootstrap --variant=minbase --include="$debian11_packages" \
        --keyring=/usr/share/keyrings/debian-archive-keyring.gpg bullseye "$1.new" http://deb.debian.org/debian \
        > "$1.log" 2>&1; then
      tail -n 20 "$1.log"
      echo "FAIL debootstrap of Debian 11 into $1.new (its log: $1.log)"
      flock -u 9
      return 1
    fi
    echo "$debian11_packages" > "$1.new/.complete"
    mv "$1.new" "$1"
    echo "made the Debian 11 root in $1: $(($(date +%s) - start)) s"
  fi
  flock -u 9
  # Reading the root is all a test does with the cache: its overlay keeps
  # every change in a tmpfs.
  flock -s 9
}
