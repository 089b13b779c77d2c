#!/usr/bin/env bash
# End-to-end tests of the Windows module's windows: the start window, the licence, the prompts and the
# message boxes, worked through the UI driver under 32-bit Wine on an X server of their own (the flows are
# in windows_ui.py). Usage: tests/e2e/windows_ui.sh [FLOW...]
# Pictures of every window shown land in build/test-artifacts/ui/. Prints one line per check and a closing
# "N passed, N failed" line; exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
E2E_NAME=windows-ui
. "$(dirname "$0")/lib.sh"

for f in "$root/build/host/quvpack" "$root/build/win32/quvsfx.exe" "$root/build/win32-tests/ui_driver.exe"; do
  if [ ! -f "$f" ]; then
    fail "$f is missing (make host win32 record-program builds it)"
    finish "windows ui"; exit
  fi
done

# The X server: its own display, chosen by the server itself (-displayfd) so that no other one is disturbed.
xvfb_pid=
cleanup() {
  e2e_cleanup
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
}
trap cleanup EXIT
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 200); do
  grep -q . "$work/display" 2>/dev/null && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
if ! grep -q . "$work/display"; then
  fail "Xvfb did not start" "$work/xvfb.log"
  finish "windows ui"; exit
fi
export DISPLAY=:$(head -1 "$work/display")

# The prefix, made once here. Without a window manager nobody draws the windows' frames; Wine then draws
# them itself, so that the pictures show the captions. A program that crashes ends with its report in its
# output instead of waiting behind the debugger's window.
printf '%s\r\n' 'REGEDIT4' '' '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]' '"Decorated"="N"' '' \
  '[HKEY_CURRENT_USER\Software\Wine\WineDbg]' '"ShowCrashDialog"=dword:00000000' >"$work/settings.reg"
"$root/tests/wine/run.sh" reg import "Z:${work//\//\\}\\settings.reg" >"$work/prefix.log" 2>&1 ||
  { fail "the Wine prefix could not be made" "$work/prefix.log"; finish "windows ui"; exit; }

python3 "$root/tests/e2e/windows_ui.py" "$root" "$work" "$@"
