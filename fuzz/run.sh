#!/usr/bin/env bash
# A bounded run of every fuzz target: FUZZ_SECONDS each (default 60), corpus kept under the build folder.
set -euo pipefail
build=${1:?usage: fuzz/run.sh BUILD_DIR}
seconds=${FUZZ_SECONDS:-60}
status=0
for target in "$build"/fuzzers/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$build/corpus/$name
  mkdir -p "$corpus"
  seeds=$(dirname "$0")/seeds/$name
  echo "== $name ($seconds s)"
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) \
       2>"$build/$name.log"; then
    echo "FAIL $name: see $build/$name.log"; tail -40 "$build/$name.log"; status=1
  else
    grep -E '^#[0-9]+.*DONE' "$build/$name.log" | tail -1 || tail -2 "$build/$name.log"
    echo "PASS $name"
  fi
done
exit $status
