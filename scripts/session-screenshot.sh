#!/usr/bin/env bash
# Draws the picture of the Session window in the manual and the help,
# docs/session-window.png: the shipped wind-down session 7:30 into it, 800 x 500, on
# Qt's offscreen platform.
#   scripts/session-screenshot.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build/release}"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" --target somnivex-session-shot --parallel "$(nproc)" >/dev/null
# From the source tree, so that the window shows the file as sessions/wind-down.zsession.
cd "$root"
QT_QPA_PLATFORM=offscreen "$dir/app/somnivex-session-shot" sessions/wind-down.zsession 7:30 \
  docs/session-window.png 800x500
echo "wrote docs/session-window.png ($(stat -c %s docs/session-window.png) bytes)"
