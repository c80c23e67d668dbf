#!/usr/bin/env bash
# Formats the C++ sources with the .clang-format at the root of the tree
# (written for clang-format 14, Debian's `clang-format`). With --check it
# changes nothing: it names each file that would change, with the number
# of lines, and fails when there is any. Paths limit it to those files.
# CLANG_FORMAT names another binary.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
command -v "$clang_format" >/dev/null || {
  echo "format: $clang_format is missing (Debian package clang-format)" >&2
  exit 2
}

if [ $# -gt 0 ]; then
  files=("$@")
else
  # Every C++ source of the rooms, the tests, the fuzz targets and the
  # benchmarks, new files not yet added included.
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
    app archive bench fuzz hash journal payload platform testing tests tools |
    grep -E '\.(h|cc|c)$' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
fi

if [ "$check" -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P"$(nproc)" -n 16 "$clang_format" -i
  exit 0
fi

# One line per file that would change: its path and the lines that would.
report=$(printf '%s\0' "${files[@]}" | CLANG_FORMAT=$clang_format xargs -0 -P"$(nproc)" -n 16 sh -c '
  for f; do
    "$CLANG_FORMAT" --dry-run --Werror "$f" 2>/dev/null && continue
    n=$("$CLANG_FORMAT" "$f" | diff "$f" - | grep -c "^[<>]")
    echo "$f: $n lines differ from what clang-format writes"
  done' sh | sort)
if [ -n "$report" ]; then
  echo "$report"
  echo "format: $(echo "$report" | wc -l) of ${#files[@]} files differ from .clang-format ($("$clang_format" --version)); bash scripts/format.sh rewrites them" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format writes them"
