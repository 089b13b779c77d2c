#!/usr/bin/env bash
# Runs every benchmark against the release build in BUILD_DIR. Each figure is one line
# "BENCH <name> <value> <unit>"; ratios compare us with a peer measured in the same run (higher is better).
set -euo pipefail
build=$(cd "${1:?usage: bench/run.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "$root/build/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/bench/quvbench"

# Stored extraction against cp, and the time to install an SDK-like tree against tar xzf and unzip -q
# (with the sizes and the module's peak memory).
python3 "$root/bench/extract_bench.py" stored "$build" "$work"
python3 "$root/bench/extract_bench.py" install "$build" "$work"

# PPM compression ratio beside xz and bzip2.
"$root/bench/ratios_ppm.sh" "$build"

# LZ compression ratio beside gzip -6 and xz -6.
"$root/bench/ratios.sh" "$build"
