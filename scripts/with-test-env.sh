#!/usr/bin/env bash
# Runs a command the way the tests need it: a throw-away HOME and XDG folders, a private
# D-Bus session with an unlocked gnome-keyring (the Secret Service), and an X server (Xvfb).
set -euo pipefail
if [ -z "${MORVANE_TEST_ENV:-}" ]; then
  root=$(mktemp -d /tmp/morvane-env.XXXXXX)
  trap 'rm -rf "$root"' EXIT
  mkdir -p "$root/home" "$root/data" "$root/cache" "$root/config" "$root/runtime"
  chmod 700 "$root/runtime"
  export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" \
         XDG_CONFIG_HOME="$root/config" XDG_RUNTIME_DIR="$root/runtime" MORVANE_TEST_ENV=1 \
         NO_AT_BRIDGE=1
  # A session bus that activates no services: the Secret Service is started by hand below, and
  # desktop portals (which Chromium and GTK would otherwise start) leave FUSE mounts behind.
  cat > "$root/session.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  status=0
  dbus-run-session --config-file="$root/session.conf" -- xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@" || status=$?
  exit $status
fi
echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
# The daemon may return before it owns its bus name: wait for it (at most 10 s) so the first test
# does not find no Secret Service.
for _ in $(seq 100); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.1
done
exec "$@"
