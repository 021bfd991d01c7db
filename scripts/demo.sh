#!/usr/bin/env bash
# Local demo: starts the portal fake on 127.0.0.1 and the application pointed at it, so every
# chore can be tried on this machine without the real portal. Sign in with demo / demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target morvane-test-window

# MORVANE_DEMO_PORT picks the fake's port (0: any free one).
port=${MORVANE_DEMO_PORT:-8765}
# The fake's insurers lead with the built-in list's first one under the built-in value, the
# insurer a first start chooses, so that a first export works before the list is loaded; the
# fake's own follow. Each insurer is listed once.
config=$(cat <<'JSON'
{"username": "demo", "password": "demo", "contracts": [
  ["2", "บริษัท กรุงเทพประกันภัย จำกัด (มหาชน)"],
  ["C002", "บริษัท วิริยะประกันภัย จำกัด (มหาชน)"],
  ["C'03", "บริษัท ทิพยประกันภัย จำกัด (มหาชน)"],
  ["c001", "บริษัท เมืองไทยประกันภัย จำกัด (มหาชน)"]]}
JSON
)
out=$(mktemp)
python3 tools/portal_fake/server.py --port "$port" --config "$config" >"$out" &
fake=$!
trap 'kill "$fake" 2>/dev/null || true; rm -f "$out"' EXIT

# The fake prints its address once it listens and ends at once when it cannot; the window starts
# only against a fake of ours, never against whatever else holds the port.
origin=
for _ in $(seq 600); do
  alive=yes
  kill -0 "$fake" 2>/dev/null || alive=
  origin=$(sed -n 's/^listening on //p' "$out")
  if [ -n "$origin" ] || [ -z "$alive" ]; then break; fi
  sleep 0.1
done
if [ -z "$origin" ]; then
  if [ -n "$alive" ]; then
    echo "demo: the portal fake did not listen on 127.0.0.1:$port within 60 s" >&2
    exit 1
  fi
  status=0
  wait "$fake" || status=$?
  if [ "$status" -eq 3 ]; then
    echo "demo: port $port on 127.0.0.1 is taken by another program; no window started." >&2
    echo "demo: pick another port with MORVANE_DEMO_PORT, e.g. MORVANE_DEMO_PORT=8766 $0 (0: any free port)" >&2
  else
    echo "demo: the portal fake did not start (exit status $status); no window started." >&2
  fi
  exit 1
fi
echo "portal fake on $origin — sign in with demo / demo"
MORVANE_PORTAL_ORIGIN="$origin" build/src/app/morvane-test-window "$@"
