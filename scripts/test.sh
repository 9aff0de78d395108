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

echo "== optimised build"
bash "$root/scripts/build.sh" "$root/build/release"
ctest --test-dir "$root/build/release" --output-on-failure --parallel "$(nproc)" --timeout 600

echo "== sanitizer build"
bash "$root/scripts/build.sh" "$root/build/sanitize" -DSOMNIVEX_SANITIZE=ON -DSOMNIVEX_BENCHMARKS=OFF
ctest --test-dir "$root/build/sanitize" --output-on-failure --parallel "$(nproc)" --timeout 900 -LE desktop

echo "== unoptimised build: the same bytes"
cmake -S "$root" -B "$root/build/debug" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build/debug" --parallel "$(nproc)" --target tone_tests -- --no-print-directory >"$root/build/debug/build.log" 2>&1 || {
  cat "$root/build/debug/build.log"
  echo "build failed in $root/build/debug" >&2
  exit 1
}
ctest --test-dir "$root/build/debug" --output-on-failure -R SessionGoldenTest
