/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// The platform's memory query, redirected to a stand-in whose total the test chooses.
#pragma once
// Reaching the platform's header behind this one is an extension of the compilers we use.
#pragma GCC system_header

#include_next <memory_os.h>

// Reports the total in TOTALPHYS_FAKE_TOTAL; fails when that is not set.
BOOL FakeGlobalMemoryStatusEx(MEMORYSTATUSEX *lpBuffer);
#define GlobalMemoryStatusEx FakeGlobalMemoryStatusEx
