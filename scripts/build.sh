#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh DIR [CMAKE OPTIONS...]
# The build's output goes to DIR/build.log; the compiler's warnings are shown from
# it even when the build succeeds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"
shift
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" -- --no-print-directory >"$dir/build.log" 2>&1 || {
  cat "$dir/build.log"
  echo "build failed in $dir" >&2
  exit 1
}
# What the compiler said besides make's progress lines, when it warned of something.
if grep -q 'warning:' "$dir/build.log"; then
  echo "== compiler warnings in $dir (see $dir/build.log)" >&2
  grep -v -E '^\[ *[0-9]+%\] ' "$dir/build.log" >&2
fi
