#!/bin/bash
# Patch size against gzip and xdelta3 on the whole-run benchmark's
# installation: builds the benchmark's payload raw and compressed, runs
# both (their wall times give the cost of decoding), then compresses the
# same replacement data with `gzip -9` and encodes the same change of the
# five archive files with `xdelta3 -9`.
#
#   bench/patch_size_bench.sh BUILD_DIR DATA_DIR [whole_run_bench options]
# e.g. bench/patch_size_bench.sh build /tmp/size-bench --text-data --runs 3
set -euo pipefail
build=$(realpath "$1")
data=$(realpath -m "$2")
shift 2
for tool in gzip xdelta3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done
"$build/bench/whole_run_bench" --data "$data" --payload both --keep-result "$@" "$build/patcher"

image=$(stat -c %s "$build/patcher")
gzipped=$(gzip -9 -c "$data/replacement-data.bin" | wc -c)
echo
echo "Replacement data: $(stat -c %s "$data/replacement-data.bin") bytes; gzip -9 of it: $gzipped bytes"
delta=0
for f in LINKDATA0.BIN LINKDATA1.BIN LINKDATA2.BIN LINKDATA3.BIN LINKDATA.idx; do
  xdelta3 -e -9 -f -s "$data/installation/$f" "$data/result/$f" "$data/$f.vcdiff"
  delta=$((delta + $(stat -c %s "$data/$f.vcdiff")))
  rm -f "$data/$f.vcdiff"
done
echo "xdelta3 -9 of the five archive files, original to patched: $delta bytes"
echo "(patch payloads are above: file size minus the $image-byte patcher image)"
rm -rf "$data/result"
