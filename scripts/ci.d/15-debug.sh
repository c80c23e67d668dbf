#!/usr/bin/env bash
# The whole native suite again on a Debug build, asserts on: every other
# build defines NDEBUG, so only here do the journal's state checks (each
# move of a record, AssertJournalConsistent on every journal step) and the
# programs' other asserts run. An assert that fails stops the program that
# made it, and fails its test.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh

ensure_packages cmake g++ make pkg-config zlib1g-dev libdeflate-dev libzstd-dev libxxhash-dev libgtest-dev libgmock-dev

cmake --preset debug
# A flag that brings NDEBUG back would leave this step checking nothing.
if grep -E '^CMAKE_(C|CXX)_FLAGS(_DEBUG)?:[A-Z]+=.*NDEBUG' build-debug/CMakeCache.txt; then
  echo "debug: the Debug build defines NDEBUG, so no assert would run" >&2
  exit 1
fi
cmake --build --preset debug -j"$(nproc)"
ctest --preset debug -j"$(nproc)"
