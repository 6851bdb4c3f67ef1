#!/usr/bin/env bash
# Instructions per MB of the filter and of the memchr reference, per rule set and page kind, counted
# by callgrind (repeatable on a loaded machine, unlike wall time). Not a run_*.sh: it takes minutes.
# "filter" is the plain mode's per-slice path; "whole page" the browsers' modes' resumable walks over
# the same 1 KiB receives, and whole/slice how many times the per-slice path's instructions they take.
#   bench/filter/instructions.sh [BUILD_DIR] [PAGE_KINDS...]      (page kinds 0..5, default all)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
shift || true
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(0 1 2 3 4 5)
names=(article listing script comment mixed escaped)
sets=("no rules" "text only" "5 rules" "20 rules")
driver="$build/bench/filter/filter_instructions"

count() { # prints "instructions bytes"
    local out bytes
    out=$(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file=/dev/null "$driver" "$@" 2>&1)
    bytes=$(printf '%s\n' "$out" | grep -E '^[0-9]+$' | tail -1)
    printf '%s %s\n' "$(printf '%s\n' "$out" | sed -n 's/.*Collected : *\([0-9]*\).*/\1/p')" "$bytes"
}

printf '%-8s %-10s %14s %14s %10s %14s %11s\n' page rules "filter Ir/MB" "memchr Ir/MB" vs_memchr "whole page/MB" whole/slice
for k in "${kinds[@]}"; do
    read -r refIr bytes < <(count memchr "$k")
    for s in 1 2 3; do
        read -r ir _ < <(count "$s" "$k")
        read -r wir _ < <(count "${s}w" "$k")
        awk -v p="${names[$k]}" -v r="${sets[$s]}" -v ir="$ir" -v ref="$refIr" -v b="$bytes" -v w="$wir" \
            'BEGIN { printf "%-8s %-10s %14.0f %14.0f %10.3f %14.0f %11.2f\n", p, r, ir * 1e6 / b, ref * 1e6 / b, ref / ir, w * 1e6 / b, w / ir }'
    done
done
