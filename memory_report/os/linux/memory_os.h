/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// The memory-status query as the Windows API names it, provided on Linux by this project.
#pragma once

#include <cinttypes>
#include <cstdint>

typedef int BOOL;
typedef uint32_t DWORD;
typedef uint64_t DWORDLONG;

struct MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
};

static_assert(sizeof(MEMORYSTATUSEX) == 64, "MEMORYSTATUSEX is 64 bytes");

// Fills ullTotalPhys with MemTotal of /proc/meminfo, or sysinfo's total where that line cannot be
// read; non-zero on success.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX *lpBuffer);

// glibc reads the Windows runtime's "I64" as a flag, so Linux writes the same value with its own
// conversion.
#define TOTALPHYS_PRId64 PRId64
