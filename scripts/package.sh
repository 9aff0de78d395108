#!/usr/bin/env bash
# Builds the Debian package build/package/somnivex_VERSION_amd64.deb from an optimised
# tree of the programs alone (no tests, no benchmarks), built with Debian's hardening
# flags, and checks it with lintian --pedantic: no error and no warning.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
# SOMNIVEX_PACKAGE_DIR names another folder for the package and its tree.
out="${SOMNIVEX_PACKAGE_DIR:-$root/build/package}"
# Every date in the package (the manual pages', the files' times) is the last
# commit's, so that two builds of one state give the same package.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)"
  if [ -n "$SOURCE_DATE_EPOCH" ]; then export SOURCE_DATE_EPOCH; else unset SOURCE_DATE_EPOCH; fi
fi
tree="$out/tree"
# Debian's hardening flags (stack protector, fortified functions, read-only
# relocations, immediate binding), as dpkg-buildflags gives them for a package.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
# The folders' names stay out of the programs (their debugging notes, and so their
# build ids), wherever the tree is: the last map that matches a path is the one used.
cxxflags+=" -ffile-prefix-map=$root=. -ffile-prefix-map=$tree=build"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
bash "$root/scripts/build.sh" "$tree" -DSOMNIVEX_TESTS=OFF -DSOMNIVEX_BENCHMARKS=OFF -DSOMNIVEX_SANITIZE=OFF \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" \
  "${launcher[@]}"
rm -f "$out"/somnivex_*.deb
cpack --config "$tree/CPackConfig.cmake" -G DEB -B "$out" >"$tree/cpack.log" 2>&1 || {
  cat "$tree/cpack.log" >&2
  echo "cpack failed" >&2
  exit 1
}
rm -rf "$out/_CPack_Packages"
deb="$(ls "$out"/somnivex_*_amd64.deb)"
status=0
report="$(lintian --pedantic --fail-on error,warning "$deb" 2>&1)" || status=$?
grep -v 'running with root privileges' <<<"$report" || true
if ((status)); then
  echo "lintian reports errors or warnings in $deb" >&2
  exit 1
fi
echo "$deb"
