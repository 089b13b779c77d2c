#!/usr/bin/env bash
# End-to-end tests for filtered entries: quvpack writes forward transforms and filter records, the real
# modules (Linux natively, Windows under Wine) must give back every file bit-exact.
# Prints one line per case and a closing "N passed, N failed" line; exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
host=$root/build/host
E2E_NAME=filters
. "$(dirname "$0")/lib.sh"

# Fitting data for every filter.
src=$work/src
mkdir -p "$src"
cp "$host/quvpack" "$src/tool.elf"
cp "$root/build/win32/quvsfx.exe" "$src/module.exe"
python3 - "$src" <<'PY'
import math, random, struct, sys
d = sys.argv[1]
rnd = random.Random(7)
# A 24-bit bottom-up BMP, 64 x 400 pixels: 192 bytes per row, no padding.
w, h = 64, 400
pixels = bytearray()
for y in range(h):
    for x in range(w):
        pixels += bytes(((x * 3 + y) & 255, (x + 2 * y + rnd.randrange(3)) & 255, (x * y // 9) & 255))
header = b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54)
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
open(f'{d}/picture.bmp', 'wb').write(header + info + pixels)
# A 16-bit stereo WAV of two tones.
frames = b''.join(struct.pack('<hh', int(9000 * math.sin(i * 0.021)), int(7000 * math.sin(i * 0.053 + 1)))
                  for i in range(120000))
fmt = struct.pack('<HHIIHH', 1, 2, 44100, 44100 * 4, 4, 16)
open(f'{d}/sound.wav', 'wb').write(b'RIFF' + struct.pack('<I', 36 + len(frames)) + b'WAVEfmt ' +
                                   struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(frames)) + frames)
# Interleaved tables: rows of three little-endian words.
rows = b''.join(struct.pack('<III', i, 5000 + 3 * i + i % 5, (i // 64) & 7) for i in range(60000))
open(f'{d}/table.dat', 'wb').write(rows)
# Text with capitals.
words = ['The ', 'Quick ', 'brown ', 'Fox ', 'JUMPS ', 'over ', 'the ', 'Lazy ', 'dog. ', '\n']
open(f'{d}/story.txt', 'w').write(''.join(rnd.choice(words) for _ in range(60000)))
# Itanium-style bundles: templates that carry branch slots, opcode nibble 5 in slot 2.
b = bytearray(rnd.getrandbits(8) for _ in range(16 * 20000))
for i in range(20000):
    b[16 * i] = 0x10 + i % 16
    b[16 * i + 15] = (b[16 * i + 15] & 0x0F) | 0x50
open(f'{d}/code.ia64', 'wb').write(bytes(b))
# Call-heavy code of 9 MiB: its blocks run past the window's first lap.
out = bytearray()
while len(out) < 9 << 20:
    r = rnd.getrandbits(16)
    if r % 9 == 0:
        out += bytes((0xE8,)) + struct.pack('<i', rnd.randrange(-0x80000, 0x80000))
    else:
        out.append(r & 255)
open(f'{d}/large.bin', 'wb').write(bytes(out))
PY
cp "$src/tool.elf" "$src/tool2.elf"
cp "$src/table.dat" "$src/table2.dat"

# check NAME ARCHIVE_ARGS... -- FILES...: packs FILES from $src, runs the installer, compares every file.
check() {
  local name=$1; shift
  local args=()
  while [ "$1" != -- ]; do args+=("$1"); shift; done
  shift
  local inst=$p/$name$ext dest=$p/d-$name
  if ! (cd "$src" && "$host/quvpack" create --sfx "$module" -o "$inst" "${args[@]}" "$@") >"$work/pack.log" 2>&1; then
    fail "$platform: $name (quvpack failed)" "$work/pack.log"; return
  fi
  mkdir -p "$dest"; chmod +x "$inst"
  if [ $platform = linux ]; then
    (cd "$dest" && "$inst" /s >"$work/out" 2>&1)
  else
    (cd "$dest" && TOLVEX_WINE_DISPLAY=none "$root/tests/wine/run.sh" "$inst" /s </dev/null >"$work/out" 2>&1)
  fi
  local rc=$?
  if [ $rc != 0 ]; then fail "$platform: $name (exit $rc)" "$work/out"; return; fi
  for f in "$@"; do
    if ! cmp -s "$src/$f" "$dest/$f"; then fail "$platform: $name ($f differs)" "$work/out"; return; fi
  done
  pass "$platform: $name"
}

# Usage errors: a filter on stored entries, and filters quvpack does not know.
for args in "--store --filter x86" "--method 3 --filter lzx" "--method 3 --filter rgb:31:0" "--method 3 --filter table.dat=delta:0"; do
  (cd "$src" && "$host/quvpack" create -o "$work/bad.quv" $args table.dat) >"$work/out" 2>&1; rc=$?
  if [ $rc = 2 ] && grep -q -- '--filter' "$work/out"; then pass "usage: $args"; else fail "usage: $args (exit $rc)" "$work/out"; fi
done

asm=$root/tools/quvpack
for platform in ${E2E_PLATFORMS:-linux windows}; do
  if [ $platform = linux ]; then module=$host/quvsfx; ext=; else module=$root/build/win32/quvsfx.exe; ext=.exe; fi
  p=$work/$platform; mkdir -p "$p"

  check each-filter --method 3 --filter auto --filter code.ia64=itanium --filter table.dat=delta:12 \
    --filter picture.bmp=rgb:192:0 --filter sound.wav=audio:4 --filter story.txt=caps -- \
    tool.elf module.exe code.ia64 table.dat picture.bmp sound.wav story.txt
  check x86jump --method 2 --filter x86jump -- module.exe tool.elf
  check machine-programs --method 3 --filter "tool.elf=vm:$asm/vmasm_x86.asm" \
    --filter "table.dat=vm:$asm/vmasm_delta.asm" -- tool.elf table.dat
  # Later solid entries name the stored filters by number instead of repeating the bytecode.
  check solid-reuse --method 3 --solid --filter auto --filter table.dat=delta:12 --filter table2.dat=delta:12 -- \
    tool.elf table.dat tool2.elf table2.dat story.txt
  check chain --method 3 --filter "x86+delta:4" -- module.exe table.dat
  check next-lap --method 1 --filter "x86,lead=2097152" -- large.bin
  check ppm --method ppm --filter auto --filter table.dat=delta:12 --filter story.txt=caps -- \
    tool.elf table.dat story.txt
done

finish "e2e filters"
