#!/usr/bin/env bash
# Builds a demo installer from examples/demo with quvpack, runs the Windows module under Wine and the Linux
# module, each in a fresh folder, and shows what they did.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/demo
rm -rf "$out"; mkdir -p "$out"
export WINE_PREFIX_DIR=$out/wineprefix
mkdir -p "$WINE_PREFIX_DIR"
trap 'WINEPREFIX=$WINE_PREFIX_DIR wineserver -k >/dev/null 2>&1 || true' EXIT

list_tree() {  # sizes and CRC-32s of everything below a folder
  (cd "$1" && find . -type f | LC_ALL=C sort | while read -r f; do
     printf '  %10d  %s  %s\n' "$(stat -c %s "$f")" "$(python3 -c 'import sys,zlib;print("%08x"%zlib.crc32(open(sys.argv[1],"rb").read()))' "$f")" "${f#./}"
   done)
}

echo "== The demo tree"
list_tree "$root/examples/demo"

for platform in windows linux; do
  if [ $platform = windows ]; then module=$root/build/win32/quvsfx.exe; inst=$out/demo-setup.exe; else
    module=$root/build/host/quvsfx; inst=$out/demo-setup; fi
  (cd "$root/examples" && "$root/build/host/quvpack" create --sfx "$module" --comment demo.comment -o "$inst" demo) || exit 1
  chmod +x "$inst"
  dest=$out/$platform-dest; mkdir -p "$dest"
  echo
  echo "== $platform: $(basename "$inst") ($(stat -c %s "$inst") bytes), run with /s in $dest"
  if [ $platform = windows ]; then
    (cd "$dest" && "$root/tests/wine/run.sh" "$inst" /s); rc=$?
  else
    (cd "$dest" && "$inst" /s); rc=$?
  fi
  echo "exit code: $rc"
  echo "extracted:"
  list_tree "$dest"
done
