#!/usr/bin/env python3
"""End-to-end tests of the Windows module's windows under Wine, worked through the UI driver
(tests/wine/ui_driver.c) as a person would: find a window, read its controls, type, press buttons.

  windows_ui.py ROOT WORK [FLOW...]

Runs inside the environment that windows_ui.sh prepares: DISPLAY names a private X server and
WINE_PREFIX_DIR the scratch prefix. Every flow builds its installers with quvpack in WORK, starts them in
the background through tests/wine/run.sh, answers their windows, then checks the windows' contents, the
files on disk and the exit code. A picture of every window a flow shows lands in
build/test-artifacts/ui/<flow>-<window>.png. Prints one PASS or FAIL line per check and a closing
"windows ui: N passed, N failed" line; exits non-zero on any failure. With FLOW names, runs only those.
"""
import contextlib
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

ROOT = os.path.abspath(sys.argv[1])
WORK = os.path.abspath(sys.argv[2])
ONLY = sys.argv[3:]
QUVPACK = os.path.join(ROOT, "build/host/quvpack")
MODULE = os.path.join(ROOT, "build/win32/quvsfx.exe")
DRIVER = os.path.join(ROOT, "build/win32-tests/ui_driver.exe")
RUN = os.path.join(ROOT, "tests/wine/run.sh")
ARTIFACTS = os.path.join(ROOT, "build/test-artifacts/ui")

START = "Tolvex self-extracting archive"  # the start window's caption without a Title command
DIALOG = "#32770"  # the class of dialogs and message boxes
ES_PASSWORD = 0x20  # edit styles
ES_READONLY = 0x800
MESSAGE_TEXT = 0xFFFF  # the id of a message box's text
ERROR_RED = (160, 0, 0)  # the colour of error lines in the text area
BROWSE_TITLE = 0x3742  # the folder browser's text above its tree, the title its caller gives

# Waits, generous for a loaded machine: they bound how long a broken run takes to fail, never what passes.
APPEAR_MS = 60000  # a window of a program that is starting
ANSWER_MS = 30000  # the next window after a button, or a window's going away
EXIT_S = 120  # a program's end after its last window

# The module's texts that the checks look for (its string table, resources/strings.def).
DEFAULT_TEXT = ["Press Install button to start extraction.",
                "If the destination folder does not exist, it will be created automatically before extraction."]
NOT_ACCESSIBLE = "folder is not accessible"  # 130
CREATE_ERRORS = ("Some files could not be created.\nPlease close all applications, reboot Windows and restart "
                 "this installation")  # 131
CRC_ERRORS = "Some installation files are corrupt.\nPlease download a fresh copy and retry the installation"  # 132
VOLUME_ABSENT = "The required volume is absent"  # 119
OTHER_ERRORS = "Errors encountered while performing the operation\nLook at the information window for more details"  # 127


class DriverError(Exception):
    """The driver reported a failed command, or did not answer."""


def winpath(path):
    """A Linux path as Wine names it (drive Z: is the root)."""
    return "Z:" + path.replace("/", "\\")


def quote(text):
    out = ['"']
    for ch in text:
        code = ord(ch)
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif code < 0x20 or code == 0x7F:
            out.append("\\x%02X" % code)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def tokens(text):
    """Splits an answer into its values: bare words and quoted texts with the driver's escapes."""
    values = []
    i = 0
    while i < len(text):
        if text[i] == " ":
            i += 1
            continue
        if text[i] != '"':
            j = text.find(" ", i)
            j = len(text) if j < 0 else j
            values.append(text[i:j])
            i = j
            continue
        i += 1
        value = []
        while text[i] != '"':
            if text[i] == "\\":
                i += 1
                esc = text[i]
                if esc == "x":
                    value.append(chr(int(text[i + 1:i + 3], 16)))
                    i += 2
                else:
                    value.append({"n": "\n", "r": "\r", "t": "\t"}.get(esc, esc))
            else:
                value.append(text[i])
            i += 1
        values.append("".join(value))
        i += 1
    return values


class Driver:
    """One driver process for the whole run, fed one command at a time."""

    def __init__(self):
        self.log = open(os.path.join(WORK, "driver.log"), "wb")
        self.proc = subprocess.Popen([RUN, DRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.log, start_new_session=True)
        self.buffer = b""

    def send(self, *args):
        line = " ".join(a if re.fullmatch(r"[^\s\"\\]+", a) else quote(a) for a in map(str, args))
        self.proc.stdin.write(line.encode("latin-1") + b"\n")
        self.proc.stdin.flush()

    def line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise DriverError("the driver did not answer within %d s" % timeout)
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise DriverError("the driver ended")
                self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\n", 1)
        return text.decode("latin-1").rstrip("\r")

    def answer(self, wait_ms=0):
        """The answer to the last command: its values, or DriverError with the driver's message."""
        text = self.line(wait_ms / 1000 + 30)
        if text.startswith("error "):
            raise DriverError(text[6:])
        if not text.startswith("ok"):
            raise DriverError("unexpected answer: " + text)
        return tokens(text[3:])

    def call(self, *args, wait_ms=0):
        self.send(*args)
        return self.answer(wait_ms)

    def windows(self):
        count = int(self.call("windows")[0])
        return [tokens(self.line(30)) for _ in range(count)]

    def find(self, title, cls=DIALOG, wait_ms=APPEAR_MS):
        """The visible window TITLE; asked in slices, so that a wait ends as soon as the installer last
        started has ended without showing it."""
        deadline = time.monotonic() + wait_ms / 1000
        while True:
            slice_ms = max(1, min(2000, int((deadline - time.monotonic()) * 1000)))
            try:
                return Window(self, self.call("find", slice_ms, cls, title, wait_ms=slice_ms)[0], title)
            except DriverError as e:
                ended = Run.live and Run.live[-1].proc.poll() is not None
                if ended or time.monotonic() >= deadline or "within" not in str(e):
                    text = str(e).replace("within %d ms" % slice_ms, "within %d ms" % wait_ms)
                    if ended:
                        text += " (the installer has ended with exit %s)" % Run.live[-1].proc.returncode
                    raise DriverError(text)

    def quit(self):
        try:
            self.send("quit")
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired, DriverError):
            stop_group(self.proc)


class Window:
    def __init__(self, driver, handle, title):
        self.driver, self.handle, self.title = driver, handle, title

    def text(self, control=0):
        return self.driver.call("text", self.handle, control)[0]

    def state(self, control):
        """enabled, visible, checked, focus, style (numbers), class and rect (texts) of a control."""
        state = {}
        for value in self.driver.call("state", self.handle, control):
            key, item = value.split("=", 1)
            state[key] = item.strip('"') if key in ("class", "rect") else int(item, 0)
        return state

    def enabled(self, control):
        return self.state(control)["enabled"] == 1

    def progress(self, control=104):
        return [int(v) for v in self.driver.call("progress", self.handle, control)]

    def items(self, control):
        values = self.driver.call("items", self.handle, control)
        return values[1:]

    def type(self, control, text):
        self.driver.call("type", self.handle, control, text)

    def click(self, control):
        self.driver.call("click", self.handle, control)

    def key(self, name):
        self.driver.call("key", self.handle, name)

    def close(self):
        self.driver.call("close", self.handle)

    def gone(self, wait_ms=ANSWER_MS):
        self.driver.call("gone", self.handle, wait_ms, wait_ms=wait_ms)

    def wait_text(self, control, part, wait_ms=ANSWER_MS):
        return self.driver.call("waittext", self.handle, control, wait_ms, part, wait_ms=wait_ms)[0]

    def wait_state(self, control, state, wait_ms=ANSWER_MS):
        self.driver.call("waitstate", self.handle, control, wait_ms, state, wait_ms=wait_ms)

    def wait_progress(self, at_least, control=104, wait_ms=ANSWER_MS):
        return int(self.driver.call("waitprogress", self.handle, control, wait_ms, at_least, wait_ms=wait_ms)[0])

    def shot(self, name):
        """Saves the window as build/test-artifacts/ui/NAME.png; returns its rows of RGB bytes."""
        bmp = os.path.join(WORK, name + ".bmp")
        self.driver.call("shot", self.handle, winpath(bmp), wait_ms=5000)
        os.makedirs(ARTIFACTS, exist_ok=True)
        rows = bmp_to_png(bmp, os.path.join(ARTIFACTS, name + ".png"))
        os.remove(bmp)
        return rows

    def press(self, control, wait_ms=ANSWER_MS):
        """Presses a button that ends this window, and waits until it has gone."""
        self.click(control)
        self.gone(wait_ms)


def pixels_of(rows, rgb):
    """How many pixels of a picture (rows of RGB bytes) have exactly the colour RGB."""
    return sum(sum(1 for px in zip(row[0::3], row[1::3], row[2::3]) if px == rgb) for row in rows)


def bmp_to_png(bmp, png):
    """Converts the driver's bottom-up 24-bit BMP to an RGB PNG; returns its rows of RGB bytes, top first."""
    data = open(bmp, "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    if bits != 24:
        raise DriverError("%s: %d bits a pixel" % (bmp, bits))
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        row = height - 1 - y if height > 0 else y
        start = offset + row * stride
        bgr = data[start:start + width * 3]
        rgb = bytearray(len(bgr))
        rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
        rows.append(bytes(rgb))
    raw = b"".join(b"\0" + row for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(png, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, abs(height), 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        out.write(chunk(b"IEND", b""))
    return rows


def stop_group(proc):
    """Stops a process this harness started, with everything it started in its session."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        pass


# ---- Installers and their runs -----------------------------------------------------------------------------

SRC = os.path.join(WORK, "src")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def pack(name, files, script=None, options=(), src=SRC):
    """Builds WORK/NAME.exe from FILES (paths below src) with SCRIPT as its comment; returns its path."""
    out = os.path.join(WORK, name + ".exe")
    args = [QUVPACK, "create", "--sfx", MODULE, "-o", out] + list(options)
    if script is not None:
        write(os.path.join(WORK, name + ".comment"), script)
        args += ["--comment", os.path.join(WORK, name + ".comment")]
    result = subprocess.run(args + list(files), cwd=src, capture_output=True)
    if result.returncode != 0:
        raise DriverError("quvpack failed: " + result.stderr.decode(errors="replace"))
    return out


def folder(name, files=None):
    """A fresh folder WORK/NAME, with FILES (name: content) in it."""
    path = os.path.join(WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for rel, content in (files or {}).items():
        write(os.path.join(path, rel), content)
    return path


class Run:
    """An installer started in the background in DEST, through tests/wine/run.sh."""
    live = []

    def __init__(self, exe, dest, *args):
        self.log = os.path.join(WORK, os.path.basename(exe) + ".log")
        self.proc = subprocess.Popen([RUN, exe] + list(args), cwd=dest, stdin=subprocess.DEVNULL,
                                     stdout=open(self.log, "wb"), stderr=subprocess.STDOUT, start_new_session=True)
        Run.live.append(self)

    def exit_code(self, timeout=EXIT_S):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise DriverError("the installer still runs after %d s" % timeout)

    def output(self):
        return read(self.log).decode(errors="replace")

    @staticmethod
    def stop_all():
        for run in Run.live:
            if run.proc.poll() is None:
                stop_group(run.proc)
        Run.live = []


# ---- Checks ---------------------------------------------------------------------------------------------

passed = 0
failed = 0
current_flow = ""


def check(name, condition, detail=""):
    global passed, failed
    if condition:
        passed += 1
        print("PASS %s: %s" % (current_flow, name), flush=True)
    else:
        failed += 1
        print("FAIL %s: %s" % (current_flow, name), flush=True)
        for line in str(detail).splitlines()[:40]:
            print("    " + line, flush=True)


def same_files(dest, names, src=SRC):
    """The names whose extracted copy in DEST is missing or differs from the source."""
    return [n for n in names if not os.path.isfile(os.path.join(dest, n)) or read(os.path.join(dest, n)) != read(os.path.join(src, n))]


def listing(path):
    found = []
    for base, dirs, files in os.walk(path):
        for f in dirs + files:
            found.append(os.path.relpath(os.path.join(base, f), path))
    return sorted(found)


FLOWS = []


def flow(fn):
    FLOWS.append(fn)
    return fn


failure_pictures = 0


def describe_windows(driver):
    """What a stuck case left on the screen: each visible window with its controls' texts, and a picture of
    it as build/test-artifacts/ui/FLOW-failure-N.png."""
    global failure_pictures
    lines = []
    try:
        for handle, visible, _, exe, cls, title in driver.windows():
            if visible != "1":
                continue
            window = Window(driver, handle, title)
            lines.append("window %s %r of %s" % (cls, title, exe))
            for control in (1, 2, 6, 7, 101, 102, 103, 104, 105, 106, 107, MESSAGE_TEXT):
                try:
                    lines.append("  %d: %r" % (control, window.text(control)))
                except DriverError:
                    pass
            failure_pictures += 1
            window.shot("%s-failure-%d" % (current_flow, failure_pictures))
    except DriverError as e:
        lines.append("(the windows could not be read: %s)" % e)
    return lines


@contextlib.contextmanager
def case(driver, label):
    """One case of a flow. A driver error (a window that never came, a button that could not be pressed, a
    run that did not end) fails the case with what was on the screen and what the installer printed; the
    flow goes on with its next case. The case's installers are stopped at its end in any event."""
    try:
        yield
    except DriverError as e:
        outputs = ["output of %s: %s" % (os.path.basename(r.log), r.output()[-1500:]) for r in Run.live[-1:]]
        check("%s: runs to its end" % label, False, "\n".join([str(e)] + describe_windows(driver) + outputs))
    finally:
        Run.stop_all()


# ---- Flows ----------------------------------------------------------------------------------------------

FILES = ["readme.txt", "docs/guide.txt"]


@flow
def no_comment(d):
    """Without a comment: the default information text and the current folder; Install extracts."""
    exe = pack("no-comment", ["readme.txt", "docs"])
    with case(d, "Install"):
        dest = folder("no-comment-dest")
        run = Run(exe, dest)
        w = d.find(START)
        w.shot("no_comment-start")
        text = w.text(103)
        check("the text area shows the default information text as plain text",
              all(t in text for t in DEFAULT_TEXT) and "<" not in text, text)
        check("the destination is the folder the installer was started in",
              w.text(101).lower() == winpath(dest).lower(), w.text(101))
        check("Install and Cancel, the destination and Browse are usable, the progress bar at 0 of 0 to 100",
              w.text(1) == "Install" and w.text(2) == "Cancel" and all(w.enabled(c) for c in (1, 2, 101, 102))
              and w.progress() == [0, 0, 100], [w.text(1), w.text(2), w.progress()])
        w.press(1)
        rc = run.exit_code()
        check("Install extracts every file and exits 0", rc == 0 and not same_files(dest, FILES),
              "exit %s, %s" % (rc, listing(dest)))


@flow
def cancel_before_install(d):
    """Cancel, Escape and the close box before Install: nothing extracted, exit 255."""
    exe = pack("cancel-start", ["readme.txt", "docs"])
    for how, press in (("the Cancel button", lambda w: w.click(2)), ("Escape", lambda w: w.key("escape")),
                       ("the close box", lambda w: w.close())):
        with case(d, how):
            dest = folder("cancel-start-dest")
            run = Run(exe, dest)
            w = d.find(START)
            press(w)
            w.gone()
            rc = run.exit_code()
            check("%s ends the run with 255 and extracts nothing" % how, rc == 255 and listing(dest) == [],
                  "exit %s, %s" % (rc, listing(dest)))


LICENCE_SCRIPT = ("Title=Demo Setup 1.0\nText\n{\n<p>Welcome to the <b>demo</b> installer.</p>\n}\n"
                  "License=Demo licence terms\n{\nYou may use this demo freely.\n}\n")


@flow
def licence(d):
    """Title, Text and License: the licence first, under its caption; declined or accepted."""
    exe = pack("licence", ["readme.txt", "docs"], LICENCE_SCRIPT)
    for answer in ("Decline", "Escape"):
        with case(d, answer):
            dest = folder("licence-dest")
            run = Run(exe, dest)
            lic = d.find("Demo licence terms")
            if answer == "Decline":
                lic.shot("licence-licence")
                text = lic.text(101)
                check("the licence shows its text and the buttons Accept and Decline",
                      "You may use this demo freely." in text and lic.text(1) == "Accept" and lic.text(2) == "Decline",
                      [text, lic.text(1), lic.text(2)])
                shown = [w[5] for w in d.windows() if w[1] == "1"]
                check("the start window is not on the screen while the licence is asked", START not in shown, shown)
                lic.press(2)
            else:
                lic.key("escape")
                lic.gone()
            rc = run.exit_code()
            check("%s on the licence: nothing extracted, exit 255" % answer, rc == 255 and listing(dest) == [],
                  "exit %s, %s" % (rc, listing(dest)))

    with case(d, "Accept"):
        dest = folder("licence-dest")
        run = Run(exe, dest)
        d.find("Demo licence terms").press(1)
        w = d.find("Demo Setup 1.0")
        w.shot("licence-start")
        text = w.text(103)
        check("accepted: the start window has the script's title and text instead of the default one",
              "Welcome to the demo installer." in text and DEFAULT_TEXT[0] not in text and "<" not in text, text)
        w.press(1)
        rc = run.exit_code()
        check("accepted: Install extracts and exits 0", rc == 0 and not same_files(dest, FILES),
              "exit %s, %s" % (rc, listing(dest)))


@flow
def destination(d):
    """The destination: typed by the user, from the script's Path, and one that cannot be made."""
    exe = pack("dest", ["readme.txt", "docs"])
    start_dir = folder("dest-start")
    with case(d, "typed"):
        typed = os.path.join(WORK, "dest typed", "new sub folder")
        run = Run(exe, start_dir)
        w = d.find(START)
        w.type(101, winpath(typed))
        check("the typed destination is in the combo box", w.text(101) == winpath(typed), w.text(101))
        w.press(1)
        rc = run.exit_code()
        check("a typed destination that does not exist yet is created and gets the files",
              rc == 0 and not same_files(typed, FILES) and listing(start_dir) == [],
              "exit %s, %s" % (rc, listing(typed)))

    with case(d, "Browse"):
        run = Run(exe, start_dir)
        w = d.find(START)
        for button, label in ((2, "Cancel"), (1, "OK")):
            w.click(102)
            browser = d.find("Browse for Folder", wait_ms=ANSWER_MS)
            if button == 2:
                browser.shot("destination-browse")
            title = browser.text(BROWSE_TITLE)
            check("Browse (then %s) opens the folder browser with the title Select destination folder" % label,
                  title == "Select destination folder", title)
            browser.press(button)
            chosen = w.text(101)
            # OK takes the folder the browser starts with, the desktop.
            check("the folder browser's %s: the destination %s" % (label, "stays" if button == 2 else "becomes it"),
                  chosen == winpath(start_dir) if button == 2 else re.search(r"^C:\\.*\\Desktop$", chosen),
                  chosen)
        w.press(2)
        check("after Browse, Cancel ends the run with 255", run.exit_code() == 255)

    with case(d, "missing drive"):
        run = Run(exe, start_dir)
        w = d.find(START)
        w.type(101, "Q:\\nowhere")
        w.click(1)
        box = d.find("Error")
        box.shot("destination-not-accessible")
        text = box.text(MESSAGE_TEXT)
        check("a destination on a drive that does not exist: a message box says so",
              text == '"Q:\\nowhere"\n' + NOT_ACCESSIBLE, repr(text))
        box.press(1)
        rc = run.exit_code()
        check("a destination on a drive that does not exist: exit 1, nothing extracted",
              rc == 1 and listing(start_dir) == [], "exit %s" % rc)

    with case(d, "Path"):
        exe = pack("dest-path", ["readme.txt", "docs"], "Path=Demo App\n")
        program_files = "C:\\Program Files\\Demo App"
        run = Run(exe, start_dir)
        w = d.find(START)
        check("Path below the program-files folder: the combo box shows it and lists it",
              w.text(101) == program_files and w.items(101) == [program_files], [w.text(101), w.items(101)])
        w.shot("destination-path")
        w.press(1)
        rc = run.exit_code()
        installed = os.path.join(os.environ["WINE_PREFIX_DIR"], "drive_c/Program Files/Demo App")
        check("Path below the program-files folder: the files go there", rc == 0 and not same_files(installed, FILES),
              "exit %s, %s" % (rc, listing(installed)))


@flow
def silent(d):
    """Silent level 1 (script or /s) shows no window at all; level 2 starts by itself."""
    # (what, script, arguments, the folder below the destination that gets the files)
    cases = [("Silent=1 in the script", "Silent=1\n", [], ""),
             ("/s with a licence, a text and a Path", LICENCE_SCRIPT + "Path=.\\inst\n", ["/s"], "inst")]
    for n, (what, script, args, below) in enumerate(cases):
        with case(d, what):
            exe = pack("silent%d" % n, ["readme.txt", "docs"], script)
            dest = folder("silent-dest")
            # Watched from before the start to the end: any window of the installer that becomes visible.
            d.call("watch", os.path.basename(exe))
            run = Run(exe, dest, *args)
            seen = d.call("watched", EXIT_S * 1000, wait_ms=EXIT_S * 1000)
            rc = run.exit_code()
            check("%s: no window is ever shown" % what, seen == ["0"], seen)
            check("%s: the files, exit 0" % what, rc == 0 and not same_files(os.path.join(dest, below), FILES),
                  "exit %s, %s" % (rc, listing(dest)))

    with case(d, "Silent with a licence"):
        exe = pack("silent-licence", ["readme.txt", "docs"], "Silent\nLicense=Terms\n{\nSilent terms.\n}\n")
        dest = folder("silent-dest")
        d.call("watch", os.path.basename(exe))
        run = Run(exe, dest)
        lic = d.find("Terms")
        lic.shot("silent-licence")
        lic.press(1)
        seen = d.call("watched", EXIT_S * 1000, wait_ms=EXIT_S * 1000)
        rc = run.exit_code()
        # The licence seen by the watch also shows that the watch above sees the windows there are.
        check("Silent: the licence is still asked, and once accepted the files come without Install",
              "Terms" in seen[1:] and rc == 0 and not same_files(dest, FILES), "exit %s, %s, %s" % (rc, seen, listing(dest)))

    with case(d, "Silent with a replace prompt"):
        # An existing file stops the extraction at the replace prompt: the start window is on the screen,
        # started by itself, with the destination disabled and without an information text.
        exe = pack("silent-replace", ["readme.txt"], "Silent\nOverwrite=0\n")
        dest = folder("silent-dest", {"readme.txt": "old\n"})
        run = Run(exe, dest)
        prompt = d.find("Confirm file replace")
        # The prompt comes from inside the extraction, which runs once the start window is on the screen.
        shown = [row for row in d.windows() if row[1] == "1" and row[5] == START]
        check("Silent: the start window is on the screen while the prompt asks", shown,
              ["%s %r (%s)" % (row[4], row[5], "visible" if row[1] == "1" else "hidden")
               for row in d.windows() if row[3] == os.path.basename(exe)])
        if shown:
            w = Window(d, shown[0][0], START)
            w.shot("silent-start")
            text = w.text(103)
            check("Silent: the window started by itself, destination and Install disabled, no information text",
                  not w.enabled(101) and not w.enabled(1) and DEFAULT_TEXT[0] not in text, text)
        prompt.press(YES)
        rc = run.exit_code()
        check("Silent: the run ends by itself with the file replaced",
              rc == 0 and not same_files(dest, ["readme.txt"]), "exit %s" % rc)


@flow
def temp_mode(d):
    """TempMode's question: Yes extracts into a new QuvSFX folder that is gone afterwards; No ends the run.
    Silent=0 after TempMode keeps the start window waiting for Install, so that it can be looked at; the
    setup program lists the temporary folder while it still exists."""
    listed = os.path.join(WORK, "tempmode-listing.txt")
    exe = pack("tempmode", ["readme.txt", "docs"], "TempMode=Extract to a temporary folder?@Temporary setup\nSilent=0\n"
               "Setup=cmd.exe /c dir /b /s > %s\n" % winpath(listed))
    for answer, button in (("No", 7), ("Yes", 6)):
        with case(d, answer):
            dest = folder("tempmode-dest")
            run = Run(exe, dest)
            box = d.find("Temporary setup")
            text = box.text(MESSAGE_TEXT)
            check("%s: the question is the script's, with Yes and No" % answer,
                  text == "Extract to a temporary folder?" and box.text(6) == "&Yes" and box.text(7) == "&No",
                  [text, box.text(6), box.text(7)])
            if answer == "No":
                box.shot("temp_mode-question")
                box.press(button)
                rc = run.exit_code()
                check("No: exit 255, nothing extracted", rc == 255 and listing(dest) == [], "exit %s" % rc)
                continue
            box.press(button)
            w = d.find(START)
            w.shot("temp_mode-start")
            temp = w.text(101)
            check("Yes: the destination is a new QuvSFX folder of the temporary folder, not to be changed",
                  re.search(r"^C:\\.*\\QuvSFX\d+$", temp) is not None and not w.enabled(101) and not w.enabled(102),
                  [temp, w.enabled(101), w.enabled(102)])
            # The temporary folder as Linux sees it, through the prefix's drive C.
            temp_root = os.path.join(os.environ["WINE_PREFIX_DIR"], "drive_c", *temp[3:].split("\\"))
            w.press(1)
            rc = run.exit_code()
            found = read(listed).decode(errors="replace").lower().split() if os.path.exists(listed) else []
            check("Yes: the files were extracted there, and setup ran in the folder",
                  (temp + "\\readme.txt").lower() in found and (temp + "\\docs\\guide.txt").lower() in found, found)
            check("Yes: exit 0 and the temporary folder is removed at the end",
                  rc == 0 and not os.path.exists(temp_root) and listing(dest) == [], "exit %s, %s" % (rc, temp_root))


@flow
def password(d):
    """An encrypted archive: the password prompt answered with the right password, a wrong one, or Cancel."""
    write(os.path.join(WORK, "pw.txt"), "open sesame\n")
    exe = pack("password", ["readme.txt", "docs"], options=["--password-file", os.path.join(WORK, "pw.txt")])
    # (case, what is typed (None: Cancel), the line and the message box that follow (None: none), exit code)
    cases = [("right password", "open sesame", None, None, 0),
             ("wrong password", "not it", "CRC failed in the encrypted file readme.txt (wrong password ?)", CRC_ERRORS, 3),
             # A refused prompt is the user's cancel; the entry still gets its line. The run ends as one that
             # extracted nothing (1), since the first entry was already the encrypted one.
             ("Cancel", None, "Wrong password for readme.txt", OTHER_ERRORS, 1)]
    for label, typed, line, message, want_rc in cases:
        with case(d, label):
            tag = label.split()[0].lower()
            dest = folder("password-dest")
            run = Run(exe, dest)
            w = d.find(START)
            w.click(1)
            prompt = d.find("Enter password")
            prompt.shot("password-%s-prompt" % tag)
            check("%s: the prompt names the encrypted file and hides what is typed" % label,
                  prompt.text(102) == "readme.txt" and prompt.state(101)["style"] & ES_PASSWORD, prompt.text(102))
            if typed is None:
                prompt.press(2)
            else:
                prompt.type(101, typed)
                prompt.press(1)
            if line is not None:
                box = d.find("Error")
                box.shot("password-%s-message" % tag)
                text = box.text(MESSAGE_TEXT)
                lines = w.text(103)
                check("%s: the line in the text area, the message box's text" % label,
                      line in lines and text == message, [lines, text])
                box.press(1)
                w.shot("password-%s-start" % tag)
                check("%s: Install now reads Close" % label, w.text(1) == "Close", w.text(1))
                w.press(1)
            rc = run.exit_code()
            files = FILES if want_rc == 0 else []
            check("%s: exit %d, %s" % (label, want_rc, "every file" if files else "no file"),
                  rc == want_rc and not same_files(dest, files) and not (set(listing(dest)) - {"docs"} - set(files)),
                  "exit %s, %s" % (rc, listing(dest)))


REPLACE_FILES = ["a.txt", "b.txt", "c.txt", "d.txt"]
YES, NO, RENAME, YES_ALL, NO_ALL, CANCEL = 108, 109, 110, 111, 112, 113
BUTTON_NAMES = {YES: "Yes", NO: "No", RENAME: "Rename", YES_ALL: "Yes to All", NO_ALL: "No to All", CANCEL: "Cancel",
                "escape": "Escape"}
LONG_NAME = "renamed " + "x" * 90 + ".txt"


@flow
def replace(d):
    """The replace prompt on a folder where every file exists: each button, and the all-buttons' reach."""
    src = os.path.join(WORK, "replace-src")
    for f in REPLACE_FILES:
        write(os.path.join(src, f), "new %s\n" % f)
    exe = pack("replace", REPLACE_FILES, src=src)
    old = {f: "old %s\n" % f for f in REPLACE_FILES}
    old["a.txt"] = "o" * 1234566 + "\n"  # 1,234,567 bytes: the size with two thousands separators
    # (answers, one per prompt in order; (RENAME, name) answers the rename prompt too), then the files
    # that end up new, those that stay old, the renamed files and the exit code.
    cases = [
        ([YES, NO, (RENAME, "c renamed.txt"), CANCEL], ["a.txt"], ["b.txt", "c.txt", "d.txt"], ["c renamed.txt"], 255),
        ([YES_ALL], REPLACE_FILES, [], [], 0),
        # Nothing written at all: the run ends as one that extracted nothing.
        ([NO_ALL], [], REPLACE_FILES, [], 1),
        ([NO, YES_ALL], ["b.txt", "c.txt", "d.txt"], ["a.txt"], [], 0),
        ([YES, NO_ALL], ["a.txt"], ["b.txt", "c.txt", "d.txt"], [], 0),
        ([(RENAME, LONG_NAME), NO_ALL], [], REPLACE_FILES, [LONG_NAME[:79]], 0),
        (["escape"], [], REPLACE_FILES, [], 255),
    ]
    for n, (answers, new, kept, renamed, want_rc) in enumerate(cases):
        label = ", ".join(BUTTON_NAMES[a[0] if isinstance(a, tuple) else a] for a in answers)
        with case(d, label):
            dest = folder("replace-dest", old)
            run = Run(exe, dest)
            d.find(START).click(1)
            for i, answer in enumerate(answers):
                prompt = d.find("Confirm file replace")
                name = prompt.text(101)
                if n == 0 and i == 0:
                    prompt.shot("replace-prompt")
                    check("the prompt names the file, the sizes of both and their times",
                          name == "a.txt" and prompt.text(104) == "1,234,567 bytes" and prompt.text(105) == "10 bytes"
                          and prompt.text(106).startswith("modified on ") and prompt.text(107).startswith("modified on "),
                          [name] + [prompt.text(c) for c in (104, 105, 106, 107)])
                check("%s: prompt %d is about %s" % (label, i + 1, REPLACE_FILES[i]), name == REPLACE_FILES[i], name)
                if answer == "escape":
                    prompt.key("escape")
                    prompt.gone()
                elif isinstance(answer, tuple):
                    prompt.press(RENAME)
                    ren = d.find("Rename")
                    if n == 0:
                        ren.shot("replace-rename")
                    check("%s: the rename prompt shows the old name, read-only, and offers it as the new one" % label,
                          ren.text(101) == REPLACE_FILES[i] and ren.state(101)["style"] & ES_READONLY
                          and ren.text(102) == REPLACE_FILES[i], [ren.text(101), ren.text(102)])
                    ren.type(102, answer[1])
                    ren.press(1)
                else:
                    prompt.press(answer)
            if want_rc == 255:
                # The user's cancel stops the run where it is: the window stays with Close until it is pressed.
                w = d.find(START)
                if n == 0:
                    w.shot("replace-cancelled-start")
                usable = w.enabled(1)
                check("%s: the start window waits with Close, which can be pressed" % label,
                      w.text(1) == "Close" and usable, [w.text(1), "enabled" if usable else "disabled"])
                # Closed with Close, or else with Cancel, so that the rest of the case is still checked.
                w.press(1 if usable else 2)
            rc = run.exit_code()
            got = {f: read(os.path.join(dest, f)).decode() if os.path.isfile(os.path.join(dest, f)) else None
                   for f in REPLACE_FILES}
            wrong = [f for f in new if got[f] != "new %s\n" % f] + [f for f in kept if got[f] != old[f]]
            wrong += [r for r in renamed if not os.path.isfile(os.path.join(dest, r))]
            extra = set(listing(dest)) - set(REPLACE_FILES) - set(renamed)
            check("%s: exit %d, the files replaced, kept and renamed as answered" % (label, want_rc),
                  rc == want_rc and not wrong and not extra,
                  "exit %s, wrong: %s, unexpected: %s" % (rc, wrong, sorted(extra)))


def volume_set(name, files, size, src):
    """Packs FILES as a stored volume set of SIZE-byte volumes WORK/NAME.part1.exe, NAME.part2.quv, ...
    (not solid: every entry stands on its own, as the breaks between entries need); returns its volumes in
    order."""
    for old in os.listdir(WORK):
        if old.startswith(name + ".part"):
            os.remove(os.path.join(WORK, old))
    pack(name, files, options=["--volume-size", str(size), "--store", "--no-solid"], src=src)
    return sorted((os.path.join(WORK, p) for p in os.listdir(WORK) if p.startswith(name + ".part")),
                  key=lambda p: int(re.search(r"\.part(\d+)\.", p).group(1)))


def set_broken_between(src):
    """A volume set whose first volume ends right after first.bin's data: the next header, second.bin's,
    is the first thing of volume 2. Found by trying volume sizes around that point."""
    first = read(os.path.join(src, "first.bin"))
    base = os.path.getsize(MODULE) + len(first)
    for size in range(base, base + 400, 4):
        parts = volume_set("between", ["first.bin", "second.bin"], size, src)
        head = read(parts[0])
        if len(parts) >= 2 and first in head and b"second.bin" not in head:
            return parts
    raise DriverError("no volume size puts the break between the entries")


@flow
def next_volume(d):
    """A volume set whose later volumes lie elsewhere: their place typed into the prompt, or Cancel."""
    src = os.path.join(WORK, "volume-src")
    write(os.path.join(src, "first.bin"), os.urandom(5000))
    write(os.path.join(src, "second.bin"), os.urandom(300000))
    files = ["first.bin", "second.bin"]
    # (where the set breaks, its volumes, the exit code after Cancel and the message box that says so)
    sets = [("inside an entry", volume_set("inside", files, 200000, src), 3, CRC_ERRORS),
            ("between entries", set_broken_between(src), 1, OTHER_ERRORS)]
    for where, parts, want_rc, want_box in sets:
        elsewhere = folder("volumes-elsewhere")
        for p in parts[1:]:
            shutil.move(p, elsewhere)
        moved = os.path.join(elsewhere, os.path.basename(parts[1]))
        tag = where.split()[0]

        with case(d, where + ", typed"):
            dest = folder("volumes-dest")
            run = Run(parts[0], dest)
            d.find(START).click(1)
            prompt = d.find("Next volume is required")
            prompt.shot("next_volume-%s-prompt" % tag)
            check("%s: the prompt names the missing volume" % where,
                  prompt.text(101).lower() == winpath(parts[1]).lower(), prompt.text(101))
            prompt.type(101, winpath(moved))
            prompt.press(1)
            rc = run.exit_code()
            check("%s: the volume's new place typed in, the extraction goes on, exit 0" % where,
                  rc == 0 and not same_files(dest, files, src), "exit %s, %s" % (rc, listing(dest)))

        with case(d, where + ", Cancel"):
            dest = folder("volumes-dest")
            run = Run(parts[0], dest)
            w = d.find(START)
            w.click(1)
            d.find("Next volume is required").press(2)
            box = d.find("Error")
            lines = w.text(103)
            box.shot("next_volume-%s-cancel-message" % tag)
            text = box.text(MESSAGE_TEXT)
            box.press(1)
            w.shot("next_volume-%s-cancel-start" % tag)
            w.press(1)
            rc = run.exit_code()
            check("%s: Cancel writes the line that the volume is absent" % where, VOLUME_ABSENT in lines, lines)
            check("%s: Cancel ends with exit %d and its message, first.bin kept, no partial second.bin" % (where, want_rc),
                  rc == want_rc and text == want_box and not same_files(dest, ["first.bin"], src)
                  and not os.path.exists(os.path.join(dest, "second.bin")),
                  "exit %s, %s, %r" % (rc, listing(dest), text))


@flow
def encrypted_volumes(d):
    """Encrypted volume sets, which the module without windows cannot open (tests/e2e/volumes.sh covers the
    other sets under Wine): the password typed once serves every volume and entry, and the entries split
    over several volumes come back whole."""
    src = os.path.join(WORK, "encrypted-volume-src")
    write(os.path.join(src, "first.txt"), "".join("line %d of the first file\n" % i for i in range(2000)))
    write(os.path.join(src, "random.bin"), os.urandom(60000))
    write(os.path.join(src, "last.txt"), "the end\n")
    files = ["first.txt", "random.bin", "last.txt"]
    secret = "volume secret"
    write(os.path.join(WORK, "volume-pw.txt"), secret + "\n")
    # (case, installer name, its first volume, quvpack options). With encrypted headers the password is asked
    # for when the module reads its archive, before the start window; otherwise at the first entry.
    sets = [("entries encrypted, LZ, solid, newer numbering", "enc-entries", "enc-entries.part1.exe",
             ["--method", "3", "--solid"]),
            ("entries and headers encrypted, PPM, old numbering", "enc-headers", "enc-headers.exe",
             ["--method", "ppm", "--solid", "--encrypt-headers", "--old-volume-names"])]
    for label, name, first, options in sets:
        with case(d, label):
            for old in os.listdir(WORK):
                if old.startswith(name + "."):
                    os.remove(os.path.join(WORK, old))
            pack(name, files, src=src, options=["--volume-size", "16000", "--password-file",
                                                os.path.join(WORK, "volume-pw.txt")] + options)
            volumes = [v for v in os.listdir(WORK) if v.startswith(name + ".")]
            dest = folder(name + "-dest")
            run = Run(os.path.join(WORK, first), dest)
            if "--encrypt-headers" not in options:
                d.find(START).click(1)
            prompt = d.find("Enter password")
            prompt.type(101, secret)
            prompt.press(1)
            if "--encrypt-headers" in options:
                d.find(START).click(1)
            rc = run.exit_code()
            output = run.output()
            check("%s: %d volumes, the password asked for once, exit 0, every file bit-exact" % (label, len(volumes)),
                  len(volumes) >= 5 and rc == 0 and not same_files(dest, files, src) and set(listing(dest)) == set(files),
                  "exit %s, %s, volumes %s\n%s" % (rc, listing(dest), sorted(volumes), output[-1500:]))


LARGE_SRC = os.path.join(WORK, "large-src")
large_pack = None


def start_large_pack():
    """Starts packing the archive of cancel_while_extracting in the background: a PPM-coded file of random
    data, which the module decodes slowly enough for a person to press Cancel in the middle."""
    global large_pack
    write(os.path.join(LARGE_SRC, "first.txt"), "first\n")
    write(os.path.join(LARGE_SRC, "large.bin"), os.urandom(6 << 20))
    large_pack = subprocess.Popen([QUVPACK, "create", "--sfx", MODULE, "--method", "ppm:16:16", "-o",
                                   os.path.join(WORK, "large.exe"), "first.txt", "large.bin"], cwd=LARGE_SRC,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)


@flow
def cancel_while_extracting(d):
    """While a large file is extracted: the window's state, then Cancel: exit 255 and no partial file."""
    if large_pack.wait() != 0:
        check("quvpack packs the large archive", False)
        return
    with case(d, "Cancel"):
        dest = folder("large-dest")
        run = Run(os.path.join(WORK, "large.exe"), dest)
        w = d.find(START)
        w.click(1)
        w.wait_progress(2)
        picture = w.shot("cancel_while_extracting-start")
        lines = w.text(103)
        check("while extracting: Install, Browse and the destination are disabled, Cancel is not",
              [w.enabled(c) for c in (1, 102, 101, 2)] == [False, False, False, True])
        check("while extracting: the text area shows the lines instead of the information text, none in red",
              "Extracting large.bin" in lines and DEFAULT_TEXT[0] not in lines and pixels_of(picture, ERROR_RED) == 0,
              lines)
        w.click(2)
        rc = run.exit_code()
        check("Cancel while extracting: exit 255, first.txt kept, no partial large.bin",
              rc == 255 and os.path.isfile(os.path.join(dest, "first.txt"))
              and not os.path.exists(os.path.join(dest, "large.bin")), "exit %s, %s" % (rc, listing(dest)))


@flow
def errors(d):
    """Errors during the extraction: the lines stay, Install reads Close, a message box says what failed."""
    # (what, how the archive is damaged, a folder in the way in the destination, the line, the message box
    # text, the exit code). Overwrite=1: a name in the way is replaced without asking, and fails.
    cases = [("a file that fails its CRC", ["--break", "readme.txt=data-crc"], None, "CRC failed in readme.txt",
              CRC_ERRORS, 3),
             ("a file that cannot be created", [], "readme.txt", "Cannot create readme.txt", CREATE_ERRORS, 9)]
    for what, options, blocker, line, message, want_rc in cases:
        with case(d, what):
            tag = "crc" if want_rc == 3 else "create"
            exe = pack("errors-" + tag, ["readme.txt", "docs"], "Overwrite=1\n", options=options)
            dest = folder("errors-dest")
            if blocker:
                os.makedirs(os.path.join(dest, blocker, "in the way"))
            run = Run(exe, dest)
            w = d.find(START)
            w.click(1)
            box = d.find("Error")
            box.shot("errors-%s-message" % tag)
            text = box.text(MESSAGE_TEXT)
            lines = w.text(103)
            check("%s: the line in the text area and the message box's text" % what, line in lines and text == message,
                  [lines, text])
            box.press(1)
            picture = w.shot("errors-%s-start" % tag)
            check("%s: the error line is drawn in dark red" % what, pixels_of(picture, ERROR_RED) > 0)
            check("%s: Install reads Close, and the other files are there" % what,
                  w.text(1) == "Close" and w.enabled(1) and not same_files(dest, ["docs/guide.txt"]), w.text(1))
            w.press(1)
            rc = run.exit_code()
            check("%s: Close ends the run with exit %d" % (what, want_rc), rc == want_rc, "exit %s" % rc)


def main():
    global current_flow
    write(os.path.join(SRC, "readme.txt"), "hello\n")
    write(os.path.join(SRC, "docs/guide.txt"), "guide\n")
    if not ONLY:
        shutil.rmtree(ARTIFACTS, ignore_errors=True)
    os.makedirs(ARTIFACTS, exist_ok=True)
    if not ONLY or "cancel_while_extracting" in ONLY:
        start_large_pack()
    driver = Driver()
    try:
        for fn in FLOWS:
            if ONLY and fn.__name__ not in ONLY:
                continue
            current_flow = fn.__name__
            try:
                fn(driver)
            except DriverError as e:  # outside any case: building the flow's installers failed
                check("prepares its installers", False, str(e))
    finally:
        driver.quit()
        if large_pack is not None and large_pack.poll() is None:
            stop_group(large_pack)
    print("windows ui: %d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
