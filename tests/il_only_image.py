#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
"""Makes a copy of a native PE32 program that the loader takes for an IL-only .NET image: a CLR
header (data directory 14) whose flags say COMIMAGE_FLAGS_ILONLY, and a metadata root after it,
in a section of their own added at the end. Its own code is never run: a 64-bit
system runs the image as a 64-bit process, through the runtime's _CorExeMain.

  il_only_image.py SOURCE DESTINATION [VERSION]   VERSION: the metadata root's (v4.0.30319)
"""
import struct
import sys

CLR_DIRECTORY = 14
CLR_HEADER_SIZE = 72
ILONLY = 0x1
METADATA_SIGNATURE = 0x424A5342  # "BSJB"


def mark(source, destination, version):
    image = bytearray(open(source, "rb").read())
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[:2] != b"MZ" or image[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{source}: not a PE image")
    coff = pe + 4
    optional = coff + 20
    if struct.unpack_from("<H", image, optional)[0] != 0x10B:
        raise ValueError(f"{source}: not PE32")
    sections = struct.unpack_from("<H", image, coff + 2)[0]
    table = optional + struct.unpack_from("<H", image, coff + 16)[0]
    section_alignment, file_alignment = struct.unpack_from("<II", image, optional + 32)
    size_of_image, size_of_headers = struct.unpack_from("<II", image, optional + 56)
    header = table + 40 * sections
    if header + 40 > size_of_headers or any(image[header:header + 40]):
        raise ValueError(f"{source}: no room for another section header")
    # The version string is padded to four bytes, with its terminator.
    name = version.encode() + b"\0"
    name += b"\0" * (-len(name) % 4)
    root = struct.pack("<IHHII", METADATA_SIGNATURE, 1, 1, 0, len(name)) + name + b"\0" * 4
    address = size_of_image
    clr = struct.pack("<IHHIII", CLR_HEADER_SIZE, 2, 5, address + CLR_HEADER_SIZE, len(root),
                      ILONLY)
    data = clr + b"\0" * (CLR_HEADER_SIZE - len(clr)) + root
    raw_size = -(-len(data) // file_alignment) * file_alignment
    # After everything the file holds, symbols included.
    raw = -(-len(image) // file_alignment) * file_alignment
    image += b"\0" * (raw - len(image)) + data + b"\0" * (raw_size - len(data))
    image[header:header + 40] = struct.pack("<8sIIIIIIHHI", b".cormeta", len(data), address,
                                            raw_size, raw, 0, 0, 0, 0, 0x40000040)
    struct.pack_into("<H", image, coff + 2, sections + 1)
    struct.pack_into("<I", image, optional + 56,
                     address + -(-len(data) // section_alignment) * section_alignment)
    struct.pack_into("<II", image, optional + 96 + 8 * CLR_DIRECTORY, address, CLR_HEADER_SIZE)
    open(destination, "wb").write(image)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    mark(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else "v4.0.30319")
