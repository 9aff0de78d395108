#!/usr/bin/env bash
# Builds the Debian package twice, each time from a fresh tree in a folder of its own
# (build/reproducible/first and second), and checks that the two packages are the
# same byte for byte; where they differ, names the members that do.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
base="$root/build/reproducible"
rm -rf "$base"
debs=()
for build in first second; do
  SOMNIVEX_PACKAGE_DIR="$base/$build" bash "$root/scripts/package.sh" >"$base-$build.log" 2>&1 || {
    cat "$base-$build.log" >&2
    echo "the $build build failed" >&2
    exit 1
  }
  debs+=("$(ls "$base/$build"/somnivex_*_amd64.deb)")
done
if cmp -s "${debs[0]}" "${debs[1]}"; then
  echo "reproducible: $(basename "${debs[0]}") ($(sha256sum <"${debs[0]}" | cut -c1-16)) twice"
  exit 0
fi
echo "the two packages differ:" >&2
for deb in "${debs[@]}"; do
  mkdir -p "$deb.x"
  dpkg-deb -R "$deb" "$deb.x"
done
diff -r "${debs[0]}.x" "${debs[1]}.x" >&2 || true
dpkg-deb -c "${debs[0]}" >"$base/first.list"
dpkg-deb -c "${debs[1]}" >"$base/second.list"
diff "$base/first.list" "$base/second.list" >&2 || true
exit 1
