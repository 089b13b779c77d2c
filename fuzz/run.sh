#!/usr/bin/env bash
# A bounded run of every fuzz target (or of the targets named after the build folder): FUZZ_SECONDS each
# (default 60). The corpus grows under the build folder (BUILD_DIR/corpus/<target>, the seeds of
# fuzz/seeds/<target> read along), and whatever a target finds is written to BUILD_DIR/artifacts/; the
# log of each run is BUILD_DIR/<target>.log. Ends with the executions per target.
set -euo pipefail
build=${1:?usage: fuzz/run.sh BUILD_DIR [TARGET...]}
shift
seconds=${FUZZ_SECONDS:-60}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for target in "$build"/fuzzers/fuzz_*; do
    [ -x "$target" ] && targets+=("$(basename "$target")")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzzers"; exit 1; }
mkdir -p "$build/artifacts"
status=0
summary=()
for name in "${targets[@]}"; do
  target=$build/fuzzers/$name
  [ -x "$target" ] || { echo "FAIL $name: no such target in $build/fuzzers"; status=1; continue; }
  corpus=$build/corpus/$name
  mkdir -p "$corpus"
  seeds=$(dirname "$0")/seeds/$name
  log=$build/$name.log
  echo "== $name ($seconds s)"
  result=PASS
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$build/artifacts/$name-" \
       "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) 2>"$log"; then
    result=FAIL status=1
    echo "FAIL $name: see $log"; tail -40 "$log"
  fi
  # libFuzzer's closing line: "Done N runs in S second(s)"; a run that stopped at a finding has none.
  if [[ $(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -1) =~ ^Done\ ([0-9]+)\ runs\ in\ ([0-9]+) ]]; then
    line="$name: ${BASH_REMATCH[1]} executions in ${BASH_REMATCH[2]} s"
  else
    line="$name: $(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#') executions before it stopped"
  fi
  [ $result = PASS ] && echo "PASS $line" || echo "FAIL $line"
  summary+=("$result $line")
done
echo "== executions per target"
printf '%s\n' "${summary[@]}"
exit $status
