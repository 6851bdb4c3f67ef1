#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite; exits non-zero on any failure.
#
#   scripts/test.sh                          tests, short fuzz runs, benchmarks once (figures printed)
#   scripts/test.sh --sanitizer address,undefined   the tests again in a sanitizer build
#   scripts/test.sh --sanitizer thread       the threaded tests under ThreadSanitizer
#
# FUZZ_SECONDS sets the time given to each fuzz target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

sanitizer=""
if [ "${1:-}" = --sanitizer ]; then
    sanitizer=$2
fi

scripts/deps.sh test

werror=OFF
if [ "${CI:-}" = true ]; then
    werror=ON
fi

jobs=$(nproc)
if [ -z "$sanitizer" ]; then
    build=build
    cmake -S . -B "$build" -G Ninja -DPROXY_WERROR=$werror >/dev/null
    cmake --build "$build"
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
    scripts/fuzz.sh
    scripts/bench.sh "$build" --short
    echo "All tests, fuzz runs and benchmarks finished."
else
    build=build-${sanitizer//,/-}
    extra=()
    # The browser runs drive Chromium and Firefox against programs built only in the plain tree, so a
    # sanitizer tree would repeat them without checking any code of ours.
    # The filter lists' differential run (label lists) tries every rule of three real lists for each of
    # thousands of requests in its reference: minutes in a sanitizer tree, for code the lists' tables
    # already run there.
    label_args=(-LE 'browser|lists')
    if [ "$sanitizer" = thread ]; then
        # The threads worth checking live in the core; the Qt libraries are not built with TSan. The
        # load runs add minutes and no thread the other tests do not already start; the single-threaded
        # property runs (every cut of every response) have no thread to check and take minutes here.
        extra+=(-DPROXY_BUILD_UI=OFF)
        label_args=(-LE 'load|browser|single_thread|lists')
    fi
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPROXY_WERROR=$werror \
          -DPROXY_SANITIZER="$sanitizer" -DPROXY_BUILD_BENCH=OFF "${extra[@]}" >/dev/null
    cmake --build "$build"
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    ctest --test-dir "$build" --output-on-failure -j "$jobs" "${label_args[@]}"
fi
