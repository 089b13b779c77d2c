#!/usr/bin/env bash
# What ships: the manifests and version information read back from the built Windows modules (both
# flavours, both processors), the administrator flavour at work, an installer signed after joining (it
# verifies and still extracts, also the first volume of a set), and the static Linux module.
set -uo pipefail
E2E_NAME=release
. "$(dirname "$0")/lib.sh"
quvpack=$root/build/host/quvpack
res=$root/tests/e2e/pe_resources.py

# ---- Manifests and version information ----
for arch in win32:X86 win64:amd64; do
  dir=${arch%%:*}; proc=${arch#*:}
  for flavour in quvsfx:asInvoker quvsfx-admin:requireAdministrator; do
    name=${flavour%%:*}; level=${flavour#*:}; module=$root/build/$dir/$name.exe
    python3 "$res" "$module" manifest >"$work/manifest.xml" 2>&1
    missing=
    for want in "level=\"$level\" uiAccess=\"false\"" "processorArchitecture=\"$proc\" name=\"Tolvex.SFX.Module\"" \
                'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' ">PerMonitorV2, PerMonitor</dpiAwareness>" \
                ">true/pm</dpiAware>" ">true</longPathAware>" '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' \
                '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
      grep -qF -- "$want" "$work/manifest.xml" || missing="$missing [$want]"
    done
    check "$dir/$name.exe: manifest asks for $level, per-monitor DPI, long paths, Windows 7 on, common controls 6$missing" \
      '[ -z "$missing" ] && python3 -c "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])" "$work/manifest.xml"' "$work/manifest.xml"
    python3 "$res" "$module" version >"$work/version.txt" 2>&1
    check "$dir/$name.exe: version information" 'grep -qx "FileDescription=Tolvex SFX self-extracting installer" "$work/version.txt" &&
      grep -qx "ProductName=Tolvex SFX" "$work/version.txt" && grep -qx "OriginalFilename=$name.exe" "$work/version.txt" &&
      grep -qE "^FileVersion [0-9]+\.[0-9]+\.[0-9]+\.0$" "$work/version.txt" && grep -qE "^ProductVersion=[0-9]+\.[0-9]+\.[0-9]+$" "$work/version.txt"' \
      "$work/version.txt"
  done
done

# ---- Installers from both flavours, plain and signed ----
src=$work/src; mkdir -p "$src/docs"
printf 'hello\n' >"$src/readme.txt"; head -c 200000 /dev/urandom >"$src/docs/data.bin"
extracts() {  # INSTALLER: runs it under Wine into a fresh folder; true when the tree came out whole
  local dest=$work/d-$RANDOM
  run_installer windows "$1" "$dest"; local rc=$?
  [ $rc = 0 ] && cmp -s "$src/readme.txt" "$dest/readme.txt" && cmp -s "$src/docs/data.bin" "$dest/docs/data.bin"
}
for name in quvsfx quvsfx-admin; do
  (cd "$src" && "$quvpack" create --sfx "$root/build/win32/$name.exe" -o "$work/$name-setup.exe" readme.txt docs >"$work/pack.log" 2>&1)
  check "an installer made with $name.exe extracts" 'extracts "$work/$name-setup.exe"'
done

# Signed after joining: Authenticode over module and archive with a throw-away certificate; the signature is
# appended behind the archive, whose end block ends what the module reads.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=Tolvex test signing" -addext "extendedKeyUsage=codeSigning" >"$work/openssl.log" 2>&1
sign() { osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "Tolvex test" -h sha256 -in "$1" -out "$2" >"$work/sign.log" 2>&1; }
verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1 && grep -q "Signature verification: ok" "$work/verify.log"; }
sign "$work/quvsfx-setup.exe" "$work/signed.exe"
check "the signed installer verifies" 'verify "$work/signed.exe"' "$work/verify.log"
check "the signed installer is larger by its signature and still extracts" \
  '[ $(stat -c %s "$work/signed.exe") -gt $(stat -c %s "$work/quvsfx-setup.exe") ] && extracts "$work/signed.exe"'
cp "$work/signed.exe" "$work/tampered.exe"
python3 -c 'import sys; p = sys.argv[1]; d = bytearray(open(p, "rb").read()); d[len(d) // 2] ^= 1; open(p, "wb").write(d)' "$work/tampered.exe"
check "a byte changed in the signed archive fails the verification" '! verify "$work/tampered.exe"' "$work/verify.log"
# The first volume of a set signed: the next volumes are found beside it as before.
mkdir -p "$work/vol"
(cd "$src" && "$quvpack" create --sfx "$root/build/win32/quvsfx.exe" --volume-size 80k -o "$work/vol/setup" readme.txt docs >"$work/pack.log" 2>&1)
sign "$work/vol/setup.part1.exe" "$work/vol/signed.exe" && mv "$work/vol/signed.exe" "$work/vol/setup.part1.exe"
check "a signed first volume verifies and the set extracts" 'verify "$work/vol/setup.part1.exe" && extracts "$work/vol/setup.part1.exe"'

# ---- The Linux module: static, so that it runs on any x86-64 Linux ----
linux=$root/build/host/quvsfx
check "the Linux module is a static executable" \
  'file "$linux" | grep -q "statically linked" && ! ldd "$linux" >/dev/null 2>&1'
(cd "$src" && "$quvpack" create --sfx "$linux" -o "$work/linux-setup" readme.txt docs >"$work/pack.log" 2>&1)
mkdir -p "$work/d-linux"
check "its installer extracts with an empty environment" \
  '(cd "$work/d-linux" && env -i "$work/linux-setup" /s </dev/null >"$work/out" 2>&1) && cmp -s "$src/docs/data.bin" "$work/d-linux/docs/data.bin"'
# Its image is larger than the range searched after a Windows module: the archive is joined right after it,
# and quvpack list finds it there as the module does.
check "quvpack list finds the archive right after the image" \
  '"$quvpack" list "$work/linux-setup" >"$work/out" 2>&1 && grep -q "archive starts at byte $(stat -c %s "$linux"), after the module" "$work/out"'

finish "release"
