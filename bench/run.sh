#!/usr/bin/env bash
# Runs every benchmark against the release build in BUILD_DIR. Each figure is one line
# "BENCH <name> <value> <unit>"; ratios compare us with a peer measured in the same run (higher is better).
set -euo pipefail
build=$(cd "${1:?usage: bench/run.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "$root/build/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/bench/quvbench"

now() { date +%s.%N; }
best_of() {  # best_of N COMMAND... -> fastest wall time in seconds
  local n=$1 best= t0 t1 d; shift
  for _ in $(seq "$n"); do
    t0=$(now); "$@" >/dev/null 2>&1; t1=$(now)
    d=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$d < $best" | bc -l)" = 1 ]; then best=$d; fi
  done
  echo "$best"
}

# Stored extraction: a 256 MiB installer extracted by the Linux module against cp of the same bytes.
mkdir -p "$work/src"
head -c $((256 << 20)) /dev/urandom >"$work/src/payload.bin"
(cd "$work/src" && "$build/quvpack" create --store --sfx "$build/quvsfx" -o "$work/setup" payload.bin)
chmod +x "$work/setup"
extract_once() { rm -rf "$work/x"; mkdir "$work/x"; (cd "$work/x" && "$work/setup" /s); }
copy_once() { rm -f "$work/copy.bin"; cp "$work/setup" "$work/copy.bin"; }
t_sfx=$(best_of 3 extract_once)
t_cp=$(best_of 3 copy_once)
cmp -s "$work/src/payload.bin" "$work/x/payload.bin" || { echo "stored extraction is not bit-exact" >&2; exit 1; }
mib=$(echo "$(stat -c %s "$work/setup") / 1048576" | bc -l)
printf 'BENCH stored_extract_throughput %.1f MiB/s\n' "$(echo "$mib / $t_sfx" | bc -l)"
printf 'BENCH cp_throughput %.1f MiB/s\n' "$(echo "$mib / $t_cp" | bc -l)"
printf 'BENCH stored_extract_vs_cp %.2f ratio\n' "$(echo "$t_cp / $t_sfx" | bc -l)"

# PPM compression ratio beside xz and bzip2.
"$root/bench/ratios_ppm.sh" "$build"

# LZ compression ratio beside gzip -6 and xz -6.
"$root/bench/ratios.sh" "$build"
