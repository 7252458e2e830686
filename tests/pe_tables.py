#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
"""Reads a Windows binary's export and import tables from the file itself, as the loader does,
so that the checks do not depend on how one version of a tool prints them.

  pe_tables.py exports FILE                  prints "ORDINAL NAME" per export ("-" if unnamed)
  pe_tables.py imports FILE                  prints each imported DLL's name
  pe_tables.py check-exports FILE ORD:NAME...   exactly these exports, and nothing else
  pe_tables.py check-imports FILE... -- DLL...  each FILE imports exactly these DLLs (any case)
  pe_tables.py check-hardening FILE...       each FILE has ASLR (high-entropy when 64-bit) and DEP
  pe_tables.py check-unlike FILE OTHER       the header fields the library compares differ besides
                                             the time stamp, which SOURCE_DATE_EPOCH may make equal
"""
import struct
import sys


class Image:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:2] != b"MZ":
            raise ValueError(f"{path}: no MZ header")
        pe = self.u32(0x3C)
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: no PE signature")
        coff = pe + 4
        sections = self.u16(coff + 2)
        optional_size = self.u16(coff + 16)
        optional = coff + 20
        magic = self.u16(optional)
        self.wide = magic == 0x20B
        self.dll_characteristics = self.u16(optional + 70)
        # Machine and section count; entry point, image size and checksum.
        self.stamp = (self.u16(coff), sections, self.u32(optional + 16), self.u32(optional + 56),
                      self.u32(optional + 64))
        # The data directories follow the optional header's fixed part, which PE32+ makes longer.
        if magic == 0x10B:
            directories = optional + 96
        elif magic == 0x20B:
            directories = optional + 112
        else:
            raise ValueError(f"{path}: unknown optional header magic {magic:#x}")
        count = self.u32(directories - 4)
        self.directories = [struct.unpack_from("<II", self.data, directories + 8 * i)
                            for i in range(min(count, 16))]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            at = table + 40 * i
            virtual_size, address, raw_size, raw = struct.unpack_from("<IIII", self.data, at + 8)
            self.sections.append((address, max(virtual_size, raw_size), raw))

    def u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise ValueError(f"address {rva:#x} is in no section")

    def text(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def exports(self):
        """(ordinal, name or None) for every non-empty entry of the export address table."""
        rva, size = self.directory(0)
        if rva == 0 or size == 0:
            return []
        at = self.offset(rva)
        base, functions, names, functions_rva, names_rva, ordinals_rva = struct.unpack_from(
            "<IIIIII", self.data, at + 16)
        named = {}
        for i in range(names):
            name = self.text(self.u32(self.offset(names_rva) + 4 * i))
            named[self.u16(self.offset(ordinals_rva) + 2 * i)] = name
        result = []
        for i in range(functions):
            if self.u32(self.offset(functions_rva) + 4 * i) != 0:
                result.append((base + i, named.get(i)))
        # A name whose index points past the address table is an export too, and a broken one.
        result += [(base + i, name) for i, name in named.items() if i >= functions]
        return result

    def imports(self):
        rva, size = self.directory(1)
        if rva == 0 or size == 0:
            return []
        at = self.offset(rva)
        result = []
        while True:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, at)
            if (lookup, name, thunks) == (0, 0, 0):
                return result
            result.append(self.text(name))
            at += 20


def check_exports(path, wanted):
    want = sorted((int(o), n) for o, n in (w.split(":", 1) for w in wanted))
    got = sorted(Image(path).exports(), key=lambda e: e[0])
    if got != want:
        print(f"FAIL: {path} exports {got}, want exactly {want}")
        return 1
    print(f"{path}: exports {want}, and nothing else")
    return 0


def check_imports(paths, wanted):
    want = sorted(w.lower() for w in wanted)
    status = 0
    for path in paths:
        got = sorted({d.lower() for d in Image(path).imports()})
        if got != want:
            print(f"FAIL: {path} imports {got}, want only {want}")
            status = 1
    return status


HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT = 0x20, 0x40, 0x100


def check_hardening(paths):
    status = 0
    for path in paths:
        image = Image(path)
        want = DYNAMIC_BASE | NX_COMPAT | (HIGH_ENTROPY_VA if image.wide else 0)
        if image.dll_characteristics & want != want:
            print(f"FAIL: {path}: DllCharacteristics {image.dll_characteristics:#x}, want {want:#x}")
            status = 1
    return status


def check_unlike(path, other):
    if Image(path).stamp == Image(other).stamp:
        print(f"FAIL: {path} and {other} differ in no header field but the time stamp")
        return 1
    return 0


def main(argv):
    if len(argv) >= 2 and argv[0] == "exports":
        for ordinal, name in Image(argv[1]).exports():
            print(ordinal, name or "-")
        return 0
    if len(argv) >= 2 and argv[0] == "imports":
        print("\n".join(Image(argv[1]).imports()))
        return 0
    if len(argv) >= 2 and argv[0] == "check-exports":
        return check_exports(argv[1], argv[2:])
    if len(argv) >= 3 and argv[0] == "check-imports" and "--" in argv:
        split = argv.index("--")
        return check_imports(argv[1:split], argv[split + 1:])
    if len(argv) == 3 and argv[0] == "check-unlike":
        return check_unlike(argv[1], argv[2])
    if len(argv) >= 2 and argv[0] == "check-hardening":
        return check_hardening(argv[1:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (OSError, ValueError, struct.error) as error:
        print(f"FAIL: {error}")
        sys.exit(1)
