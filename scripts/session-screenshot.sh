#!/usr/bin/env bash
# Draws the pictures of the Session window in the manual, the help and the README:
# the shipped wind-down session 7:30 into it, on Qt's offscreen platform, at 800 x 500
# (docs/session-window.png) and at the smallest size it is made for, 480 x 320
# (docs/session-window-small.png).
#   scripts/session-screenshot.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build/release}"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" --target somnivex-session-shot --parallel "$(nproc)" >/dev/null
# From the source tree, so that the window shows the file as sessions/wind-down.zsession.
cd "$root"
for shot in "session-window.png 800x500" "session-window-small.png 480x320"; do
  set -- $shot
  QT_QPA_PLATFORM=offscreen "$dir/app/somnivex-session-shot" sessions/wind-down.zsession 7:30 "docs/$1" "$2"
  echo "wrote docs/$1 ($(stat -c %s "docs/$1") bytes)"
done
