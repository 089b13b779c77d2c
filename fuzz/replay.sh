#!/usr/bin/env bash
# Runs every fuzz target's seed corpus (fuzz/seeds/<target>/) through the target once, with the plain driver
# the build links in place of a fuzzing engine (BUILD_DIR/fuzz_replay/<target>), and adds up the counts.
set -uo pipefail
build=${1:?usage: fuzz/replay.sh BUILD_DIR}
seeds=$(dirname "$0")/seeds
passed=0 failed=0 status=0 targets=0
for target in "$build"/fuzz_replay/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target") targets=$((targets + 1))
  # The driver's own report in full when something failed (with the sanitizer output), else its last line.
  if output=$("$target" "$seeds/$name" 2>&1); then
    tail -n 1 <<<"$output"
  else
    echo "$output"
    status=1
  fi
  if [[ $(tail -n 1 <<<"$output") =~ replay:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
    passed=$((passed + BASH_REMATCH[1])) failed=$((failed + BASH_REMATCH[2]))
  else
    failed=$((failed + 1)) status=1  # the driver ended without its closing line
  fi
done
[ $targets -gt 0 ] || { echo "no replay programs in $build/fuzz_replay"; status=1; }
echo "fuzz replay: $passed passed, $failed failed"
[ $status -eq 0 ] && [ $passed -gt 0 ]
