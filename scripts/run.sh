#!/usr/bin/env bash
# Sets up what is missing, builds Somnivex and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build/release"
if [ -x "$root/build/release/app/somnivex" ]; then
  exec "$root/build/release/app/somnivex" "$@"
fi
exec "$root/build/release/cli/ztone" --help
