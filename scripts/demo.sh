#!/usr/bin/env bash
# Sets everything up, builds the Linux helper and asks it real queries
# through the admin tool, exactly as a browser would frame them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target tolvane-helper tolvane-admin example_config
for q in version assetInfo registrationInfo; do
  echo "== $q"
  build/linux/tolvane-admin query "$q"
done
