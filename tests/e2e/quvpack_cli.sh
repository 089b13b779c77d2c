#!/usr/bin/env bash
# End-to-end tests of the quvpack command line: the issue's acceptance commands, volume naming, bad input and
# reproducible output. Every archive written is walked by a small independent checker (below) that verifies
# the marker, every header CRC, the split-entry part CRCs and the end blocks of the whole volume chain.
# Usage: tests/e2e/quvpack_cli.sh [path/to/quvpack]   (default: build/host/quvpack)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
quvpack=${1:-${QUVPACK:-$root/build/host/quvpack}}
[ -x "$quvpack" ] || { echo "quvpack not found at $quvpack"; exit 2; }
quvpack=$(cd "$(dirname "$quvpack")" && pwd)/$(basename "$quvpack")  # the tests run in a scratch folder
work=$(mktemp -d "${TMPDIR:-/tmp}/quvpack_cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

pass() { passed=$((passed + 1)); echo "PASS $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1"; shift; for l in "$@"; do echo "    $l"; done; }

# The checker: prints one line per block and exits 1 on any inconsistency.
cat >"$work/walk.py" <<'PY'
import sys, struct, zlib
MARK = bytes([0x51, 0x75, 0x76, 0x21, 0x1A, 0x07, 0x00])
def crc16(b): return zlib.crc32(b) & 0xFFFF
def walk(path):
    d = open(path, 'rb').read()
    pos = 0 if d[:7] == MARK else d.find(MARK, 7, 0x80000 - 16 + 7)
    if pos < 0: return ['no marker'], None, []
    errors, lines = [], []
    pos += 7
    crc, typ, flags, size = struct.unpack_from('<HBHH', d, pos)
    fixed = 14 if (flags & 0x0200) and not (flags & 0x0002) else 13
    if typ != 0x73 or crc != crc16(d[pos + 2:pos + fixed]): errors.append('main header')
    main_flags = flags
    lines.append('main %04x' % flags)
    pos += size
    if main_flags & 0x0080: return errors, main_flags, lines + ['encrypted headers']
    while True:
        if pos + 7 > len(d): errors.append('chain ends without an end block'); break
        crc, typ, flags, size = struct.unpack_from('<HBHH', d, pos)
        h = d[pos:pos + size]
        if size < 7 or len(h) < size: errors.append('short header at %d' % pos); break
        if typ in (0x74, 0x7a):
            pack, unp, host, fcrc, dost, ver, meth, nsize, attr = struct.unpack_from('<IIBIIBBHI', h, 7)
            at = 32
            if flags & 0x0100: pack |= struct.unpack_from('<I', h, 32)[0] << 32; at = 40
            name = ''.join(chr(c) if 32 <= c < 127 else '?' for c in h[at:at + nsize].split(b'\0')[0])
            end = size
            if flags & 0x0008: errors.append('partial CRC not checked here')
            ok = crc == crc16(h[2:end])
            data = d[pos + size:pos + size + pack]
            if len(data) < pack: errors.append('data of %s cut short' % name)
            if (flags & 0x0002) and fcrc != zlib.crc32(data): errors.append('part CRC of %s' % name)
            if typ == 0x74 and not (flags & 0x00E0 == 0x00E0) and not (flags & 0x0006) and not (flags & 0x0001) \
               and meth == 0x30 and fcrc != zlib.crc32(data): errors.append('data CRC of %s' % name)
            lines.append('%s %s %04x %d %08x %s' % ('file' if typ == 0x74 else 'sub', name, flags, unp, attr,
                                                    'ok' if ok else 'BADCRC'))
            if not ok: errors.append('header CRC of %s' % name)
            pos += size + pack
        else:
            ok = crc == crc16(h[2:])
            lines.append('block %02x %04x %s' % (typ, flags, 'ok' if ok else 'BADCRC'))
            if not ok: errors.append('header CRC of block %02x' % typ)
            pos += size
            if typ == 0x7b: break
    return errors, main_flags, lines
bad = 0
for p in sys.argv[1:]:
    errors, flags, lines = walk(p)
    print('==', p)
    for l in lines: print(l)
    for e in errors: print('ERROR', e)
    bad |= bool(errors)
sys.exit(1 if bad else 0)
PY
walk() { python3 "$work/walk.py" "$@" >"$work/walk.out" 2>&1; }

cd "$work" || exit 2
mkdir -p dir/sub dir/empty big
printf 'alpha\n' >dir/a.txt
printf 'beta' >"dir/sub/$(printf '\xc3\xa9t\xc3\xa9 \xe4\xb8\xad.txt')"
printf 'Title=Setup\r\nPath=Caf\xc3\xa9\r\n' >c.txt
head -c 2500000 /dev/urandom >big/blob.bin
printf 'small' >big/small.txt
printf 'MZ fake module\n' >module.exe
touch -d '2021-06-15 10:20:31.5' dir/a.txt

# --help
"$quvpack" --help >out.txt 2>&1; rc=$?
# The options in the groups a vendor looks for, and what happens to links.
groups=$(grep -E '^[A-Z][A-Za-z ]+:$' out.txt | tr '\n' ' ')
if [ $rc = 0 ] && grep -q "Usage: quvpack create" out.txt && grep -q "Symbolic links are followed" out.txt &&
   [ "$groups" = "Output: What goes in: Installer: Compression: Encryption: Volumes: For tests: " ]; then
  pass "help"
else
  fail "help (exit $rc, groups: $groups)"
fi

# Acceptance 1: solid, comment, extended times, compact names.
"$quvpack" create -o x.quv --solid --comment c.txt --ext-times --names compact dir/ >out.txt 2>&1; rc=$?
if [ $rc = 0 ] && walk x.quv && grep -q '^main 0008' walk.out && grep -q '^sub CMT ' walk.out &&
   grep -q '^file dir\\a.txt 9010 6 00000020 ok' walk.out && grep -q '^file dir\\sub\\?t? _.txt 9210 4 00000020 ok' walk.out &&
   grep -q '^file dir\\empty 90f0 0 00000010 ok' walk.out; then
  pass "solid tree with comment, ext times and compact names"
else
  fail "solid tree with comment, ext times and compact names (exit $rc)" "$(cat out.txt walk.out)"
fi

# Acceptance 2: an installer in 1 MiB volumes, new and old names; installers are solid (0x0008) unless
# --no-solid says otherwise.
"$quvpack" create --sfx module.exe --volume-size 1m -o setup.exe big/ >out.txt 2>&1; rc=$?
names=$(ls setup.* | tr '\n' ' ')
if [ $rc = 0 ] && [ "$names" = "setup.part1.exe setup.part2.quv setup.part3.quv " ] &&
   walk setup.part1.exe setup.part2.quv setup.part3.quv && [ "$(grep -c '^main 0019' walk.out)" = 3 ] &&
   [ "$(grep -c '^block 7b 0009 ok' walk.out)" = 2 ] && [ "$(grep -c '^block 7b 0008 ok' walk.out)" = 1 ] &&
   [ -x setup.part1.exe ] && [ "$(head -c 15 setup.part1.exe)" = "MZ fake module" ]; then
  pass "installer volumes with new names"
else
  fail "installer volumes with new names (exit $rc, files: $names)" "$(cat out.txt walk.out)"
fi
rm -f setup.*
"$quvpack" create --sfx module.exe --no-solid --volume-size 1m --old-volume-names -o setup.exe big/ >out.txt 2>&1; rc=$?
names=$(ls setup.* | tr '\n' ' ')
if [ $rc = 0 ] && [ "$names" = "setup.exe setup.q00 setup.q01 " ] && walk setup.exe setup.q00 setup.q01 &&
   [ "$(grep -c '^main 0001' walk.out)" = 3 ]; then
  pass "installer volumes with old names"
else
  fail "installer volumes with old names (exit $rc, files: $names)" "$(cat out.txt walk.out)"
fi
rm -f setup.*

# Bad input: clear message, exit 2, no output file.
bad_case() {  # bad_case NAME EXPECTED_TEXT ARGS...
  local name=$1 text=$2; shift 2
  rm -rf out.quv out.part1.quv missing
  "$quvpack" "$@" >msg.log 2>&1; local rc=$?
  local left; left=$(ls | grep -E '^out\.(quv|part)|\.quv\.' | tr '\n' ' ')
  if [ $rc = 2 ] && grep -qF -- "$text" msg.log && [ -z "$left" ] && [ ! -e missing ]; then
    pass "$name"
  else
    fail "$name (exit $rc, left: $left)" "$(cat msg.log)"
  fi
}
bad_case "missing input path" "cannot open 'nothere': No such file or directory" create -o out.quv dir nothere
bad_case "output in a missing folder" "cannot create 'missing/out.quv'" create -o missing/out.quv dir
bad_case "no output" "no output given" create dir
bad_case "unknown option" "unknown option '--bogus'" create -o out.quv --bogus dir
bad_case "option without value" "needs a value" create -o out.quv dir --volume-size
bad_case "bad volume size" "not a number for --volume-size" create -o out.quv --volume-size 12q dir
bad_case "solid and not solid" "--solid and --no-solid cannot be combined" create -o out.quv --solid --no-solid dir
bad_case "old names without volumes" "--old-volume-names needs --volume-size" create -o out.quv --old-volume-names dir
bad_case "encrypted headers without password" "--encrypt-headers needs a password" create -o out.quv --encrypt-headers dir
bad_case "missing comment file" "cannot read 'nocomment.txt'" create -o out.quv --comment nocomment.txt dir
bad_case "per-entry option for no entry" "no entry named 'dir/nothing'" create -o out.quv --acl dir/nothing=c.txt dir
bad_case "unknown break kind" "unknown --break kind" create -o out.quv --break dir/a.txt=explode dir
if [ "$(id -u)" != 0 ]; then
  printf 'secret' >locked.txt; chmod 000 locked.txt
  bad_case "unreadable file" "cannot read 'locked.txt'" create -o out.quv locked.txt
  rm -f locked.txt
fi
# A file that opens but fails while it is read (even for root): the run stops, not a shorter entry.
mkdir -p unreadable; printf 'fine\n' >unreadable/a.txt; ln -s /proc/self/mem unreadable/mem
bad_case "read error inside a folder" "cannot read 'unreadable/mem': Input/output error" create -o out.quv unreadable

# Symbolic links are followed; inside a folder one that leads nowhere (missing target, a loop) is left out
# with a warning, while one named on the command line is an error like any missing path.
mkdir -p links/real
printf 'target\n' >links/real/t.txt
ln -s real/t.txt links/to-file; ln -s real links/to-folder; ln -s nowhere links/dangling
ln -s loop-b links/loop-a; ln -s loop-a links/loop-b
"$quvpack" create -o links.quv links >out.txt 2>err.txt; rc=$?
walk links.quv
names=$(grep -o '^file [^ ]*' walk.out | cut -c6- | tr '\n' ' ')
if [ $rc = 0 ] && [ "$names" = 'links links\real links\real\t.txt links\to-file links\to-folder links\to-folder\t.txt ' ] &&
   grep -q '^file links\\to-file 8000 7 ' walk.out && [ "$(wc -l <err.txt)" = 3 ] &&
   grep -q "skipping 'links/dangling': a symbolic link to nothing ('nowhere': No such file or directory)" err.txt &&
   grep -q "skipping 'links/loop-a': a symbolic link to nothing" err.txt && grep -q "skipping 'links/loop-b'" err.txt; then
  pass "links followed, dangling ones skipped with a warning"
else
  fail "links followed, dangling ones skipped with a warning (exit $rc, entries: $names)" "$(cat err.txt walk.out)"
fi
bad_case "dangling link named on the command line" "cannot open 'links/dangling': No such file or directory" \
  create -o out.quv links/real links/dangling

# The same inputs and options with a fixed salt give the same bytes; a random salt does not.
printf 'pw\n' >pw.txt
"$quvpack" create -o r1.quv --password-file pw.txt --encrypt-headers --salt 0102030405060708 --mtime 2020-01-01 dir >/dev/null 2>&1
"$quvpack" create -o r2.quv --password-file pw.txt --encrypt-headers --salt 0102030405060708 --mtime 2020-01-01 dir >/dev/null 2>&1
"$quvpack" create -o r3.quv --password-file pw.txt --encrypt-headers --mtime 2020-01-01 dir >/dev/null 2>&1
if cmp -s r1.quv r2.quv && ! cmp -s r1.quv r3.quv && walk r1.quv && grep -q '^main 0280' walk.out; then
  pass "reproducible output with a fixed salt"
else
  fail "reproducible output with a fixed salt" "$(cat walk.out)"
fi

# Reproducible builds: two copies of a tree, written in a different order at different times, give the same
# bytes under SOURCE_DATE_EPOCH (later times written as it, in UTC whatever the time zone), and different
# bytes without it. A time before it is kept.
epoch=1577836800  # 2020-01-01 00:00:00 UTC
copy_tree() {  # copy_tree DIR FILE...: the tree below DIR, its files written in the order given
  mkdir -p "$1/tree/sub" "$1/tree/zeta" "$1/tree/alpha"
  for f in "${@:2}"; do
    case $f in
      *.bin) head -c 70000 big/blob.bin >"$1/tree/$f" ;;
      *) printf 'text of %s\n' "$f" >"$1/tree/$f" ;;
    esac
  done
  TZ=UTC0 touch -d '2001-02-03 04:05:06.7' "$1/tree/sub/old.txt"
}
copy_tree copy1 a.txt sub/b.txt sub/old.txt zeta/c.bin alpha/d.txt
copy_tree copy2 alpha/d.txt zeta/c.bin sub/old.txt sub/b.txt a.txt
find copy2 -newer copy2/tree/sub/old.txt -exec touch -d '2031-05-06 07:08:09.5' {} +
repro() {  # repro COPY OUT TZ [ENV...]
  (cd "$1" && env TZ="$3" "${@:4}" "$quvpack" create --ext-times --comment ../c.txt --sfx ../module.exe -o "../$2" tree) \
    >/dev/null 2>&1
}
repro copy1 e1.exe UTC0 SOURCE_DATE_EPOCH=$epoch
repro copy2 e2.exe JST-9 SOURCE_DATE_EPOCH=$epoch
repro copy1 n1.exe UTC0
repro copy2 n2.exe UTC0
if [ -s e1.exe ] && cmp e1.exe e2.exe >cmp.txt 2>&1 && ! cmp -s n1.exe n2.exe && walk e1.exe; then
  pass "reproducible output under SOURCE_DATE_EPOCH"
else
  fail "reproducible output under SOURCE_DATE_EPOCH" "$(cat cmp.txt walk.out)"
fi
SOURCE_DATE_EPOCH=12ab bad_case "SOURCE_DATE_EPOCH not a number" "SOURCE_DATE_EPOCH is not a number of seconds: '12ab'" \
  create -o out.quv dir
# The times as list reads them: the file before the epoch keeps its time, the later ones have the epoch's.
"$quvpack" list e1.exe >out.txt 2>err.txt; rc=$?
if [ $rc = 0 ] && grep -Eq ' 2001-02-03 04:05:06 .* tree/sub/old\.txt  \[solid\]$' out.txt &&
   [ "$(grep -c ' 2020-01-01 00:00:00 ' out.txt)" = 8 ]; then
  pass "SOURCE_DATE_EPOCH: later times written as it, earlier ones kept"
else
  fail "SOURCE_DATE_EPOCH: later times written as it, earlier ones kept (exit $rc)" "$(cat out.txt err.txt)"
fi

# list: an installer's volume set in both numberings, its comment and entries; a missing volume; encrypted
# headers without, with a wrong and with the right password; what is not an archive.
"$quvpack" create --sfx module.exe --comment c.txt --volume-size 1m -o setup.exe big dir >/dev/null 2>&1
"$quvpack" create --sfx module.exe --volume-size 1m --old-volume-names -o old.exe big >/dev/null 2>&1
"$quvpack" list setup.part1.exe >out.txt 2>err.txt; rc=$?
if [ $rc = 0 ] && [ ! -s err.txt ] && grep -qx 'Installer: the archive starts at byte 15, after the module' out.txt &&
   grep -qx 'Flags: solid, volume set' out.txt &&
   grep -qx 'Volumes: setup.part1.exe setup.part2.quv setup.part3.quv (numbered NAME.partN)' out.txt &&
   grep -qx 'Comment: 24 bytes, stored, 8-bit text' out.txt && grep -qx '  Path=Café' out.txt &&
   grep -Eq '^ +2500000 +[0-9]+ .* big/blob\.bin  \[solid, volumes 1-3\]$' out.txt &&
   grep -Eq '^ +0 +0 - .* D +- +dir/empty/  \[volume 3\]$' out.txt &&
   grep -qx '4 files, 4 folders: 2500015 bytes, [0-9]* packed' out.txt; then
  pass "list: an installer's volumes, comment and entries"
else
  fail "list: an installer's volumes, comment and entries (exit $rc)" "$(cat out.txt err.txt)"
fi
"$quvpack" list old.exe >out.txt 2>&1; rc=$?
if [ $rc = 0 ] && grep -qx 'Volumes: old.exe old.q00 old.q01 (numbered NAME.qNN)' out.txt; then
  pass "list: old volume numbering"
else
  fail "list: old volume numbering (exit $rc)" "$(cat out.txt)"
fi
mv setup.part3.quv away.quv
"$quvpack" list setup.part1.exe >out.txt 2>err.txt; rc=$?
if [ $rc = 1 ] && grep -qx 'quvpack: the next volume, setup.part3.quv, is missing' err.txt &&
   grep -q 'big/blob\.bin  \[solid, volumes 1-2, goes on in a later volume\]$' out.txt; then
  pass "list: a missing volume"
else
  fail "list: a missing volume (exit $rc)" "$(cat out.txt err.txt)"
fi
rm -f setup.* old.* away.quv
printf 'wrong\n' >wrong.txt
"$quvpack" list r1.quv >out1.txt 2>err1.txt; rc1=$?
"$quvpack" list --password-file wrong.txt r1.quv >out2.txt 2>err2.txt; rc2=$?
"$quvpack" list --password-file pw.txt r1.quv >out3.txt 2>err3.txt; rc3=$?
if [ $rc1 = 1 ] && grep -q 'quvpack: the headers are encrypted: give a password' err1.txt &&
   grep -qx 'Flags: encrypted headers' out1.txt && ! grep -q 'a\.txt' out1.txt &&
   [ $rc2 = 1 ] && grep -qx 'quvpack: the password is wrong: the headers do not decrypt' err2.txt &&
   [ $rc3 = 0 ] && [ ! -s err3.txt ] && grep -Eq ' 2020-01-01 00:00:00 .* dir/a\.txt  \[encrypted\]$' out3.txt; then
  pass "list: encrypted headers without, with a wrong and with the right password"
else
  fail "list: encrypted headers (exit $rc1/$rc2/$rc3)" "$(cat out1.txt err1.txt err2.txt out3.txt err3.txt)"
fi
bad_case "list: not an archive" "'c.txt' is not a Quv archive" list c.txt
bad_case "list: no such file" "cannot open 'nothere.quv': No such file or directory" list nothere.quv
bad_case "list: no file" "list expects one FILE" list
bad_case "list: unknown option" "unknown option '--bogus'" list --bogus x.quv

# On a terminal, create shows how packing goes in one line rewritten in place, clears it and ends with a
# summary; with standard error elsewhere it prints nothing at all.
python3 "$root/tests/e2e/pty_run.py" --cwd "$work" --out tty.out -- "$quvpack" create -o tty.quv dir >pty.txt 2>&1
"$quvpack" create -o quiet.quv dir >out.txt 2>err.txt; rc=$?
if grep -qx 'exit 0' pty.txt && python3 - tty.out <<'PY' && [ $rc = 0 ] && [ ! -s out.txt ] && [ ! -s err.txt ]; then
import re, sys
t = open(sys.argv[1], 'rb').read()
ok = (re.search(rb'^\rPacking 0%  0/5 entries  0 bytes of 10 bytes  dir\x1b\[K', t) and
      b'\n' not in t[:t.index(b'quvpack: wrote')] and
      re.search(rb'\r\x1b\[Kquvpack: wrote tty\.quv: 5 entries, 10 bytes in, [0-9]+ bytes out \([0-9.]+%\), [0-9.]+ s\r\n$', t))
sys.exit(0 if ok else 1)
PY
  pass "progress and summary on a terminal only"
else
  fail "progress and summary on a terminal only" "$(cat -v tty.out pty.txt err.txt)"
fi

# Sub-blocks, attributes, raw entries and damage on request.
printf 'ACLDATA' >acl.bin
printf 'STREAM' >stream.bin
"$quvpack" create -o s.quv --acl dir/a.txt=acl.bin --stream 'dir/a.txt:ads=stream.bin' --attr dir/a.txt=27 \
  --raw-entry '../raw/name.txt=c.txt' --break 'dir/sub=header-crc' dir >out.txt 2>&1; rc=$?
walk s.quv; wrc=$?
if [ $rc = 0 ] && [ $wrc = 1 ] && grep -q '^file dir\\a.txt 8000 6 00000027 ok' walk.out &&
   grep -A2 '^file dir\\a.txt' walk.out | grep -q '^sub ACL 8000 7 ' &&
   grep -A2 '^file dir\\a.txt' walk.out | grep -q '^sub STM 8000 6 ' &&
   grep -q '^file \.\./raw/name\.txt ' walk.out && grep -q '^ERROR header CRC of dir\\sub$' walk.out &&
   [ "$(grep -c '^ERROR' walk.out)" = 1 ]; then
  pass "sub-blocks, attributes, raw entries and a damaged header"
else
  fail "sub-blocks, attributes, raw entries and a damaged header (exit $rc/$wrc)" "$(cat out.txt walk.out)"
fi

# Comment forms: UTF-16 text (attributes bit 0, two bytes a character) and the old-style block.
printf 'Ab\xc3\xa9\xe4\xb8\xad' >u.txt
"$quvpack" create -o c16.quv --comment u.txt --comment-utf16 dir >/dev/null 2>&1; rc1=$?
"$quvpack" create -o cold.quv --comment c.txt --old-comment dir >/dev/null 2>&1; rc2=$?
if [ $rc1 = 0 ] && [ $rc2 = 0 ] && walk c16.quv && grep -q '^sub CMT 8000 8 00000001 ok' walk.out &&
   walk cold.quv && grep -q '^main 0002' walk.out && ! grep -q '^sub CMT' walk.out; then
  pass "comment forms"
else
  fail "comment forms (exit $rc1/$rc2)" "$(cat walk.out)"
fi

# An archive written into the folder being packed does not take in its own earlier copy.
"$quvpack" create -o dir/self.quv dir >/dev/null 2>&1
"$quvpack" create -o dir/self.quv dir >msg.log 2>&1; rc=$?
if [ $rc = 0 ] && grep -q "it is the archive being written" msg.log && walk dir/self.quv && ! grep -q '^file .*self' walk.out; then
  pass "own output skipped"
else
  fail "own output skipped (exit $rc)" "$(cat msg.log walk.out)"
fi
rm -f dir/self.quv

# Marker position behind a padded module.
"$quvpack" create -o p.exe --sfx module.exe --sfx-offset-pad 100000 dir >/dev/null 2>&1; rc=$?
off=$(python3 -c "import sys; print(open('p.exe','rb').read().find(bytes([0x51,0x75,0x76,0x21,0x1A,7,0])))")
if [ $rc = 0 ] && [ "$off" = $((15 + 100000)) ] && walk p.exe; then pass "sfx offset padding"; else fail "sfx offset padding (exit $rc, marker at $off)"; fi

# check-script: a clean script prints nothing and exits 0; every fault gives a warning on its line and exit 1;
# bad usage and a missing file exit 2.
printf 'Title=My App\r\npath=C:\\Apps\\My\r\nText\r\n{\r\nWelcome\r\n}\r\nSilent=1\r\nShortcut=D,app.exe\r\n; a comment\r\n' >clean.txt
"$quvpack" check-script clean.txt >out.txt 2>&1; rc=$?
if [ $rc = 0 ] && [ ! -s out.txt ]; then pass "check-script: clean script"; else fail "check-script: clean script (exit $rc)" "$(cat out.txt)"; fi
printf 'Titel=My App\r\nTitle = Setup\r\nOverwrite=yes\r\nSilent=x\r\nShortcut=D\r\nPath=Apps\nSavePath\rXText\r\nno closing brace\r\n' >faulty.txt
expected='faulty.txt:1: warning: unknown command
faulty.txt:2: warning: blank before "="
faulty.txt:3: warning: Overwrite value "yes" changes nothing
faulty.txt:4: warning: Silent value "x" is ignored
faulty.txt:5: warning: Shortcut has no target
faulty.txt:6: warning: Path=Apps resolves below the program-files folder
faulty.txt:8: warning: the line before ends in a CR without LF
faulty.txt:8: warning: the text block of "Text" has no closing "}"'
"$quvpack" check-script faulty.txt >out.txt 2>err.txt; rc=$?
got=$(while IFS= read -r want; do grep -F -- "$want" out.txt | head -1 | cut -c1-${#want}; done <<<"$expected")
if [ $rc = 1 ] && [ "$got" = "$expected" ] && [ "$(wc -l <out.txt)" = 8 ] && [ ! -s err.txt ]; then
  pass "check-script: one finding per fault, on its line"
else
  fail "check-script: one finding per fault, on its line (exit $rc)" "$(cat out.txt err.txt)"
fi
"$quvpack" check-script >out.txt 2>&1; rc1=$?
"$quvpack" check-script nothere.txt >>out.txt 2>&1; rc2=$?
if [ $rc1 = 2 ] && [ $rc2 = 2 ] && grep -q "check-script expects one FILE" out.txt && grep -q "cannot read 'nothere.txt'" out.txt; then
  pass "check-script: usage errors"
else
  fail "check-script: usage errors (exit $rc1/$rc2)" "$(cat out.txt)"
fi
# create --comment shows the same findings on standard error and writes the archive all the same.
"$quvpack" check-script faulty.txt >check.txt 2>&1
"$quvpack" create -o faulty.quv --comment faulty.txt dir >out.txt 2>err.txt; rc=$?
if [ $rc = 0 ] && [ ! -s out.txt ] && cmp -s check.txt err.txt && walk faulty.quv && grep -q '^sub CMT ' walk.out; then
  pass "create --comment shows the script's findings"
else
  fail "create --comment shows the script's findings (exit $rc)" "$(diff check.txt err.txt)" "$(cat walk.out)"
fi

echo "$passed passed, $failed failed"
[ $failed = 0 ]
