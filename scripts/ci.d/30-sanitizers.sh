#!/usr/bin/env bash
# The whole test suite again on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer; the end-to-end tests then run the sanitized
# patcher. Any report stops the program that made it, and fails its test.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh

ensure_packages clang libclang-rt-14-dev cmake make pkg-config zlib1g-dev libdeflate-dev libxxhash-dev libzstd-dev libgtest-dev libgmock-dev

# The sanitizers' runtimes cannot be linked statically: the patcher is a
# dynamic executable here. The test preset sets ASAN_OPTIONS and
# UBSAN_OPTIONS.
cmake --preset asan
cmake --build --preset asan -j"$(nproc)"

# The crash test kills fewer runs here; run it with more kills by hand.
export PATCHER_CRASH_KILLS="${PATCHER_CRASH_KILLS:-20}"
# The single-bit sweeps of the undo journal flip every 13th bit here.
export PATCHER_SWEEP_STRIDE="${PATCHER_SWEEP_STRIDE:-13}"
ctest --preset asan -j"$(nproc)"
