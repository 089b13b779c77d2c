#!/usr/bin/env python3
"""Reads resources back from a built Windows module, as the system and the file properties dialog see them.

usage: pe_resources.py MODULE.exe manifest    prints the application manifest (resource type 24, id 1)
       pe_resources.py MODULE.exe version     prints the version information: "FileVersion 1.0.0.0" for the
                                              fixed part, then one "Key=Value" line per string
"""
import struct
import sys


class Pe:
    def __init__(self, path):
        self.data = open(path, "rb").read()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("%s: not a PE file" % path)
        sections = struct.unpack_from("<H", self.data, pe + 6)[0]
        optional_size = struct.unpack_from("<H", self.data, pe + 20)[0]
        optional = pe + 24
        magic = struct.unpack_from("<H", self.data, optional)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        self.resource_rva = struct.unpack_from("<I", self.data, directories + 2 * 8)[0]
        table = optional + optional_size
        self.spans = [struct.unpack_from("<IIII", self.data, table + 40 * i + 8) for i in range(sections)]

    def offset(self, rva):
        for virtual_size, virtual_address, raw_size, raw_pointer in self.spans:
            if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
                return rva - virtual_address + raw_pointer
        raise ValueError("address %#x is in no section" % rva)

    def resource(self, kind, ident):
        """The bytes of the first language of resource KIND/IDENT (numeric ids), or None."""
        base = self.offset(self.resource_rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                yield name, target

        def find(directory, wanted):
            for name, target in entries(directory):
                if wanted is None or (not name & 0x80000000 and name == wanted):
                    return target
            return None

        level = base
        for wanted in (kind, ident, None):
            target = find(level, wanted)
            if target is None:
                return None
            if target & 0x80000000:
                level = base + (target & 0x7FFFFFFF)
            else:
                rva, size = struct.unpack_from("<II", self.data, base + target)
                return self.data[self.offset(rva):self.offset(rva) + size]
        return None


def version_lines(block):
    """The fixed file version and every string of a VS_VERSIONINFO block."""
    lines = []

    def walk(at, end):
        while at + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", block, at)
            if length == 0:
                break
            key_end = at + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[at + 6:key_end].decode("utf-16-le")
            value_at = (key_end + 2 + 3) & ~3
            if key == "VS_VERSION_INFO":
                ms, ls = struct.unpack_from("<II", block, value_at + 8)
                lines.append("FileVersion %d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))
                walk((value_at + value_length + 3) & ~3, at + length)
            elif kind == 1 and key not in ("StringFileInfo", "VarFileInfo") and len(key) != 8:
                text = block[value_at:value_at + 2 * value_length].decode("utf-16-le").rstrip("\0")
                lines.append("%s=%s" % (key, text))
            else:
                walk(value_at + (value_length if kind == 0 else 0), at + length)
            at = (at + length + 3) & ~3

    walk(0, len(block))
    return lines


def main():
    pe = Pe(sys.argv[1])
    if sys.argv[2] == "manifest":
        data = pe.resource(24, 1)
        if data is None:
            sys.exit("no manifest")
        sys.stdout.write(data.decode("utf-8"))
    elif sys.argv[2] == "version":
        data = pe.resource(16, 1)
        if data is None:
            sys.exit("no version information")
        print("\n".join(version_lines(data)))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
