#!/usr/bin/env bash
# Time and peak memory of two-folder builds, one build per case and thread
# count, with GNU time:
#
#   builder_memory_bench.sh PATCH_BUILDER PATCHER DATA OUT [THREADS...]
#
# DATA holds the cases as folders of their own, each with original/ and
# modified/ (from delta_bench_case: large, largecompressed, largereplaced)
# or installation/ and modified/ (from folder_build_bench.py --changes N);
# every folder found is a case. The patches go to OUT/CASE-N, built with
# the same PATCHER, so that two builders' patches can be compared with cmp.
# THREADS defaults to 1 4 15.
set -euo pipefail
builder=$1 patcher=$2 data=$3 out=$4
shift 4
threads=("$@")
[ ${#threads[@]} -gt 0 ] || threads=(1 4 15)
mkdir -p "$out"
printf '%-14s %7s %10s %12s %12s\n' case threads wall peak_KiB patch_bytes
for dir in "$data"/*/; do
  name=$(basename "$dir")
  from=$dir/original
  [ -d "$from" ] || from=$dir/installation
  [ -d "$from" ] && [ -d "$dir/modified" ] || continue
  for n in "${threads[@]}"; do
    patch=$out/$name-$n
    /usr/bin/time -o "$out/.time" -f "%e %M" "$builder" build --patcher "$patcher" \
      --from "$from" --to "$dir/modified" --output "$patch" --threads "$n" >/dev/null 2>&1
    read -r wall peak <"$out/.time"
    printf '%-14s %7s %9ss %12s %12s\n' "$name" "$n" "$wall" "$peak" "$(stat -c %s "$patch")"
  done
done
