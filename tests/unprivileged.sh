#!/bin/sh
# Runs one Google Test case as an ordinary user, for the cases that file permissions
# must bind: tests/unprivileged.sh BINARY CASE
# Run by root, the case runs as SOMNIVEX_TEST_USER (default nobody) with a HOME and
# TMPDIR of its own in a fresh folder that user owns; run by anyone else it runs as
# that user. Exit status 77 (a skip) when the user cannot run the binary or the case
# skips itself; a failure when the case was not found.
set -u
binary="$1"
case="$2"
log="$(mktemp)"
folder=""
trap 'rm -f "$log"; [ -z "$folder" ] || rm -rf "$folder"' EXIT

if [ "$(id -u)" -ne 0 ]; then
  "$binary" --gtest_filter="$case" >"$log" 2>&1
  status=$?
else
  user="${SOMNIVEX_TEST_USER:-nobody}"
  if ! group="$(id -gn "$user" 2>/dev/null)"; then
    echo "skipped: there is no user $user to run $case as"
    exit 77
  fi
  folder="$(mktemp -d "${TMPDIR:-/tmp}/somnivex-unprivileged-XXXXXX")"
  chown "$user:$group" "$folder"
  chmod 700 "$folder"
  as_user() {
    setpriv --reuid="$user" --regid="$group" --clear-groups --reset-env -- \
      env HOME="$folder" TMPDIR="$folder" XDG_RUNTIME_DIR="$folder" XDG_CONFIG_HOME="$folder/.config" \
      PATH="/usr/local/bin:/usr/bin:/bin" "$@"
  }
  if ! as_user test -x "$binary"; then
    echo "skipped: $user cannot run $binary (a folder on its path is closed to that user)"
    exit 77
  fi
  # The environment the tests are given (Qt's platform, the sanitizers' settings).
  as_user QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    "$binary" --gtest_filter="$case" >"$log" 2>&1
  status=$?
  echo "as $user ($(id -u "$user")), in $folder:"
fi
cat "$log"
[ "$status" -eq 0 ] || exit "$status"
if grep -q '^\[  SKIPPED \]' "$log"; then exit 77; fi
if ! grep -q '^\[  PASSED  \] 1 test' "$log"; then
  echo "the case $case did not run"
  exit 1
fi
