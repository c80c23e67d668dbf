#!/usr/bin/env bash
# The Windows delivery: cross builds both executables, checks their
# resources, and runs the CFile contract as a 64-bit Windows program under
# wine64. The end-to-end tests run against the 32-bit program players get
# (22-win32.sh); PATCHER_WIN64_E2E=1 runs them against the 64-bit one here
# as well, which CI leaves out for time. Expects build-ci/ from
# scripts/ci.sh for the test programs.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh

# Without Recommends: with i386 enabled, wine64's pull in hundreds of packages.
ensure_packages --no-install-recommends wine64
ensure_packages icoutils python3
bash scripts/build-windows.sh --tests

python3 scripts/check_windows_resources.py build-win32/Patcher.exe build-win64/Patcher.exe

if [ ! -d build-ci/tests ]; then
  echo "build-ci/tests is missing: run scripts/ci.sh, which builds it first" >&2
  exit 1
fi

# The 64-bit loader by name: with wine32 installed, /usr/bin/wine would
# pick the 32-bit one.
wine=/usr/lib/wine/wine64
# One prefix for the whole run: its first start is the slow one. No Mono
# or Gecko: console programs need neither.
export WINEPREFIX="$PWD/build-win64/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
stop_wine() { /usr/lib/wine/wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
"$wine" wineboot --init >/dev/null 2>&1

# The CFile contract, against the Win32 platform layer itself.
ctest --preset win64

if [ "${PATCHER_WIN64_E2E:-0}" != 1 ]; then
  echo "windows: end-to-end tests against the 64-bit build left out (PATCHER_WIN64_E2E=1 runs them)"
  exit 0
fi
export PATCHER_UNDER_TEST="$PWD/build-win64/Patcher.exe"
export PATCHER_LAUNCHER="$wine"
# tests/holdfile: holds a file open without sharing, as the game would.
export PATCHER_FILE_HOLDER="$wine $PWD/build-win64/holdfile.exe"
export PATCHER_NO_STD_HANDLES="$PWD/build-win64/nostdhandles.exe"
# The end-to-end tests that run the patcher as a player would (label
# windows, the set 22-win32.sh runs); the rest test code in-process or
# Linux behaviour and have nothing to do with the Windows build.
ctest --preset native -L windows -j"$(nproc)"
