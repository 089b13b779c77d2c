#!/usr/bin/env python3
"""Damages one header of a joined archive in place, for the end-to-end tests.

usage: archive_patch.py FILE (header-crc|head-size-5) [INDEX]
INDEX counts the blocks after the main header (0 = the first one).
       archive_patch.py FILE blocks
prints one line per block from the main header on: its offset in the file, its type, where its packed data
begins and where the block ends (hexadecimal type, decimal offsets).
"""
import struct
import sys

MARKER = bytes([0x51, 0x75, 0x76, 0x21, 0x1A, 0x07, 0x00])


def block_list(data):
    start = data.find(MARKER)
    if start < 0:
        sys.exit("no marker")
    pos = start + 7
    out = []
    while pos + 7 <= len(data):
        kind = data[pos + 2]
        flags = struct.unpack_from("<H", data, pos + 3)[0]
        size = struct.unpack_from("<H", data, pos + 5)[0]
        packed = 0
        if kind in (0x74, 0x7A) or flags & 0x8000:
            packed = struct.unpack_from("<I", data, pos + 7)[0]
        if kind in (0x74, 0x7A) and flags & 0x0100:
            packed |= struct.unpack_from("<I", data, pos + 32)[0] << 32
        out.append((pos, kind, pos + size, pos + size + packed))
        if kind == 0x7B or size < 7:
            break
        pos += size + packed
    return out


def main():
    path, what = sys.argv[1], sys.argv[2]
    if what == "blocks":
        for pos, kind, data_start, end in block_list(open(path, "rb").read()):
            print("%d %02x %d %d" % (pos, kind, data_start, end))
        return
    index = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    data = bytearray(open(path, "rb").read())
    start = data.find(MARKER)
    if start < 0:
        sys.exit("no marker")
    pos = start + 7
    pos += struct.unpack_from("<H", data, pos + 5)[0]  # past the main header
    for _ in range(index):
        flags = struct.unpack_from("<H", data, pos + 3)[0]
        size = struct.unpack_from("<H", data, pos + 5)[0]
        packed = struct.unpack_from("<I", data, pos + 7)[0] if (flags & 0x8000 or data[pos + 2] in (0x74, 0x7A)) else 0
        if data[pos + 2] in (0x74, 0x7A) and flags & 0x0100:
            packed |= struct.unpack_from("<I", data, pos + 32)[0] << 32
        pos += size + packed
    if what == "header-crc":
        data[pos] ^= 0x5A
    elif what == "head-size-5":
        struct.pack_into("<H", data, pos + 5, 5)
    else:
        sys.exit("unknown damage " + what)
    open(path, "wb").write(data)


if __name__ == "__main__":
    main()
