#!/usr/bin/env bash
# Local demo: starts the portal fake on 127.0.0.1 and the application pointed at it, so every
# chore can be tried on this machine without the real portal. Sign in with demo / demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target morvane-test-window

port=${MORVANE_DEMO_PORT:-8765}
python3 tools/portal_fake/server.py --port "$port" \
  --config '{"username": "demo", "password": "demo"}' &
fake=$!
trap 'kill $fake 2>/dev/null || true' EXIT
sleep 1
echo "portal fake on http://127.0.0.1:$port — sign in with demo / demo"
MORVANE_PORTAL_ORIGIN="http://127.0.0.1:$port" build/src/app/morvane-test-window "$@"
