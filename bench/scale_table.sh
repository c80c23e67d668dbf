#!/bin/sh
# The scale table: each case of whole_run_bench's generated installation
# with an untagged and a checked payload, every patcher given alternating
# with the durable floor, and one line of ratios per case, payload and
# patcher (wall and bytes read as medians of the alternating runs against
# the floor's; flushes and system calls from one traced run each).
#
#   bench/scale_table.sh BENCH_BUILD_DIR DATA_DIR RUNS PATCHER [PATCHER...]
#
# BENCH_BUILD_DIR holds bench/whole_run_bench and bench/durable_floor (a
# build with -DPATCHER_BUILD_BENCHMARKS=ON); DATA_DIR keeps the generated
# installation (about 1 GiB, and as much again for each run's copy).
# CASES, when set, names the cases to run, comma-separated (default: all
# but the 4.18 GiB installation, which needs about 9 GB more in DATA_DIR
# and runs only when named).
set -eu
[ $# -ge 4 ] || { sed -n '2,15p' "$0" >&2; exit 2; }
build=$1 data=$2 runs=$3
mkdir -p "$data"
shift 3

# name|options
all_cases='300 records, 111 expansions|--records 300 --expansions 111
3,000 records, 1,000 expansions|--records 3000 --expansions 1000
all 14,690 records of part 1|--whole-part 1
1,000 records, no expansion|--records 1000 --expansions 0 --motion 40
1,000 expansions and one motion record into an expanded copy|--records 1000 --expansions 1000 --motion 0 --motion-in-copy
one 1 GiB compressed entry expanded, then a 1 GiB record|--large-entry 1024
a 4.18 GiB installation, 300 records|--scale 4.25 --records 300 --expansions 111'
# Run only when CASES names them: they need more room in DATA_DIR.
named_only='a 4.18 GiB installation, 300 records'
cases=${CASES:-all}

table=$(mktemp)
trap 'rm -f "$table"' EXIT
echo "$all_cases" | while IFS='|' read -r name options; do
  case ",$cases," in
    *",$name,"*) ;;
    *",all,"*) [ "$name" != "$named_only" ] || continue ;;
    *) continue ;;
  esac
  for payload in untagged checked; do
    flag=
    [ "$payload" = untagged ] && flag=--untagged
    log="$data/scale-$(echo "$name" | tr -c 'a-z0-9' '-')-$payload.log"
    # shellcheck disable=SC2086  # the options are words
    "$build/bench/whole_run_bench" --data "$data" --runs "$runs" --floor "$build/bench/durable_floor" \
      $options $flag "$@" >"$log" 2>&1 || echo "whole_run_bench failed, see $log" >&2
    grep '^patcher [0-9]* / floor:' "$log" | while read -r _ n _ _ rest; do
      echo "$name|$payload|$n|$rest" >>"$table"
    done
  done
done

echo "| case | payload | patcher | wall / floor | bytes read / floor | flushes | calls / floor |"
echo "|---|---|---|---|---|---|---|"
# "wall 1.02x, bytes read 1.00x, flushes 10, calls 1.26x"
sed -e 's/wall \([^,]*\), bytes read \([^,]*\), flushes \([^,]*\), calls \(.*\)$/\1|\2|\3|\4/' "$table" |
  awk -F'|' '{ printf "| %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7 }'
