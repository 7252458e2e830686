// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// OpenProcess and GetProcessTimes: a process pinned by its /proc directory.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include "handle.h"
#include "live_thread.h"
#include "proc_stat.h"

using namespace morvane_os;

// The access rights and inheritance are not asked for: every handle may read the process's
// modules and times, and no handle is ever passed to a child (its descriptor is close-on-exec).
HANDLE OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
  if (dwProcessId == 0) {
    return Fail<HANDLE>(EINVAL);
  }
  char path[32];
  snprintf(path, sizeof(path), "/proc/%u", static_cast<unsigned>(dwProcessId));
  UniqueFd dir(sys.open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!dir.valid()) {
    return Fail<HANDLE>(errno);
  }
  // The memory map needs the right to read the process, as the module calls do: refuse the
  // handle now (another user's process: EACCES), as Windows refuses the open. A zombie first
  // thread has no map to guard, so a running thread's is asked.
  UniqueFd image(OpenImageFolder(dir.get()));
  if (!image.valid()) {
    return Fail<HANDLE>(errno);
  }
  UniqueFd maps(sys.openat(image.get(), "maps", O_RDONLY | O_CLOEXEC, 0));
  if (!maps.valid()) {
    return Fail<HANDLE>(errno);
  }
  auto *process = static_cast<ProcessObject *>(calloc(1, sizeof(ProcessObject)));
  if (process == nullptr) {
    return Fail<HANDLE>(ENOMEM);
  }
  process->header.kind = HandleKind::kProcess;
  process->dirFd = dir.release();
  return process;
}

BOOL GetProcessTimes(HANDLE hProcess, FILETIME *lpCreationTime, FILETIME *lpExitTime,
                     FILETIME *lpKernelTime, FILETIME *lpUserTime) {
  ProcessObject *process = AsProcess(hProcess);
  if (process == nullptr) {
    return FALSE;
  }
  if (lpCreationTime == nullptr) {
    return Fail(EINVAL);
  }
  ProcStat stat;
  if (const int code = ReadProcStat(process->dirFd, "stat", &stat)) {
    return Fail(code);
  }
  // Only the order of two creation times is used: clock ticks since boot order as well as
  // Windows' 100 ns units since 1601 would.
  lpCreationTime->dwLowDateTime = static_cast<DWORD>(stat.startTime);
  lpCreationTime->dwHighDateTime = static_cast<DWORD>(stat.startTime >> 32);
  FILETIME *const unused[] = {lpExitTime, lpKernelTime, lpUserTime};
  for (FILETIME *time : unused) {
    if (time != nullptr) {
      *time = FILETIME{0, 0};
    }
  }
  return TRUE;
}
