#!/usr/bin/env python3
"""Helpers for the end-to-end tests.

tree_tool.py make-big DIR FOLDERS FILES   a tree of FILES files spread over FOLDERS nested folders with
                                         non-ASCII names (Latin-1, Greek, CJK) and varied sizes
tree_tool.py compare SRC DEST [--times]   every file and folder of SRC exists in DEST with the same bytes
                                         (and, with --times, the same modification time of files); DEST
                                         holds nothing else
tree_tool.py listing DIR                  size, CRC-32 and name of every file
"""
import os
import random
import sys
import zlib


def make_big(root, folders, files):
    rng = random.Random(1234)
    words = ["caf\u00e9", "\u03a9\u03bc\u03ad\u03b3\u03b1", "\u6587\u4ef6", "na\u00efve", "\u00c5ngstr\u00f6m", "plain"]
    dirs = []
    for i in range(folders):
        parent = dirs[rng.randrange(len(dirs))] if dirs and i % 3 else root
        d = os.path.join(parent, "%s_%02d" % (words[i % len(words)], i))
        os.makedirs(d)
        dirs.append(d)
    for j in range(files):
        d = dirs[j % len(dirs)]
        name = "%s_%04d.%s" % (words[(j * 7) % len(words)], j, ["txt", "bin", "dat"][j % 3])
        size = [0, 1, 17, 4096, 70000][j % 5] + rng.randrange(100)
        with open(os.path.join(d, name), "wb") as f:
            f.write(rng.randbytes(size))
        mtime = 1500000000 + j * 3600 + (j % 2)
        os.utime(os.path.join(d, name), (mtime, mtime))


def walk(root):
    found = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames:
            found[os.path.relpath(os.path.join(dirpath, n), root)] = None
        for n in filenames:
            found[os.path.relpath(os.path.join(dirpath, n), root)] = os.path.join(dirpath, n)
    return found


def compare(src, dest, times):
    a, b = walk(src), walk(dest)
    problems = []
    for name in sorted(set(a) | set(b)):
        if name not in b:
            problems.append("missing: " + name)
        elif name not in a:
            problems.append("extra: " + name)
        elif (a[name] is None) != (b[name] is None):
            problems.append("kind differs: " + name)
        elif a[name] is not None:
            if open(a[name], "rb").read() != open(b[name], "rb").read():
                problems.append("content differs: " + name)
            elif times and int(os.stat(a[name]).st_mtime) // 2 != int(os.stat(b[name]).st_mtime) // 2:
                problems.append("time differs: %s (%d vs %d)" % (name, os.stat(a[name]).st_mtime, os.stat(b[name]).st_mtime))
    for p in problems[:20]:
        print(p)
    print("compared %d names, %d problems" % (len(a), len(problems)))
    return 1 if problems else 0


def listing(root):
    for name, path in sorted(walk(root).items()):
        if path is not None:
            data = open(path, "rb").read()
            print("  %10d  %08x  %s" % (len(data), zlib.crc32(data), name))


def main():
    cmd = sys.argv[1]
    if cmd == "make-big":
        make_big(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif cmd == "compare":
        sys.exit(compare(sys.argv[2], sys.argv[3], "--times" in sys.argv))
    elif cmd == "listing":
        listing(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
