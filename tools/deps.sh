#!/usr/bin/env bash
# Installs every system package the build, the tests, the demo, the benchmarks and the fuzzers need.
# Idempotent: packages already present are left alone; run as root.
#   tools/deps.sh            install what is missing
#   tools/deps.sh --ensure   as make demo and make test call it: nothing when every package is present;
#                            otherwise install them when run as root, else name the one command to run
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
pkgs=(cmake make g++ clang libclang-rt-14-dev mingw-w64 wine wine32 wine64 xvfb xauth xdotool imagemagick
      libgtest-dev libgmock-dev googletest libbenchmark-dev libssl-dev zlib1g-dev libbz2-dev libdeflate-dev
      xz-utils bzip2 gzip tar zip unzip time python3 file bc chromium openssl osslsigncode)
missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then missing+=("(the i386 architecture)"); fi
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${1:-}" = --ensure ]; then
  [ ${#missing[@]} -eq 0 ] && exit 0
  if [ "$(id -u)" != 0 ]; then
    echo "deps: missing ${missing[*]}" >&2
    echo "deps: run this once as root, then try again:  sudo make deps" >&2
    exit 1
  fi
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt-get update
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "deps: all packages present"
fi
