#!/usr/bin/env bash
# repro_test.sh REPOSITORY
# The release set of REPOSITORY's checked-out commit is the same bytes when
# built twice: two fresh clones in two directories of different names and
# depths, built one after the other by scripts/release.sh (so at different
# times) under different umasks and time zones. Compares SHA256SUMS and
# every other file of the set (the repositories' too) and, when they
# differ, shows where; then checks the first set's SBOMs, manifest and
# provenance against their schemas and the set (release_meta_test.py).
set -euo pipefail
repo=$1
# A release is built from a commit; a tree that is not a git checkout has
# none to clone (status 77: skipped, with the reason).
if ! commit=$(git -C "$repo" rev-parse --verify HEAD 2>&1); then
  echo "skipped: $repo has no commit to build: $commit"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-repro.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The Debian 11 packages the Linux programs build against are fetched once
# for both builds: each build checks them against cmake/floor/debs.lock.
export TOLVANE_FLOOR_DEBS=$work/floor-debs

# build DIR UMASK TZ: a clone of the commit in DIR, its release set in DIR.out
build() {
  local dir=$1 start
  start=$(date +%s)
  git clone -q --no-local --no-checkout "$repo" "$dir"
  git -C "$dir" checkout -q --detach "$commit"
  (cd "$dir" && umask "$2" && TZ=$3 scripts/release.sh "$dir.out") >"$dir.log" 2>&1 ||
    { tail -n 40 "$dir.log"; echo "FAIL: release.sh in $dir"; exit 1; }
  echo "built in $dir: $(($(date +%s) - start)) s"
}
build "$work/first" 0022 UTC
build "$work/second/a/much/longer/path" 0002 Pacific/Auckland

a=$work/first.out b=$work/second/a/much/longer/path.out
cat "$a/SHA256SUMS"
# Every file, below the set's directories too.
everything() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
if cmp -s "$a/SHA256SUMS" "$b/SHA256SUMS" && cmp -s <(everything "$a") <(everything "$b"); then
  echo "ok: the two builds are the same bytes ($(everything "$a" | wc -l) files)"
  /usr/bin/python3 "$(dirname "$0")/release_meta_test.py" check "$a" || { echo "FAIL: what the set says about itself"; exit 1; }
  exit 0
fi
diff <(everything "$a") <(everything "$b") || true
diff "$a/SHA256SUMS" "$b/SHA256SUMS" || true
for f in $(cd "$a" && ls); do
  [ -f "$a/$f" ] || continue
  [ "$f" = SHA256SUMS ] && continue
  cmp -s "$a/$f" "$b/$f" && continue
  echo "== $f differs in $(cmp -l "$a/$f" "$b/$f" 2>/dev/null | wc -l) bytes"
  case $f in
    *.tar.gz) diff <(tar -tvzf "$a/$f") <(tar -tvzf "$b/$f") || true ;;
    *.deb) diff <(dpkg-deb -c "$a/$f"; dpkg-deb -I "$a/$f") <(dpkg-deb -c "$b/$f"; dpkg-deb -I "$b/$f") || true ;;
    *.rpm) diff <(rpm -qplv --dump "$a/$f"; rpm -qpi "$a/$f") <(rpm -qplv --dump "$b/$f"; rpm -qpi "$b/$f") || true ;;
  esac
done
echo "FAIL: the two builds differ"
exit 1
