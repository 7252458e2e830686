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

// Windows reports the path of the very file a process runs, in the process's own view of the file
// system: the path identifies the file, and the identity tells only in which view it is written.
struct ExecutableIdentity {
  // The process runs natively while this caller runs under WOW64: the system folder in its path
  // is the native one, which the caller's opens would find redirected.
  bool nativeView = false;
};

#include "../seam.h"

// Copies source over destination in one step, replacing an existing file (replace_by_copy.cpp).
BOOL ReplaceFileByCopy(LPCSTR source, LPCSTR destination);
// Writes into native (size bytes) the name under which a process running under WOW64 opens the
// native file that path names, where the redirector would give it another; FALSE with the last
// error when it does not fit (native_view.cpp).
BOOL NameInNativeView(LPCSTR path, char *native, size_t size);

// Windows raises no signal for a broken pipe: a failed write only fails. The constructor is the
// user's own so that a guard only held is not taken for an unused variable.
struct StandardOutputGuard {
  StandardOutputGuard() {}
};
