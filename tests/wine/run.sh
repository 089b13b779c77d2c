#!/usr/bin/env bash
# Runs one Windows program under 32-bit Wine in a fresh prefix below build/, with a virtual display, and
# stops only the wineserver of that prefix afterwards. Usage: tests/wine/run.sh PROGRAM.exe [ARGS...]
# The prefix is reused within one run when WINE_PREFIX_DIR is already set (e2e scripts set it once).
# With TOLVEX_WINE_DISPLAY=none the program runs with no display at all, as on a machine without a desktop:
# no window can be made (the module then runs without windows). A prefix serves one of the two forms only.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
own_prefix=0
if [ -z "${WINE_PREFIX_DIR:-}" ]; then
  WINE_PREFIX_DIR=$(mktemp -d "$here/build/wineprefix.XXXXXX")
  own_prefix=1
fi
export WINEPREFIX=$WINE_PREFIX_DIR WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# A home of the prefix's own: Wine links the prefix's Desktop and Documents to the home's folders, and a
# test's shortcuts must never land on the desktop of whoever runs the tests.
export HOME=$WINE_PREFIX_DIR/home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_DESKTOP_DIR
mkdir -p "$HOME"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  # The prefix's server and desktop were started without the display; let them end so that the program
  # below starts them afresh with it (otherwise it cannot create a window).
  wineserver -w
fi
if [ "${TOLVEX_WINE_DISPLAY:-}" = none ]; then
  env -u DISPLAY wine "$@"
elif [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a wine "$@"
else
  wine "$@"
fi
rc=$?
if [ $own_prefix = 1 ]; then
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINE_PREFIX_DIR"
fi
exit $rc
