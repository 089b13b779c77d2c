#!/usr/bin/env bash
# The page that the Windows text view streams into its browser, read by a real browser engine (headless
# Chromium): a text in the ANSI code page must arrive in the browser's document intact, as UTF-8 behind its
# byte-order mark, as a plain text turned into a page body, and as the ANSI page that is left when UTF-8
# does not fit, whose spoiled charset lets the browser read it by its default rather than as UTF-8.
# Usage: tests/e2e/html_page.sh   (after make host; make deps installs the browser)
# Prints one line per check and a closing "N passed, N failed" line; exits non-zero on any failure.
set -uo pipefail
E2E_NAME=html-page
. "$(dirname "$0")/lib.sh"
program=$root/build/host/html_page
to_text=$root/tests/e2e/html_page_text.py

if [ ! -x "$program" ]; then
  fail "$program is missing (make host builds it)"
  finish "html page"; exit
fi
browser=$(command -v chromium || command -v chromium-browser || true)
sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)  # the browser's sandbox refuses to run as root
# The page's body text as the browser's document holds it.
render() {
  "$browser" --headless "${sandbox[@]}" --disable-gpu --lang=en-US --user-data-dir="$work/profile" \
    --dump-dom "file://$1" 2>"$work/browser.log" | python3 "$to_text"
}
printf '<p>probe</p>' >"$work/probe.html"
if [ -z "$browser" ] || [ "$(render "$work/probe.html")" != probe ]; then
  echo "SKIP html page: no browser engine runs here (chromium: ${browser:-not installed})"
  [ -f "$work/browser.log" ] && sed 's/^/    /' "$work/browser.log" | tail -5
  exit 0
fi

# page NAME TEXT [MODE]: the page for TEXT (printf escapes, code page 1252) in $work/NAME.html
page() {
  printf "$2" >"$work/$1.txt"
  "$program" "$work/$1.txt" "$work/$1.html" ${3:-} >"$work/out" 2>&1
}
# shows NAME EXPECTED: the browser's text of $work/NAME.html is EXPECTED (UTF-8)
shows() {
  render "$work/$1.html" >"$work/$1.shown"
  printf '%s' "$2" >"$work/$1.expected"
  cmp -s "$work/$1.shown" "$work/$1.expected"
}
report() {
  { echo "wanted: $(cat "$work/$2.expected")"; echo "shown:  $(cat "$work/$2.shown" 2>/dev/null)"; } >"$work/diff"
  check "$1" "$3" "$work/diff"
}

greeting='<p>Gr\xFC\xDFe aus K\xF6ln \x96 5 \x80 f\xFCr caf\xE9</p>'
greeting_utf8='Grüße aus Köln – 5 € für café'

page html "$greeting"
marked=$(head -c 3 "$work/html.html" | od -An -tx1 | tr -d ' ')
shows html "$greeting_utf8"; ok=$?
report "an HTML text with letters of the upper half of the code page arrives intact as UTF-8 (mark $marked)" html \
  "[ $ok = 0 ] && [ $marked = efbbbf ]"

page plain 'Erste   Zeile\r\n\r\nna\xEFve Stra\xDFe\r\n\r\n\r\nEnde'
shows plain $'Erste \u00a0\u00a0Zeile\nnaïve Straße\n\nEnde'; ok=$?
report "a plain text: runs of blanks kept, an empty line a line break, two empty lines one" plain "[ $ok = 0 ]"

# The ANSI page with its head, in a block just large enough for it: UTF-8 does not fit.
head_text='<head><meta http-equiv="content-type" content="text/html; charset=utf-8"></head>'
room=$(( ${#head_text} + 6 + $(printf "$greeting" | wc -c) + 7 ))
page spoiled "$greeting" "$room"
grep -q 'charset=_tf-8' "$work/spoiled.html"; spoiled=$?
shows spoiled "$greeting_utf8"; ok=$?
report "an ANSI page that UTF-8 did not fit, its charset spoiled, is read intact by the browser's default" spoiled \
  "[ $spoiled = 0 ] && [ $ok = 0 ]"
# The same bytes claiming UTF-8 would not be: what the spoiled charset prevents.
sed 's/charset=_tf-8/charset=utf-8/' "$work/spoiled.html" >"$work/claimed.html"
shows claimed "$greeting_utf8"; ok=$?
report "the same ANSI bytes declared as UTF-8 would lose their letters" claimed "[ $ok != 0 ]"

page ansi "$greeting" ansi
shows ansi "$greeting_utf8"; ok=$?
report "the page for the oldest browsers (ANSI, no head) is read intact by the browser's default" ansi "[ $ok = 0 ]"

finish "html page"
