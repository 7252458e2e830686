# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
"""Copies the launcher of BUILD_LOCATION's running Setup.exe to DESTINATION through ctypes.

    python3 morvane_copy.py LIBRARY BUILD_LOCATION DESTINATION

LIBRARY is libmorvane.so.1 (a path, or the name for the dynamic loader's search). Prints
"result=R errno=E" on standard error and exits 0 when the copy was made, 1 when not.
"""
import ctypes
import os
import sys


def load(library):
    # use_errno: ctypes keeps the errno the call left, for ctypes.get_errno().
    morvane = ctypes.CDLL(library, use_errno=True)
    call = morvane.MorvaneToBuildLocation
    call.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    call.restype = ctypes.c_int
    return call


def copy_launcher(call, build_location, destination):
    # The call rewrites the build location in place: a buffer of our own, never a bytes object.
    location = ctypes.create_string_buffer(os.fsencode(build_location))
    result = call(location, os.fsencode(destination))
    return result, ctypes.get_errno()


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    result, error = copy_launcher(load(argv[1]), argv[2], argv[3])
    print(f"result={result} errno={error}", file=sys.stderr)
    if result != 1:
        print(f"not copied: {os.strerror(error)}", file=sys.stderr)
    return 0 if result == 1 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
