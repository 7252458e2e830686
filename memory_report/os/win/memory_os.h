/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// The memory-status query on Windows: the system's own.
#pragma once

#include <windows.h>

static_assert(sizeof(MEMORYSTATUSEX) == 64, "MEMORYSTATUSEX is 64 bytes");

// The Windows runtime's conversion for a signed 64-bit integer.
#define TOTALPHYS_PRId64 "I64d"
