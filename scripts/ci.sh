#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the
# native build and its whole suite, then each further suite in
# scripts/ci.d/ (cross builds, sanitizers, fuzzing...), each installing
# what it needs. The configurations are the presets in CMakePresets.json.
# Every step runs even when an earlier one failed, so that one failure
# hides no other result; a table of the steps ends the run, and the exit
# status is non-zero when any step failed.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

step_names=()
step_results=()
step_seconds=()

# run_step NAME COMMAND...: runs the command, prints its time, records it.
run_step() {
  local name=$1
  shift
  echo "== ${name}"
  local start=$SECONDS status=0
  "$@" || status=$?
  local seconds=$((SECONDS - start))
  local result=passed
  [ "$status" -eq 0 ] || result="FAILED ($status)"
  echo "== ${name}: ${result} in $(format_time "$seconds")"
  step_names+=("$name")
  step_results+=("$result")
  step_seconds+=("$seconds")
}

format_time() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# The native build and its whole suite; the benchmarks are built too, so
# that they cannot rot. Chained with &&: errexit does not hold inside a
# function called on the left of ||.
native() {
  ensure_packages cmake g++ make pkg-config zlib1g-dev libdeflate-dev libzstd-dev libxxhash-dev libgtest-dev libgmock-dev libbenchmark-dev &&
    cmake --preset native &&
    cmake --build --preset native -j"$(nproc)" &&
    ctest --preset native -j"$(nproc)"
}

run_step native native
for step in scripts/ci.d/*.sh; do
  [ -e "$step" ] || continue
  run_step "$(basename "$step" .sh)" bash "$step"
done

echo
echo "== Summary"
printf '%-16s %-12s %9s\n' step result time
failed=0
total=0
for i in "${!step_names[@]}"; do
  printf '%-16s %-12s %9s\n' "${step_names[$i]}" "${step_results[$i]}" \
    "$(format_time "${step_seconds[$i]}")"
  [ "${step_results[$i]}" = passed ] || failed=$((failed + 1))
  total=$((total + step_seconds[i]))
done
printf '%-16s %-12s %9s\n' total "$failed failed" "$(format_time "$total")"
[ "$failed" -eq 0 ]
