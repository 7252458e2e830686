// The process, module, path and file services on Windows: the system's own.
#pragma once

#include <windows.h>
#include <tlhelp32.h>
#include <psapi.h>

#ifdef _WIN64
static_assert(sizeof(PROCESSENTRY32) == 304, "the narrow process record is 304 bytes");
static_assert(sizeof(HMODULE[1024]) == 8192, "the module array is 8192 bytes");
#else
static_assert(sizeof(PROCESSENTRY32) == 296, "the narrow process record is 296 bytes");
static_assert(sizeof(HMODULE[1024]) == 4096, "the module array is 4096 bytes");
#endif

#include "../seam.h"
