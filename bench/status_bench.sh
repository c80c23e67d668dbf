#!/bin/bash
# --status on a journal of many records: the sample installation patched
# RUNS times (default 1000) by two patches in turn, each writing one entry
# in place and a second patch's entry once, then --status timed (wall and
# CPU seconds, peak memory) with the records' states all worked out.
#
#   bench/status_bench.sh BUILD_DIR DATA_DIR [RUNS]
set -euo pipefail
build=$(realpath "$1")
data=$(realpath -m "$2")
runs=${3:-1000}
rm -rf "$data" && mkdir -p "$data"
cd "$data"
"$build/sample-installation" game >/dev/null
"$build/archive-tool" extract game 1 1 entry.bin >/dev/null
for side in A B; do
  python3 -c "import sys;b=bytearray(open('entry.bin','rb').read());b[:1]=sys.argv[1].encode();open('$side.bin','wb').write(b)" "$side"
  echo "1 1 data $side.bin" > "$side.txt"
  "$build/patch-builder" build --patcher "$build/patcher" --edition 1 --manifest "$side.txt" \
      --title "Side $side" --output "patch$side" >/dev/null
done
for ((i = 0; i < runs; i++)); do
  if ((i % 2 == 0)); then p=patchA; else p=patchB; fi
  echo | "./$p" game >/dev/null 2>&1
done
echo "journal: $(stat -c %s game/LINKDATA.undo) bytes, $("$build/patcher" --status game | grep -c '^[0-9]*\. ') runs"
/usr/bin/time -f "--status: %e s wall, %U s user, %S s system, %M KiB peak memory" \
    "$build/patcher" --status game >/dev/null
/usr/bin/time -f "--status --json: %e s wall, %U s user, %S s system, %M KiB peak memory" \
    "$build/patcher" --status --json game >/dev/null
