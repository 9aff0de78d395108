#!/usr/bin/env bash
# Sets up what is missing, then builds and runs every test twice: an optimised
# build, and one with AddressSanitizer and UndefinedBehaviorSanitizer. The desktop
# tests (label `desktop`: the real programs on Xvfb, openbox and PulseAudio, which
# they start and end themselves) run in the optimised build only.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"

export QT_QPA_PLATFORM=offscreen
export SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The kernel's rules for links in shared folders (fs.protected_symlinks, on in a
# stock Debian) are turned on for the run where root can, so that the test of them
# runs; the setting is put back at the end. The cases that file permissions must
# bind run as an ordinary user (tests/unprivileged.sh) when this runs as root.
links=/proc/sys/fs/protected_symlinks
if [ "$(id -u)" -eq 0 ] && [ "$(cat "$links" 2>/dev/null)" = 0 ] && { echo 1 >"$links"; } 2>/dev/null; then
  trap 'echo 0 >"$links"' EXIT
fi

echo "== optimised build"
bash "$root/scripts/build.sh" "$root/build/release"
ctest --test-dir "$root/build/release" --output-on-failure --parallel "$(nproc)" --timeout 600

echo "== sanitizer build"
bash "$root/scripts/build.sh" "$root/build/sanitize" -DSOMNIVEX_SANITIZE=ON -DSOMNIVEX_BENCHMARKS=OFF
ctest --test-dir "$root/build/sanitize" --output-on-failure --parallel "$(nproc)" --timeout 900 -LE desktop

echo "== fuzzing the readers of files from strangers (sanitizer build, 150 s in all)"
bash "$root/scripts/fuzz.sh" "$root/build/sanitize" 150

echo "== unoptimised build: the same bytes"
cmake -S "$root" -B "$root/build/debug" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build/debug" --parallel "$(nproc)" --target tone_tests -- --no-print-directory >"$root/build/debug/build.log" 2>&1 || {
  cat "$root/build/debug/build.log"
  echo "build failed in $root/build/debug" >&2
  exit 1
}
ctest --test-dir "$root/build/debug" --output-on-failure -R SessionGoldenTest
