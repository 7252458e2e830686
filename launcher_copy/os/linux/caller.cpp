// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// StartCallerAncestry, NextCallerAncestor and RunsAsCallersUser: the caller's own ancestry, each
// parent read live from /proc/<id>/stat, and a process's user from /proc/<id>/status.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "handle.h"
#include "proc_stat.h"

using namespace morvane_os;

namespace {

// Far more than any chain of launchers; a walk that goes on is cut here.
constexpr int kMostHops = 64;
// The status lines up to Uid: its name (at most 64 bytes escaped) and a few short fields.
constexpr size_t kStatusPrefix = 512;

// The real and effective uid of a "Uid:" line of text; false where there is none.
bool ParseUids(const char *text, uid_t *real, uid_t *effective) {
  const char *line = strstr(text, "\nUid:");
  if (line == nullptr) {
    return false;
  }
  char *end = nullptr;
  const unsigned long first = strtoul(line + 5, &end, 10);
  if (end == line + 5) {
    return false;
  }
  const char *second = end;
  const unsigned long next = strtoul(second, &end, 10);
  if (end == second) {
    return false;
  }
  *real = static_cast<uid_t>(first);
  *effective = static_cast<uid_t>(next);
  return true;
}

}  // namespace

CallerAncestry StartCallerAncestry() {
  return CallerAncestry{static_cast<DWORD>(getpid()), ~ULONGLONG{0}, 0};
}

// Read live: a parent that has ended, one hidden from this caller or one started after its child
// (its id reused) ends the walk, and so does a caller whose own process is not in the /proc it
// sees.
BOOL NextCallerAncestor(HANDLE, CallerAncestry *ancestry, PROCESSENTRY32 *entry) {
  if (ancestry->hops == kMostHops || ancestry->next == 0) {
    return FALSE;
  }
  UniqueFd proc(sys.open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  char path[32];
  snprintf(path, sizeof(path), "%u/stat", static_cast<unsigned>(ancestry->next));
  ProcStat stat;
  if (!proc.valid() || ReadProcStat(proc.get(), path, &stat) != 0 || stat.id != ancestry->next ||
      stat.startTime > ancestry->childStart) {
    return FALSE;
  }
  entry->th32ProcessID = stat.id;
  entry->th32ParentProcessID = stat.parentId;
  static_assert(sizeof(entry->szExeFile) >= sizeof(stat.name), "a name fits whole");
  memcpy(entry->szExeFile, stat.name, sizeof(stat.name));
  *ancestry = CallerAncestry{stat.parentId, stat.startTime, ancestry->hops + 1};
  return TRUE;
}

// Both the real and the effective uid, from the status the kernel keeps: never the owner of
// /proc/<id>, which a process that is not dumpable shows as root.
bool RunsAsCallersUser(HANDLE hProcess) {
  ProcessObject *process = AsProcess(hProcess);
  if (process == nullptr) {
    return false;
  }
  UniqueFd status(sys.openat(process->dirFd, "status", O_RDONLY | O_CLOEXEC, 0));
  if (!status.valid()) {
    return false;
  }
  char text[kStatusPrefix + 1];
  const ssize_t length = ReadRetrying(status.get(), text, kStatusPrefix);
  if (length <= 0) {
    return false;
  }
  text[length] = '\0';
  uid_t real = 0, effective = 0;
  return ParseUids(text, &real, &effective) && real == getuid() && effective == geteuid();
}
