// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// Finds a thread that still runs, for a process whose first thread has ended.
#include "live_thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>

#include "handle.h"
#include "proc_stat.h"

namespace morvane_os {

namespace {

// Some forty threads per getdents64 call; a process with more takes more calls, and the call
// keeps within its stack.
constexpr size_t kTaskBufferSize = 1024;

// Opens the thread folder name under taskDir when its thread runs: 1 when opened (*folder set),
// 0 when that thread has ended or gone, or -1 with errno set.
int OpenIfRunning(int taskDir, const char *name, int *folder) {
  char path[32];
  if (snprintf(path, sizeof(path), "%s/stat", name) >= static_cast<int>(sizeof(path))) {
    return 0;  // not a thread id
  }
  ProcStat stat;
  const int code = ReadProcStat(taskDir, path, &stat);
  if (code == ENOENT || code == ESRCH || (code == 0 && HasEnded(stat.state))) {
    return 0;
  }
  if (code != 0) {
    errno = code;
    return -1;
  }
  *folder = sys.openat(taskDir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (*folder >= 0) {
    return 1;
  }
  return errno == ENOENT || errno == ESRCH ? 0 : -1;
}

}  // namespace

int OpenRunningThread(int processDir) {
  UniqueFd task(sys.openat(processDir, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!task.valid()) {
    return -1;
  }
  alignas(struct dirent64) char entries[kTaskBufferSize];
  for (;;) {
    const ssize_t size = sys.getdents64(task.get(), entries, sizeof(entries));
    if (size < 0 && errno == EINTR) {
      continue;
    }
    if (size <= 0) {
      if (size == 0) {
        errno = ENOENT;
      }
      return -1;
    }
    for (size_t offset = 0; offset < static_cast<size_t>(size);) {
      const auto *entry = reinterpret_cast<const struct dirent64 *>(entries + offset);
      if (entry->d_reclen == 0) {
        break;
      }
      offset += entry->d_reclen;
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
        continue;  // "." and ".."
      }
      int folder = -1;
      const int opened = OpenIfRunning(task.get(), entry->d_name, &folder);
      if (opened != 0) {
        return opened > 0 ? folder : -1;
      }
    }
  }
}

int OpenImageFolder(int processDir) {
  ProcStat stat;
  if (const int code = ReadProcStat(processDir, "stat", &stat)) {
    errno = code;
    return -1;
  }
  if (stat.state == 'Z') {
    const int thread = OpenRunningThread(processDir);
    if (thread >= 0 || errno != ENOENT) {
      return thread;
    }
  }
  return sys.openat(processDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
}

}  // namespace morvane_os
