#!/usr/bin/env bash
# The tree's written rules (docs/architecture.md), checked in a few
# seconds: every include line against the floors and the include order,
# then every C++ source against .clang-format. Both run even when the
# first fails.
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/packages.sh

ensure_packages python3 clang-format || exit 1
status=0
python3 scripts/check_includes.py || status=1
bash scripts/format.sh --check || status=1
exit "$status"
