#!/usr/bin/env bash
# Builds the demo installers from examples/ with quvpack and runs them: the Windows module under Wine
# (silently, /s: its dialogs are not there yet) and the Linux module on a terminal, answering its questions
# the way a person would. Two scripts per platform: demo.comment uses every command of the installer
# script; tempmode.comment runs the demo from a temporary folder that is removed afterwards.
# Everything happens below build/demo: the Wine prefix, and the home folder of the Linux runs (so that
# shortcuts and the remembered destination never touch the real desktop).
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
show_file() { echo "  $1:"; sed 's/^/    | /' "$2"; }
pack() {  # PLATFORM SCRIPT OUTPUT
  local module=$root/build/host/quvsfx
  [ "$1" = windows ] && module=$root/build/win32/quvsfx.exe
  echo "\$ quvpack create --sfx $(basename "$module") --comment examples/$1/$2 -o $(basename "$3") (the demo tree)"
  (cd "$root/examples/demo" && "$root/build/host/quvpack" create --sfx "$module" --comment "../$1/$2" -o "$3" *) || exit 1
  chmod +x "$3"
}

echo "== The demo tree (examples/demo)"
list_tree "$root/examples/demo"

# ---- Windows, under Wine ------------------------------------------------------------------------------------
echo
# With a display (a person at a desktop) the installer opens its real start window: the licence, the text,
# the destination, Install. Without one (or with TOLVEX_DEMO_SILENT=1) it runs silently with /s.
if [ -n "${DISPLAY:-}" ] && [ -z "${TOLVEX_DEMO_SILENT:-}" ]; then demo_args=(); mode="in its window on $DISPLAY"
else demo_args=(/s); mode="with /s (no display: silently)"; fi
echo "== Windows: the installer of examples/windows/demo.comment, run $mode"
pack windows demo.comment "$out/demo-setup.exe"
drive_c=$WINE_PREFIX_DIR/drive_c
"$root/tests/wine/run.sh" wineboot -i >/dev/null 2>&1   # the prefix exists before an older version is faked
installed="$drive_c/Program Files/Tolvex Demo"
mkdir -p "$installed"; echo "left behind by version 0.9" >"$installed/settings.old"
(mkdir -p "$out/windows-run" && cd "$out/windows-run" && "$root/tests/wine/run.sh" "$out/demo-setup.exe" "${demo_args[@]}"); rc=$?
WINEPREFIX=$WINE_PREFIX_DIR wineserver -w   # the setup program runs on after the installer has ended
echo "exit code: $rc"
echo "installed into C:\\Program Files\\Tolvex Demo (settings.old deleted first):"
list_tree "$installed"
for log in presetup-log.txt setup-log.txt; do [ -f "$installed/$log" ] && show_file "$log" "$installed/$log"; done
echo "shortcuts:"
# (Wine links the prefix's shell folders to the home folder; only the desktop and the menu count here.)
(cd "$drive_c/users" && find -L . -name '*.lnk' \( -path '*/Desktop/*' -o -path '*/Start Menu/*' \) | LC_ALL=C sort | sed 's/^/  /')
echo "remembered destination:"
WINEPREFIX=$WINE_PREFIX_DIR WINEDEBUG=-all wine reg query 'HKCU\Software\Tolvex SFX' 2>/dev/null | tr -d '\r' | sed '/^$/d; s/^/  /'

echo
echo "== Windows: the installer of examples/windows/tempmode.comment, run with /s"
pack windows tempmode.comment "$out/run-once.exe"
(cd "$out/windows-run" && "$root/tests/wine/run.sh" "$out/run-once.exe" /s); rc=$?
echo "exit code: $rc"
listing=$(find "$drive_c/users" -name tolvex-demo-run-once.txt | head -1)
# cmd writes in the OEM code page.
[ -n "$listing" ] && show_file "what the setup step saw (%TEMP%\\tolvex-demo-run-once.txt)" <(iconv -f CP437 -t UTF-8 "$listing")
echo "temporary folders left: $(find "$drive_c/users" -maxdepth 5 -type d -name 'QuvSFX*' | wc -l)"

# ---- Windows, translated: the demo installer in German and in Arabic ----------------------------------------
# The module's texts from examples/translations/ (German in code page 1252, Arabic in 1256 and right to
# left), run with /s and without a display, so that the module writes its lines, translated, to the
# standard error. Each language has a prefix of its own; the Arabic one runs in an Arabic locale (made
# below build/demo when the system has none), in which Wine's programs take code page 1256.
translated_demo() {  # LANGUAGE CODEPAGE [ENVIRONMENT...]
  local lang=$1 codepage=$2; shift 2
  echo
  echo "== Windows: the demo installer with the texts of examples/translations/$lang.txt, run with /s without a display"
  echo "\$ quvpack create --sfx quvsfx.exe --translation examples/translations/$lang.txt --translation-codepage $codepage -o demo-$lang.exe (the demo tree)"
  (cd "$root/examples/demo" && "$root/build/host/quvpack" create --sfx "$root/build/win32/quvsfx.exe" \
     --translation "../translations/$lang.txt" --translation-codepage "$codepage" -o "$out/demo-$lang.exe" *) || exit 1
  mkdir -p "$out/windows-$lang"
  (cd "$out/windows-$lang" && env "$@" WINE_PREFIX_DIR="$out/wineprefix-$lang" TOLVEX_WINE_DISPLAY=none \
     "$root/tests/wine/run.sh" "$out/demo-$lang.exe" /s 2>&1 | tr -d '\r' | sed 's/^/  | /'); rc=$?
  WINEPREFIX=$out/wineprefix-$lang wineserver -k >/dev/null 2>&1
  echo "exit code: $rc"
  echo "extracted:"
  list_tree "$out/windows-$lang"
}
translated_demo de 1252
arabic_locale=()
mkdir -p "$out/locale" && localedef -i ar_EG -f UTF-8 "$out/locale/ar_EG.UTF-8" >/dev/null 2>&1 &&
  arabic_locale=(LOCPATH="$out/locale" LC_ALL=ar_EG.UTF-8)
translated_demo ar 1256 "${arabic_locale[@]}"
# ---- End of the translated Windows installers ----------------------------------------------------------------

# ---- Linux, on a terminal -------------------------------------------------------------------------------------
export HOME=$out/linux-home ProgramFiles=$out/linux-home/.local/opt  # also when run as root (/opt otherwise)
unset XDG_CONFIG_HOME XDG_DATA_HOME
mkdir -p "$HOME"
echo
echo "== Linux: the installer of examples/linux/demo.comment, answered on a terminal (HOME=$HOME)"
pack linux demo.comment "$out/demo-setup"
installed="$HOME/.local/opt/Tolvex Demo"
mkdir -p "$installed"; echo "left behind by version 0.9" >"$installed/settings.old"
mkdir -p "$out/linux-run"
python3 "$root/tests/e2e/pty_run.py" --cwd "$out/linux-run" --out "$out/linux-demo.log" \
  --answer 'accept the licence?=y' --answer 'Destination folder [=' -- "$out/demo-setup"
echo "what the terminal showed:"
sed 's/\x1b\[[0-9;]*[mK]//g; s/\r\[[#.]*\] *[0-9]*%//g; s/\r//g' "$out/linux-demo.log" | sed 's/^/  | /'
echo "installed into ~/.local/opt/Tolvex Demo (settings.old deleted first):"
list_tree "$installed"
for log in presetup-log.txt setup-log.txt; do [ -f "$installed/$log" ] && show_file "$log" "$installed/$log"; done
echo "desktop entries:"
(cd "$HOME" && find . -name '*.desktop' | LC_ALL=C sort | sed 's/^/  /')
entry=$(find "$HOME" -name 'Tolvex Demo readme.desktop' | head -1)
[ -n "$entry" ] && show_file "$(basename "$entry")" "$entry"
[ -f "$HOME/.config/tolvex-sfx/destinations" ] && show_file "remembered destination (~/.config/tolvex-sfx/destinations)" "$HOME/.config/tolvex-sfx/destinations"

echo
echo "== Linux: the installer of examples/linux/tempmode.comment, answered on a terminal"
pack linux tempmode.comment "$out/run-once"
python3 "$root/tests/e2e/pty_run.py" --cwd "$out/linux-run" --out "$out/linux-run-once.log" \
  --answer 'Nothing stays on this computer. [y/n]=y' -- "$out/run-once"
sed 's/\x1b\[[0-9;]*[mK]//g; s/\r\[[#.]*\] *[0-9]*%//g; s/\r//g' "$out/linux-run-once.log" | sed 's/^/  | /'
[ -f "$HOME/tolvex-demo-run-once.txt" ] && show_file "what the setup step saw" "$HOME/tolvex-demo-run-once.txt"
tmp=${TMPDIR:-/tmp}
echo "temporary folder left: $(head -1 "$HOME/tolvex-demo-run-once.txt" 2>/dev/null | xargs -r -I{} sh -c 'test -e "{}" && echo "{} (still there)" || echo none')"
