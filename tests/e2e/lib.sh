# Shared by the end-to-end scripts (sourced, not run). Before sourcing, set E2E_NAME; the script gets:
#   root, work    the repository and a scratch folder under build/ with its own Wine prefix, both removed
#                 (the prefix's wineserver stopped) when the script exits
#   pass NAME, fail NAME [OUTPUT_FILE], expect NAME WANTED_RC RC OUTPUT_FILE [TEXT...],
#   check NAME CONDITION [OUTPUT_FILE]  passes when the shell condition holds; a failure shows the output
#                 file ($work/out unless given)
#   run_installer PLATFORM INSTALLER DEST [STDIN_TEXT]  runs a module with /s in DEST (the Windows one under
#                 Wine without a display), output in $work/out, returns its exit code
#   finish LABEL  the closing "LABEL: N passed, N failed" line and the script's exit status
#   start_display, stop_display  an X server of the script's own for window tests (DISPLAY exported)
#   write_ui_settings FILE  the registry settings a Wine prefix for window tests takes (reg import FILE)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d "$root/build/e2e-$E2E_NAME.XXXXXX")
export WINE_PREFIX_DIR=$work/wineprefix
mkdir -p "$WINE_PREFIX_DIR"
passed=0
failed=0

e2e_cleanup() {
  WINEPREFIX=$WINE_PREFIX_DIR wineserver -k >/dev/null 2>&1 || true
  chmod -R u+w "$work" 2>/dev/null
  rm -rf "$work"
}
trap e2e_cleanup EXIT

pass() { passed=$((passed + 1)); echo "PASS $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1"; [ -n "${2:-}" ] && [ -f "$2" ] && sed 's/^/    /' "$2" | head -20; }

check() { if eval "$2"; then pass "$1"; else fail "$1" "${3:-$work/out}"; fi; }

# The exit code and every text in the output.
expect() {
  local name=$1 want=$2 got=$3 out=$4; shift 4
  if [ "$got" != "$want" ]; then fail "$name (exit $got, wanted $want)" "$out"; return; fi
  for text in "$@"; do
    if ! grep -qF -- "$text" "$out"; then fail "$name (no \"$text\")" "$out"; return; fi
  done
  pass "$name"
}

run_installer() {
  local platform=$1 inst=$2 dest=$3 input=${4:-}
  mkdir -p "$dest"
  chmod +x "$inst"
  if [ "$platform" = linux ]; then
    (cd "$dest" && printf '%s' "$input" | "$inst" /s >"$work/out" 2>&1)
  else
    # Without a display: the engine's behaviour as on a machine without a desktop, where nobody answers a
    # window (prompts are refused, messages go to the standard error). The windows have tests of their own.
    (cd "$dest" && TOLVEX_WINE_DISPLAY=none "$root/tests/wine/run.sh" "$inst" /s </dev/null >"$work/out" 2>&1)
  fi
}

# The X server: its own display, chosen by the server itself (-displayfd) so that no other one is disturbed.
# Sets xvfb_pid and exports DISPLAY; false when no server came up (its log is $work/xvfb.log).
xvfb_pid=
start_display() {
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 400); do
    grep -q . "$work/display" 2>/dev/null && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -q . "$work/display" 2>/dev/null || return 1
  export DISPLAY=:$(head -1 "$work/display")
}
stop_display() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  xvfb_pid=
}

# Without a window manager nobody draws the windows' frames; Wine then draws them itself, so that the
# pictures show the captions. A program that crashes ends with its report in its output instead of waiting
# behind the debugger's window.
write_ui_settings() {
  printf '%s\r\n' 'REGEDIT4' '' '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]' '"Decorated"="N"' '' \
    '[HKEY_CURRENT_USER\Software\Wine\WineDbg]' '"ShowCrashDialog"=dword:00000000' >"$1"
}

finish() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" = 0 ]
}
