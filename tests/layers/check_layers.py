#!/usr/bin/env python3
"""Checks that the folders of the module form layers whose includes point one way only (downwards).

    platform  <-  crypto, decode  <-  archive  <-  extract  <-  script, ui  <-  app

A file may include its own folder and the folders of lower layers, never a folder of its own layer's
siblings or of a higher layer. resources/ holds data (the string table) that any layer may read. Tests,
fuzzers and benchmarks may include any engine folder but never the program-wide record (app/globals.h,
app/sfx_main.h): each builds the context it runs the engine in.

Prints the layers, the count of includes between every pair of folders, and every include that breaks
the rule; exits 1 when there is one.
"""
import os
import re
import sys
from collections import Counter

LAYERS = [["platform"], ["crypto", "decode"], ["archive"], ["extract"], ["script", "ui"], ["app"]]
RANK = {folder: rank for rank, group in enumerate(LAYERS) for folder in group}
DATA = {"resources"}
RECORD = {"app/globals.h", "app/sfx_main.h"}
CLIENTS = ["tests", "fuzz", "bench"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE = (".h", ".cpp", ".inc")


def sources(root, folder):
    for base, _, files in os.walk(os.path.join(root, folder)):
        for name in sorted(files):
            if name.endswith(SOURCE):
                path = os.path.join(base, name)
                yield os.path.relpath(path, root), open(path, encoding="utf-8", errors="replace").read()


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    root = os.path.normpath(root)
    edges = Counter()
    broken = []
    for folder in RANK:
        for path, text in sources(root, folder):
            for target in INCLUDE.findall(text):
                head = target.split("/")[0]
                if "/" not in target or head in DATA:
                    continue
                if head not in RANK:
                    broken.append("%s includes %s: not a folder of the module" % (path, target))
                    continue
                edges[(folder, head)] += 1
                if head != folder and RANK[head] >= RANK[folder]:
                    where = "a higher layer" if RANK[head] > RANK[folder] else "a sibling of its layer"
                    broken.append("%s includes %s: %s is %s" % (path, target, head, where))
    for folder in CLIENTS:
        for path, text in sources(root, folder):
            for target in INCLUDE.findall(text):
                if target in RECORD:
                    broken.append("%s includes %s: the program-wide record" % (path, target))

    print("layers, lowest first: " + "  <-  ".join(", ".join(group) for group in LAYERS))
    for group in LAYERS:
        for folder in group:
            used = ["%s %d" % (to, n) for (frm, to), n in sorted(edges.items(), key=lambda e: RANK[e[0][1]])
                    if frm == folder]
            print("  %-9s includes  %s" % (folder, ", ".join(used) if used else "-"))
    for line in broken:
        print("UPWARD " + line)
    print("layering: %d passed, %d failed" % (1 if not broken else 0, 1 if broken else 0))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
