#!/usr/bin/env bash
# Builds the Debian package build/package/somnivex_VERSION_amd64.deb from an optimised
# tree of the programs alone (no tests, no benchmarks) and checks it with lintian.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
out="$root/build/package"
tree="$out/tree"
bash "$root/scripts/build.sh" "$tree" -DSOMNIVEX_TESTS=OFF -DSOMNIVEX_BENCHMARKS=OFF -DSOMNIVEX_SANITIZE=OFF
rm -f "$out"/somnivex_*.deb
cpack --config "$tree/CPackConfig.cmake" -G DEB -B "$out" >"$tree/cpack.log" 2>&1 || {
  cat "$tree/cpack.log" >&2
  echo "cpack failed" >&2
  exit 1
}
rm -rf "$out/_CPack_Packages"
deb="$(ls "$out"/somnivex_*_amd64.deb)"
status=0
report="$(lintian --fail-on error "$deb" 2>&1)" || status=$?
grep -v 'running with root privileges' <<<"$report" || true
if ((status)); then
  echo "lintian reports errors in $deb" >&2
  exit 1
fi
echo "$deb"
