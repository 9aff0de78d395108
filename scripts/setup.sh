#!/usr/bin/env bash
# Installs the Debian packages Somnivex needs to build, run and test, when any is
# missing. Quiet when everything is there already.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  qt6-base-dev libgl-dev
  libsdl2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  desktop-file-utils help2man appstream dpkg-dev lintian cmark-gfm
  fonts-wine fonts-urw-base35
  qt6-charts-dev libqt6opengl6-dev libsamplerate0-dev libsndfile1-dev
  sox ffmpeg
  xvfb openbox pulseaudio pulseaudio-utils x11-utils x11-apps xdotool wmctrl python3 acl attr
  libxss-dev dbus-daemon playerctl x11-xserver-utils
  weston qt6-wayland
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  log="$(mktemp)"
  if ! { $SUDO apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
       >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "could not install: ${missing[*]}" >&2
    exit 1
  fi
  rm -f "$log"
fi
