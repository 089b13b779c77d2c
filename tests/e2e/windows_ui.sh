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

cleanup() {
  e2e_cleanup
  stop_display
}
trap cleanup EXIT
if ! start_display; then
  fail "Xvfb did not start" "$work/xvfb.log"
  finish "windows ui"; exit
fi

# The prefix, made once here.
write_ui_settings "$work/settings.reg"
"$root/tests/wine/run.sh" reg import "Z:${work//\//\\}\\settings.reg" >"$work/prefix.log" 2>&1 ||
  { fail "the Wine prefix could not be made" "$work/prefix.log"; finish "windows ui"; exit; }

python3 "$root/tests/e2e/windows_ui.py" "$root" "$work" "$@"
