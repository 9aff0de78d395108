#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, and checks what a user
# gets: the files and where they land, the control fields and dependencies, stripped
# binaries that start, a manual page for each program, a valid desktop entry and
# AppStream metadata, icons of the sizes their folders name, and no error from lintian
# and no warning from lintian --pedantic but those of the hardening flags (which
# scripts/package.sh gives and a test tree need not have).
#   CheckPackage.sh BUILD_DIR WORK_DIR VERSION [PROGRAM...]
# Each PROGRAM named (somnivex, ztone), extracted from the package, must print VERSION
# for --version.
set -euo pipefail
build="$1"
work="$2"
version="$3"
shift 3

fail() {
  echo "package check: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack failed"
fi
deb="$work/somnivex_${version}_amd64.deb"
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$work")"

# Contents: every path, without the leading dot.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|; s|/$||' >"$work/contents"
icons=/usr/share/icons/hicolor
expected=(
  /usr/bin/somnivex /usr/bin/somnivex-flashcheck /usr/bin/ztone
  /usr/share/applications/somnivex.desktop
  /usr/share/metainfo/org.somnivex.Somnivex.metainfo.xml
  /usr/share/doc/somnivex/copyright /usr/share/doc/somnivex/changelog.gz
  /usr/share/doc/somnivex/html/index.html /usr/share/doc/somnivex/html/about.html
  "$icons/scalable/apps/somnivex.svg"
  /usr/share/somnivex/sessions/somnivex-tone.tz1 /usr/share/somnivex/sessions/evening-drift.sbg
)
for session in wind-down deep-rest sleep sleep-long sleep-short nap focus-one-block focus-two-blocks meditation \
  ten-minute-sit warm-drone after-work ten-minute-break spinning-noise morning-rise six-breaths; do
  expected+=("/usr/share/somnivex/sessions/$session.zsession")
done
sizes=(16 22 24 32 48 64 128 256)
for n in "${sizes[@]}"; do expected+=("$icons/${n}x${n}/apps/somnivex.png"); done
for path in "${expected[@]}"; do
  grep -qxF "$path" "$work/contents" || fail "the package lacks $path"
done
outside="$(grep -v -e '^/usr$' -e '^/usr/' -e '^/$' -e '^$' "$work/contents" || true)"
[ -z "$outside" ] || fail "files outside /usr: $outside"

# Dependencies: the linked libraries found by dpkg-shlibdeps, and the ones named.
depends="$(dpkg-deb -f "$deb" Depends)"
# Whether a comma-separated list of relations names a package.
names() { [[ ", $1," == *", $2 "* || ", $1," == *", $2,"* ]]; }
for package in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libsdl2-2.0-0 libsamplerate0 fonts-wine; do
  names "$depends" "$package" || fail "Depends lacks $package: $depends"
done
# The program falls back to other faces without the URW ones: recommended, not needed.
recommends="$(dpkg-deb -f "$deb" Recommends)"
names "$recommends" fonts-urw-base35 || fail "Recommends lacks fonts-urw-base35: $recommends"
names "$recommends" qt6-wayland || fail "Recommends lacks qt6-wayland: $recommends"
! names "$depends" fonts-urw-base35 || fail "Depends names fonts-urw-base35: $depends"
section="$(dpkg-deb -f "$deb" Section)"
[ "$section" = graphics ] || fail "Section is '$section', not graphics"

root="$work/root"
dpkg-deb -x "$deb" "$root"
for n in "${sizes[@]}"; do
  # A PNG's width and height are the big-endian words at bytes 16 and 20.
  read -r w h < <(od -An -tu1 -j16 -N8 "$root$icons/${n}x${n}/apps/somnivex.png" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "$w $h" = "$n $n" ] || fail "the ${n}x${n} icon is $w x $h"
done
grep -q '<svg' "$root$icons/scalable/apps/somnivex.svg" || fail "the scalable icon is no SVG"

# Manual pages go in compressed, among them the one the build made of ztone's help.
uncompressed="$(grep -E '^/usr/share/man/.*\.[1-9]$' "$work/contents" || true)"
[ -z "$uncompressed" ] || fail "uncompressed manual pages: $uncompressed"
# Every program in /usr/bin has its page, with its name and the package's version.
programs=()
while read -r path; do programs+=("$(basename "$path")"); done < <(grep -E '^/usr/bin/[^/]+$' "$work/contents")
[ "${#programs[@]}" -ge 3 ] || fail "too few programs in /usr/bin: ${programs[*]}"
for program in "${programs[@]}"; do
  page="$root/usr/share/man/man1/$program.1.gz"
  [ -f "$page" ] || fail "/usr/bin/$program has no manual page $program.1.gz"
  text="$(zcat "$page")"
  grep -q "^\.SH NAME" <<<"$text" || fail "$program(1) has no NAME section"
  # help2man writes "name \- summary", the name's own hyphens escaped or not.
  escaped="$(sed 's/-/\\-/g' <<<"$program")"
  grep -qF -e "$program \\- " -e "$escaped \\- " <<<"$text" || fail "$program(1) does not name $program in NAME"
  grep -qF "$version" <<<"$text" || fail "$program(1) does not give version $version"
  # Stripped, and without the compiler's notes.
  if readelf -S "$root/usr/bin/$program" | grep -qE ' \.(comment|debug_info|symtab) '; then
    fail "/usr/bin/$program keeps .comment, debugging or symbol sections"
  fi
done

out="$(desktop-file-validate "$root/usr/share/applications/somnivex.desktop" 2>&1)" || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qE '^Keywords=.+;$' "$root/usr/share/applications/somnivex.desktop" || fail "the desktop entry has no Keywords"
out="$(appstreamcli validate --no-net "$root/usr/share/metainfo/org.somnivex.Somnivex.metainfo.xml" 2>&1)" ||
  fail "appstreamcli validate: $out"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/org.somnivex.Somnivex.metainfo.xml" ||
  fail "the metainfo does not name release $version"

# The licence: MIT, in Debian's machine-readable copyright format and in the metainfo.
copyright="$root/usr/share/doc/somnivex/copyright"
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" ||
  fail "the copyright file is not machine-readable"
grep -qx 'License: Expat' "$copyright" || fail "the copyright file names no Expat (MIT) licence"
grep -q 'Permission is hereby granted, free of charge' "$copyright" || fail "the copyright file lacks the licence's text"
! grep -qi 'all rights reserved' "$copyright" || fail "the copyright file reserves all rights"
metainfo="$root/usr/share/metainfo/org.somnivex.Somnivex.metainfo.xml"
grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "the metainfo's project_license is not MIT"
for program in "${programs[@]}"; do
  grep -q "<binary>$program</binary>" "$metainfo" || fail "the metainfo does not provide $program"
done
# Sessions are named where a user looks for what the package does.
grep -qi 'session' "$metainfo" || fail "the metainfo never mentions sessions"
dpkg-deb -f "$deb" Description | grep -qi 'session' || fail "the Description never mentions sessions"
zcat "$root/usr/share/doc/somnivex/changelog.gz" | grep -qi 'session' || fail "the changelog never mentions sessions"
# ztone(1): each command of the list is one tagged paragraph, its description beneath.
commands="$(zcat "$root/usr/share/man/man1/ztone.1.gz" | sed -n '/^\.SS "Commands:"/,/^\.S[SH] /p' | sed '1d;$d')"
[ -n "$commands" ] || fail "ztone(1) has no command list"
! grep -qE '^\.(IP|PP|P|LP)' <<<"$commands" || fail "ztone(1)'s command list breaks into paragraphs: $commands"
[ "$(grep -c '^\.TP' <<<"$commands")" -ge 5 ] || fail "ztone(1)'s command list lacks commands: $commands"

lintian --pedantic --fail-on error "$deb" >"$work/lintian.log" 2>&1 || {
  cat "$work/lintian.log" >&2
  fail "lintian reports errors"
}
warnings="$(grep '^W: ' "$work/lintian.log" | grep -v ' hardening-' || true)"
[ -z "$warnings" ] || fail "lintian --pedantic warns: $warnings"

for program in "$@"; do
  out="$(QT_QPA_PLATFORM=offscreen timeout 20 "$root/usr/bin/$program" --version 2>&1)" ||
    fail "$program --version failed: $out"
  [[ "$out" == *"$version"* ]] || fail "$program --version prints '$out', not $version"
done
echo "package check: $(basename "$deb") passed"
