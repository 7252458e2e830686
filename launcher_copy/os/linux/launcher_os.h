/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// The process, module, path and file services as the Windows API names them, provided on Linux by
// this project over /proc and POSIX calls. Error codes are errno values.
#pragma once

#include <cerrno>
#include <cstdint>

#include "signal_guard.h"

typedef int BOOL;
typedef uint32_t DWORD;
typedef uint64_t ULONGLONG;
typedef char CHAR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *HANDLE;
typedef struct ModuleBase *HMODULE;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

#define TH32CS_SNAPPROCESS 0x00000002
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_VM_READ 0x0010
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000

#define ERROR_ACCESS_DENIED EACCES
#define ERROR_INVALID_PARAMETER EINVAL
#define ERROR_FILENAME_EXCED_RANGE ENAMETOOLONG
#define ERROR_INSUFFICIENT_BUFFER ENAMETOOLONG

struct PROCESSENTRY32 {
  DWORD dwSize;
  DWORD th32ProcessID;
  DWORD th32ParentProcessID;
  CHAR szExeFile[MAX_PATH];
};

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// A snapshot of every process at this moment, in ascending id order.
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
BOOL Process32First(HANDLE hSnapshot, PROCESSENTRY32 *lppe);
BOOL Process32Next(HANDLE hSnapshot, PROCESSENTRY32 *lppe);

// A handle that pins the process: a reused id is never read through it.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// The main executable only, the one module the export reads; none for a kernel thread.
BOOL EnumProcessModules(HANDLE hProcess, HMODULE *lphModule, DWORD cb, DWORD *lpcbNeeded);
// Fails, rather than truncating, when the buffer is too small.
DWORD GetModuleFileNameExA(HANDLE hProcess, HMODULE hModule, LPSTR lpFilename, DWORD nSize);
BOOL QueryFullProcessImageNameA(HANDLE hProcess, DWORD dwFlags, LPSTR lpExeName, DWORD *lpdwSize);
// Only the creation time is filled: the process's start, in clock ticks since boot.
BOOL GetProcessTimes(HANDLE hProcess, FILETIME *lpCreationTime, FILETIME *lpExitTime,
                     FILETIME *lpKernelTime, FILETIME *lpUserTime);

// The file calls take a path as it is: nothing added to one.
constexpr DWORD kPathRoom = 0;
// The free buffers the layer's answers use at once: the long form's, which realpath writes.
constexpr int kFreeBuffers = 1;

// The file a process runs, as stat() sees it through /proc/<id>/exe: a path is only text, which
// may name another file here (a deleted file, another mount namespace, a backslash in a name).
struct ExecutableIdentity {
  uint64_t device;
  uint64_t inode;
};

// What the search knows of a process's image: which file it is, where that could be read.
struct ExecutableImage {
  bool identified;
  ExecutableIdentity identity;
};

BOOL CloseHandle(HANDLE hObject);
DWORD GetLastError();
// Sets the layer's last error and errno, which is what a caller of the library reads.
void SetLastError(DWORD dwErrCode);

// Held for the whole call, its last flush of the lines included: a reader that has gone or a
// file-size limit costs the lines or the copy, never the host, which no SIGPIPE or SIGXFSZ of the
// call's writes reaches.
class StandardOutputGuard {
 public:
  StandardOutputGuard() : brokenPipe_(SIGPIPE), fileSizeLimit_(SIGXFSZ) {}

 private:
  morvane_os::SignalGuard brokenPipe_;
  morvane_os::SignalGuard fileSizeLimit_;
};

// The walk up the caller's ancestry (caller.cpp): the next process's id, the start time of the
// child it was reached from, and the hops taken.
struct CallerAncestry {
  DWORD next;
  ULONGLONG childStart;
  int hops;
};

#include "../seam.h"

// Reads which file the process's main executable is, while the process is open; FALSE with the
// last error set when it cannot be told (the process has ended).
BOOL ReadExecutableIdentity(HANDLE hProcess, ExecutableIdentity *identity);
// Whether path names here the very file identity names; FALSE where path names no file.
BOOL NamesExecutable(LPCSTR path, const ExecutableIdentity &identity, bool *same);
// Copies source over destination, replacing an existing file, but only when source names here the
// very file identity names (otherwise the code of a missing file, and nothing written).
BOOL ReplaceFileByCopy(LPCSTR source, LPCSTR destination, const ExecutableIdentity &identity);
