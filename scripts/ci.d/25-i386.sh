#!/usr/bin/env bash
# The whole test suite again on a 32-bit x86 build (the players' program is
# 32-bit): size_t and pointers of 32 bits, 2 GiB of address space. These
# machines' kernels cannot run 32-bit programs, so static -m32 executables
# run through qemu-user, registered with binfmt_misc for i386 ELF files by
# scripts/lib/qemu_i386.sh. Every program, the end-to-end tests' patcher
# included, is then simply started as usual. Anything that cannot be set up stops the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh

step_name=i386
source scripts/lib/qemu_i386.sh
fail() { step_fail "$@"; }

ensure_i386_architecture
# The newer qemu the 32-bit Windows step needs too; one registration for both.
ensure_backports_qemu
ensure_packages g++-multilib cmake make \
  zlib1g-dev:i386 libdeflate-dev:i386 libzstd-dev:i386 libgtest-dev:i386 libgmock-dev:i386 \
  libxxhash-dev
register_qemu_i386

# A 32-bit program must run and see a 32-bit size_t before anything else.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '#include <cstdio>\nint main() { std::printf("%%u\\n", unsigned(sizeof(size_t))); }\n' \
  >"$probe/probe.cc"
g++ -m32 -static "$probe/probe.cc" -o "$probe/probe" || fail "g++ -m32 -static cannot link"
width=$("$probe/probe") || fail "a static i386 program does not start"
[ "$width" = 4 ] || fail "the probe saw a ${width}-byte size_t"

# Everything is static here already; the patcher is stripped as it ships.
cmake --preset i386
cmake --build --preset i386 -j"$(nproc)"

# ELF class 1 (32-bit), machine 3 (i386): nothing slipped back to 64 bits.
for exe in build-i386/patcher build-i386/tests/app_tests; do
  header=$(od -An -tx1 -N20 "$exe" | tr -d ' \n')
  [ "${header:8:2}" = 01 ] && [ "${header:36:4}" = 0300 ] || fail "$exe is not an i386 executable"
done

# The whole suite, end-to-end tests and the full reliability runs included.
# The single-bit sweeps of the undo journal flip every 29th bit here.
export PATCHER_SWEEP_STRIDE="${PATCHER_SWEEP_STRIDE:-29}"
ctest --preset i386 -j"$(nproc)"
