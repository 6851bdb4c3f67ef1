#!/usr/bin/env bash
# Runs every benchmark once and prints its figures; never a pass/fail gate on speed.
#   scripts/bench.sh BUILD_DIR [--short]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mode=${2:-}
min_time=1
[ "$mode" = --short ] && min_time=0.2
while IFS= read -r b; do
    echo "== $(basename "$b")"
    "$b" --benchmark_min_time="$min_time"
done < <(find "$build/bench" -type f -executable -name '*_bench' 2>/dev/null | sort)
for s in bench/*/run_*.sh; do
    [ -e "$s" ] || continue
    echo "== $s"
    BUILD_DIR="$build" bash "$s" $mode
done
