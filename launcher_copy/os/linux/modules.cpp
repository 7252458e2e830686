// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// EnumProcessModules, GetModuleFileNameExA and QueryFullProcessImageNameA: a process's main
// executable, from its "exe" link (a running thread's, once the first thread has ended). The
// export asks only for the main module, so that is the one module listed.
#include <limits.h>
#include <string.h>

#include "handle.h"
#include "live_thread.h"

using namespace morvane_os;

namespace {

// Reads the target of the process's "exe" link into path (size bytes); its length, or -1 with
// errno set. A path that may have been cut short names another file.
ssize_t ReadExecutablePath(int dirFd, char *path, size_t size) {
  const ssize_t length = sys.readlinkat(dirFd, "exe", path, size);
  if (length < 0) {
    return -1;
  }
  if (static_cast<size_t>(length) >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  path[length] = '\0';
  return length;
}

// Reads the process's executable path into buffer, or fails. Its length, or 0 with the last error
// set.
DWORD CopyExecutablePath(ProcessObject *process, char *buffer, DWORD size) {
  UniqueFd image(OpenImageFolder(process->dirFd));
  if (!image.valid()) {
    return Fail<DWORD>(errno);
  }
  if (buffer == nullptr || size == 0) {
    return Fail<DWORD>(EINVAL);
  }
  const ssize_t length = ReadExecutablePath(image.get(), buffer, size);
  return length < 0 ? Fail<DWORD>(errno) : static_cast<DWORD>(length);
}

}  // namespace

// The main module is listed as nullptr, which GetModuleFileNameExA takes for the main module.
BOOL EnumProcessModules(HANDLE hProcess, HMODULE *lphModule, DWORD cb, DWORD *lpcbNeeded) {
  ProcessObject *process = AsProcess(hProcess);
  if (process == nullptr) {
    return FALSE;
  }
  if (lpcbNeeded == nullptr || (lphModule == nullptr && cb != 0)) {
    return Fail(EINVAL);
  }
  // Fails once the process is gone, so a missing "exe" below means a process that has ended but
  // is not yet collected, or a kernel thread: neither has modules.
  UniqueFd image(OpenImageFolder(process->dirFd));
  if (!image.valid()) {
    return Fail(errno);
  }
  // Whether there is one is all that is asked: a byte of it tells.
  char exe[1];
  if (sys.readlinkat(image.get(), "exe", exe, sizeof(exe)) < 0) {
    if (errno != ENOENT) {
      return Fail(errno);
    }
    *lpcbNeeded = 0;
    return TRUE;
  }
  if (cb >= sizeof(HMODULE)) {
    lphModule[0] = nullptr;
  }
  *lpcbNeeded = sizeof(HMODULE);
  return TRUE;
}

DWORD GetModuleFileNameExA(HANDLE hProcess, HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  ProcessObject *process = AsProcess(hProcess);
  if (process == nullptr) {
    return 0;
  }
  if (hModule != nullptr) {
    return Fail<DWORD>(EINVAL);  // not a module EnumProcessModules lists
  }
  return CopyExecutablePath(process, lpFilename, nSize);
}

BOOL QueryFullProcessImageNameA(HANDLE hProcess, DWORD dwFlags, LPSTR lpExeName, DWORD *lpdwSize) {
  ProcessObject *process = AsProcess(hProcess);
  if (process == nullptr) {
    return FALSE;
  }
  // Only the Win32 form of the name (flags 0) is a path Linux knows.
  if (dwFlags != 0 || lpdwSize == nullptr) {
    return Fail(EINVAL);
  }
  const DWORD length = CopyExecutablePath(process, lpExeName, *lpdwSize);
  if (length == 0) {
    return FALSE;
  }
  *lpdwSize = length;
  return TRUE;
}
