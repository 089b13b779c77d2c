#!/usr/bin/env bash
# End-to-end tests of encrypted installers: the Linux module natively, with the password typed on standard
# input, and the Windows module under Wine, whose window-less front end refuses the password prompt.
# Prints one line per case and a closing "N passed, N failed" line; exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
host=$root/build/host
E2E_NAME=crypto
. "$(dirname "$0")/lib.sh"

# pack OUTPUT PASSWORD [quvpack options and files...]: the password goes through a file, never the command line.
pack() {
  local out=$1 password=$2; shift 2
  printf '%s\n' "$password" >"$work/pw.txt"
  (cd "$src" && "$host/quvpack" create --sfx "$module" --password-file "$work/pw.txt" -o "$out" "$@") >"$work/pack.log" 2>&1 ||
    { cat "$work/pack.log"; exit 1; }
  rm -f "$work/pw.txt"
  chmod +x "$out"
}

run() { run_installer "$platform" "$@"; }  # INSTALLER DEST [STDIN_TEXT]

# The password never shows up in what the module prints.
no_echo() { ! grep -qF -- "$1" "$work/out"; }

src=$work/src
mkdir -p "$src/docs"
printf 'hello\n' >"$src/readme.txt"
head -c 300000 /dev/urandom >"$src/docs/data.bin"
for i in $(seq 1 3000); do echo "line $i of a text that compresses well"; done >"$src/docs/text.txt"
same() { cmp -s "$src/readme.txt" "$1/readme.txt" && cmp -s "$src/docs/data.bin" "$1/docs/data.bin" && cmp -s "$src/docs/text.txt" "$1/docs/text.txt"; }
long='a password of thirty-five characters'   # past 29 units: only the right key variant opens it

for platform in ${E2E_PLATFORMS:-linux windows}; do
  if [ $platform = linux ]; then module=$host/quvsfx; ext=; else module=$root/build/win32/quvsfx.exe; ext=.exe; fi
  p=$work/$platform; mkdir -p "$p"

  if [ $platform = linux ]; then
    # Encrypted entries, both key variants, stored and compressed: the right password.
    n=0
    for opts in "--unp-version 29" "--unp-version 36" "--unp-version 29 --method 3" "--unp-version 36 --method 5 --solid"; do
      n=$((n + 1))
      pack "$p/ok$n" "$long" $opts readme.txt docs
      run "$p/ok$n" "$p/d-ok$n" "$long"$'\n'; rc=$?
      expect "$platform: entries ($opts), right password exits 0" 0 $rc "$work/out" "Extracting readme.txt"
      check "$platform: entries ($opts) are bit-exact" "same '$p/d-ok$n'"
      check "$platform: entries ($opts): the password is not shown" "no_echo '$long'" "$work/out"
    done

    # The wrong password: every encrypted entry fails its CRC and leaves no file.
    pack "$p/wrong" "right one" readme.txt docs
    run "$p/wrong" "$p/d-wrong" $'not it\n'; rc=$?
    expect "$platform: entries, wrong password exits 3" 3 $rc "$work/out" \
      "CRC failed in the encrypted file readme.txt (wrong password ?)" "CRC failed in the encrypted file docs/data.bin (wrong password ?)"
    check "$platform: entries, wrong password leaves no file" "[ ! -e '$p/d-wrong/readme.txt' ] && [ ! -e '$p/d-wrong/docs/data.bin' ]"
    check "$platform: entries, wrong password: neither password is shown" "no_echo 'not it' && no_echo 'right one'" "$work/out"

    # Encrypted headers: right, wrong and no password.
    pack "$p/hdr" "$long" --encrypt-headers --unp-version 29 readme.txt docs
    run "$p/hdr" "$p/d-hdr" "$long"$'\n'; rc=$?
    expect "$platform: headers, right password exits 0" 0 $rc "$work/out"
    check "$platform: headers, right password is bit-exact" "same '$p/d-hdr'"
    pack "$p/hdr36" "$long" --encrypt-headers --unp-version 36 --method 3 readme.txt docs
    run "$p/hdr36" "$p/d-hdr36" "$long"$'\n'; rc=$?
    expect "$platform: headers (version 36, compressed), right password exits 0" 0 $rc "$work/out"
    check "$platform: headers (version 36, compressed) are bit-exact" "same '$p/d-hdr36'"
    run "$p/hdr" "$p/d-hdr-wrong" $'wrong\n'; rc=$?
    expect "$platform: headers, wrong password exits 3" 3 $rc "$work/out" "CRC failed in the encrypted file $p/hdr (wrong password ?)"
    check "$platform: headers, wrong password extracts nothing" "[ -z \"\$(ls -A '$p/d-hdr-wrong')\" ]"

    # Non-ASCII passwords: the terminal's UTF-8 reaches the engine in its code page, piped or typed.
    latin='Pässwörd €'
    pack "$p/latin" "$latin" --method 3 readme.txt docs
    pack "$p/latin-hdr" "$latin" --encrypt-headers --unp-version 36 readme.txt docs
    for inst in latin latin-hdr; do
      run "$p/$inst" "$p/d-$inst-piped" "$latin"$'\n'; rc=$?
      expect "$platform: $inst, UTF-8 password on standard input exits 0" 0 $rc "$work/out"
      check "$platform: $inst, UTF-8 password on standard input is bit-exact" "same '$p/d-$inst-piped'"
      if [ $inst = latin ]; then prompt='Enter password for readme.txt: '; else prompt="Enter password for $p/$inst: "; fi
      mkdir -p "$p/d-$inst-typed"
      python3 "$root/tests/e2e/pty_run.py" --cwd "$p/d-$inst-typed" --out "$work/out" --answer "$prompt=$latin" \
        -- "$p/$inst" /s >"$work/pty"
      expect "$platform: $inst, password typed at a UTF-8 terminal exits 0" 0 0 "$work/pty" "exit 0"
      check "$platform: $inst, password typed at a UTF-8 terminal is bit-exact" "same '$p/d-$inst-typed'"
      check "$platform: $inst, the typed password is not echoed" "no_echo 'Pässwörd'" "$work/out"
    done

    # A character code page 1252 cannot hold: quvpack takes it, the module cannot; a clear message instead
    # of a key that could never be right, asked again, and giving up at the end of input.
    # The refusal stops the run before anything was written: "nothing extracted" (1) for entries, the
    # stop without a header password (255) for encrypted headers.
    for case in "1:" "255:--encrypt-headers"; do
      want=${case%%:*} opts=${case#*:}
      pack "$p/outside" 'Pałka' $opts readme.txt docs
      run "$p/outside" "$p/d-outside$opts" $'Pałka\n'; rc=$?
      expect "$platform: password outside the code page ($opts) is refused with a message, exit $want" $want $rc "$work/out" \
        "The password holds a character that this installer cannot use"
      check "$platform: password outside the code page ($opts): asked again, no wrong-password line" \
        "[ \$(grep -c 'Enter password for' '$work/out') = 2 ] && ! grep -q 'CRC failed' '$work/out' && ! grep -qF 'Pałka' '$work/out'" "$work/out"
      check "$platform: password outside the code page ($opts) extracts nothing" "[ ! -e '$p/d-outside$opts/readme.txt' ]"
    done

    # An empty password line leaves the entries out: a warning, never a success.
    pack "$p/empty" "pw" readme.txt docs
    run "$p/empty" "$p/d-empty" $'\n'; rc=$?
    expect "$platform: entries, empty password line exits 1" 1 $rc "$work/out" "Wrong password for readme.txt"
    check "$platform: entries, empty password line writes no file" "[ ! -e '$p/d-empty/readme.txt' ]"
  fi

  # No password (Linux: nothing on standard input; Windows: the prompt is refused without a window).
  pack "$p/none$ext" "pw" --encrypt-headers readme.txt docs
  run "$p/none$ext" "$p/d-none"; rc=$?
  expect "$platform: headers, no password exits 255" 255 $rc "$work/out"
  check "$platform: headers, no password extracts nothing" "[ -z \"\$(ls -A '$p/d-none')\" ]"
  pack "$p/nopw$ext" "pw" readme.txt docs
  run "$p/nopw$ext" "$p/d-nopw"; rc=$?
  # Refused before anything was written: the run ends as "nothing extracted" (1), not as a success.
  expect "$platform: entries, no password stops with its message and exit 1" 1 $rc "$work/out" "Wrong password for readme.txt"
  check "$platform: entries, no password writes no file" "[ ! -e '$p/d-nopw/readme.txt' ] && [ ! -e '$p/d-nopw/docs/data.bin' ]"
done

finish "e2e crypto"
