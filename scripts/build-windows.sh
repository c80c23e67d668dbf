#!/usr/bin/env bash
# Builds the Windows executables with the mingw-w64 cross compilers:
#   build-win32/Patcher.exe  for 32-bit Windows, the one to ship
#   build-win64/Patcher.exe  for 64-bit Windows, the same sources
# Both are linked statically and need no DLL beyond Windows' own.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

ensure_packages cmake make python3 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix \
  libz-mingw-w64-dev

for target in win32:i686-w64-mingw32 win64:x86_64-w64-mingw32; do
  name=${target%%:*}
  triplet=${target#*:}
  cmake -S . -B "build-${name}" -DCMAKE_TOOLCHAIN_FILE="cmake/${triplet}.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DPATCHER_PREFER_LIBDEFLATE=OFF >/dev/null
  cmake --build "build-${name}" -j"$(nproc)"
done
echo "Built build-win32/ and build-win64/: Patcher.exe, patch-builder.exe, archive-tool.exe" \
  "(and holdfile.exe, a test helper from tests/holdfile)"
