#!/usr/bin/env bash
# End-to-end tests of translated installers: quvpack's template (the same from the texts quvpack was built
# with and from the Windows module's resources, keys as computed here with Python's CRC-32), a German
# translation in a Linux installer (its console lines) and a Windows one (its lines without a display, and
# its start window under Wine worked through the UI driver: caption, buttons, the installation), the
# example Arabic translation laid out right to left, and the translations quvpack refuses.
# Pictures of the translated start windows land in build/test-artifacts/translation/. Prints one line per
# check and a closing "N passed, N failed" line; exits non-zero on any failure.
# Usage: tests/e2e/translation.sh [BUILD]   (the build folder, default build/)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
E2E_NAME=translation
. "$(dirname "$0")/lib.sh"

build=$(cd "${1:-$root/build}" && pwd)
quvpack=$build/host/quvpack
linux_module=$build/host/quvsfx
windows_module=$build/win32/quvsfx.exe
driver=$build/win32-tests/ui_driver.exe
artifacts=$root/build/test-artifacts/translation
for f in "$quvpack" "$linux_module" "$windows_module" "$driver"; do
  [ -f "$f" ] || { fail "$f is missing (make host win32 record-program builds it)"; finish translation; exit; }
done

# The key of a text as the module computes it: CRC-32 of the kind ("s" or "$"), the context (a dialog's
# template name) and the English text.
key() { python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(sys.argv[1].encode("cp1252")))' "$1"; }
k_error=$(key 'sError')
k_extracting=$(key 'sExtracting %s')
k_crc=$(key 'sCRC failed in %s')
k_caption=$(key '$STARTDLGTolvex self-extracting archive')
k_install=$(key '$STARTDLGInstall')
k_cancel=$(key '$STARTDLGCancel')
k_size=$(key '$STARTDLG')
k_layout=$(key '$LTRLTR')
k_corrupt=$(key $'sSome installation files are corrupt.\nPlease download a fresh copy and retry the installation')

src=$work/src
mkdir -p "$src/docs"
printf 'hello\n' >"$src/readme.txt"
printf 'guide\n' >"$src/docs/guide.txt"

# create OUTPUT MODULE [OPTIONS...]: an installer of the source tree; quvpack's messages in $work/out.
create() {
  local out=$1 module=$2; shift 2
  (cd "$src" && "$quvpack" create --sfx "$module" "$@" -o "$out" readme.txt docs) >"$work/out" 2>&1
}

# ---- The template ---------------------------------------------------------------------------------------------
"$quvpack" translation-template -o "$work/template.txt" >"$work/out" 2>&1; rc=$?
check "translation-template writes the template" '[ $rc = 0 ] && [ -s "$work/template.txt" ]'
"$quvpack" translation-template --sfx "$windows_module" >"$work/template-module.txt" 2>"$work/out"; rc=$?
check "the Windows module's own resources give the same template" \
  '[ $rc = 0 ] && cmp -s "$work/template.txt" "$work/template-module.txt"'
"$quvpack" translation-template --sfx "$linux_module" >/dev/null 2>"$work/out"; rc=$?
expect "a module without Windows resources is refused" 2 $rc "$work/out" "is not a Windows module"
# Each entry below its English text: a string, dialog texts, a size entry and the layout entry.
check "the template has the entries with the module's keys, each below its English text" '
  grep -B1 -xF "$k_error=\"Error\"" "$work/template.txt" | head -1 | grep -qxF "; Error" &&
  grep -B1 -xF "$k_install=\"Install\"" "$work/template.txt" | head -1 | grep -qxF "; Install" &&
  grep -qxF "$k_caption=\"Tolvex self-extracting archive\"" "$work/template.txt" &&
  grep -qxF "$k_size=\"\"" "$work/template.txt" &&
  grep -qxF "$k_layout=\"LTR\"" "$work/template.txt" &&
  grep -qxF "$k_corrupt=\"Some installation files are corrupt.\\nPlease download a fresh copy and retry the installation\"" \
    "$work/template.txt"' \
  "$work/template.txt"

# A German translation: the template with a few entries filled in.
sed -e "s|^$k_error=.*|$k_error=\"Fehler\"|" \
    -e "s|^$k_extracting=.*|$k_extracting=\"Entpacke „%s“\"|" \
    -e "s|^$k_crc=.*|$k_crc=\"CRC-Fehler in %s\"|" \
    -e "s|^$k_caption=.*|$k_caption=\"Selbstentpackendes Tolvex-Archiv\"|" \
    -e "s|^$k_install=.*|$k_install=\"Installieren\"|" \
    -e "s|^$k_cancel=.*|$k_cancel=\"Abbrechen\"|" \
    -e "s|^$k_size=.*|$k_size=\"115*110\"|" "$work/template.txt" >"$work/de.txt"
check "the German file differs from the template in its seven entries" \
  '[ "$(diff "$work/template.txt" "$work/de.txt" | grep -c "^>")" = 7 ]'

# ---- Linux ---------------------------------------------------------------------------------------------------------
create "$work/de-linux" "$linux_module" --translation "$work/de.txt"; rc=$?
check "a Linux installer with the German translation is built" '[ $rc = 0 ]'
run_installer linux "$work/de-linux" "$work/linux-dest"; rc=$?
expect "the Linux installer shows its lines in German" 0 $rc "$work/out" "Entpacke „readme.txt“" "Entpacke „docs/guide.txt“"
check "... and installs the files" '[ -f "$work/linux-dest/readme.txt" ] && [ -f "$work/linux-dest/docs/guide.txt" ]'
check "... and shows no English line" '! grep -q "Extracting" "$work/out"'

# ---- Windows without a display -------------------------------------------------------------------------------------
create "$work/de.exe" "$windows_module" --translation "$work/de.txt"; rc=$?
check "a Windows installer with the German translation is built" '[ $rc = 0 ]'
run_installer windows "$work/de.exe" "$work/windows-dest"; rc=$?
expect "the Windows installer with /s installs" 0 $rc "$work/out"
check "... every file" '[ -f "$work/windows-dest/readme.txt" ] && [ -f "$work/windows-dest/docs/guide.txt" ]'
create "$work/de-broken.exe" "$windows_module" --translation "$work/de.txt" --break readme.txt=data-crc; rc=$?
run_installer windows "$work/de-broken.exe" "$work/broken-dest"; rc=$?
expect "a damaged file is reported in German" 3 $rc "$work/out" "CRC-Fehler in readme.txt"

# ---- Windows: the start window ---------------------------------------------------------------------------------------
# An X server of the test's own (the display chosen by the server itself), a prefix of its own (a prefix serves
# windows or no display, not both) in which Wine draws the frames itself and a crash ends without its dialog,
# and the UI driver beside the installers. The prefix is made in an Arabic locale (made here, since systems
# rarely carry one), so that its programs take code page 1256: the Arabic installer's texts then show as
# Arabic. The German texts checked here are ASCII.
ui_prefix=$work/wineprefix-ui
ui_env=()
if mkdir -p "$work/locale" && localedef -i ar_EG -f UTF-8 "$work/locale/ar_EG.UTF-8" >/dev/null 2>&1 || [ -d "$work/locale/ar_EG.UTF-8" ]; then
  ui_env=(LOCPATH="$work/locale" LC_ALL=ar_EG.UTF-8)
fi
driver_pid=
cleanup() {
  [ -n "$driver_pid" ] && kill "$driver_pid" 2>/dev/null
  WINEPREFIX=$ui_prefix wineserver -k >/dev/null 2>&1 || true
  stop_display
  e2e_cleanup
}
trap cleanup EXIT
start_display
display_rc=$?
mkdir -p "$ui_prefix" "$artifacts"
write_ui_settings "$work/settings.reg"
env "${ui_env[@]}" WINE_PREFIX_DIR="$ui_prefix" "$root/tests/wine/run.sh" reg import "Z:${work//\//\\}\\settings.reg" >"$work/prefix.log" 2>&1
prefix_rc=$?
check "an X server and a Wine prefix for the windows" '[ $display_rc = 0 ] && [ $prefix_rc = 0 ]' "$work/prefix.log"

coproc DRIVER { env "${ui_env[@]}" WINE_PREFIX_DIR="$ui_prefix" "$root/tests/wine/run.sh" "$driver" 2>"$work/driver.log"; }
driver_pid=$DRIVER_PID
# drv COMMAND: the driver's answer ("ok ..." or "error ..."); "error no answer" when none comes within the
# bound (it bounds how long a broken run takes to fail, never what passes).
drv() {
  local reply
  printf '%s\n' "$1" >&"${DRIVER[1]}" 2>/dev/null || { echo "error the driver has ended"; return; }
  if IFS= read -r -t 150 reply <&"${DRIVER[0]}"; then printf '%s\n' "${reply%$'\r'}"; else echo "error no answer"; fi
}
# The rectangle "L T R B" of a window (0) or control from its state. (The driver's descriptors are not
# passed to the subshells of a pipeline, hence the two steps.)
rect() { local answer; answer=$(drv "state $1 $2"); rect_of <<<"$answer"; }
rect_of() { sed -n 's/.*rect="\{0,1\}\(-\{0,1\}[0-9]*\),\(-\{0,1\}[0-9]*\),\(-\{0,1\}[0-9]*\),\(-\{0,1\}[0-9]*\).*/\1 \2 \3 \4/p'; }
# The driver's 24-bit bottom-up BMP as a PNG.
to_png() {
  python3 - "$1" "$2" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
offset, width, height = struct.unpack_from("<I", data, 10)[0], *struct.unpack_from("<ii", data, 18)
stride = (width * 3 + 3) & ~3
rows = []
for y in range(abs(height)):
    row = data[offset + (abs(height) - 1 - y if height > 0 else y) * stride:][:width * 3]
    rows.append(b"\0" + bytes(row[i + 2 - 2 * (i % 3)] for i in range(len(row))))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, abs(height), 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
PY
}
# start_window INSTALLER DEST: runs the installer in the background (no /s) and finds its start window.
start_window() {
  local inst=$1 dest=$2
  mkdir -p "$dest"
  (cd "$dest" && env "${ui_env[@]}" WINE_PREFIX_DIR="$ui_prefix" "$root/tests/wine/run.sh" "$inst" </dev/null >"$work/run.log" 2>&1) &
  installer_pid=$!
}
# finish_run GONE_ANSWER: the installer's exit code once it has ended. When its window did not go away as
# it should have, the installer is ended with the prefix's programs (all of them this test's own).
finish_run() {
  [ "$1" = ok ] || WINEPREFIX=$ui_prefix wineserver -k >/dev/null 2>&1
  wait "$installer_pid"
}

# German: the caption and the buttons, then the installation by the translated Install button.
start_window "$work/de.exe" "$work/window-dest"
answer=$(drv 'find 60000 #32770 "Selbstentpackendes Tolvex-Archiv"')
echo "$answer" >"$work/answer"
check "the start window has the German caption" '[[ "$answer" == "ok "* ]]' "$work/answer"
window=${answer#ok }
check "its Install button reads Installieren" '[ "$(drv "text $window 1")" = "ok \"Installieren\"" ]'
check "its Cancel button reads Abbrechen" '[ "$(drv "text $window 2")" = "ok \"Abbrechen\"" ]'
check "an untranslated text stays English" '[ "$(drv "text $window 102")" = "ok \"Bro&wse...\"" ]'
german_window=$(rect "$window" 0)
german_install=$(rect "$window" 1)
drv "shot $window Z:${work//\//\\}\\de.bmp" >/dev/null
[ -f "$work/de.bmp" ] && to_png "$work/de.bmp" "$artifacts/de-start.png"
drv "click $window 1" >/dev/null
answer=$(drv "gone $window 120000")
finish_run "$answer"; rc=$?
check "Installieren installs and the window closes" \
  '[ "$answer" = ok ] && [ $rc = 0 ] && [ -f "$work/window-dest/readme.txt" ] && [ -f "$work/window-dest/docs/guide.txt" ]' \
  "$work/run.log"

# Arabic (examples/translations/ar.txt): every dialog right to left, so the Install button, on the right of
# the German window, is on its left. Its texts are in code page 1256, as the programs of the prefix read them.
create "$work/ar.exe" "$windows_module" --translation "$root/examples/translations/ar.txt" --translation-codepage 1256; rc=$?
check "an installer with the example Arabic translation is built" '[ $rc = 0 ]'
start_window "$work/ar.exe" "$work/arabic-dest"
answer=$(drv 'find 60000 #32770 *')
window=${answer#ok }
if [ ${#ui_env[@]} -gt 0 ]; then
  install_1256=$(printf 'تثبيت' | iconv -f UTF-8 -t CP1256)
  check "its Install button reads تثبيت (in code page 1256)" '[ "$(drv "text $window 1")" = "ok \"$install_1256\"" ]'
fi
arabic_window=$(rect "$window" 0)
arabic_install=$(rect "$window" 1)
drv "shot $window Z:${work//\//\\}\\ar.bmp" >/dev/null
[ -f "$work/ar.bmp" ] && to_png "$work/ar.bmp" "$artifacts/ar-start.png"
# Where a button's middle lies across its window: 0 at the left edge, 100 at the right.
across() { set -- $1 $2; [ $# = 8 ] && echo $(( ( ($5 + $7) / 2 - $1) * 100 / ($3 - $1) )); }
german_at=$(across "$german_window" "$german_install")
arabic_at=$(across "$arabic_window" "$arabic_install")
check "Install is on the right of the German window (at ${german_at:-?} %)" '[ -n "$german_at" ] && [ "$german_at" -gt 50 ]'
check "and on the left of the Arabic one (at ${arabic_at:-?} %), mirrored" \
  '[ -n "$arabic_at" ] && [ -n "$german_at" ] && [ $((arabic_at + german_at - 100)) -ge -3 ] && [ $((arabic_at + german_at - 100)) -le 3 ]'
drv "click $window 1" >/dev/null
answer=$(drv "gone $window 120000")
finish_run "$answer"; rc=$?
check "the Arabic installer installs" '[ $rc = 0 ] && [ -f "$work/arabic-dest/readme.txt" ]' "$work/run.log"
drv quit >/dev/null

# ---- Refused translations ----------------------------------------------------------------------------------------
upper=$(echo "$k_install" | tr a-f A-F)
printf '%s="Fehler"\nthis is no entry\n' "$k_error" >"$work/malformed.txt"
printf '%s="Installieren"\n' "$upper" >"$work/capital.txt"
printf '%s="Fehler"\n' "$(key 'sNo such text')" >"$work/unknown.txt"
printf '%s="Fehler"\n%s="Irrtum"\n' "$k_error" "$k_error" >"$work/twice.txt"
printf '%s="Fehler"\n' "$k_error" >"$work/fine.txt"
while IFS='|' read -r name file message options; do
  rm -f "$work/refused.exe"
  create "$work/refused.exe" "$windows_module" --translation "$work/$file" $options; rc=$?
  expect "refused: $name" 2 $rc "$work/out" "$message"
  check "... and nothing written ($name)" '[ ! -e "$work/refused.exe" ] && ! ls "$work"/refused.exe.* >/dev/null 2>&1'
done <<EOF
a line that is no entry|malformed.txt|malformed.txt: line 2: not an entry|
a key in capitals|capital.txt|line 1: the key $upper has capital letters|
a key that names no text|unknown.txt|line 1: the key $(key 'sNo such text') names no text|
a key given twice|twice.txt|line 2: the key $k_error is given a second time|
a code page that does not exist|fine.txt|code page 12345 is not known|--translation-codepage 12345
EOF
(cd "$src" && "$quvpack" create --translation "$work/fine.txt" -o "$work/refused.exe" readme.txt) >"$work/out" 2>&1; rc=$?
expect "refused: a translation without a module" 2 $rc "$work/out" "--translation needs --sfx"
create "$work/refused.exe" "$work/de.exe" --translation "$work/fine.txt"; rc=$?
expect "refused: a module that carries a translation already" 2 $rc "$work/out" "carries a translation already"
{ cat "$linux_module"; head -c 600000 /dev/zero; } >"$work/big-module"
create "$work/refused.exe" "$work/big-module" --translation "$work/fine.txt"; rc=$?
expect "refused: a module too large for its translation to be found" 2 $rc "$work/out" "too large for its translation"

finish translation
