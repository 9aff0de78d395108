#!/usr/bin/env bash
# Runs every fuzz driver of a build for a bounded time, one after another:
#   scripts/fuzz.sh BUILD_DIR [SECONDS_IN_ALL]
# Each driver (BUILD_DIR/tests/fuzz/fuzz_NAME) replays its seed corpus
# (tests/fuzz/NAME/corpus) and then mutates it for its share of SECONDS_IN_ALL
# (default 150), printing how many inputs it ran, refused and accepted. A fault (a
# sanitizer's report, a crash, an exception that escaped, an input that hangs) ends
# the run with a failure; the input that caused it is kept in BUILD_DIR/fuzz-faults/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"
total="${2:-150}"
drivers=()
for driver in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$driver" ] && [ -f "$driver" ] && drivers+=("$driver")
done
if [ "${#drivers[@]}" -eq 0 ]; then
  echo "fuzz: no drivers in $build/tests/fuzz (build the tests first)" >&2
  exit 1
fi
each=$(awk -v t="$total" -v n="${#drivers[@]}" 'BEGIN { printf "%.1f", t / n }')
faults="$build/fuzz-faults"
mkdir -p "$faults"
runs=0 refused=0 accepted=0
for driver in "${drivers[@]}"; do
  name="${driver##*/fuzz_}"
  line=$("$driver" "$root/tests/fuzz/$name/corpus" --seconds "$each" --faults "$faults") || {
    echo "fuzz: $name found a fault (see above; the input is in $faults)" >&2
    exit 1
  }
  echo "$line"
  read -r r f a <<<"$(sed -E 's/.*inputs ([0-9]+).*refused ([0-9]+), accepted ([0-9]+).*/\1 \2 \3/' <<<"$line")"
  runs=$((runs + r)) refused=$((refused + f)) accepted=$((accepted + a))
done
echo "fuzz: ${#drivers[@]} drivers, ${each} s each: inputs $runs, refused $refused, accepted $accepted, faults 0"
