#!/usr/bin/env bash
# LZ compression ratio of quvpack (methods 1, 3 and 5) beside gzip -6 and xz -6 on the same files: C and C++
# headers as text, the largest of a few ELF files and a 32-bit Windows executable.
# Prints "BENCH <name> <value> <unit>" lines: lz<N>_size_<file> is input / packed (higher is better), the
# *_vs_* ratios are the peer's size over ours (above 1: ours is smaller), lz3_encode_* is the packing speed.
set -euo pipefail
build=$(cd "${1:?usage: bench/ratios.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "$root/build/bench-lz.XXXXXX")
trap 'rm -rf "$work"' EXIT

# text: the headers below /usr/include in a fixed order, up to 16 MiB.
find /usr/include -type f -name '*.h*' -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c $((16 << 20)) >"$work/text" || true
# elf: the largest of these.
best=
for f in /usr/lib/x86_64-linux-gnu/libstdc++.so.6 /usr/bin/cmake /usr/lib/x86_64-linux-gnu/libcrypto.so.3 /bin/bash; do
  [ -f "$f" ] || continue
  if [ -z "$best" ] || [ "$(stat -L -c %s "$f")" -gt "$(stat -L -c %s "$best")" ]; then best=$f; fi
done
if [ -n "$best" ]; then cp -L "$best" "$work/elf"; fi
# exe: the largest 32-bit Windows program the machine has (Wine's), else the Windows module if built.
exe=$(ls -S /usr/lib/i386-linux-gnu/wine/i386-windows/*.exe 2>/dev/null | head -1 || true)
if [ -z "$exe" ] && [ -f "$root/build/win32/quvsfx.exe" ]; then exe=$root/build/win32/quvsfx.exe; fi
if [ -n "$exe" ]; then cp -L "$exe" "$work/exe"; fi
names=()
for n in text elf exe; do
  if [ -s "$work/$n" ]; then names+=("$n"); fi
done
[ ${#names[@]} -gt 0 ] || { echo "ratios: no bench files found" >&2; exit 1; }

ratio() { echo "$1 / $2" | bc -l; }
for n in "${names[@]}"; do
  size=$(stat -c %s "$work/$n")
  for m in 1 3 5; do
    rm -f "$work/p.quv"
    t0=$(date +%s.%N)
    (cd "$work" && "$build/quvpack" create --method $m -o p.quv "$n" >/dev/null)
    t1=$(date +%s.%N)
    eval "lz$m=$(stat -c %s "$work/p.quv")"
    if [ $m = 3 ]; then printf 'BENCH lz3_encode_%s %.2f MiB/s\n' "$n" "$(echo "$size / 1048576 / ($t1 - $t0)" | bc -l)"; fi
  done
  gz=$(gzip -6 -c "$work/$n" | wc -c)
  xz=$(xz -6 -T1 -c "$work/$n" | wc -c)
  printf 'BENCH lz_input_%s %d bytes\n' "$n" "$size"
  printf 'BENCH lz1_size_%s %.3f ratio\n' "$n" "$(ratio "$size" "$lz1")"
  printf 'BENCH lz3_size_%s %.3f ratio\n' "$n" "$(ratio "$size" "$lz3")"
  printf 'BENCH lz5_size_%s %.3f ratio\n' "$n" "$(ratio "$size" "$lz5")"
  printf 'BENCH gzip6_size_%s %.3f ratio\n' "$n" "$(ratio "$size" "$gz")"
  printf 'BENCH xz6_size_%s %.3f ratio\n' "$n" "$(ratio "$size" "$xz")"
  printf 'BENCH lz3_vs_gzip6_%s %.3f ratio\n' "$n" "$(ratio "$gz" "$lz3")"
  printf 'BENCH lz3_vs_xz6_%s %.3f ratio\n' "$n" "$(ratio "$xz" "$lz3")"
  printf 'BENCH lz5_vs_xz6_%s %.3f ratio\n' "$n" "$(ratio "$xz" "$lz5")"
done
