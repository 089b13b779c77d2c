#!/usr/bin/env bash
# Hostile entry names, natively and under Wine: every installer holds one kind of name made to escape the
# destination, to open a device or to confuse the two name forms. For each: the exit code and where the file
# lands (relative to the destination, which sits two folders deep in a sandbox so that an escape shows), and
# nothing anywhere else in the sandbox.
set -uo pipefail
E2E_NAME=hostile
. "$(dirname "$0")/lib.sh"
quvpack=$root/build/host/quvpack
p=$work/payload.txt
printf 'payload\n' >"$p"

long255=$(printf 'n%.0s' $(seq 255))
seg=$(printf 's%.0s' $(seq 200))
deep="$seg\\$seg\\$seg\\$seg\\$seg"   # 1004 characters
past=$(printf 'p%.0s' $(seq 1030))   # longer than any name the module takes

# hostile WHAT RC_LINUX RC_WINDOWS LANDS_LINUX LANDS_WINDOWS TEXT -- QUVPACK_ENTRY_ARGS...
# LANDS: the files and folders below the destination, space-separated ("-" for none); "=" for the same as on
# Linux. TEXT: a line the run must show ("" for none).
hostile() {
  local what=$1 rcl=$2 rcw=$3 landl=$4 landw=$5 text=$6; shift 7
  [ "$landw" = "=" ] && landw=$landl
  local platform module ext inst box rc want_rc want_land found
  for platform in ${E2E_PLATFORMS:-linux windows}; do
    if [ $platform = linux ]; then module=$root/build/host/quvsfx; ext=; want_rc=$rcl; want_land=$landl
    else module=$root/build/win32/quvsfx.exe; ext=.exe; want_rc=$rcw; want_land=$landw; fi
    inst=$work/hostile$ext
    "$quvpack" create --sfx "$module" -o "$inst" "$@" >"$work/pack.log" 2>&1 || { fail "$platform: $what: quvpack" "$work/pack.log"; continue; }
    box=$work/box; rm -rf "$box"; mkdir -p "$box/up/dest"
    run_installer $platform "$inst" "$box/up/dest"; rc=$?
    # Everything in the sandbox except the destination's own folders, as paths below the destination (each cut
    # to 40 characters).
    found=$(cd "$box" && find . -mindepth 1 -not -path ./up -not -path ./up/dest | LC_ALL=C sort |
            sed 's|^\./up/dest/||' | cut -c1-40 | tr '\n' ' ' | sed 's/ $//')
    [ -z "$found" ] && found=-
    if [ "$rc" != "$want_rc" ] || [ "$found" != "$want_land" ]; then
      fail "$platform: $what (exit $rc, wanted $want_rc; lands [$found], wanted [$want_land])"; continue
    fi
    if [ -n "$text" ] && ! grep -qF -- "$text" "$work/out"; then fail "$platform: $what (no \"$text\")"; continue; fi
    pass "$platform: $what: exit $rc, lands $found"
  done
}

s40=$(printf 's%.0s' $(seq 40))
hostile '".." steps'            9 9 - = "Cannot create" -- --raw-entry "..=$p" --raw-entry "..\\..=$p"
hostile 'steps inside a path'   0 0 "evil.txt" = "" -- --raw-entry "..\\..\\evil.txt=$p"
hostile '"."'                   255 1 - = "" -- --raw-entry ".=$p"
hostile 'drive "C:x"'           0 0 "x.txt" = "" -- --raw-entry "C:x.txt=$p"
hostile 'drive "C:\"'           0 0 "x.txt" = "" -- --raw-entry "C:\\x.txt=$p"
hostile 'prefix "\\?\"'         0 0 "x.txt" = "" -- --raw-entry "\\\\?\\C:\\x.txt=$p"
hostile 'prefix "\\.\"'         0 0 "x.txt" = "" -- --raw-entry "\\\\.\\x.txt=$p"
hostile 'UNC "\\srv\share"'     0 0 "x.txt" = "" -- --raw-entry "\\\\srv\\share\\x.txt=$p"
hostile 'UNC "\\?\UNC\"'        0 0 "srv srv/share srv/share/x.txt" = "" -- --raw-entry "\\\\?\\UNC\\srv\\share\\x.txt=$p"
hostile 'leading "\"'           0 0 "x.txt" = "" -- --raw-entry "\\x.txt=$p"
hostile 'leading "/"'           0 0 "x.txt" = "" -- --raw-entry "/x.txt=$p"
# Device names end the run as a device would (the write error, exit 5) before anything is opened.
for device in CON nul.txt COM1.log LPT1 'dir\aux.c' 'CONOUT$'; do
  hostile "device \"$device\"" 5 5 - = "Write error in the file" -- --raw-entry "$device=$p"
done
hostile 'trailing dots'         0 0 "trail..." "trail" "" -- --raw-entry "trail...=$p"
hostile 'trailing blank'        0 0 "blank " "blank" "" -- --raw-entry "blank =$p"
hostile 'stream suffix ":x"'    0 0 "file.txt:x" = "" -- --raw-entry "file.txt:x=$p"
# A control character: Linux takes it in a name; Windows refuses the name, which is made usable and tried once more.
hostile 'control character'     0 9 $'a\x01b.txt' "a_b.txt" "" -- --raw-entry $'a\x01b.txt'"=$p"
hostile 'name of 255'           0 0 "${long255:0:40}" = "" -- --raw-entry "$long255=$p"
# 1004 characters: Linux takes it; Windows stops at its path limit with the folder made so far.
hostile 'path of 1004'          0 9 "$s40 $s40 $s40 $s40 $s40" "$s40" "" -- --raw-entry "$deep=$p"
# Longer than any path a system takes: the name cannot be created anywhere.
hostile 'name past the limit'   9 9 - = "Cannot create" -- --raw-entry "$past|$past=$p"
# Two name forms that disagree: whichever is used is made safe.
hostile 'escaping wide form'    0 0 "esc.txt" = "" -- --raw-entry "ok.txt|..\\..\\esc.txt=$p"
hostile 'escaping 8-bit form'   0 0 "fine.txt" = "" -- --raw-entry "..\\..\\n.txt|fine.txt=$p"
hostile 'device as wide form'   5 5 - = "Write error in the file CON" -- --raw-entry "ok.txt|CON=$p"
# A link entry is written as a plain file, so a file "through" it has no folder to go to.
hostile 'file through a link'   9 9 "link" = "Cannot create link" -- --raw-entry "link=$p" --attr link=420 --raw-entry "link\\through.txt=$p"
hostile 'short-name collision'  0 0 "LONGFI~1.TXT longfilename.txt" = "" -- --raw-entry "LONGFI~1.TXT=$p" --raw-entry "longfilename.txt=$p"

finish "hostile"
