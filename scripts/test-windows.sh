#!/usr/bin/env bash
# Cross-builds the Windows platform layers (application-data folder, credential manager, Chrome
# search, whole-file writes) with mingw-w64 and runs their tests under wine, in a wine prefix of
# its own inside the build folder. The window is not built for Windows here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --with-windows
build=${MORVANE_WINDOWS_BUILD:-build-windows}
jobs=${MORVANE_JOBS:-$(nproc)}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S cross/windows -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cross/windows/mingw-w64.cmake" \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

# The same environment as the build's test emulator (cross/windows/mingw-w64.cmake).
prefix=$(sed -n 's/^MORVANE_WINEPREFIX:PATH=//p' "$build/CMakeCache.txt")
export WINEPREFIX="${prefix:?no MORVANE_WINEPREFIX in $build/CMakeCache.txt}" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe,mscoree,mshtml=d"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
mkdir -p "$WINEPREFIX"
# One server for the whole run: without it each test program waits for wine's background
# processes to end. It is stopped however the run ends.
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
# Wine's background services start here, with their output away from CTest: a test program that
# started them would hand them its output pipe and look unfinished until they ended.
starts="$build/wine-starts.log"
rm -f "$starts"
boot=(wineboot)
[ -f "$WINEPREFIX/system.reg" ] || boot+=(--init)
# Not through run-under-wine.sh: the services would keep its output pipe open. The same retry.
for attempt in 1 2 3; do
  "$wine" "${boot[@]}" >/dev/null 2>&1 && break
  [ "$attempt" -lt 3 ] || { echo "wineboot failed three times" >&2; exit 1; }
  echo "wineboot failed; start $((attempt + 1)) of 3" >>"$starts"
done
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 || status=$?
if [ -s "$starts" ]; then
  echo "Wine failed to start a program and it was started again:"
  cat "$starts"
fi
exit "$status"
