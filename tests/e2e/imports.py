#!/usr/bin/env python3
"""Checks that a Windows module imports only libraries that the system always loads from its own folder.

An installer runs from a download folder; a library the module imports by a name that the system looks up
in the program's folder first could be a planted copy. The libraries listed here are among the system's
known libraries, which it takes from its own folder whatever lies next to the program.

Usage: imports.py MODULE.exe...   prints the imports of each module, exits 1 on one outside the list.
"""
import struct
import sys

ALLOWED = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
           "oleaut32.dll", "comdlg32.dll", "msvcrt.dll", "shlwapi.dll"}


def imports(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("%s: not a PE file" % path)
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)  # PE32 or PE32+
    import_rva = struct.unpack_from("<I", data, directories + 8)[0]
    table = optional + optional_size
    spans = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)]

    def offset(rva):
        for virtual_size, virtual_address, raw_size, raw_pointer in spans:
            if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
                return rva - virtual_address + raw_pointer
        raise ValueError("%s: address %#x is in no section" % (path, rva))

    names = []
    at = offset(import_rva) if import_rva else None
    while at is not None:
        descriptor = struct.unpack_from("<IIIII", data, at)
        if descriptor == (0, 0, 0, 0, 0):
            break
        start = offset(descriptor[3])
        names.append(data[start:data.index(b"\0", start)].decode("ascii"))
        at += 20
    return names


def main():
    bad = 0
    for path in sys.argv[1:]:
        found = imports(path)
        print("%s imports: %s" % (path, ", ".join(found)))
        for name in found:
            if name.lower() not in ALLOWED:
                print("NOT ALLOWED: %s imports %s, which the system may look for next to the program" % (path, name))
                bad += 1
    print("imports: %d passed, %d failed" % (0 if bad else 1, 1 if bad else 0))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
