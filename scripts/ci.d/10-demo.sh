#!/usr/bin/env bash
# The README's run command must keep working: run the demo on the CI build
# and show its output only when it fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if BUILD_DIR=build-ci bash scripts/demo.sh >"$log" 2>&1; then
  echo "demo: the sample patch ran and changed exactly its five entries"
else
  cat "$log"
  exit 1
fi
