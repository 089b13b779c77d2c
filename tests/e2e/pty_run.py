#!/usr/bin/env python3
"""Runs a console program on a pseudo-terminal, as a person at a UTF-8 terminal would use it.

  pty_run.py --cwd DIR --out FILE [--answer PROMPT=REPLY ...] [--interrupt-when-exists PATH] -- COMMAND...

Each --answer waits (in order) until PROMPT has appeared in what the program printed since the previous
answer (and, for a password prompt, until the program has turned the echo off), then types REPLY and Enter.
--interrupt-when-exists presses Ctrl-C on the terminal once PATH exists, holding the program still from the
moment PATH is seen until the key has been pressed. Everything the program printed goes to FILE as raw bytes. Prints "exit N" (or "timeout"
when the program did not end within the time limit) and then "bar: STATE", the state of the console's
progress bar at the end:
  none     no bar was ever drawn
  ended    the last bar was followed by a line end
  cleared  the last bar was erased (carriage return and erase-line)
  left     the last bar is still on the screen, where the shell's prompt would land after it
"""
import argparse
import os
import pty
import re
import select
import signal
import sys
import termios
import time

BAR = re.compile(rb"\r\[[#.]{40}\] {0,2}\d{1,3}%")


def bar_state(transcript):
    last = None
    for m in BAR.finditer(transcript):
        last = m
    if last is None:
        return "none"
    rest = transcript[last.end():]
    if rest.startswith(b"^C"):  # the terminal's echo of Ctrl-C lands after the bar
        rest = rest[2:]
    if rest.startswith(b"\r\n") or rest.startswith(b"\n"):
        return "ended"
    if rest.startswith(b"\r\x1b[K"):
        return "cleared"
    return "left"


def echo_on(master):
    return bool(termios.tcgetattr(master)[3] & termios.ECHO)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cwd", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--answer", action="append", default=[])
    parser.add_argument("--interrupt-when-exists")
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    answers = []
    for a in args.answer:
        prompt, _, reply = a.partition("=")
        answers.append((prompt.encode(), reply.encode()))

    pid, master = pty.fork()
    if pid == 0:
        os.chdir(args.cwd)
        os.environ["LANG"] = os.environ.get("LANG") or "C.UTF-8"
        os.execv(args.command[0], args.command)

    transcript = b""
    seen = 0  # answers look only at what came after the previous answer
    interrupted = False
    deadline = time.time() + args.seconds
    status = None
    while time.time() < deadline:
        # A file to wait for is looked for every few milliseconds.
        ready, _, _ = select.select([master], [], [], 0.005 if args.interrupt_when_exists and not interrupted else 0.05)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the program ended and the terminal closed
                chunk = b""
            if not chunk:
                break
            transcript += chunk
        if answers and answers[0][0] in transcript[seen:]:
            if b"password" in answers[0][0].lower() and echo_on(master):
                continue  # a hidden answer: the program turns echo off (flushing type-ahead) after its prompt
            seen = transcript.index(answers[0][0], seen) + len(answers[0][0])
            os.write(master, answers[0][1] + b"\r")
            answers.pop(0)
        if args.interrupt_when_exists and not interrupted:
            path = args.interrupt_when_exists
            if os.path.exists(path):
                # Stopped at once, so that the file cannot be finished before the key takes effect however
                # fast the program writes; the Ctrl-C is handled as soon as it goes on.
                os.kill(pid, signal.SIGSTOP)
                os.write(master, b"\x03")  # the terminal turns it into SIGINT for the foreground program
                time.sleep(0.05)
                os.kill(pid, signal.SIGCONT)
                interrupted = True
    else:
        os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    os.close(master)
    with open(args.out, "wb") as f:
        f.write(transcript)
    if time.time() >= deadline:
        print("timeout")
    elif os.WIFEXITED(status):
        print("exit %d" % os.WEXITSTATUS(status))
    else:
        print("signal %d" % os.WTERMSIG(status))
    print("bar: " + bar_state(transcript))
    return 0


if __name__ == "__main__":
    sys.exit(main())
