#!/usr/bin/env bash
# End-to-end tests of volume sets: sets written by quvpack in both numberings, with every
# method, solid and encrypted, extracted by the real modules (the Linux one natively, the Windows one under
# Wine without a display); the fallback to the old numbering, the next-volume prompt of the Linux console,
# giving up, damaged parts and a next volume that is no archive.
# Usage: tests/e2e/volumes.sh [HOST_BUILD] [WIN32_BUILD] (default build/host and build/win32); E2E_PLATFORMS
# chooses the modules ("linux windows").
# Prints one line per case and a closing "N passed, N failed" line; exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
host=$(cd "${1:-$root/build/host}" && pwd)
win=$(cd "${2:-$root/build/win32}" && pwd)
vt=$root/tests/e2e/volume_tool.py
E2E_NAME=volumes
. "$(dirname "$0")/lib.sh"

# ---- The files: text that packs well, random data that does not, a folder and an empty file --------------
src=$work/src
mkdir -p "$src/docs"
python3 - "$src" <<'EOF'
import os, random, sys
d = sys.argv[1]
r = random.Random(2024)
words = "alpha beta gamma delta volume archive install setup module entry part split solid cipher".split()
def text(n):
    out = []
    while sum(map(len, out)) < n:
        out.append(r.choice(words) + ("\n" if r.random() < 0.12 else " "))
    return "".join(out)[:n].encode()
for name, data in [("notes.txt", text(4000)), ("random.bin", r.randbytes(50000)), ("words.txt", text(120000)),
                   ("docs/readme.txt", text(600)), ("tail.bin", r.randbytes(2500)), ("empty.txt", b"")]:
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
EOF
# random.bin first: in a set of volumes smaller than the module, it starts in the first volume and goes on
# over the next ones.
files=(random.bin notes.txt words.txt docs tail.bin empty.txt)
password='volume set password'
printf '%s\n' "$password" >"$work/pw.txt"

# pack DIR SIZE [options] [-- files]: the set DIR/setup.* of SIZE-byte volumes (SIZE "+N": the module's size
# plus N, so that the first volume holds entries too; otherwise smaller than the module, whose volume then
# holds just the start of the first entry). PW in the options stands for the password file.
pack() {
  local dir=$1 size=$2; shift 2
  local opts=() names=("${files[@]}")
  while [ $# -gt 0 ]; do
    if [ "$1" = -- ]; then shift; names=("$@"); break; fi
    if [ "$1" = PW ]; then opts+=("$work/pw.txt"); else opts+=("$1"); fi
    shift
  done
  case $size in +*k) size=${size#+}; size=$(( $(stat -c %s "$module") + ${size%k} * 1024 ));; esac
  rm -rf "$dir"; mkdir -p "$dir"
  (cd "$src" && "$host/quvpack" create --sfx "$module" -o "$dir/setup" --volume-size "$size" "${opts[@]}" "${names[@]}") \
    >"$work/pack.log" 2>&1
}

# The volumes of the set in DIR, in their order.
volumes() { ls "$1"/setup.* | sort -V; }
# The name of volume N (1-based) of the set in DIR.
volume() { volumes "$1" | sed -n "$2p"; }

run() { rm -rf "$2"; run_installer "$platform" "$@"; }  # INSTALLER DEST [STDIN_TEXT], in an empty DEST
lines() { tr -d '\r' <"$work/out"; }                    # the Windows module's lines end in CR LF
line() { lines | grep -qxF -- "$1"; }                   # TEXT is one of the lines, whole
# No error line at all: no part or entry CRC failed (114, 112, 113), no header was corrupt (104, 124), no
# volume missing (119), nothing unreadable (120, 103).
clean() { ! lines | grep -qE 'CRC failed|corrupt|volume is absent|unknown format|Unexpected end'; }

# Files of the source that came back bit-exact (and nothing else beside them): same DEST FILE...
same() {
  local dest=$1; shift
  for f in "$@"; do cmp -s "$src/$f" "$dest/$f" || return 1; done
  [ "$(cd "$dest" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')" = \
    "$(printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')" ]
}
all_files=(notes.txt random.bin words.txt docs/readme.txt tail.bin empty.txt)

# How many volume switches the module reported while it extracted NAME, up to the next entry's line: at
# least the volumes of NAME less one (a switch between entries can add one).
switches_during() {
  lines | awk -v entry="Extracting $1" '$0 == entry { on = 1; n = 0; next }
    on && /^Extracting from / { n++; next } on && /^Extracting / { on = 0 } END { print n + 0 }'
}

# ---- Sets in both numberings, of 2, 3 and 10 volumes --------------------------------------------------------
# name | numbering | volumes | volume size | entry split over three or more volumes (- none) | quvpack options
# Entries are encrypted only on Linux: the Windows module takes a password only in its window
# (windows_ui.py, encrypted_volumes).
cases="
lz-2         | new | 2  | +48k  | -          | --method 3 --no-solid
store-2      | old | 2  | +100k | -          | --store --no-solid
ppm-3        | new | 3  | 40k   | random.bin | --method ppm --no-solid
lz-solid-3   | old | 3  | 46k   | random.bin | --method 1 --solid
lz-solid-10  | new | 10 | 8200  | random.bin | --method 5 --solid
ppm-solid-10 | old | 10 | 7700  | random.bin | --method ppm:8 --solid
mixed-10     | new | 10 | 11k   | random.bin | --method mixed --no-solid
store-10     | old | 10 | 20500 | words.txt  | --store --no-solid
pw-2         | old | 2  | +60k  | -          | --method 5 --no-solid --password-file PW
pw-store-3   | new | 3  | 92k   | -          | --store --no-solid --password-file PW --encrypt-headers
pw-solid-10  | new | 10 | 8700  | random.bin | --method 3 --solid --password-file PW
pw-ppm-10    | old | 10 | 7700  | random.bin | --method ppm --solid --password-file PW --encrypt-headers
"

# The old numbering ends with .z99 (after setup.exe and 1,000 volumes .q00 to .z99): a longer set is refused
# before anything is written, where the names would go on with '{', '|' and bytes past 0x7F that no module
# would find. The newer numbering has no end.
mkdir -p "$work/many"
(cd "$src" && "$host/quvpack" create -o "$work/many/set.quv" --store --volume-size 150 --old-volume-names words.txt) \
  >"$work/out" 2>&1; rc=$?
expect "quvpack: a set too long for the old numbering is refused, exit 2" 2 $rc "$work/out" \
  "the old volume numbering ends with '$work/many/set.z99'"
check "quvpack: a set too long for the old numbering leaves no file" "[ -z \"\$(ls -A '$work/many')\" ]"
(cd "$src" && "$host/quvpack" create -o "$work/many/set.quv" --store --volume-size 150 words.txt) >"$work/out" 2>&1; rc=$?
count=$(ls "$work/many" | wc -l)
check "quvpack: the same set in the newer numbering, $count volumes" \
  "[ $rc = 0 ] && [ $count -gt 1001 ] && [ -f '$work/many/set.part$count.quv' ]"
rm -rf "$work/many"

for platform in ${E2E_PLATFORMS:-linux windows}; do
  if [ $platform = linux ]; then module=$host/quvsfx; else module=$win/quvsfx.exe; fi
  p=$work/$platform; mkdir -p "$p"

  while IFS='|' read -r name numbering want size long opts; do
    name=$(echo $name); numbering=$(echo $numbering); want=$(echo $want); size=$(echo $size); long=$(echo $long)
    [ -z "$name" ] && continue
    encrypted=0; [[ $opts == *PW* ]] && encrypted=1
    [ $platform = windows ] && [ $encrypted = 1 ] && continue
    label="$platform: $name ($numbering numbering, $want volumes,$opts)"
    old=; [ $numbering = old ] && old=--old-volume-names
    # shellcheck disable=SC2086
    if ! pack "$p/$name" "$size" $old $opts; then fail "$label: quvpack writes the set" "$work/pack.log"; continue; fi
    count=$(volumes "$p/$name" | wc -l)
    if [ $numbering = new ]; then second=setup.part2.quv last=setup.part$want.quv; first=setup.part1.exe
    else second=setup.q00 last=setup.q$(printf %02d $((want - 2))) first=setup.exe; fi
    volumes "$p/$name" >"$work/volumes"
    check "$label: $count volumes, $first to $last" "[ $count = $want ] && [ -f '$p/$name/$first' ] && [ -f '$p/$name/$last' ]" \
      "$work/volumes"
    input=; [ $encrypted = 1 ] && input=$password$'\n'
    run "$p/$name/$first" "$p/d-$name" "$input"; rc=$?
    expect "$label: extracts with exit 0, from $second to $last" 0 $rc "$work/out" "Extracting from $second" "Extracting from $last"
    check "$label: no error line, every file bit-exact" "clean && same '$p/d-$name' ${all_files[*]}"
    if [ "$long" != - ]; then
      if [[ $opts == *--encrypt-headers* ]]; then
        n=$(switches_during "$long")
        check "$label: $long is split over three or more volumes ($n switches while it was extracted)" "[ $n -ge 3 ]"
      else
        # shellcheck disable=SC2046
        n=$(python3 "$vt" spans "$long" $(volumes "$p/$name"))
        python3 "$vt" layout $(volumes "$p/$name") >"$work/layout"
        check "$label: $long is split over three or more volumes ($n)" "[ $n -ge 3 ]" "$work/layout"
      fi
    fi
  done <<<"$cases"

  # Every method, solid or not, plain, with encrypted entries and with encrypted headers too, in both
  # numberings: 16 KiB volumes, each set extracted bit-exact (encrypted ones on Linux only, as above).
  for method in store 1 3 5 ppm mixed; do
    for solid in --solid --no-solid; do
      for crypt in plain entries headers; do
        [ $platform = windows ] && [ $crypt != plain ] && continue
        for numbering in new old; do
          opts=($solid); [ $method = store ] && opts+=(--store) || opts+=(--method $method)
          [ $crypt != plain ] && opts+=(--password-file PW)
          [ $crypt = headers ] && opts+=(--encrypt-headers)
          [ $numbering = old ] && opts+=(--old-volume-names)
          case $crypt in plain) what="not encrypted";; entries) what="entries encrypted";; *) what="entries and headers encrypted";; esac
          label="$platform: every combination: $method $solid, $what, $numbering numbering"
          if ! pack "$p/combination" 16k "${opts[@]}"; then fail "$label: quvpack writes the set" "$work/pack.log"; continue; fi
          input=; [ $crypt != plain ] && input=$password$'\n'
          run "$(volume "$p/combination" 1)" "$p/d-combination" "$input"; rc=$?
          count=$(volumes "$p/combination" | wc -l)
          check "$label: $count volumes, exit $rc, no error line, every file bit-exact" \
            "[ $count -ge 5 ] && [ $rc = 0 ] && clean && same '$p/d-combination' ${all_files[*]}"
        done
      done
    done
  done

  # ---- The next volume under another name ---------------------------------------------------------------
  # A set in the newer numbering whose later volumes carry old-numbering names (setup.part1.exe is followed
  # by setup.part1.q00, ...): taken without asking.
  d=$p/fallback; rm -rf "$d"; cp -r "$p/lz-solid-10" "$d"
  for i in $(seq 2 10); do mv "$d/setup.part$i.quv" "$d/setup.part1.q$(printf %02d $((i - 2)))"; done
  run "$d/setup.part1.exe" "$p/d-fallback"; rc=$?
  expect "$platform: old-numbering names after setup.part1.exe are followed, exit 0" 0 $rc "$work/out" \
    "Extracting from setup.part1.q00" "Extracting from setup.part1.q08"
  check "$platform: old-numbering names: no prompt, no error line, every file bit-exact" \
    "! grep -q 'Next volume' '$work/out' && clean && same '$p/d-fallback' ${all_files[*]}"

  if [ $platform = linux ]; then
    # A middle volume renamed: the prompt names the volume it looks for; the new name typed in is taken,
    # and the volume after it is then looked for beside the renamed one (and typed in too).
    d=$p/typed; rm -rf "$d"; cp -r "$p/lz-solid-10" "$d"
    mv "$d/setup.part2.quv" "$d/renamed.part2.quv"
    run "$d/setup.part1.exe" "$p/d-typed" "$d/renamed.part2.quv"$'\n'"$d/setup.part3.quv"$'\n'; rc=$?
    expect "$platform: a renamed middle volume typed at the prompt, exit 0" 0 $rc "$work/out" \
      "Next volume: $d/setup.part2.quv" "Extracting from renamed.part2.quv" "Next volume: $d/renamed.part3.quv" \
      "Extracting from setup.part3.quv" "Extracting from setup.part10.quv"
    check "$platform: a renamed middle volume typed at the prompt: no error line, every file bit-exact" \
      "clean && same '$p/d-typed' ${all_files[*]}"

    # Enter tries the same name again: the volume is put back while the prompt waits.
    d=$p/enter; rm -rf "$d"; cp -r "$p/lz-solid-10" "$d"; mkdir "$d/away"
    mv "$d/setup.part3.quv" "$d/away/"
    fifo=$work/answers; rm -f "$fifo"; mkfifo "$fifo"; : >"$work/out"
    (
      exec 3>"$fifo"
      for _ in $(seq 1 200); do grep -q 'Next volume' "$work/out" && break; sleep 0.05; done
      mv "$d/away/setup.part3.quv" "$d/"
      printf '\n' >&3
    ) &
    answers=$!
    mkdir -p "$p/d-enter"
    (cd "$p/d-enter" && "$d/setup.part1.exe" /s <"$fifo" >"$work/out" 2>&1); rc=$?
    wait $answers
    expect "$platform: Enter at the prompt tries the volume again, exit 0" 0 $rc "$work/out" \
      "Next volume: $d/setup.part3.quv" "Extracting from setup.part3.quv"
    check "$platform: Enter at the prompt: asked once, no error line, every file bit-exact" \
      "[ \$(grep -c 'Next volume' '$work/out') = 1 ] && clean && same '$p/d-enter' ${all_files[*]}"
  fi

  # ---- Giving up: the next volume is missing (Linux: the end of input at the prompt; Windows: the prompt is
  # refused without a window) ----------------------------------------------------------------------------------
  # Between entries: the first volume ends with random.bin's data, words.txt starts the second one.
  pack "$p/probe" 100m --method 3 -- notes.txt random.bin words.txt
  size=$(python3 "$vt" break-after "$(volume "$p/probe" 1)" random.bin)
  pack "$p/between" "$size" --method 3 -- notes.txt random.bin words.txt
  python3 "$vt" layout $(volumes "$p/between") >"$work/layout"
  check "$platform: a set that breaks between entries (volume size $size)" \
    "[ \"\$(cut -d' ' -f2- '$work/layout' | tr '\n' '|')\" = 'notes.txt random.bin|words.txt|' ]" "$work/layout"
  rm "$p/between/setup.part2.quv"
  run "$p/between/setup.part1.exe" "$p/d-between"; rc=$?
  expect "$platform: missing volume between entries: given up, exit 1" 1 $rc "$work/out" "The required volume is absent"
  check "$platform: missing volume between entries: the files before intact, nothing else" \
    "same '$p/d-between' notes.txt random.bin"
  if [ $platform = linux ]; then
    check "$platform: missing volume between entries: the prompt names it" "grep -qF 'Next volume: $p/between/setup.part2.quv' '$work/out'"
  fi

  # Inside an entry: words.txt goes on over several volumes of store-10; one in its middle is missing. Its
  # CRC fails (113, exit 3) and no partial file stays.
  middle=$(python3 "$vt" layout $(volumes "$p/store-10") | awk -F': ' '$2 == "<words.txt>" { print $1; exit }')
  d=$p/inside; rm -rf "$d"; cp -r "$p/store-10" "$d"; rm "$d/$middle"
  run "$d/setup.exe" "$p/d-inside"; rc=$?
  expect "$platform: missing volume $middle inside words.txt: given up, exit 3" 3 $rc "$work/out" "The required volume is absent"
  check "$platform: missing volume inside an entry: CRC failed in words.txt, the files before intact, no partial words.txt, nothing after" \
    "line 'CRC failed in words.txt' && same '$p/d-inside' random.bin notes.txt"
  if [ $platform = linux ]; then
    check "$platform: missing volume inside an entry: the prompt names it" "grep -qF 'Next volume: $d/$middle' '$work/out'"
  fi

  # ---- Damaged parts ------------------------------------------------------------------------------------
  # The packed data of a part changed: its recorded CRC says so (114), and the entry's CRC fails (113).
  for set in store-10:words.txt mixed-10:random.bin; do
    name=${set%%:*} entry=${set#*:}
    part=$(python3 "$vt" layout $(volumes "$p/$name") | awk -F': ' -v want="<$entry>" '$2 == want { print $1; exit }')
    d=$p/damaged-$name; rm -rf "$d"; cp -r "$p/$name" "$d"
    python3 "$vt" damage "$d/$part" "$entry" data
    run "$(volume "$d" 1)" "$p/d-damaged-$name"; rc=$?
    expect "$platform: $name, the data of $entry's part in $part changed: exit 3" 3 $rc "$work/out" \
      "Packed data CRC failed in $entry"
    others=(); for f in "${all_files[@]}"; do [ "$f" != "$entry" ] && others+=("$f"); done
    check "$platform: $name, damaged part: CRC failed in $entry, no $entry, every other file bit-exact" \
      "line 'CRC failed in $entry' && same '$p/d-damaged-$name' ${others[*]}"
  done
  # Only the recorded CRC of a part is wrong, the data is sound: the line 114, and the entry's own CRC
  # passes.
  d=$p/part-crc; rm -rf "$d"; cp -r "$p/store-10" "$d"
  python3 "$vt" damage "$d/$middle" words.txt part-crc
  run "$d/setup.exe" "$p/d-part-crc"; rc=$?
  expect "$platform: a wrong recorded part CRC on sound data: the line, exit 0" 0 $rc "$work/out" "Packed data CRC failed in words.txt"
  check "$platform: a wrong recorded part CRC on sound data: every file bit-exact" \
    "! line 'CRC failed in words.txt' && same '$p/d-part-crc' ${all_files[*]}"

  # quvpack's own damage: the entry's CRC of words.txt (in its last part) made wrong, and the last volume cut
  # 100 bytes short, into tail.bin's data (empty.txt and the end block are gone).
  for fault in "--break words.txt=data-crc|words.txt|CRC failed in words.txt" \
               "--truncate 100|tail.bin empty.txt|CRC failed in tail.bin|Unexpected end of archive"; do
    IFS='|' read -r option missing want1 want2 <<<"$fault"
    # shellcheck disable=SC2086
    pack "$p/quvpack-fault" 20500 --store --no-solid --old-volume-names $option
    run "$p/quvpack-fault/setup.exe" "$p/d-quvpack-fault"; rc=$?
    expect "$platform: a set written with $option: exit 3" 3 $rc "$work/out" "$want1" ${want2:+"$want2"}
    others=(); for f in "${all_files[@]}"; do [[ " $missing " == *" $f "* ]] || others+=("$f"); done
    check "$platform: a set written with $option: the line \"$want1\", no part CRC failed, no $missing, every other file bit-exact" \
      "line '$want1' && ! grep -q 'Packed data' '$work/out' && same '$p/d-quvpack-fault' ${others[*]}"
  done

  # A next volume whose main header fails its CRC: the line 124, and the volume is taken all the same.
  d=$p/main-crc; rm -rf "$d"; cp -r "$p/store-10" "$d"
  python3 "$vt" main-crc "$d/$middle"
  run "$d/setup.exe" "$p/d-main-crc"; rc=$?
  expect "$platform: next volume $middle with a wrong main header CRC: the line, exit 0" 0 $rc "$work/out" \
    "The archive header is corrupt" "Extracting from $middle"
  check "$platform: next volume with a wrong main header CRC: every file bit-exact" "same '$p/d-main-crc' ${all_files[*]}"

  # ---- A next volume that is no archive: a fatal error (120, exit 2), no partial file ---------------------
  d=$p/no-archive; rm -rf "$d"; cp -r "$p/store-10" "$d"
  for i in $(seq 1 500); do echo "This is not an archive, line $i."; done >"$d/$middle"
  run "$d/setup.exe" "$p/d-no-archive"; rc=$?
  expect "$platform: next volume $middle is no archive: exit 2" 2 $rc "$work/out" "The archive is either in unknown format or damaged"
  check "$platform: next volume is no archive: the files before intact, no partial words.txt" \
    "same '$p/d-no-archive' random.bin notes.txt"
done

finish "e2e volumes"
