#!/usr/bin/env bash
# End-to-end tests of installer scripts with the Linux module, in a home folder of their own (HOME and the
# XDG folders point below the scratch folder): Setup and Presetup programs with the module's arguments, the
# ".exe" fallback, Delete before the extraction (wildcards, folders, the guard in a root folder), desktop
# entries, the remembered destination across two runs, TempMode's folder, the licence and the start
# questions on a terminal and without one.
# Prints one line per case and a closing "N passed, N failed" line; exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
host=$root/build/host
E2E_NAME=script
. "$(dirname "$0")/lib.sh"

export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config
mkdir -p "$HOME"
unset TMPDIR

# A program for Setup and Presetup lines: it writes its arguments (one per line), its folder and the
# module's path (sfxname) to $work/ran/<its name>.
mkdir -p "$work/bin" "$work/ran"
cat >"$work/bin/record" <<EOF
#!/bin/sh
out="$work/ran/\$(basename "\$0")"
{ for a in "\$@"; do echo "arg:\$a"; done; echo "pwd:\$PWD"; echo "sfxname:\$sfxname"; ls; } >"\$out"
EOF
chmod +x "$work/bin/record"
cp "$work/bin/record" "$work/bin/pre.exe"
cp "$work/bin/record" "$work/bin/setup tool"
bin=$work/bin

src=$work/src
mkdir -p "$src/docs"
printf 'hello\n' >"$src/readme.txt"
printf 'guide\n' >"$src/docs/guide.txt"

# make NAME SCRIPT: an installer with SCRIPT (\n-separated lines) as its comment.
make_installer() {
  printf '%b' "$2" >"$work/$1.comment"
  (cd "$src" && "$host/quvpack" create --sfx "$host/quvsfx" --comment "$work/$1.comment" -o "$work/$1" readme.txt docs) \
    >"$work/pack.log" 2>&1 || { cat "$work/pack.log"; exit 1; }
  chmod +x "$work/$1"
}
# terminal NAME DEST ANSWERS... : runs an installer on a pseudo-terminal in DEST, without /s.
terminal() {
  local inst=$1 dest=$2; shift 2
  mkdir -p "$dest"
  local args=()
  for a in "$@"; do args+=(--answer "$a"); done
  python3 "$root/tests/e2e/pty_run.py" --cwd "$dest" --out "$work/out" "${args[@]}" -- "$work/$inst" >"$work/pty" 2>&1
  sed -n 's/^exit //p' "$work/pty"
}

# ---- Setup and Presetup ---------------------------------------------------------------------------------------
make_installer programs "Presetup=$bin/pre /check\nPresetup=$bin/missing\nSetup=\"$bin/setup tool\" one \"two words\"\n"
dest=$work/programs-dest; mkdir -p "$dest"
(cd "$dest" && "$work/programs" /s extra "quoted arg" >"$work/out" 2>&1); rc=$?
check "setup and presetup: the run succeeds" '[ $rc = 0 ]'
# Presetup: "pre" does not exist, "pre.exe" does; it runs before the extraction in the destination.
check "presetup falls back to the name with .exe and runs before the extraction" \
  'grep -qx "arg:/check" "$work/ran/pre.exe" && grep -qx "pwd:$dest" "$work/ran/pre.exe" && ! grep -qx readme.txt "$work/ran/pre.exe"' "$work/ran/pre.exe"
check "a presetup program that does not exist starts nothing" '[ ! -e "$work/ran/missing" ] && [ ! -e "$work/ran/missing.exe" ]'
# Setup: words as the quotes say, then the module's own arguments; sfxname is the module.
sleep_until() { for _ in $(seq 1 100); do [ -e "$1" ] && return 0; sleep 0.1; done; return 1; }
sleep_until "$work/ran/setup tool"
check "setup gets its parameters split by quotes and the module's arguments after them" \
  '[ "$(grep ^arg: "$work/ran/setup tool" | tr "\n" "|")" = "arg:one|arg:two words|arg:/s|arg:extra|arg:quoted arg|" ]' "$work/ran/setup tool"
check "setup runs in the destination after the extraction, with sfxname set to the module" \
  'grep -qx "pwd:$dest" "$work/ran/setup tool" && grep -qx readme.txt "$work/ran/setup tool" && grep -qx "sfxname:$work/programs" "$work/ran/setup tool"' "$work/ran/setup tool"

# ---- Delete ------------------------------------------------------------------------------------------------------
make_installer deletes 'Delete=*.old\nDelete=cache*\nDelete=gone.txt\n'
dest=$work/delete-dest; mkdir -p "$dest/cache1/deep" "$dest/keep" "$work/outside"
touch "$dest/a.old" "$dest/b.old" "$dest/keep.txt" "$dest/gone.txt" "$dest/cache1/deep/x" "$dest/keep/c.old" "$work/outside/precious"
ln -s "$work/outside" "$dest/cache-link"
(cd "$dest" && "$work/deletes" /s >"$work/out" 2>&1); rc=$?
check "delete: masks with wildcards, folders with their contents, single names" \
  '[ $rc = 0 ] && [ ! -e "$dest/a.old" ] && [ ! -e "$dest/b.old" ] && [ ! -e "$dest/cache1" ] && [ ! -e "$dest/gone.txt" ]'
check "delete: what the masks do not match stays (also below a matched name)" '[ -e "$dest/keep.txt" ] && [ -e "$dest/keep/c.old" ] && [ -e "$dest/readme.txt" ]'
check "delete: a link to a folder is removed as a link, never what it points to" '[ ! -L "$dest/cache-link" ] && [ -e "$work/outside/precious" ]'

# In a root folder a wildcard mask never takes a folder with it: the command stops at the first one. The
# module runs with a scratch folder as its root (user and mount namespaces), never the machine's own.
if unshare -rm true 2>/dev/null; then
  make_installer rootguard 'Delete=*.junk\nDelete=single\n'
  jail=$work/jail; mkdir -p "$jail/usr" "$jail/proc" "$jail/x.junk" "$jail/single"
  touch "$jail/x.junk/inside" "$jail/single/inside"
  ln -s usr/lib "$jail/lib"; ln -s usr/lib64 "$jail/lib64"; ln -s usr/bin "$jail/bin"
  cp "$work/rootguard" "$jail/setup"
  unshare -rm sh -c "mount --rbind /usr '$jail/usr' && mount --rbind /proc '$jail/proc' && cd '$jail' && chroot '$jail' /setup /s" >"$work/out" 2>&1; rc=$?
  check "delete in a root folder: a wildcard stops at a folder, a plain name still deletes" \
    '[ $rc = 0 ] && [ -e "$jail/x.junk/inside" ] && [ ! -e "$jail/single" ] && [ -e "$jail/readme.txt" ]'
  umount -R "$jail/usr" "$jail/proc" 2>/dev/null
else
  echo "SKIP delete in a root folder: user namespaces are not available here"
fi

# ---- Shortcuts ---------------------------------------------------------------------------------------------------
make_installer shortcuts 'Shortcut=D, readme.txt, , Read me first, My App\nShortcut=P, "docs/guide.txt" --page 2, Demo Suite, The guide, Guide\nShortcut=T, readme.txt, , , Readme.txt\nShortcut=Startmenu, docs/guide.txt\n'
dest=$work/shortcut-dest
run_installer linux "$work/shortcuts" "$dest"; rc=$?
desktop_dir=$HOME/Desktop apps=$XDG_DATA_HOME/applications
check "shortcuts: desktop entries land in the desktop, applications (with subfolder) and autostart folders" \
  '[ $rc = 0 ] && [ -f "$desktop_dir/My App.desktop" ] && [ -f "$apps/Demo Suite/Guide.desktop" ] && [ -f "$XDG_CONFIG_HOME/autostart/Readme.txt.desktop" ] && [ -f "$apps/guide.txt.desktop" ]'
check "shortcuts: the entry names the target by its full path, its arguments, folder and description" \
  'grep -qx "Type=Application" "$desktop_dir/My App.desktop" && grep -qx "Exec=xdg-open $dest/readme.txt" "$desktop_dir/My App.desktop" && grep -qx "Comment=Read me first" "$desktop_dir/My App.desktop" && grep -qx "Path=$dest" "$desktop_dir/My App.desktop" && grep -q "^Exec=.*guide.txt.* --page 2" "$apps/Demo Suite/Guide.desktop"' \
  "$apps/Demo Suite/Guide.desktop"

# ---- The remembered destination, asked on a terminal -------------------------------------------------------
make_installer savepath 'Path=~/Apps/Demo\nSavePath\nOverwrite=1\n'
code=$(terminal savepath "$work/sp-run" "Destination folder [=$work/chosen place")
check "savepath: the first run asks with the script's folder as the default and installs where the user said" \
  '[ "$code" = 0 ] && grep -qF "Destination folder [$HOME/Apps/Demo]" "$work/out" && [ -f "$work/chosen place/readme.txt" ]'
code=$(terminal savepath "$work/sp-run" "Destination folder [=")
check "savepath: the second run offers the remembered folder, and Enter keeps it" \
  '[ "$code" = 0 ] && grep -qF "Destination folder [$work/chosen place]" "$work/out" && [ ! -e "$HOME/Apps/Demo" ]'

# ---- TempMode -------------------------------------------------------------------------------------------------
make_installer tempmode "TempMode=Run from a temporary folder?@Demo\nSetup=$bin/record\n"
code=$(terminal tempmode "$work/tm-run" "Run from a temporary folder? [y/n]=y")
tempdir=$(sed -n 's/^pwd://p' "$work/ran/record" 2>/dev/null)
check "tempmode: setup runs in a new QuvSFX folder with the files, which is removed once setup has ended" \
  '[ "$code" = 0 ] && [[ "$tempdir" == /tmp/QuvSFX* ]] && grep -qx readme.txt "$work/ran/record" && [ ! -e "$tempdir" ]' "$work/ran/record"
rm -f "$work/ran/record"
before=$(ls -d /tmp/QuvSFX* 2>/dev/null | wc -l)
code=$(terminal tempmode "$work/tm-run" "Run from a temporary folder? [y/n]=n")
check "tempmode: answering No extracts nothing, runs nothing, leaves no folder and exits with 255" \
  '[ "$code" = 255 ] && [ ! -e "$work/ran/record" ] && [ "$(ls -d /tmp/QuvSFX* 2>/dev/null | wc -l)" = "$before" ]'

# ---- Licence and the start questions ----------------------------------------------------------------------
make_installer licence 'Title=Demo Setup\nText\n{\n<p>Welcome to the <b>demo</b>.</p>\n}\nLicense=Demo licence\n{\nUse it well.\n}\n'
code=$(terminal licence "$work/lic-no" "accept the licence? [y/n]=n")
check "licence declined on a terminal: nothing extracted, exit 255" '[ "$code" = 255 ] && [ ! -e "$work/lic-no/readme.txt" ] && grep -qF "Use it well." "$work/out"'
code=$(terminal licence "$work/lic-yes" "accept the licence? [y/n]=y" "Destination folder [=")
check "licence accepted: the title and the information text as plain text, then the files" \
  '[ "$code" = 0 ] && grep -qF "Demo Setup" "$work/out" && grep -qF "Welcome to the demo." "$work/out" && [ -f "$work/lic-yes/readme.txt" ]'
mkdir -p "$work/lic-pipe"
(cd "$work/lic-pipe" && "$work/licence" </dev/null >"$work/out" 2>&1); rc=$?
expect "licence without a terminal and without /s counts as declined, and says why" 255 $rc "$work/out" "run it in a terminal" "/s"
check "licence without a terminal: nothing extracted" '[ ! -e "$work/lic-pipe/readme.txt" ]'
run_installer linux "$work/licence" "$work/lic-silent"; rc=$?
check "licence with /s is not asked" '[ $rc = 0 ] && [ -f "$work/lic-silent/readme.txt" ]'

# ---- The Windows module under Wine (silently: /s) ----------------------------------------------------------
# A recording program stands in for setup programs: it writes its command line, current folder, sfxname and
# own path, one a line, to the file named by TOLVEX_RECORD_FILE.
record=$root/build/win32-tests/record_args.exe
if [ ! -f "$record" ]; then
  fail "windows: the recording program $record is missing (make unit-wine builds it)"
  finish "installer scripts"; exit
fi
winpath() { printf 'Z:%s' "${1//\//\\}"; }  # a Linux path as Wine names it
wbin=$work/wbin; mkdir -p "$wbin"
cp "$record" "$wbin/pre.exe"; cp "$record" "$wbin/setup tool.exe"
export TOLVEX_RECORD_FILE
n=$'\n'
# windows NAME SCRIPT DEST [ARGS...]: builds the Windows installer NAME and runs it with /s and ARGS in DEST;
# returns once every program it started has ended.
windows() {
  local name=$1 script=$2 dest=$3; shift 3
  printf '%s' "$script" >"$work/$name.comment"
  (cd "$src" && "$host/quvpack" create --sfx "$root/build/win32/quvsfx.exe" --comment "$work/$name.comment" \
    -o "$work/$name.exe" readme.txt docs) >"$work/pack.log" 2>&1 || { cat "$work/pack.log"; exit 1; }
  mkdir -p "$dest"
  # A program that the module cannot start makes the shell show its error box, which nobody closes here:
  # such a run is stopped after a while and fails.
  (cd "$dest" && timeout 300 "$root/tests/wine/run.sh" "$work/$name.exe" /s "$@" </dev/null >"$work/out" 2>&1)
  local rc=$?
  if [ $rc = 124 ]; then WINEPREFIX=$WINE_PREFIX_DIR wineserver -k; fi
  WINEPREFIX=$WINE_PREFIX_DIR wineserver -w
  return $rc
}
line() { sed -n "${1}p" "$2" | tr -d '\r'; }

TOLVEX_RECORD_FILE=$(winpath "$work/ran/w-presetup.txt")
dest=$work/w-pre
windows w-presetup "Presetup=$(winpath "$wbin/pre") /check${n}Presetup=$(winpath "$wbin/missing")$n" "$dest"; rc=$?
check "windows presetup: pre runs as pre.exe, before the extraction, in the destination, with the module's /s" \
  '[ $rc = 0 ] && [[ "$(line 1 "$work/ran/w-presetup.txt")" == *"/check /s" ]] && [ "$(line 2 "$work/ran/w-presetup.txt")" = "$(winpath "$dest")" ] && [[ "$(line 3 "$work/ran/w-presetup.txt")" == *"w-presetup.exe" ]]' "$work/ran/w-presetup.txt"

TOLVEX_RECORD_FILE=$(winpath "$work/ran/w-setup.txt")
dest=$work/w-setup
windows w-setup "Setup=\"$(winpath "$wbin/setup tool.exe")\" one \"two words\"$n" "$dest" extra; rc=$?
check "windows setup: a quoted program with blanks gets its parameters and the module's arguments" \
  '[ $rc = 0 ] && [[ "$(line 1 "$work/ran/w-setup.txt")" == *"one \"two words\" /s extra" ]] && [ "$(line 2 "$work/ran/w-setup.txt")" = "$(winpath "$dest")" ] && [ -f "$dest/readme.txt" ]' "$work/ran/w-setup.txt"

dest=$work/w-links
windows w-links 'Shortcut=D, readme.txt, , Read me first, My App'"$n"'Shortcut=P, "docs\guide.txt" --page 2, Demo Suite, The guide, Guide' "$dest"; rc=$?
users=$WINE_PREFIX_DIR/drive_c/users
desk=$(find -L "$users" "$WINE_PREFIX_DIR/home" -name 'My App.lnk' 2>/dev/null | head -1)
menu=$(find -L "$users" -path '*Programs/Demo Suite/Guide.lnk' 2>/dev/null | head -1)
python3 "$root/tests/e2e/lnk_read.py" "$desk" >"$work/desk.txt" 2>&1
python3 "$root/tests/e2e/lnk_read.py" "$menu" >"$work/menu.txt" 2>&1
check "windows shortcuts: a desktop link to the extracted file, its description and working folder" \
  '[ $rc = 0 ] && grep -qixF "target: $(winpath "$dest")\\readme.txt" "$work/desk.txt" && grep -qxF "description: Read me first" "$work/desk.txt" && grep -qixF "workdir: $(winpath "$dest")" "$work/desk.txt"' "$work/desk.txt"
# The field's quotes only group its text; the target is the longest beginning that names a file.
check "windows shortcuts: a Programs link in its subfolder, the arguments after the target" \
  'grep -qixF "target: $(winpath "$dest")\\docs\\guide.txt" "$work/menu.txt" && grep -qxF "arguments: --page 2" "$work/menu.txt"' "$work/menu.txt"

reg_query() { WINEPREFIX=$WINE_PREFIX_DIR WINEDEBUG=-all wine reg query 'HKCU\Software\Tolvex SFX' 2>/dev/null | tr -d '\r'; }
windows w-save 'Path=C:\Apps\Demo'"${n}SavePath" "$work/w-save"; rc=$?
check "windows savepath: installed into the script's folder, which is remembered in the registry" \
  '[ $rc = 0 ] && [ -f "$WINE_PREFIX_DIR/drive_c/Apps/Demo/readme.txt" ] && reg_query | grep -qiE "C%%Apps%Demo +REG_SZ +C:.Apps.Demo"' <(reg_query)
WINEPREFIX=$WINE_PREFIX_DIR WINEDEBUG=-all wine reg add 'HKCU\Software\Tolvex SFX' /v 'C%%Apps%Demo' /d 'C:\Elsewhere' /f >/dev/null 2>&1
windows w-save 'Path=C:\Apps\Demo'"${n}SavePath" "$work/w-save"; rc=$?
check "windows savepath: the next run installs into the remembered folder" '[ $rc = 0 ] && [ -f "$WINE_PREFIX_DIR/drive_c/Elsewhere/readme.txt" ]'

TOLVEX_RECORD_FILE=$(winpath "$work/ran/w-temp.txt")
windows w-temp "TempMode=Go on?@Demo${n}Setup=$(winpath "$wbin/pre.exe")" "$work/w-temp"; rc=$?
check "windows tempmode: setup runs in a QuvSFX folder, which is gone at the end" \
  '[ $rc = 0 ] && [[ "$(line 2 "$work/ran/w-temp.txt")" == *QuvSFX* ]] && [ -z "$(find "$WINE_PREFIX_DIR/drive_c" -name "QuvSFX*")" ]' "$work/ran/w-temp.txt"

finish "installer scripts"
