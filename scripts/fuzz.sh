#!/usr/bin/env bash
# Runs each fuzz target of build/fuzz for the given total number of seconds,
# shared among them, starting from the seed corpus in fuzz/corpus/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-60}
targets=(build/fuzz/fuzz/*_fuzz)
[ -e "${targets[0]}" ] || { echo "no fuzz targets built"; exit 1; }
each=$(( total / ${#targets[@]} ))
(( each > 0 )) || each=1
status=0
for t in "${targets[@]}"; do
  name=$(basename "$t" _fuzz)
  corpus=fuzz/corpus/$name
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "== fuzzing $name for ${each}s"
  if ! "$t" -max_total_time="$each" -print_final_stats=0 -artifact_prefix=build/fuzz/ "$work" 2>&1 | tail -3; then
    status=1
  fi
  rm -rf "$work"
done
exit $status
