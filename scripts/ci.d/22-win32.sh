#!/usr/bin/env bash
# The program players run, run as they run it: build-win32/Patcher.exe, the
# 32-bit Windows build, under Debian's 32-bit Wine. These machines' kernels
# cannot run 32-bit code, so the 32-bit Wine itself runs under qemu-i386
# in user mode, registered with binfmt_misc (shared with the i386 step).
# One wineserver stays up for the whole step: a cold start of a program
# under emulation costs seconds, a warm one a fraction. Runs the CFile
# contract as a 32-bit Windows program and every end-to-end test against
# the 32-bit patcher. Expects build-ci/ from scripts/ci.sh for the tests.
# Anything that cannot be set up stops the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh
step_name=win32
source scripts/lib/qemu_i386.sh

# Each phase's time goes to the log, for the README's figures.
phase_start=$SECONDS
phase_done() {
  echo "win32: $1 in $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

[ -d build-ci/tests ] || step_fail "build-ci/tests is missing: run scripts/ci.sh, which builds it first"

ensure_i386_architecture
ensure_backports_qemu
# Without Recommends: with i386 enabled they pull in hundreds of packages.
# wine32-preloader is only suggested, yet without it the 32-bit loader
# cannot map its shared user data.
ensure_packages --no-install-recommends wine64 wine32:i386 wine32-preloader:i386 ||
  step_fail "cannot install wine32:i386 and wine32-preloader:i386"
register_qemu_i386
phase_done "packages and binfmt_misc"

# The 32-bit loader; /usr/bin/wine would pick it too, but it comes from a
# package not installed here.
wine=/usr/lib/wine/wine
[ -x "$wine" ] || step_fail "$wine is missing (package wine32:i386)"
[ -e /usr/lib/wine/wine-preloader ] || step_fail "the 32-bit preloader is missing (wine32-preloader:i386)"

bash scripts/build-windows.sh --tests >/dev/null || step_fail "the Windows cross build failed"
for exe in build-win32/Patcher.exe build-win32/holdfile.exe build-win32/nostdhandles.exe; do
  [ -f "$exe" ] || step_fail "$exe was not built"
done
grep -qx "PATCHER_WINE32:FILEPATH=$wine" build-win32/CMakeCache.txt ||
  step_fail "build-win32 found no $wine to run its tests with"
phase_done "Windows cross build"

export WINEPREFIX="$PWD/build-win32/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono, Gecko or menu entries: console programs need none of them.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
if [ -d "$WINEPREFIX" ] && ! grep -qs '^#arch=win32' "$WINEPREFIX/system.reg"; then
  echo "Removing $WINEPREFIX: not a 32-bit prefix"
  rm -rf "$WINEPREFIX"
fi
log=$(mktemp)
stop_wine() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -f "$log"
}
trap stop_wine EXIT
# The server is the 64-bit one (Debian's wineserver script prefers it), so
# only the programs themselves run emulated. One left by an earlier run
# of this prefix is ended first.
/usr/lib/wine/wineserver -k 2>/dev/null || true
mkdir -p "$WINEPREFIX"  # the server starts in it
/usr/lib/wine/wineserver -p || step_fail "cannot start a persistent wineserver"
if ! timeout 600 "$wine" wineboot --init >"$log" 2>&1; then
  cat "$log" >&2
  step_fail "wineboot could not set up the 32-bit prefix $WINEPREFIX"
fi
if ! version=$(timeout 120 "$wine" build-win32/Patcher.exe --version 2>"$log"); then
  cat "$log" >&2
  step_fail "build-win32/Patcher.exe --version does not run under $wine"
fi
echo "win32: $(printf '%s' "$version" | head -n 1 | tr -d '\r') under $("$wine" --version), $(qemu-i386-static --version | head -n 1)"
phase_done "32-bit prefix and wineserver"

# The CFile contract, against the Win32 platform layer as a 32-bit program
# (the toolchain makes $wine the tests' emulator).
ctest --preset win32
phase_done "CFile contract"

export PATCHER_UNDER_TEST="$PWD/build-win32/Patcher.exe"
export PATCHER_LAUNCHER="$wine"
# tests/holdfile: holds a file open without sharing, as the game would.
export PATCHER_FILE_HOLDER="$wine $PWD/build-win32/holdfile.exe"
# tests/holdfile: starts the patcher with no standard handles at all.
export PATCHER_NO_STD_HANDLES="$PWD/build-win32/nostdhandles.exe"
# Every test that runs the patcher as a player would (label windows): the
# end-to-end suites, the author's round trips, and a patch's metadata as
# shown.
ctest --preset native -L windows -j"$(nproc)"
phase_done "end-to-end tests"
echo "win32: step done in ${SECONDS} s"
