#!/usr/bin/env bash
# Builds everything and runs every test: the full build (real Chromium, the portal fake, the
# window under Xvfb, the Secret Service, the front-end tests) and the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and under ThreadSanitizer; then the Windows
# platform layers under wine (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --with-windows
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVANE_SANITIZE=ON -DMORVANE_UNIT_ONLY=ON >/dev/null
cmake --build build-asan -j "$jobs"
cmake -S . -B build-tsan-unit -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_TSAN=ON -DMORVANE_UNIT_ONLY=ON >/dev/null
cmake --build build-tsan-unit -j "$jobs"

status=0
# Tests that start Chromium or a window share the machine less eagerly than the quick ones.
e2e_jobs=$(( jobs > 4 ? jobs / 2 : 2 ))
scripts/with-test-env.sh ctest --test-dir build -LE e2e --output-on-failure -j "$jobs" --timeout 600 || status=1
scripts/with-test-env.sh ctest --test-dir build -L e2e --output-on-failure -j "$e2e_jobs" --timeout 900 || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  scripts/with-test-env.sh ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs" || status=1
scripts/with-test-env.sh ctest --test-dir build-tsan-unit -L unit --output-on-failure -j "$jobs" || status=1
# The Windows platform layers, cross-built with mingw-w64 and tested under wine.
scripts/test-windows.sh || status=1
exit $status
