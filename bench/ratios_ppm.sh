#!/usr/bin/env bash
# PPM compression ratio of quvpack on the bench text beside xz -6 and bzip2 -9 of the same bytes.
# Prints "BENCH <name> <value> <unit>" lines; the *_vs_* ratios are peer size / our size (higher is better).
set -euo pipefail
build=$(cd "${1:?usage: bench/ratios_ppm.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "$root/build/bench-ppm.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The bench text: 8 MiB of English prose from the system's package documentation (licence and copyright
# texts; files with identical content only once), in a fixed order.
text="$work/text.txt"
{
  find /usr/share/common-licenses -type f -print0 | sort -z | xargs -0 cat
  find /usr/share/doc -name copyright -type f -print0 | sort -z | xargs -0 md5sum | awk '!seen[$1]++' |
    cut -c35- | while IFS= read -r f; do cat "$f"; done
} >"$work/all.txt" 2>/dev/null || true
head -c $((8 << 20)) "$work/all.txt" >"$text"
size=$(stat -c %s "$text")
[ "$size" -gt 0 ] || { echo "ratios_ppm: no bench text found" >&2; exit 1; }

packed_size() {  # packed_size METHOD -> archive size in bytes
  rm -f "$work/t.quv"
  (cd "$work" && "$build/quvpack" create --method "$1" -o t.quv text.txt)
  stat -c %s "$work/t.quv"
}

t0=$(date +%s.%N)
ppm=$(packed_size ppm)
t1=$(date +%s.%N)
ppm_big=$(packed_size ppm:16:64)
xz6=$(xz -6 -c "$text" | wc -c)
bz9=$(bzip2 -9 -c "$text" | wc -c)

printf 'BENCH ppm_text_input %d bytes\n' "$size"
printf 'BENCH ppm_text_compression %.3f ratio\n' "$(echo "$size / $ppm" | bc -l)"
printf 'BENCH ppm16_64_text_compression %.3f ratio\n' "$(echo "$size / $ppm_big" | bc -l)"
printf 'BENCH xz6_text_compression %.3f ratio\n' "$(echo "$size / $xz6" | bc -l)"
printf 'BENCH bzip2_9_text_compression %.3f ratio\n' "$(echo "$size / $bz9" | bc -l)"
printf 'BENCH ppm_vs_xz6_size %.3f ratio\n' "$(echo "$xz6 / $ppm" | bc -l)"
printf 'BENCH ppm_vs_bzip2_9_size %.3f ratio\n' "$(echo "$bz9 / $ppm" | bc -l)"
printf 'BENCH ppm_encode_throughput %.2f MiB/s\n' "$(echo "$size / 1048576 / ($t1 - $t0)" | bc -l)"

# The module's peak memory extracting that text from an installer packed with PPM at its defaults.
python3 "$root/bench/extract_bench.py" rss "$build" "$work/rss" "$text" ppm ppm_extract_peak_rss
