#!/usr/bin/env python3
"""Looks into and damages the volumes of a volume set, for tests/e2e/volumes.sh. Only volumes whose headers
are not encrypted can be read.

volume_tool.py layout VOLUME...           one line per volume: its name, then each block's entry name with
                                          "<" when the part continues from the previous volume and ">" when
                                          it continues in the next one ("a.txt> | >b.bin> | >b.bin c.txt")
volume_tool.py spans NAME VOLUME...       how many of the volumes hold a part of the entry NAME
volume_tool.py break-after FILE NAME      FILE is a one-volume set (written with a large --volume-size):
                                          prints the --volume-size that ends the first volume right after
                                          the data of NAME, so that the next entry starts the second one
volume_tool.py damage VOLUME NAME KIND    in VOLUME, the part of NAME that continues in the next volume:
                                          KIND data flips a byte of its packed data; KIND part-crc changes
                                          only its recorded packed-data CRC (the header CRC made to match)
volume_tool.py main-crc VOLUME            makes the CRC of VOLUME's main header wrong
"""
import struct
import sys
import zlib

MARKER = bytes([0x51, 0x75, 0x76, 0x21, 0x1A, 0x07, 0x00])
FILE_BLOCK, SUB_BLOCK, END_BLOCK = 0x74, 0x7A, 0x7B
END_BLOCK_SIZE = 9  # the end block of a volume: 7 bytes and the volume number


class Block:
    def __init__(self, data, pos):
        self.pos = pos
        self.crc, self.type, self.flags, self.size = struct.unpack_from("<HBHH", data, pos)
        self.packed = 0
        self.name = ""
        if self.type in (FILE_BLOCK, SUB_BLOCK):
            self.packed = struct.unpack_from("<I", data, pos + 7)[0]
            name_size = struct.unpack_from("<H", data, pos + 26)[0]
            name_at = pos + 32
            if self.flags & 0x0100:
                self.packed |= struct.unpack_from("<I", data, pos + 32)[0] << 32
                name_at += 8
            self.name = data[name_at:name_at + name_size].split(b"\0")[0].decode("utf-8", "replace").replace("\\", "/")
        elif self.flags & 0x8000:
            self.packed = struct.unpack_from("<I", data, pos + 7)[0]
        self.data_pos = pos + self.size
        self.end = self.data_pos + self.packed


def find_archive(data, path):
    """The offset of the marker: the first one followed by a main header whose CRC holds (a module in front
    of the archive may carry the marker's bytes itself)."""
    start = data.find(MARKER)
    while start >= 0:
        head = start + 7
        if head + 7 <= len(data) and data[head + 2] == 0x73:
            crc, _, flags, size = struct.unpack_from("<HBHH", data, head)
            end = head + (13 if flags & 0x0002 else size)  # an old-style comment behind it is not covered
            if size >= 13 and zlib.crc32(bytes(data[head + 2:end])) & 0xFFFF == crc:
                return start
        start = data.find(MARKER, start + 1)
    sys.exit("%s: no archive" % path)


def blocks(data, path):
    start = find_archive(data, path)
    main_flags = struct.unpack_from("<H", data, start + 7 + 3)[0]
    if main_flags & 0x0080:
        sys.exit("%s: the headers are encrypted" % path)
    pos = start + 7
    pos += struct.unpack_from("<H", data, pos + 5)[0]
    found = []
    while pos + 7 <= len(data):
        b = Block(data, pos)
        found.append(b)
        if b.type == END_BLOCK or b.size < 7:
            break
        pos = b.end
    return found


def read(path):
    with open(path, "rb") as f:
        return bytearray(f.read())


def entries(path):
    return [b for b in blocks(read(path), path) if b.type == FILE_BLOCK]


def shown(b):
    return ("<" if b.flags & 1 else "") + b.name + (">" if b.flags & 2 else "")


def continuing_part(data, path, name):
    for b in blocks(data, path):
        if b.type == FILE_BLOCK and b.name == name and b.flags & 2:
            return b
    sys.exit("%s: no part of %s that continues in the next volume" % (path, name))


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "layout":
        for path in args:
            print("%s: %s" % (path.rsplit("/", 1)[-1], " ".join(shown(b) for b in entries(path))))
    elif command == "spans":
        name = args[0]
        print(sum(1 for path in args[1:] if any(b.name == name for b in entries(path))))
    elif command == "break-after":
        path, name = args
        for b in entries(path):
            if b.name == name:
                print(b.end + END_BLOCK_SIZE)
                return
        sys.exit("%s: no entry %s" % (path, name))
    elif command == "damage":
        path, name, kind = args
        data = read(path)
        b = continuing_part(data, path, name)
        if kind == "data":
            if b.packed == 0:
                sys.exit("%s: the part of %s holds no data" % (path, name))
            data[b.data_pos + b.packed // 2] ^= 0x55
        elif kind == "part-crc":
            crc = struct.unpack_from("<I", data, b.pos + 16)[0]
            struct.pack_into("<I", data, b.pos + 16, crc ^ 0x01020304)
            head_crc = zlib.crc32(bytes(data[b.pos + 2:b.pos + b.size])) & 0xFFFF
            struct.pack_into("<H", data, b.pos, head_crc)
        else:
            sys.exit("unknown damage " + kind)
        with open(path, "wb") as f:
            f.write(data)
    elif command == "main-crc":
        path = args[0]
        data = read(path)
        data[find_archive(data, path) + 7] ^= 0xFF
        with open(path, "wb") as f:
            f.write(data)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
