#!/usr/bin/env bash
# Installs what is missing, builds Glimmerwhisk and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DPROXY_BUILD_UI=ON -DPROXY_BUILD_TESTS=OFF -DPROXY_BUILD_BENCH=OFF >/dev/null
cmake --build build-run
program=build-run/ui/glimmerwhisk
if [ ! -x "$program" ]; then
    echo "run.sh: the build finished without producing $program" >&2
    exit 1
fi
exec "$program" "$@"
