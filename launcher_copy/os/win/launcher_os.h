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

// What the export reports for a launcher created after its candidate: what OpenProcess itself
// reports for an id that names no process.
constexpr DWORD kLauncherGoneError = ERROR_INVALID_PARAMETER;
// Windows file names compare without regard to case.
constexpr bool kFileNamesCaseSensitive = false;

// Copies source over destination in one step, replacing an existing file: a reader sees the old
// file or the whole new one, and a failed copy leaves the old one as it was. On failure the last
// error is the code of the call that failed.
BOOL ReplaceFileByCopy(LPCSTR source, LPCSTR destination);

// Windows raises no signal for a broken pipe: a failed write only fails. The constructor is the
// user's own so that a guard only held is not taken for an unused variable.
struct StandardOutputGuard {
  StandardOutputGuard() {}
};
