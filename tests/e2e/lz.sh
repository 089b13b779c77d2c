#!/usr/bin/env bash
# End-to-end round trips of LZ-packed installers (quvpack --method 1..5) through the real modules: the Linux
# module natively and the Windows module under Wine. Usage: tests/e2e/lz.sh [HOST_BUILD] [WIN32_BUILD]
# Prints one line per case and a closing "N passed, N failed" line; exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
host=$(cd "${1:-$root/build/host}" && pwd)
win=${2:-$root/build/win32}
[ -d "$win" ] && win=$(cd "$win" && pwd)
E2E_NAME=lz
. "$(dirname "$0")/lib.sh"

run() { rm -rf "$3"; run_installer "$@"; }  # PLATFORM INSTALLER DEST, in an empty DEST

# ---- The corpus -------------------------------------------------------------------------------------------
c=$work/corpus
mkdir -p "$c"
find /usr/include -name '*.h' -size -200k | sort | head -400 | xargs cat >"$c/text.txt" 2>/dev/null
cp /bin/bash "$c/bash.elf"
for lib in /usr/lib/x86_64-linux-gnu/libstdc++.so.6 /usr/lib/x86_64-linux-gnu/libz.so.1; do
  [ -f "$lib" ] && cp -L "$lib" "$c/$(basename "$lib").elf"
done
[ -f "$win/quvsfx.exe" ] && cp "$win/quvsfx.exe" "$c/module.exe"
head -c 300000 /dev/urandom >"$c/random.bin"
head -c 2000000 /dev/zero >"$c/zeros.bin"                       # long runs at distance 1
python3 - "$c" <<'EOF'
import os, random, sys
d = sys.argv[1]
rnd = random.Random(5)
def noise(n): return bytes(rnd.getrandbits(8) for _ in range(n))
# Matches exactly at the distances where a new match gets longer: 8191/8192 and 262143/262144.
out = bytearray(noise(300000))
for dist in (8191, 8192, 262143, 262144):
    for length in (3, 4, 40, 257):
        out += out[len(out) - dist:len(out) - dist + length]
        out += noise(5)
open(os.path.join(d, 'distances.bin'), 'wb').write(out)
# 12 MiB: text and noise in blocks that come back from far apart, so the window wraps three times.
parts = [noise(200000), open(os.path.join(d, 'text.txt'), 'rb').read()[:500000]]
big = bytearray()
while len(big) < 12 << 20:
    big += parts[rnd.randrange(2)][rnd.randrange(1000):]
    big += noise(rnd.randrange(1, 3000))
open(os.path.join(d, 'big12m.bin'), 'wb').write(big[:12 << 20])
EOF
: >"$c/empty.txt"
small=$work/small
mkdir -p "$small"
for i in $(seq 1 200); do
  { echo "file $i"; head -c $((i * 37)) "$c/text.txt" | tail -c $((i * 11)); } >"$small/f$i.txt"
done

# check NAME DEST SOURCE: every file of SOURCE came back identical under DEST.
check() {
  local name=$1 dest=$2 src=$3
  if diff -r "$src" "$dest/$(basename "$src")" >"$work/diff" 2>&1; then pass "$name"; else fail "$name" "$work/diff"; fi
}

platforms=(linux)
if [ -f "$win/quvsfx.exe" ] && command -v wine >/dev/null 2>&1; then platforms+=(windows); fi

for platform in "${platforms[@]}"; do
  if [ "$platform" = linux ]; then module=$host/quvsfx; else module=$win/quvsfx.exe; fi
  for method in 1 3 5; do
    inst=$work/setup-$method
    rm -f "$inst"
    (cd "$work" && "$host/quvpack" create --sfx "$module" --method $method -o "$inst" corpus) >"$work/pack.log" 2>&1 \
      || { fail "$platform method $method: pack" "$work/pack.log"; continue; }
    run $platform "$inst" "$work/x"; rc=$?
    if [ $rc != 0 ]; then fail "$platform method $method: exit $rc" "$work/out"; else check "$platform method $method: mixed corpus" "$work/x" "$c"; fi
  done

  inst=$work/setup-solid
  rm -f "$inst"
  (cd "$work" && "$host/quvpack" create --sfx "$module" --method 3 --solid -o "$inst" small corpus/empty.txt) \
    >"$work/pack.log" 2>&1 || fail "$platform solid: pack" "$work/pack.log"
  rc=1; [ -f "$inst" ] && { run $platform "$inst" "$work/x"; rc=$?; }
  if [ $rc != 0 ]; then
    fail "$platform solid 200 files: exit $rc" "$work/out"
  else
    check "$platform solid archive of 200 small files" "$work/x" "$small"
    if [ -f "$work/x/corpus/empty.txt" ] && [ ! -s "$work/x/corpus/empty.txt" ]; then pass "$platform empty file packed with a method"
    else fail "$platform empty file packed with a method"; fi
  fi

  # Damaged packed data: a flipped byte in the middle of the text entry's data.
  inst=$work/setup-bad
  rm -f "$inst"
  (cd "$work" && "$host/quvpack" create --sfx "$module" --method 3 -o "$inst" corpus/text.txt) >"$work/pack.log" 2>&1
  size=$(stat -c %s "$inst")
  pos=$((size - 20000))
  printf '\x55' | dd of="$inst" bs=1 seek=$pos conv=notrunc status=none
  run $platform "$inst" "$work/x"; rc=$?
  if [ $rc = 3 ] && grep -q "CRC failed in" "$work/out" && [ ! -e "$work/x/corpus/text.txt" ]; then
    pass "$platform damaged stream: CRC failed, exit 3, no output"
  else
    fail "$platform damaged stream (exit $rc)" "$work/out"
  fi
done

finish "e2e lz"
