#!/usr/bin/env bash
# Builds the application window (and the front-end it embeds) and starts it. Tests and benchmarks
# are left to scripts/test.sh, so a first start does not wait for them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target morvane
exec build/src/app/morvane "$@"
