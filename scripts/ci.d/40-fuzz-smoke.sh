#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for a
# short while from its seed corpus. FUZZ_SECONDS sets the time per target.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh

ensure_packages clang libclang-rt-14-dev cmake make pkg-config zlib1g-dev libdeflate-dev libxxhash-dev libzstd-dev

cmake --preset fuzz
cmake --build --preset fuzz -j"$(nproc)"

seconds="${FUZZ_SECONDS:-30}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The targets are those the build defines, listed by fuzz/CMakeLists.txt.
targets=$(cat build-fuzz/fuzz/targets.txt)
if [ -z "$targets" ]; then
  echo "build-fuzz/fuzz/targets.txt lists no fuzz targets" >&2
  exit 1
fi
for target in $targets; do
  echo "-- ${target}_fuzzer for ${seconds}s"
  mkdir -p "$work/$target"
  # New inputs go to the scratch folder; the seeds in the repository stay as they are.
  if ! build-fuzz/fuzz/${target}_fuzzer -max_total_time="$seconds" -close_fd_mask=1 \
      -print_final_stats=1 -artifact_prefix="$work/" "$work/$target" "fuzz/corpus/$target" \
      >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|Done )' "$work/$target.log"
done
