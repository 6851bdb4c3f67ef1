#!/usr/bin/env bash
# Installs what is missing, builds Glimmerwhisk and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DPROXY_BUILD_TESTS=OFF -DPROXY_BUILD_BENCH=OFF >/dev/null
cmake --build build-run
if [ -x build-run/ui/glimmerwhisk ]; then
    exec build-run/ui/glimmerwhisk "$@"
fi
echo "Built what exists so far (the desktop application is not part of this tree yet)."
