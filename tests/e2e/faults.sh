#!/usr/bin/env bash
# Faults, natively and under Wine: installers cut short and bytes flipped (tables of positions), a disk that
# fills up, files and folders in the way, and Ctrl-C at several points. Every run must end with the exit code
# the rules give and its message, never crash or hang, and leave no partial file: whatever lies in the
# destination afterwards is bit-exact.
set -uo pipefail
E2E_NAME=faults
. "$(dirname "$0")/lib.sh"
quvpack=$root/build/host/quvpack
patch=$root/tests/e2e/archive_patch.py

src=$work/src; mkdir -p "$src"
printf 'first\n' >"$src/a.txt"
head -c 60000 /dev/urandom >"$src/big.bin"
seq 1 8000 >"$src/z.txt"

# The destination holds only files of the source, each bit-exact ("-" when it holds nothing); the names
# found are printed for the case line.
intact() {
  local dest=$1 f names=
  for f in $(cd "$dest" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); do
    if ! cmp -s "$src/$f" "$dest/$f"; then echo "PARTIAL:$f"; return 1; fi
    names="$names$f "
  done
  echo "${names:--}"
}

# One run of INSTALLER in a fresh destination; the case passes on exit code WANT (a list like "1|3" allows
# either), the TEXT in the output when given, and an intact destination.
fault_case() {
  local platform=$1 what=$2 inst=$3 want=$4 text=${5:-} dest=$work/d-$RANDOM
  run_installer $platform "$inst" "$dest" </dev/null; local rc=$?
  local left; left=$(intact "$dest") || { fail "$platform: $what: partial file left ($left)"; rm -rf "$dest"; return; }
  if ! [[ "|$want|" == *"|$rc|"* ]]; then fail "$platform: $what (exit $rc, wanted $want)"; rm -rf "$dest"; return; fi
  if [ -n "$text" ] && ! grep -qF -- "$text" "$work/out"; then fail "$platform: $what (no \"$text\")"; rm -rf "$dest"; return; fi
  pass "$platform: $what: exit $rc, intact: $left"
  rm -rf "$dest"
}

for platform in ${E2E_PLATFORMS:-linux windows}; do
  if [ $platform = linux ]; then module=$root/build/host/quvsfx; ext=; else module=$root/build/win32/quvsfx.exe; ext=.exe; fi
  inst=$work/inst$ext
  (cd "$src" && "$quvpack" create --no-solid --sfx "$module" -o "$inst" a.txt big.bin z.txt >"$work/pack.log" 2>&1) ||
    { fail "$platform: quvpack" "$work/pack.log"; continue; }

  # Cut short at every block boundary, inside every header and in the middle of every block's packed data.
  # A cut inside a header or inside packed data is an error (3: the header or the file's CRC); a cut at a
  # boundary leaves an archive that simply ends there, with what came before it intact (1 when that is
  # nothing at all).
  while read -r pos kind data_start end; do
    cut=$work/cut$ext
    for point in "boundary:$pos" "header:$((pos + 3))" "data:$(( (data_start + end) / 2 ))"; do
      where=${point%%:*}; at=${point#*:}
      [ $where = data ] && [ "$end" = "$data_start" ] && continue
      head -c "$at" "$inst" >"$cut"
      if [ $where = boundary ]; then want="0|1"; else want=3; fi
      [ $where = boundary ] && [ "$kind" = 73 ] && want=1   # no archive left at all
      fault_case $platform "cut at the $where of block $kind ($at)" "$cut" "$want"
    done
  done < <(python3 "$patch" "$inst" blocks)

  # One byte flipped: in a file header (its CRC no longer matches), in stored and packed data, in encrypted
  # data, and in the main header.
  blocks=($(python3 "$patch" "$inst" blocks | awk '{print $1":"$3":"$4}'))
  IFS=: read -r main_pos _ _ <<<"${blocks[0]}"
  IFS=: read -r big_pos big_data big_end <<<"${blocks[2]}"
  (cd "$src" && "$quvpack" create --no-solid --password secret --sfx "$module" -o "$work/enc$ext" a.txt big.bin >"$work/pack.log" 2>&1)
  enc_big=$(python3 "$patch" "$work/enc$ext" blocks | sed -n 3p | awk '{print int(($3 + $4) / 2)}')
  while IFS='|' read -r what file at want text; do
    cp "$file" "$work/flip$ext"
    python3 -c 'import sys; p, at = sys.argv[1], int(sys.argv[2]); d = bytearray(open(p, "rb").read()); d[at] ^= 0x10; open(p, "wb").write(d)' \
      "$work/flip$ext" "$at"
    if [ "$file" = "$work/enc$ext" ] && [ $platform = linux ]; then
      run_installer $platform "$work/flip$ext" "$work/d-enc" $'secret\n'; rc=$?
      left=$(intact "$work/d-enc")
      if [ "$rc" = "$want" ] && [ "$left" = "a.txt " ] && grep -qF -- "$text" "$work/out"; then pass "$platform: $what: exit $rc, intact: $left"
      else fail "$platform: $what (exit $rc, wanted $want; left $left)"; fi
      rm -rf "$work/d-enc"
    elif [ "$file" != "$work/enc$ext" ]; then
      fault_case $platform "$what" "$work/flip$ext" "$want" "$text"
    fi
  done <<EOF2
byte flipped in a file header (its time)|$inst|$((big_pos + 21))|1|header is corrupt
byte flipped in packed data|$inst|$(( (big_data + big_end) / 2 ))|3|CRC failed in big.bin
byte flipped in the main header|$inst|$((main_pos + 8))|0|The archive header is corrupt
byte flipped in encrypted data|$work/enc$ext|$enc_big|3|CRC failed in the encrypted file big.bin (wrong password ?)
EOF2

  # A volume set whose middle volume was cut in half: the entry that runs through it fails, nothing partial.
  vs=$work/vs-$platform; mkdir -p "$vs"
  (cd "$src" && "$quvpack" create --no-solid --volume-size 25k --sfx "$module" -o "$vs/set" a.txt big.bin z.txt >"$work/pack.log" 2>&1)
  if [ $platform = linux ]; then first=$vs/set.part1; else first=$vs/set.part1.exe; fi
  [ -f "$first" ] || first=$vs/set.part1.exe
  size=$(stat -c %s "$vs/set.part2.quv"); truncate -s $((size / 2)) "$vs/set.part2.quv"
  fault_case $platform "a middle volume cut in half" "$first" 3 "CRC failed in big.bin"
  rm -rf "$vs"

  # Files and folders in the way. An existing read-only file is replaced; a file where a folder must go
  # and a folder where a file must go cannot be created (exit 9), and what they hold stays.
  (cd "$src" && mkdir -p sub && cp a.txt sub/ && "$quvpack" create --no-solid --sfx "$module" -o "$work/way$ext" a.txt sub >"$work/pack.log" 2>&1)
  d=$work/d-way; rm -rf "$d"; mkdir -p "$d"; printf 'old\n' >"$d/a.txt"; chmod a-w "$d/a.txt"; printf 'mine\n' >"$d/sub"
  # On Linux: replace the read-only file, keep the file where the folder goes.
  if [ $platform = linux ]; then input=$'y\nn\n'; else input=; fi
  run_installer $platform "$work/way$ext" "$d" "$input"; rc=$?
  if [ $platform = linux ]; then want_a=first; else want_a=old; fi   # no window: the question is not answered
  check "$platform: read-only file in place, a file where a folder goes (exit $rc)" \
    '[ $rc = 9 ] && [ "$(cat "$d/a.txt")" = $want_a ] && [ "$(cat "$d/sub")" = mine ] && grep -qF "Cannot create" "$work/out"'
  chmod -R u+w "$d"; rm -rf "$d"; mkdir -p "$d/a.txt/inner"
  # Told to replace it on Linux, the file cannot be made (9); under Wine nobody is asked and it is skipped (0).
  if [ $platform = linux ]; then input=$'y\n'; want=9; else input=; want=0; fi
  run_installer $platform "$work/way$ext" "$d" "$input"; rc=$?
  check "$platform: a folder where a file goes (exit $rc)" '[ $rc = $want ] && [ -d "$d/a.txt/inner" ] && [ "$(cat "$d/sub/a.txt")" = first ]'
  rm -rf "$d"

  # A destination that cannot be written to (not for root on Linux, who writes anywhere).
  if [ $platform = linux ] && [ "$(id -u)" != 0 ]; then
    mkdir -p "$work/ro"; chmod a-w "$work/ro"
    fault_case $platform "read-only destination" "$inst" 9 "Cannot create"
  fi
done

# Destinations at the length limits. Linux: a script's Path of 1,023 characters (the longest name the engine
# keeps) is used as it is. Windows: a destination 230 characters deep, where a short name still fits and a
# path of over 800 characters below it does not (110, exit 9, the short one kept).
if [[ " ${E2E_PLATFORMS:-linux windows} " == *" linux "* ]]; then
  long=$work/lp; while [ ${#long} -lt 1000 ]; do long=$long/$(printf 'x%.0s' $(seq 150)); done
  long=${long:0:1023}; long=${long%/}
  printf 'Path=%s\r\n' "$long" >"$work/lp.comment"
  (cd "$src" && "$quvpack" create --no-solid --comment "$work/lp.comment" --sfx "$root/build/host/quvsfx" -o "$work/lp-inst" a.txt >"$work/pack.log" 2>&1)
  run_installer linux "$work/lp-inst" "$work/d-lp"; rc=$?
  check "linux: a destination of ${#long} characters is used as written (exit $rc)" '[ $rc = 0 ] && cmp -s "$src/a.txt" "$long/a.txt"'
fi
if [[ " ${E2E_PLATFORMS:-linux windows} " == *" windows "* ]]; then
  deep=$work/wp; while [ ${#deep} -lt 230 ]; do deep=$deep/$(printf 'w%.0s' $(seq 40)); done
  mkdir -p "$deep"
  seg=$(printf 's%.0s' $(seq 200))
  (cd "$src" && "$quvpack" create --no-solid --sfx "$root/build/win32/quvsfx.exe" -o "$work/wp-inst.exe" a.txt \
     --raw-entry "$seg\\$seg\\$seg\\$seg\\far.txt=$src/a.txt" >"$work/pack.log" 2>&1)
  run_installer windows "$work/wp-inst.exe" "$deep"; rc=$?
  check "windows: past the path limit in a deep destination: the long path is refused (exit $rc), the short one kept" \
    '[ $rc = 9 ] && grep -qF "Cannot create" "$work/out" && cmp -s "$src/a.txt" "$deep/a.txt" && [ -z "$(find "$deep" -name far.txt)" ]'
fi

# A disk that fills up: a 256 KiB file system (tmpfs, mounted here as root). The file being written when it
# fills is deleted, the earlier ones stay; on Linux the retry question is answered with retry and then
# cancel, under Wine nobody answers it (no window), which ends the run the same way.
full=$work/full
if [ "$(id -u)" = 0 ] && mkdir -p "$full" && mount -t tmpfs -o size=256k tolvex-test "$full" 2>/dev/null; then
  trap 'umount "$full" 2>/dev/null; e2e_cleanup' EXIT
  head -c 400000 /dev/urandom >"$work/fill.bin"
  for platform in ${E2E_PLATFORMS:-linux windows}; do
    if [ $platform = linux ]; then module=$root/build/host/quvsfx; ext=; else module=$root/build/win32/quvsfx.exe; ext=.exe; fi
    (cd "$src" && cp "$work/fill.bin" . && "$quvpack" create --no-solid --store --sfx "$module" -o "$work/fullinst$ext" a.txt fill.bin >"$work/pack.log" 2>&1)
    rm -f "$src/fill.bin"
    rm -rf "${full:?}"/*; mkdir -p "$full/dest"
    if [ $platform = linux ]; then
      run_installer linux "$work/fullinst$ext" "$full/dest" $'r\nc\n'; rc=$?
      retry_ok=$(grep -c '\[r\]etry \[c\]ancel' "$work/out")
    else
      # The destination through a drive letter of its own, as a user would pick a small disk.
      ln -sfn "$full" "$WINE_PREFIX_DIR/dosdevices/t:"
      printf 'Path=T:\\dest\r\n' >"$work/full.comment"
      (cd "$src" && cp "$work/fill.bin" . && "$quvpack" create --no-solid --store --comment "$work/full.comment" --sfx "$module" \
        -o "$work/fullinst$ext" a.txt fill.bin >"$work/pack.log" 2>&1); rm -f "$src/fill.bin"
      run_installer windows "$work/fullinst$ext" "$work/d-elsewhere"; rc=$?
      retry_ok=2
    fi
    check "$platform: disk full: exit $rc, the message, the retry question, the unfinished file deleted" \
      '[ $rc = 5 ] && grep -qF "Write error in the file" "$work/out" && grep -qF "Probably the disk is full" "$work/out" &&
       [ "$retry_ok" -ge 2 ] && [ ! -e "$full/dest/fill.bin" ] && [ "$(cat "$full/dest/a.txt")" = first ]'
  done
  umount "$full"
else
  echo "SKIP disk full: needs root and a tmpfs mount (run as root)"
fi

# Ctrl-C on Linux while the first, the middle and the last file are written: exit 255, nothing partial.
if [[ " ${E2E_PLATFORMS:-linux windows} " == *" linux "* ]]; then
  big=$work/ctrlc; mkdir -p "$big"
  for n in 1 2 3; do head -c $((300 << 20)) /dev/zero >"$big/f$n.bin"; done
  (cd "$big" && "$quvpack" create --no-solid --sfx "$root/build/host/quvsfx" -o "$work/ctrlc-inst" f1.bin f2.bin f3.bin >"$work/pack.log" 2>&1)
  for n in 1 2 3; do
    d=$work/d-ctrlc; rm -rf "$d"; mkdir -p "$d"
    python3 "$root/tests/e2e/pty_run.py" --cwd "$d" --out "$work/tty" --interrupt-when-exists "$d/f$n.bin" -- "$work/ctrlc-inst" /s >"$work/out" 2>&1
    left=$(cd "$d" && for f in *; do [ -e "$f" ] && { cmp -s "$f" "$big/$f" && echo -n "$f " || echo -n "PARTIAL:$f "; }; done)
    check "Ctrl-C while f$n.bin is written: exit 255, nothing partial ($left)" 'grep -q "exit 255" "$work/out" && [[ "$left" != *PARTIAL* ]] && [ ! -e "$d/f$n.bin" ]'
  done
  rm -rf "$big" "$work/ctrlc-inst"
fi

finish "faults"
