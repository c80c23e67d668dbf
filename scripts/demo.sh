#!/usr/bin/env bash
# Builds the patcher and runs it in a scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
ensure_packages cmake g++ make zlib1g-dev libdeflate-dev
cmake -S . -B build -DPATCHER_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$OLDPWD/build/patcher" </dev/null || true
echo
