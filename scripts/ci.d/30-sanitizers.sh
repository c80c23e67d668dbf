#!/usr/bin/env bash
# The whole test suite again on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer; the end-to-end tests then run the sanitized
# patcher. Any report stops the program that made it, and fails its test.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh

ensure_packages clang libclang-rt-14-dev cmake make pkg-config zlib1g-dev libdeflate-dev libgtest-dev libgmock-dev

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# The sanitizers' runtimes cannot be linked statically: the patcher is a
# dynamic executable here.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPATCHER_STATIC_PATCHER=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build-asan -j"$(nproc)"

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The crash test kills fewer runs here; run it with more kills by hand.
export PATCHER_CRASH_KILLS="${PATCHER_CRASH_KILLS:-20}"
# The single-bit sweeps of the undo journal flip every 13th bit here.
export PATCHER_SWEEP_STRIDE="${PATCHER_SWEEP_STRIDE:-13}"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
