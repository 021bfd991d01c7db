#!/usr/bin/env bash
# Installs what building, running and testing morvane need on a fresh Debian 12 machine.
# Idempotent and quiet when everything is already there. --with-windows adds the Windows
# cross-build and wine, which only the tests need.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  pkg-config cmake ninja-build g++ xxd
  libwebkit2gtk-4.1-dev libgtk-3-dev webkit2gtk-driver xvfb xauth xdotool fonts-thai-tlwg chromium
  libboost1.81-dev libcurl4-openssl-dev libcpp-httplib-dev libmodest-dev
  nlohmann-json3-dev libxlsxwriter-dev libzip-dev zipcmp zipmerge ziptool libpugixml-dev libexpat1-dev
  libicu-dev libbrotli-dev brotli libsecret-1-dev libsecret-tools gnome-keyring dbus-daemon dbus-x11
  libglib2.0-dev libgtest-dev libgmock-dev
  python3 python3-openpyxl python3-lxml python3-bs4 procps python3-gi gir1.2-gtk-3.0 locales
)

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

# install_missing [apt-get option ...] -- package ...: installs those not installed yet.
install_missing() {
  local options=() missing=() p
  while [ "$1" != "--" ]; do options+=("$1"); shift; done
  shift
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  ((${#missing[@]})) || return 0
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
    "${options[@]}" "${missing[@]}" >/dev/null
}

install_missing -- "${packages[@]}"

# With --with-windows (the test command): the Windows cross-build and wine to run its tests,
# without their recommended extras (wine's recommends alone pull in hundreds of megabytes of
# desktop libraries). GoogleTest is built from its sources with the cross compiler. The run command
# does not need them, so a first start does not wait for them.
if [ "${1:-}" = "--with-windows" ]; then
  install_missing --no-install-recommends -- g++-mingw-w64-x86-64-posix wine64 googletest
fi

# A Thai locale, so the window's own dialogs can be seen (and tested) in the language of a Thai desktop.
if ! locale -a 2>/dev/null | grep -qix 'th_TH\.utf8'; then
  echo "setup: generating the th_TH.UTF-8 locale"
  "${sudo_cmd[@]}" sed -i 's/^# *\(th_TH\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'th_TH.UTF-8 UTF-8' /etc/locale.gen || echo 'th_TH.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi

# Front-end packages: reinstalled only when the lock file changed.
if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.morvane-lock-stamp
  want=$(sha256sum ui/package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "setup: installing front-end packages"
    (cd ui && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    echo "$want" > "$stamp"
  fi
fi
