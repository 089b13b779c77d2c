#!/usr/bin/env bash
# End-to-end round trips of PPM-packed installers (quvpack --method ppm / mixed) through the real modules: the
# Linux module natively and the Windows module under Wine. Usage: tests/e2e/ppm.sh [HOST_BUILD] [WIN32_BUILD]
# Prints one line per case and a closing "N passed, N failed" line; exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
host=$(cd "${1:-$root/build/host}" && pwd)
win=${2:-$root/build/win32}
[ -d "$win" ] && win=$(cd "$win" && pwd)
E2E_NAME=ppm
. "$(dirname "$0")/lib.sh"

run() { rm -rf "$3"; run_installer "$@"; }  # PLATFORM INSTALLER DEST, in an empty DEST

# check NAME DEST SOURCE: every file of SOURCE came back identical under DEST.
check() {
  local name=$1 dest=$2 src=$3
  if diff -r "$src" "$dest/$(basename "$src")" >"$work/diff" 2>&1; then pass "$name"; else fail "$name" "$work/diff"; fi
}

# case PLATFORM NAME SOURCE QUVPACK-OPTIONS...: pack SOURCE (a folder under $work), extract, compare.
case_() {
  local platform=$1 name=$2 src=$3; shift 3
  local inst=$work/setup
  rm -f "$inst"
  if ! (cd "$work" && "$host/quvpack" create --sfx "$module" "$@" -o "$inst" "$src") >"$work/pack.log" 2>&1; then
    fail "$platform $name: pack" "$work/pack.log"; return
  fi
  run "$platform" "$inst" "$work/x"; local rc=$?
  if [ $rc != 0 ]; then fail "$platform $name: exit $rc" "$work/out"; else check "$platform $name" "$work/x" "$work/$src"; fi
}

# ---- The corpora ------------------------------------------------------------------------------------------
c=$work/corpus
mkdir -p "$c"
find /usr/share/common-licenses -type f | sort | xargs cat >"$c/text.txt" 2>/dev/null
find /usr/include -name '*.h' -size -100k | sort | head -150 | xargs cat >"$c/source.h" 2>/dev/null
head -c 600000 /bin/bash >"$c/bash.elf"
head -c 200000 /dev/urandom >"$c/random.bin"
head -c 300000 /dev/zero >"$c/zeros.bin"   # long runs: the run escape
python3 - "$work" <<'EOF'
import os, random, sys
w = sys.argv[1]
rnd = random.Random(7)
text = open(os.path.join(w, 'corpus', 'text.txt'), 'rb').read()
src = open(os.path.join(w, 'corpus', 'source.h'), 'rb').read()
# 9 MiB of text, code and noise: a 1 MiB heap fills up and the model restarts many times.
os.makedirs(os.path.join(w, 'big'))
out = bytearray()
while len(out) < 9 << 20:
    part = rnd.choice([text, src, bytes(rnd.getrandbits(8) for _ in range(3000))])
    start = rnd.randrange(max(1, len(part) - 100000))
    out += part[start:start + rnd.randrange(1000, 100000)]
open(os.path.join(w, 'big', 'mixed9m.bin'), 'wb').write(out[:9 << 20])
# Many small related files for a solid archive that continues one model.
os.makedirs(os.path.join(w, 'small'))
for i in range(150):
    a = rnd.randrange(len(text) - 5000)
    open(os.path.join(w, 'small', 'f%03d.txt' % i), 'wb').write(b'file %d\n' % i + text[a:a + rnd.randrange(1, 4000)])
EOF
mkdir -p "$work/exe"
cp /bin/bash "$work/exe/bash.elf"

platforms=(linux)
if [ -f "$win/quvsfx.exe" ] && command -v wine >/dev/null 2>&1; then platforms+=(windows); fi

for platform in "${platforms[@]}"; do
  if [ "$platform" = linux ]; then module=$host/quvsfx; else module=$win/quvsfx.exe; fi
  for order in 2 6 16 64; do
    case_ "$platform" "ppm order $order: text, code, binary, random" corpus --method ppm:$order
  done
  case_ "$platform" "ppm 1 MiB heap, order 6, 9 MiB input (restarts)" big --method ppm:6:1
  case_ "$platform" "ppm 1 MiB heap, order 16, 9 MiB input (restarts)" big --method ppm:16:1
  case_ "$platform" "ppm 256 MiB heap" corpus --method ppm:8:256
  case_ "$platform" "ppm solid: 150 files continue one model" small --method ppm --solid
  case_ "$platform" "mixed LZ and PPM blocks in one entry" corpus --method mixed
  case_ "$platform" "ppm with an x86 filter record" exe --method ppm --filter x86

  # Damaged coded data: a flipped byte inside the text entry's PPM stream.
  inst=$work/setup-bad
  (cd "$work" && "$host/quvpack" create --sfx "$module" --method ppm -o "$inst" corpus/text.txt) >"$work/pack.log" 2>&1
  size=$(stat -c %s "$inst")
  printf '\x55' | dd of="$inst" bs=1 seek=$((size - 20000)) conv=notrunc status=none
  run $platform "$inst" "$work/x"; rc=$?
  if [ $rc = 3 ] && grep -q "CRC failed in" "$work/out" && [ ! -e "$work/x/corpus/text.txt" ]; then
    pass "$platform damaged ppm stream: CRC failed, exit 3, no output"
  else
    fail "$platform damaged ppm stream (exit $rc)" "$work/out"
  fi
done

finish "e2e ppm"
