#!/usr/bin/env bash
# The Windows test programs' emulator: runs one program under wine. About one start in two
# thousand on two busy cores, wine fails before the program runs ("failed to map the shared user
# data", hidden by WINEDEBUG=-all): it exits 1 within a few hundredths of a second and the program
# prints nothing, not even GoogleTest's first line. That is no result of the program, so such a
# start is made again, at most twice, and noted in the log named by the first argument (the test
# script shows it). Whatever the program prints or returns once it has started is passed on as is.
# Usage: run-under-wine.sh LOG wine PROGRAM ARGS...  (in the environment wine needs)
set -uo pipefail
log=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for attempt in 1 2 3; do
  : >"$out"
  "$@" | tee "$out"
  rc=${PIPESTATUS[0]}
  if [ "$rc" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -eq 3 ]; then
    exit "$rc"
  fi
  echo "wine did not start $* (exit $rc, no output); start $((attempt + 1)) of 3" | tee -a "$log" >&2
done
