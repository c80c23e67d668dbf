#!/bin/bash
# Patch size, build and apply cost of two-folder patches against the delta
# tools: for each case of bench/delta_bench_case.cc, patch-builder's patch
# (its payload: the file minus the patcher image), as built by default
# (delta groups) and with --no-delta-groups, beside xdelta3 -9 -B,
# bsdiff and zstd -19 --long=31 --patch-from, each run on every archive
# file that changed, summed. Times are wall seconds, memory the peak
# resident set (GNU time), both summed/maximised over the files. Every
# apply is checked: the patched game must read as the modified folder.
#
#   bench/delta_size_bench.sh BUILD_DIR DATA_DIR [CASE...] [-- patch-builder options]
# CASE: flip3 edits insert37 replaced compressed motion large (default: all
# but large), or NAME=ORIGINAL,MODIFIED for two folders made elsewhere, e.g.
# the 2,000-change mixed set of bench/folder_build_bench.py --changes 2000:
#   mixed=/tmp/mixed/installation,/tmp/mixed/modified BUILD_DIR holds patcher, patch-builder, archive-tool and
# bench/delta_bench_case (configure with -DPATCHER_BUILD_BENCHMARKS=ON).
# bsdiff is left out where the file is over 256 MiB: it needs about 17
# times the file in memory.
set -euo pipefail
build=$(realpath "$1")
data=$(realpath -m "$2")
shift 2
cases=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do cases+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
[ ${#cases[@]} -gt 0 ] || cases=(flip3 edits insert37 replaced compressed motion)
for tool in xdelta3 bsdiff bspatch zstd /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (Debian: xdelta3 bsdiff zstd time)" >&2; exit 2; }
done
mkdir -p "$data"
files=(LINKDATA0.BIN LINKDATA1.BIN LINKDATA2.BIN LINKDATA3.BIN LINKDATA.idx)
image=$(stat -c %s "$build/patcher")

# measure VAR_TIME VAR_MEM command...: adds the wall time, maximises the memory (KiB).
measure() {
  local tv=$1 mv=$2 t m
  shift 2
  /usr/bin/time -f "%e %M" -o "$data/.time" "$@" >/dev/null 2>"$data/.err" ||
    { cat "$data/.err" >&2; return 1; }
  read -r t m <"$data/.time"
  printf -v "$tv" '%s' "$(echo "${!tv} + $t" | bc)"
  [ "$m" -gt "${!mv}" ] && printf -v "$mv" '%s' "$m"
  return 0
}

printf '%-10s %-9s %12s %9s %9s %9s %9s\n' case tool bytes build_s build_MiB apply_s apply_MiB
for c in "${cases[@]}"; do
  dir="$data/${c%%=*}"
  if [[ "$c" == *=* ]]; then
    # Two folders made elsewhere (e.g. folder_build_bench.py --changes 2000).
    folders=${c#*=}
    c=${c%%=*}
    mkdir -p "$dir"
    o=$(realpath "${folders%,*}") m=$(realpath "${folders#*,}")
  else
    if [ ! -f "$dir/.complete" ]; then
      rm -rf "$dir"
      "$build/bench/delta_bench_case" "$c" "$dir" >/dev/null
      touch "$dir/.complete"
    fi
    o="$dir/original" m="$dir/modified"
  fi
  g="$dir/game" w="$dir/work"
  rm -rf "$w" && mkdir -p "$w"
  changed=()
  for f in "${files[@]}"; do cmp -s "$o/$f" "$m/$f" || changed+=("$f"); done

  # This patcher: as built by default, then every record on its own.
  for form in patcher own; do
    extra=()
    [ "$form" = own ] && extra=(--no-delta-groups)
    bt=0 bm=0 at=0 am=0
    measure bt bm "$build/patch-builder" build --patcher "$build/patcher" --from "$o" --to "$m" \
      --output "$w/patch" "$@" "${extra[@]}"
    size=$(( $(stat -c %s "$w/patch") - image ))
    rm -rf "$g" && cp -r "$o" "$g"
    (cd "$g" && /usr/bin/time -f "%e %M" -o "$data/.time" "$w/patch" </dev/null >"$data/.out" 2>&1)
    read -r at am <"$data/.time"
    "$build/archive-tool" diff "$m" "$g" >/dev/null || { echo "$c: the patched game differs" >&2; exit 1; }
    printf '%-10s %-9s %12d %9.2f %9d %9.2f %9d\n' "$c" "$form" "$size" "$bt" $((bm / 1024)) "$at" $((am / 1024))
  done

  # The peers, file by file.
  for peer in xdelta3 bsdiff zstd; do
    bt=0 bm=0 at=0 am=0 size=0 skipped=""
    for f in "${changed[@]}"; do
      len=$(stat -c %s "$o/$f")
      case $peer in
        xdelta3)
          win=$(( len < 524288 ? 524288 : len < 2147483648 ? len : 2147483648 ))
          measure bt bm xdelta3 -9 -B "$win" -e -f -s "$o/$f" "$m/$f" "$w/$f.p"
          measure at am xdelta3 -B "$win" -d -f -s "$o/$f" "$w/$f.p" "$w/$f.out" ;;
        bsdiff)
          if [ "$len" -gt $((256 << 20)) ]; then skipped=" (not run: file over 256 MiB)"; break; fi
          measure bt bm bsdiff "$o/$f" "$m/$f" "$w/$f.p"
          measure at am bspatch "$o/$f" "$w/$f.out" "$w/$f.p" ;;
        zstd)
          measure bt bm zstd -q -f -19 --long=31 --patch-from="$o/$f" "$m/$f" -o "$w/$f.p"
          measure at am zstd -q -f -d --long=31 --memory=2048MB --patch-from="$o/$f" "$w/$f.p" -o "$w/$f.out" ;;
      esac
      cmp -s "$w/$f.out" "$m/$f" || { echo "$c: $peer's apply differs for $f" >&2; exit 1; }
      size=$(( size + $(stat -c %s "$w/$f.p") ))
      rm -f "$w/$f.p" "$w/$f.out"
    done
    if [ -n "$skipped" ]; then
      printf '%-10s %-9s %s\n' "$c" "$peer" "$skipped"
    else
      printf '%-10s %-9s %12d %9.2f %9d %9.2f %9d\n' "$c" "$peer" "$size" "$bt" $((bm / 1024)) "$at" $((am / 1024))
    fi
  done
  if [ "$c" = replaced ]; then
    printf '%-10s %-9s %12d\n' "$c" "zstd-19*" "$(zstd -19 -c -q "$dir/replacement.bin" | wc -c)"
  fi
  rm -rf "$w" "$g"
done
echo "patcher: patch-builder build (delta groups); own: the same with --no-delta-groups"
echo "zstd-19*: zstd -19 of the replacement data alone"
