#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for a bounded time from its seed
# corpus. A crash or a broken property fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPROXY_BUILD_FUZZ=ON -DPROXY_BUILD_UI=OFF -DPROXY_BUILD_TESTS=OFF -DPROXY_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"
found=0
while IFS= read -r target; do
    found=1
    name=$(basename "$target")
    work=$(mktemp -d)
    seeds=$(find fuzz -type d -path "*/corpus/$name" | head -n 1)
    echo "== $name for ${seconds}s"
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        "$work" ${seeds:+"$seeds"} 2>&1 | tail -n 12
    rc=${PIPESTATUS[0]}
    rm -rf "$work"
    [ "$rc" -eq 0 ] || { echo "fuzz target $name failed"; exit 1; }
done < <(find "$build/fuzz" -type f -executable -name '*_fuzzer' 2>/dev/null | sort)
[ "$found" = 1 ] || { echo "no fuzz targets built" >&2; exit 1; }
