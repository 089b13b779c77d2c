#!/usr/bin/env bash
# End-to-end tests: the real modules (Linux natively, Windows under Wine) on installers built by quvpack.
# Prints one line per case and a closing "N passed, N failed" line; exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
host=$root/build/host
work=$(mktemp -d "$root/build/e2e.XXXXXX")
export WINE_PREFIX_DIR=$work/wineprefix
mkdir -p "$WINE_PREFIX_DIR"
passed=0
failed=0
cleanup() {
  WINEPREFIX=$WINE_PREFIX_DIR wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

check() {  # check NAME EXPECTED_RC ACTUAL_RC [OUTPUT_FILE EXPECTED_TEXT]
  local name=$1 want=$2 got=$3 ok=1
  [ "$got" = "$want" ] || ok=0
  if [ $ok = 1 ] && [ $# -ge 5 ] && ! grep -qF -- "$5" "$4"; then ok=0; fi
  if [ $ok = 1 ]; then
    passed=$((passed + 1)); echo "PASS $name"
  else
    failed=$((failed + 1)); echo "FAIL $name (exit $got, wanted $want${5:+, text \"$5\"})"
    [ $# -ge 4 ] && sed 's/^/    /' "$4" | head -20
  fi
}

run_linux() {  # run_linux INSTALLER OUTFILE -> exit code
  local dir; dir=$(mktemp -d "$work/run.XXXXXX")
  (cd "$dir" && "$1" /s </dev/null >"$2" 2>&1)
}
run_windows() {
  local dir; dir=$(mktemp -d "$work/run.XXXXXX")
  (cd "$dir" && "$root/tests/wine/run.sh" "$1" /s </dev/null >"$2" 2>&1)
}

# A small tree to pack.
tree=$work/tree
mkdir -p "$tree/docs/sub"
printf 'hello\n' >"$tree/readme.txt"
head -c 100000 /dev/urandom >"$tree/docs/data.bin"
printf 'nested\n' >"$tree/docs/sub/note.txt"

for platform in linux windows; do
  if [ $platform = linux ]; then module=$host/quvsfx; suffix=; run=run_linux; else
    module=$root/build/win32/quvsfx.exe; suffix=.exe; run=run_windows; fi
  inst=$work/$platform-ok$suffix
  (cd "$tree" && "$host/quvpack" create --store --sfx "$module" -o "$inst" docs readme.txt) || { echo "quvpack failed"; exit 1; }
  chmod +x "$inst"
  $run "$inst" "$work/out"; check "$platform: well-formed stored archive exits 0" 0 $? "$work/out"

  cp "$inst" "$work/$platform-crc$suffix"; python3 "$root/tests/e2e/archive_patch.py" "$work/$platform-crc$suffix" header-crc 0
  $run "$work/$platform-crc$suffix" "$work/out"
  check "$platform: damaged file header CRC reports it and exits 1" 1 $? "$work/out" 'The file "docs" header is corrupt'

  cp "$inst" "$work/$platform-hs$suffix"; python3 "$root/tests/e2e/archive_patch.py" "$work/$platform-hs$suffix" head-size-5 0
  $run "$work/$platform-hs$suffix" "$work/out"
  check "$platform: headSize 5 exits 3" 3 $? "$work/out" 'The file "???" header is corrupt'

  cp "$module" "$work/$platform-bare$suffix"
  $run "$work/$platform-bare$suffix" "$work/out"; check "$platform: no archive joined exits 1" 1 $? "$work/out"

  head -c $(( $(stat -c %s "$inst") - 10 )) "$inst" >"$work/$platform-cut$suffix"; chmod +x "$work/$platform-cut$suffix"
  $run "$work/$platform-cut$suffix" "$work/out"
  check "$platform: truncated archive reports the early end" 1 $? "$work/out" "Unexpected end of archive"
done

echo "e2e: $passed passed, $failed failed"
[ $failed = 0 ]
