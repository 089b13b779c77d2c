#!/usr/bin/env python3
"""Reads a shell link (.lnk) file and prints what it points to, one "key: value" line each:

  target: the local base path of its link information (the target file)
  description, relative, workdir, arguments, icon: its string data, when present

Usage: lnk_read.py FILE.lnk
"""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE, HAS_WORKDIR, HAS_ARGUMENTS, HAS_ICON, IS_UNICODE = (
    1 << 0, 1 << 1, 1 << 2, 1 << 3, 1 << 4, 1 << 5, 1 << 6, 1 << 7)


def read(path):
    data = open(path, "rb").read()
    if len(data) < 0x4C or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise ValueError("not a shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    if flags & HAS_ID_LIST:
        at += 2 + struct.unpack_from("<H", data, at)[0]
    fields = {}
    if flags & HAS_LINK_INFO:
        size, header, info_flags, _volume, base = struct.unpack_from("<IIIII", data, at)
        if info_flags & 1:  # a local target: its base path, NUL-terminated in the code page
            end = data.index(b"\0", at + base)
            fields["target"] = data[at + base:end].decode("cp1252")
            if header >= 0x24:  # the Unicode form is there too; it is the exact one
                base_w = struct.unpack_from("<I", data, at + 0x1C)[0]
                end = at + base_w
                while data[end:end + 2] != b"\0\0":
                    end += 2
                fields["target"] = data[at + base_w:end].decode("utf-16-le")
        at += size
    unicode = bool(flags & IS_UNICODE)
    for flag, key in ((HAS_NAME, "description"), (HAS_RELATIVE, "relative"), (HAS_WORKDIR, "workdir"),
                      (HAS_ARGUMENTS, "arguments"), (HAS_ICON, "icon")):
        if not flags & flag:
            continue
        count = struct.unpack_from("<H", data, at)[0]
        at += 2
        width = 2 if unicode else 1
        raw = data[at:at + count * width]
        fields[key] = raw.decode("utf-16-le" if unicode else "cp1252").rstrip("\0")  # some writers count the NUL
        at += count * width
    return fields


def main():
    for key, value in read(sys.argv[1]).items():
        print("%s: %s" % (key, value))


if __name__ == "__main__":
    main()
