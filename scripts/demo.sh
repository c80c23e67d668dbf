#!/usr/bin/env bash
# The patcher doing its job, start to end: builds the patcher and the
# authoring tools, generates a sample installation with all 40714 entries,
# makes a patch the way a patch author would (extract, edit, build, check),
# runs the patch executable in the game folder the way a player would, and
# shows what changed. Set KEEP=1 to keep the scratch folder, BUILD_DIR to
# build elsewhere than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh
ensure_packages cmake g++ make zlib1g-dev libdeflate-dev libzstd-dev libxxhash-dev

echo "== Building the patcher and the tools"
build=${BUILD_DIR:-build}
# A fresh build folder leaves the tests out (they need GoogleTest); an
# existing one keeps its settings.
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" >/dev/null
else
  cmake -S . -B "$build" -DPATCHER_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" \
  --target patcher patch-builder archive-tool sample-installation >/dev/null
bin=$(cd "$build" && pwd)

work=$(mktemp -d)
if [ "${KEEP:-0}" = 1 ]; then
  trap 'echo "(scratch folder kept: $work)"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"

step() { printf '\n== %s\n' "$*"; }
show() { printf '$ %s\n' "$*" | sed "s|$bin/||g; s|$work/||g"; "$@"; }
# Overwrites bytes of FILE at OFFSET with TEXT, keeping its length.
poke() { printf '%s' "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

step "A sample installation (generated; no game files needed)"
show "$bin/sample-installation" game
show "$bin/archive-tool" edition game
cp -r game game.before

step "The patch author: extract entries, edit them, write a manifest"
mkdir mod
# A plain entry, two block-compressed entries that get the same new
# content (stored once in the patch), and the motion regions of a plain
# and a compressed motion entry.
show "$bin/archive-tool" list game --part 1 --from 49 --to 51
show "$bin/archive-tool" extract game 0 12 mod/greeting.bin
show "$bin/archive-tool" extract game 1 50 mod/compressed.bin
show "$bin/archive-tool" extract --motion game 2 20 mod/motion.bin
poke mod/greeting.bin 0 "HELLO FROM THE SAMPLE PATCH"
poke mod/compressed.bin 4000 "[edited by the sample patch]"
poke mod/motion.bin 0 "[new motion data]"
echo "(edited in place, lengths kept: text written into each file at offsets 0, 4000 and 0)"
cat > mod/manifest.txt <<'MANIFEST'
# PART ENTRY TYPE   FILE
0       12    data   greeting.bin
1       50    data   compressed.bin
1       150   data   compressed.bin
2       20    motion motion.bin
2       30    motion motion.bin
MANIFEST
show cat mod/manifest.txt

step "Building and checking the patch"
show "$bin/patch-builder" build --patcher "$bin/patcher" --edition 1 \
  --manifest mod/manifest.txt --against game --title "Sample patch" \
  --patch-version 1.0 --output Patch
show "$bin/patch-builder" list Patch
show ./Patch --help </dev/null
show "$bin/patch-builder" check Patch game

step "The player: the patch executable, run in the game folder"
cp Patch game/
(cd game && ./Patch </dev/null) || { echo; echo "The patch run failed." >&2; exit 1; }
echo
rm game/Patch

step "What changed"
# Every entry of both folders decoded and compared: exactly the five
# patched entries read differently, three of them now stored expanded.
diff_out=$(show "$bin/archive-tool" diff game.before game || true)
echo "$diff_out"
grep -q "^5 of 40714 entries read differently" <<<"$diff_out" ||
  { echo "The patch did not change exactly its five entries." >&2; exit 1; }
for entry in "0 12 greeting.bin" "1 50 compressed.bin" "1 150 compressed.bin" \
             "2 20 motion.bin --motion" "2 30 motion.bin --motion"; do
  set -- $entry
  "$bin/archive-tool" extract ${4:-} game "$1" "$2" after.bin
  cmp -s after.bin "mod/$3" || { echo "part $1 entry $2 does not hold mod/$3" >&2; exit 1; }
done
echo "Each patched entry now holds exactly its edited file."
show "$bin/archive-tool" verify game
