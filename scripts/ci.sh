#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

ensure_packages cmake g++ make pkg-config zlib1g-dev libdeflate-dev libgtest-dev libgmock-dev

cmake -S . -B build-ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPATCHER_BUILD_TESTS=ON
cmake --build build-ci -j"$(nproc)"
ctest --test-dir build-ci --output-on-failure -j"$(nproc)"

# Further suites (cross builds, sanitizers, fuzzing...), each installing
# what it needs.
for step in scripts/ci.d/*.sh; do
  [ -e "$step" ] || continue
  echo "== ${step}"
  bash "$step"
done
