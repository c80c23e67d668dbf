#!/usr/bin/env bash
# The whole test suite again on a 32-bit x86 build (the players' program is
# 32-bit): size_t and pointers of 32 bits, 2 GiB of address space. These
# machines' kernels cannot run 32-bit programs, so static -m32 executables
# run through qemu-user, registered with binfmt_misc for i386 ELF files.
# Every program, the end-to-end tests' patcher included, is then simply
# started as usual. Anything that cannot be set up stops the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh

fail() {
  echo "i386: $*" >&2
  exit 1
}
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "Adding the i386 architecture to dpkg"
  "${sudo[@]}" dpkg --add-architecture i386 || fail "cannot add the i386 architecture"
fi
ensure_packages qemu-user-static g++-multilib cmake make \
  zlib1g-dev:i386 libdeflate-dev:i386 libgtest-dev:i386 libgmock-dev:i386

# qemu-i386-static for every i386 ELF executable (static or dynamic). F:
# the kernel opens the interpreter now, so it works in any mount namespace.
# O: the kernel opens the program and hands qemu the descriptor, so that a
# program that may be run but not read runs as it would natively.
binfmt=/proc/sys/fs/binfmt_misc
interpreter=/usr/bin/qemu-i386-static
registration=':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$interpreter"':OF'
if [ ! -e "$binfmt/register" ]; then
  "${sudo[@]}" mount -t binfmt_misc binfmt_misc "$binfmt" ||
    fail "cannot mount binfmt_misc on $binfmt"
fi
if [ -e "$binfmt/qemu-i386" ]; then
  # Left by an earlier run: keep it only if it is ours, enabled, with O and F.
  if ! grep -qx enabled "$binfmt/qemu-i386" ||
     ! grep -qx "interpreter $interpreter" "$binfmt/qemu-i386" ||
     ! grep -q '^flags:.*O' "$binfmt/qemu-i386" ||
     ! grep -q '^flags:.*F' "$binfmt/qemu-i386"; then
    echo -1 | "${sudo[@]}" tee "$binfmt/qemu-i386" >/dev/null ||
      fail "cannot remove the stale qemu-i386 registration"
  fi
fi
if [ ! -e "$binfmt/qemu-i386" ]; then
  printf '%s' "$registration" | "${sudo[@]}" tee "$binfmt/register" >/dev/null ||
    fail "cannot register $interpreter with binfmt_misc"
fi
grep -qx enabled "$binfmt/status" || fail "binfmt_misc is disabled ($binfmt/status)"

# A 32-bit program must run and see a 32-bit size_t before anything else.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '#include <cstdio>\nint main() { std::printf("%%u\\n", unsigned(sizeof(size_t))); }\n' \
  >"$probe/probe.cc"
g++ -m32 -static "$probe/probe.cc" -o "$probe/probe" || fail "g++ -m32 -static cannot link"
width=$("$probe/probe") || fail "a static i386 program does not start"
[ "$width" = 4 ] || fail "the probe saw a ${width}-byte size_t"

cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPATCHER_BUILD_TESTS=ON
cmake --build build-i386 -j"$(nproc)"

# ELF class 1 (32-bit), machine 3 (i386): nothing slipped back to 64 bits.
for exe in build-i386/patcher build-i386/tests/app_tests; do
  header=$(od -An -tx1 -N20 "$exe" | tr -d ' \n')
  [ "${header:8:2}" = 01 ] && [ "${header:36:4}" = 0300 ] || fail "$exe is not an i386 executable"
done

# The whole suite, end-to-end tests and the full reliability runs included.
ctest --test-dir build-i386 --output-on-failure -j"$(nproc)"
