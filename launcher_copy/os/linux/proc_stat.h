/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// Reads the fields of /proc/<id>/stat that the layer uses.
#pragma once

#include <stddef.h>

#include "launcher_os.h"

namespace morvane_os {

struct ProcStat {
  DWORD id;
  DWORD parentId;
  char state;           // 'R', 'S', ...; 'Z' once it has ended and waits for its parent
  ULONGLONG startTime;  // clock ticks since boot
  char name[16];        // the comm, cut to the kernel's 15 bytes
};

// Parses one stat line of length bytes (no terminator needed); false for text that is not one.
bool ParseProcStat(const char *text, size_t length, ProcStat *stat);

// Reads path, a stat file relative to dirFd, with one read, so its fields belong together.
// Returns 0, the errno of the failed call, or EBADMSG for text that is not a stat line.
int ReadProcStat(int dirFd, const char *path, ProcStat *stat);

}  // namespace morvane_os
