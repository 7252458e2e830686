# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
"""The job as a psutil user would write it, the peer of morvane-run BUILD DESTINATION.

Finds the process named Setup.exe whose executable is BUILD/Setup.exe, takes its parent and
copies the parent's executable to DESTINATION with shutil.copyfile. Exits 0 when it copied, 1
when no such process was found, 2 for wrong usage.
"""
import os
import shutil
import sys

import psutil


def main(argv):
    if len(argv) != 3:
        print("usage: peer_psutil.py BUILD DESTINATION", file=sys.stderr)
        return 2
    setup = os.path.realpath(os.path.join(argv[1], "Setup.exe"))
    # Only the name is asked of every process, the executable only of a candidate: the cheapest
    # way psutil offers, and the same files the export reads.
    for process in psutil.process_iter(["name"]):
        if process.info["name"] != "Setup.exe":
            continue
        try:
            if process.exe() != setup:
                continue
            shutil.copyfile(process.parent().exe(), argv[2])
        except psutil.Error:
            continue
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
