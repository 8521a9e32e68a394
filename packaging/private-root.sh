# Sourced by the package tests: a throwaway root that is an overlay of this
# machine's own root, with its upper layer on a tmpfs, inside the private
# mount namespace the test runs in (unshare --mount --propagation private):
# whatever a package manager and the package's scripts change there lands
# in the tmpfs and vanishes with the namespace; the machine's /etc and
# package databases are never written.
#   private_root TOP [LOWER]  mounts it at TOP/root (R), its changes in
#                      TOP/upper; an overlay of LOWER instead of / when given
#   in_root COMMAND... runs COMMAND chrooted there, with a clean environment
#   check WHAT COMMAND... one check: prints ok or FAIL, counts in passed
#                      and failed; is, has, has_not, absent and stat_of
#                      are its usual commands, paths taken in the root

private_root() {
  mount -t tmpfs -o size=256m tolvane-package-test "$1" || return 1
  mkdir "$1/upper" "$1/work" "$1/root"
  mount -t overlay overlay -o "lowerdir=${2:-/},upperdir=$1/upper,workdir=$1/work" "$1/root" || return 1
  R=$1/root
  mount --rbind /dev "$R/dev"
  mount -t proc proc "$R/proc"
  mount -t tmpfs tmp "$R/tmp"
}
in_root() { chroot "$R" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home LANG=C.UTF-8 "$@"; }

passed=0
failed=0
check() {  # check WHAT COMMAND...
  what=$1
  shift
  if "$@" > /dev/null 2>&1; then
    echo "ok   $what"
    passed=$((passed + 1))
  else
    echo "FAIL $what"
    failed=$((failed + 1))
  fi
}
# mode owner group of a path in the root
stat_of() { stat -c '%a %U %G' "$R$1"; }
is() { [ "$1" = "$2" ]; }
has() { grep -qF -- "$2" "$R$1"; }
has_not() { ! grep -qF -- "$2" "$R$1" 2> /dev/null; }
absent() { [ ! -e "$R$1" ] && [ ! -L "$R$1" ]; }
