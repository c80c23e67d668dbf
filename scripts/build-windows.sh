#!/usr/bin/env bash
# Builds the Windows executables with the mingw-w64 cross compilers
# (presets win32 and win64 in CMakePresets.json):
#   build-win32/Patcher.exe  for 32-bit Windows, the one to ship
#   build-win64/Patcher.exe  for 64-bit Windows, the same sources
# with patch-builder.exe and archive-tool.exe beside each. All are linked
# statically and need no DLL beyond Windows' own. The zstd library is built
# first, from Debian's source package, into build-deps/ (once: a second run
# uses it as it is).
#
# --tests (or PATCHER_WINDOWS_TESTS=1) also builds the test programs, with
# GoogleTest from Debian's sources, and the Wine tests' helpers
# (holdfile.exe, nostdhandles.exe); the CI steps ask for them.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
source scripts/lib/zstd_mingw.sh

tests=${PATCHER_WINDOWS_TESTS:-0}
for arg in "$@"; do
  case $arg in
    --tests) tests=1 ;;
    *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
  esac
done

ensure_packages cmake make python3 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix \
  libz-mingw-w64-dev libxxhash-dev
# Debian has no mingw package of zstd: built from its source package, once.
zstd_build_mingw i686-w64-mingw32
zstd_build_mingw x86_64-w64-mingw32

for preset in win32 win64; do
  cmake --preset "$preset" >/dev/null
  if [ "$tests" = 1 ]; then
    cmake --build --preset "$preset-tests" -j"$(nproc)"
  else
    cmake --build --preset "$preset" -j"$(nproc)"
  fi
done
if [ "$tests" = 1 ]; then
  echo "Built build-win32/ and build-win64/: Patcher.exe, patch-builder.exe, archive-tool.exe," \
    "the test programs and the tests' helpers"
else
  echo "Built build-win32/ and build-win64/: Patcher.exe, patch-builder.exe, archive-tool.exe"
fi
