#!/usr/bin/env bash
# Runs every benchmark against the release build in BUILD_DIR.
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR}
"$build/bench/quvbench"
