#!/usr/bin/env bash
# End-to-end tests: the real modules (Linux natively, Windows under Wine) on installers built by quvpack.
# Prints one line per case and a closing "N passed, N failed" line; exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
host=$root/build/host
tool=$root/tests/e2e/tree_tool.py
E2E_NAME=run
. "$(dirname "$0")/lib.sh"

pack() { "$host/quvpack" create --sfx "$module" "$@" >"$work/pack.log" 2>&1 || { cat "$work/pack.log"; exit 1; }; }

run() { run_installer "$platform" "$@"; }  # INSTALLER DEST [STDIN_TEXT]

# The source trees.
tree=$work/tree
mkdir -p "$tree/docs/sub/deeper" "$tree/empty folder" "$tree/Café"
printf 'hello\n' >"$tree/readme.txt"
head -c 300000 /dev/urandom >"$tree/docs/data.bin"
printf 'nested\n' >"$tree/docs/sub/deeper/note.txt"
: >"$tree/docs/empty.txt"
printf 'crème brûlée\n' >"$tree/Café/menu.txt"
printf 'Ωμέγα\n' >"$tree/Café/ωμέγα.txt"
printf 'locked\n' >"$tree/docs/locked.txt"; chmod a-w "$tree/docs/locked.txt"
touch -d '2020-02-29 13:45:58' "$tree/readme.txt"
touch -d '2011-11-11 11:11:12' "$tree/docs/sub/deeper/note.txt"
touch -d '2015-05-05 05:05:06' "$tree/docs/sub"
big=$work/big
mkdir -p "$big/set"
python3 "$tool" make-big "$big/set" 50 1000
printf 'evil\n' >"$work/evil.txt"
# A self-relative security descriptor: owner Administrators, group SYSTEM, Everyone allowed full access.
python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(
  "01000480" "14000000" "24000000" "00000000" "30000000"
  "0102000000000005" "20000000" "20020000" "0101000000000005" "12000000"
  "02001c00" "01000000" "00001400" "ff011f00" "0101000000000001" "00000000"))' >"$work/acl.bin"

for platform in ${E2E_PLATFORMS:-linux windows}; do
  # The console shows names the Linux way; the Windows module's lines keep the engine's separator.
  if [ $platform = linux ]; then module=$host/quvsfx; ext=; sep=/; else module=$root/build/win32/quvsfx.exe; ext=.exe; sep='\'; fi
  p=$work/$platform; mkdir -p "$p"

  # A tree with nested and empty folders, Unicode names, a read-only file, an empty file and set times.
  (cd "$tree" && pack -o "$p/tree$ext" readme.txt docs "empty folder" Café)
  run "$p/tree$ext" "$p/d-tree"; rc=$?
  expect "$platform: tree extracts and exits 0" 0 $rc "$work/out" "Extracting readme.txt" "Extracting docs${sep}sub${sep}deeper${sep}note.txt"
  if python3 "$tool" compare "$tree" "$p/d-tree" --times >"$work/cmp" 2>&1; then pass "$platform: tree is bit-exact with its times"; else fail "$platform: tree is bit-exact with its times" "$work/cmp"; fi
  if [ -f "$p/d-tree/docs/locked.txt" ] && [ "$(stat -c %A "$p/d-tree/docs/locked.txt" | cut -c3)" = - ]; then
    pass "$platform: read-only file stays read-only"; else fail "$platform: read-only file stays read-only"; fi
  if [ -d "$p/d-tree/docs/sub" ] && [ "$(stat -c %Y "$p/d-tree/docs/sub")" = "$(stat -c %Y "$tree/docs/sub")" ]; then pass "$platform: folder keeps its time"
  else fail "$platform: folder keeps its time ($(stat -c %y "$p/d-tree/docs/sub"))"; fi

  # Security data and a stream attached to files (a read-only one among them): the Windows module applies
  # the descriptor and writes the stream beside the file (Wine keeps it as a file "name:stream"), keeping the
  # base file read-only with its time; Linux keeps neither and passes over both without a word.
  (cd "$tree" && pack -o "$p/nt$ext" --acl readme.txt="$work/acl.bin" --stream readme.txt:s="$work/evil.txt" \
    --stream docs/locked.txt:s="$work/evil.txt" readme.txt docs/locked.txt)
  run "$p/nt$ext" "$p/d-nt"; rc=$?
  expect "$platform: security data and streams exit 0" 0 $rc "$work/out"
  if [ $platform = linux ]; then want=absent; else want=written; fi
  streams=$( { [ -f "$p/d-nt/readme.txt:s" ] && [ -f "$p/d-nt/docs/locked.txt:s" ]; } && echo written)
  [ -z "$(find "$p/d-nt" -name '*:s')" ] && streams=absent
  if [ "$streams" = $want ] && { [ $want = absent ] || cmp -s "$work/evil.txt" "$p/d-nt/docs/locked.txt:s"; }; then
    pass "$platform: streams are $want"; else fail "$platform: streams are $want: $(cd "$p/d-nt" && find . | tr '\n' ' ')"; fi
  if [ "$(stat -c %A "$p/d-nt/docs/locked.txt" | cut -c3)" = - ] &&
     [ "$(stat -c %Y "$p/d-nt/readme.txt")" = "$(stat -c %Y "$tree/readme.txt")" ]; then
    pass "$platform: files with streams keep read-only and time"; else fail "$platform: files with streams keep read-only and time"; fi

  # 1,000 files in 50 folders with Unicode names.
  (cd "$big" && pack -o "$p/big$ext" set)
  run "$p/big$ext" "$p/d-big"; rc=$?
  expect "$platform: 1000 files in 50 folders exit 0" 0 $rc "$work/out"
  if python3 "$tool" compare "$big" "$p/d-big" --times >"$work/cmp" 2>&1; then pass "$platform: 1000 files are bit-exact"; else fail "$platform: 1000 files are bit-exact" "$work/cmp"; fi

  # Hostile names never leave the destination.
  pack -o "$p/hostile$ext" --raw-entry '..\..\evil.txt='"$work/evil.txt" --raw-entry 'C:\x\y.txt='"$work/evil.txt" \
    --raw-entry '\\server\share\dir\net.txt='"$work/evil.txt" --raw-entry '/abs/root.txt='"$work/evil.txt"
  mkdir -p "$p/h/a/b/dest"
  run "$p/hostile$ext" "$p/h/a/b/dest"; rc=$?
  expect "$platform: hostile names exit 0" 0 $rc "$work/out"
  found=$(cd "$p/h" && find . -type f | LC_ALL=C sort | tr '\n' ' ')
  if [ "$found" = "./a/b/dest/abs/root.txt ./a/b/dest/dir/net.txt ./a/b/dest/evil.txt ./a/b/dest/x/y.txt " ]; then
    pass "$platform: hostile names land inside the destination"; else fail "$platform: hostile names land inside the destination: $found"; fi

  # Existing files: replace, skip and rename answers (the Windows module without windows skips them).
  (cd "$tree" && pack -o "$p/exist$ext" readme.txt docs/sub)
  d=$p/d-exist; mkdir -p "$d/docs/sub/deeper"
  printf 'mine\n' >"$d/readme.txt"; printf 'mine too\n' >"$d/docs/sub/deeper/note.txt"
  if [ $platform = linux ]; then
    # The new name is typed in UTF-8; a character outside the code page is refused and asked again.
    run "$p/exist$ext" "$d" $'r\nreadme-łódź.txt\nreadme-neü.txt\ny\n'; rc=$?
    expect "$platform: existing files follow the answers" 0 $rc "$work/out" "[y]es [n]o [A]ll [N]one [r]ename [c]ancel" \
      'The character "ł" (U+0142) cannot be used'
    if [ "$(cat "$d/readme.txt")" = mine ] && [ "$(cat "$d/readme-neü.txt")" = hello ] && [ "$(cat "$d/docs/sub/deeper/note.txt")" = nested ] &&
       [ -z "$(find "$d" -name '*łódź*')" ]; then
      pass "$platform: rename kept the old file, replace overwrote"; else fail "$platform: rename kept the old file, replace overwrote"; fi
  else
    run "$p/exist$ext" "$d"; rc=$?
    expect "$platform: existing files are skipped without a window" 0 $rc "$work/out"
    if [ "$(cat "$d/readme.txt")" = mine ] && [ "$(cat "$d/docs/sub/deeper/note.txt")" = "mine too" ]; then
      pass "$platform: existing files untouched"; else fail "$platform: existing files untouched"; fi
  fi

  # A damaged data CRC: message, exit 3, no file left.
  (cd "$tree" && pack -o "$p/crc$ext" --break docs/data.bin=data-crc readme.txt docs)
  run "$p/crc$ext" "$p/d-crc"; rc=$?
  expect "$platform: damaged data exits 3" 3 $rc "$work/out" "CRC failed in docs${sep}data.bin"
  if [ ! -e "$p/d-crc/docs/data.bin" ] && [ -f "$p/d-crc/readme.txt" ]; then pass "$platform: damaged file is absent"; else fail "$platform: damaged file is absent"; fi

  # A truncated archive: the entry cut short fails its CRC, the walk ends early.
  (cd "$tree" && pack -o "$p/cut$ext" --truncate 10 docs readme.txt)
  run "$p/cut$ext" "$p/d-cut"; rc=$?
  expect "$platform: truncated archive exits 3" 3 $rc "$work/out" "Unexpected end of archive" "CRC failed in readme.txt"
  if [ ! -e "$p/d-cut/readme.txt" ] && [ -f "$p/d-cut/docs/data.bin" ]; then pass "$platform: cut file is absent"; else fail "$platform: cut file is absent"; fi

  # Damaged headers (the reader's table) and no archive at all.
  (cd "$tree" && pack -o "$p/hcrc$ext" --break docs=header-crc docs)
  run "$p/hcrc$ext" "$p/d-hcrc"; rc=$?
  expect "$platform: damaged header CRC exits 1 and still extracts" 1 $rc "$work/out" 'The file "docs" header is corrupt'
  (cd "$tree" && pack -o "$p/hs$ext" --break readme.txt=short-head:5 readme.txt)
  run "$p/hs$ext" "$p/d-hs"; rc=$?
  expect "$platform: headSize 5 exits 3" 3 $rc "$work/out" 'The file "???" header is corrupt'
  cp "$module" "$p/bare$ext"
  run "$p/bare$ext" "$p/d-bare"; rc=$?
  expect "$platform: no archive joined exits 1" 1 $rc "$work/out"

  # Cancel: exit 255 and no partial output.
  if [ $platform = linux ]; then
    mkdir -p "$work/huge"; head -c $((1536 << 20)) /dev/zero >"$work/huge/huge.bin"
    (cd "$work/huge" && pack -o "$p/huge$ext" huge.bin); rm -f "$work/huge/huge.bin"; chmod +x "$p/huge$ext"
    mkdir -p "$p/d-huge"
    # Ctrl-C pressed on the terminal once the big file is being written.
    python3 "$root/tests/e2e/pty_run.py" --cwd "$p/d-huge" --out "$work/tty" --interrupt-when-exists "$p/d-huge/huge.bin" \
      -- "$p/huge$ext" /s >"$work/out" 2>&1
    expect "$platform: Ctrl-C ends with 255" 0 0 "$work/out" "exit 255"
    expect "$platform: Ctrl-C clears the progress bar" 0 0 "$work/out" "bar: cleared"
    if [ ! -e "$p/d-huge/huge.bin" ]; then pass "$platform: no partial file after Ctrl-C"; else fail "$platform: no partial file after Ctrl-C"; fi
    rm -f "$p/huge$ext"
    (cd "$tree" && pack -o "$p/cancel$ext" readme.txt)
    mkdir -p "$p/d-cancel"; printf 'mine\n' >"$p/d-cancel/readme.txt"
    run "$p/cancel$ext" "$p/d-cancel" $'c\n'; rc=$?
    expect "$platform: cancel in the replace prompt exits 255" 255 $rc "$work/out"

    # On a terminal the progress bar never outlives the run: full and ended after a success, cleared after an
    # error, so that the shell's prompt starts on a line of its own.
    for case in "tree:0:ended" "crc:3:cleared"; do
      IFS=: read -r inst want bar <<<"$case"
      mkdir -p "$p/d-tty-$inst"
      python3 "$root/tests/e2e/pty_run.py" --cwd "$p/d-tty-$inst" --out "$work/tty" -- "$p/$inst$ext" /s >"$work/out" 2>&1
      expect "$platform: on a terminal, $inst exits $want and the progress bar is $bar" 0 0 "$work/out" "exit $want" "bar: $bar"
    done

    # A volume set whose later volumes were renamed: the new name of the next volume, typed in UTF-8.
    mkdir -p "$work/vsrc"; head -c 300000 /dev/urandom >"$work/vsrc/big.bin"
    (cd "$work/vsrc" && pack --store --volume-size 100k -o "$p/vol" big.bin)
    for i in 2 3 4; do mv "$p/vol.part$i.quv" "$p/völ.part$i.quv"; done
    run "$p/vol.part1.exe" "$p/d-vol" "$p/vöł.part2.quv"$'\n'"$p/völ.part2.quv"$'\n'; rc=$?
    expect "$platform: next volume typed with a non-ASCII name exits 0" 0 $rc "$work/out" "Next volume: $p/vol.part2.quv" \
      "Extracting from völ.part4.quv"
    if cmp -s "$work/vsrc/big.bin" "$p/d-vol/big.bin"; then pass "$platform: the renamed volume set is bit-exact"; else fail "$platform: the renamed volume set is bit-exact"; fi
  else
    # Without windows the password prompt is refused: the run stops as cancelled.
    (cd "$tree" && pack -o "$p/cancel$ext" --break readme.txt=flags:4 docs/sub readme.txt)
    run "$p/cancel$ext" "$p/d-cancel"; rc=$?
    expect "$platform: refused password ends the run with 255" 255 $rc "$work/out" "Wrong password for readme.txt"
    if [ ! -e "$p/d-cancel/readme.txt" ] && [ -d "$p/d-cancel/docs/sub" ]; then pass "$platform: nothing written for the refused entry"; else fail "$platform: nothing written for the refused entry"; fi
  fi
done

finish "e2e"
