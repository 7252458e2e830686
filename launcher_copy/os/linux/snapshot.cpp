// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// CreateToolhelp32Snapshot, Process32First and Process32Next over the /proc directory.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "handle.h"
#include "live_thread.h"
#include "proc_stat.h"

using namespace morvane_os;

namespace {

// One getdents64 call takes in about two thousand processes: few calls for the whole list.
constexpr size_t kDirectoryBufferSize = 64 * 1024;
constexpr size_t kFirstCapacity = 256;

// The records read so far, in one array grown by doubling: no allocation per process.
struct RecordList {
  ProcessRecord *records = nullptr;
  size_t count = 0;
  size_t capacity = 0;
};

bool Append(RecordList *list, const ProcStat &stat) {
  if (list->count == list->capacity) {
    const size_t capacity = list->capacity == 0 ? kFirstCapacity : list->capacity * 2;
    void *grown = realloc(list->records, capacity * sizeof(ProcessRecord));
    if (grown == nullptr) {
      return false;
    }
    list->records = static_cast<ProcessRecord *>(grown);
    list->capacity = capacity;
  }
  ProcessRecord &record = list->records[list->count++];
  record.id = stat.id;
  record.parentId = stat.parentId;
  static_assert(sizeof(record.name) == sizeof(stat.name), "a name is copied whole");
  memcpy(record.name, stat.name, sizeof(record.name));
  return true;
}

// A process's entry in /proc is its id in decimal; the other entries are not processes.
bool ParseProcessId(const char *name, DWORD *id) {
  if (name[0] < '1' || name[0] > '9') {
    return false;
  }
  ULONGLONG value = 0;
  for (const char *p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || value > UINT32_MAX / 10) {
      return false;
    }
    value = value * 10 + static_cast<unsigned>(*p - '0');
  }
  if (value > UINT32_MAX) {
    return false;
  }
  *id = static_cast<DWORD>(value);
  return true;
}

// 0 when a thread of process id still runs; ENOENT when none does, or the errno of a failed call.
int RunsInAnotherThread(int procFd, DWORD id) {
  char name[16];
  snprintf(name, sizeof(name), "%u", static_cast<unsigned>(id));
  UniqueFd process(sys.openat(procFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!process.valid()) {
    return errno;
  }
  UniqueFd thread(OpenRunningThread(process.get()));
  return thread.valid() ? 0 : errno;
}

int CompareIds(const void *a, const void *b) {
  const DWORD x = static_cast<const ProcessRecord *>(a)->id;
  const DWORD y = static_cast<const ProcessRecord *>(b)->id;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Reads the process entries of one directory buffer into list; 0 or the errno to report.
int ReadEntries(int procFd, const char *entries, size_t size, RecordList *list) {
  for (size_t offset = 0; offset < size;) {
    // The kernel aligns each record for its type, and its length keeps the next one aligned.
    const auto *entry = reinterpret_cast<const struct dirent64 *>(entries + offset);
    if (entry->d_reclen == 0) {
      break;  // never from a sound kernel; an endless loop otherwise
    }
    offset += entry->d_reclen;
    DWORD id = 0;
    if (!ParseProcessId(entry->d_name, &id)) {
      continue;
    }
    char path[32];
    snprintf(path, sizeof(path), "%u/stat", static_cast<unsigned>(id));
    ProcStat stat;
    int code = ReadProcStat(procFd, path, &stat);
    // A zombie first thread alone does not end its process: another thread may run on.
    if (code == 0 && stat.state == 'Z') {
      code = RunsInAnotherThread(procFd, id);
    }
    // Left out: a process that ended while the list was read, one hidden from this user (/proc
    // mounted with hidepid: EPERM for hidepid=1, EACCES or ENOENT otherwise), a stat that cannot
    // be parsed, and, as Windows' list holds only processes that can still run, one that has
    // ended and only waits for its parent to collect it (no thread runs: ENOENT; a zombie has no
    // modules).
    if (code == ENOENT || code == ESRCH || code == EACCES || code == EPERM || code == EBADMSG) {
      continue;
    }
    if (code != 0) {
      return code;
    }
    if (stat.id != id || stat.state == 'X') {
      continue;
    }
    if (!Append(list, stat)) {
      return ENOMEM;
    }
  }
  return 0;
}

// Lists every process into list; 0 or the errno to report.
int ReadProcesses(RecordList *list) {
  UniqueFd proc(sys.open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!proc.valid()) {
    return errno;
  }
  char *buffer = static_cast<char *>(malloc(kDirectoryBufferSize));
  if (buffer == nullptr) {
    return ENOMEM;
  }
  int code = 0;
  for (;;) {
    const ssize_t size = sys.getdents64(proc.get(), buffer, kDirectoryBufferSize);
    if (size < 0 && errno == EINTR) {
      continue;
    }
    if (size <= 0) {
      code = size < 0 ? errno : 0;
      break;
    }
    code = ReadEntries(proc.get(), buffer, static_cast<size_t>(size), list);
    if (code != 0) {
      break;
    }
  }
  free(buffer);
  return code;
}

bool InAscendingOrder(const RecordList &list) {
  for (size_t i = 1; i < list.count; ++i) {
    if (list.records[i - 1].id >= list.records[i].id) {
      return false;
    }
  }
  return true;
}

BOOL HandOutEntry(HANDLE hSnapshot, PROCESSENTRY32 *lppe, bool first) {
  SnapshotObject *snapshot = AsSnapshot(hSnapshot);
  if (snapshot == nullptr) {
    return FALSE;
  }
  if (lppe == nullptr || lppe->dwSize != sizeof(PROCESSENTRY32)) {
    return Fail(EINVAL);
  }
  if (first) {
    snapshot->next = 0;
  }
  if (snapshot->next >= snapshot->count) {
    return Fail(kNoMoreEntries);
  }
  const ProcessRecord &record = snapshot->records[snapshot->next++];
  lppe->th32ProcessID = record.id;
  lppe->th32ParentProcessID = record.parentId;
  static_assert(sizeof(record.name) <= sizeof(lppe->szExeFile), "a name fits an entry");
  memcpy(lppe->szExeFile, record.name, sizeof(record.name));
  return TRUE;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD) {
  if (dwFlags != TH32CS_SNAPPROCESS) {
    SetLastError(EINVAL);
    return INVALID_HANDLE_VALUE;
  }
  RecordList list;
  const int code = ReadProcesses(&list);
  auto *snapshot =
      code == 0 ? static_cast<SnapshotObject *>(calloc(1, sizeof(SnapshotObject))) : nullptr;
  if (snapshot == nullptr) {
    free(list.records);
    SetLastError(static_cast<DWORD>(code != 0 ? code : ENOMEM));
    return INVALID_HANDLE_VALUE;
  }
  // /proc lists ids in ascending order; sort only should a kernel ever list them otherwise.
  if (!InAscendingOrder(list)) {
    qsort(list.records, list.count, sizeof(ProcessRecord), CompareIds);
  }
  snapshot->header.kind = HandleKind::kSnapshot;
  snapshot->records = list.records;
  snapshot->count = list.count;
  return snapshot;
}

BOOL Process32First(HANDLE hSnapshot, PROCESSENTRY32 *lppe) {
  return HandOutEntry(hSnapshot, lppe, true);
}

BOOL Process32Next(HANDLE hSnapshot, PROCESSENTRY32 *lppe) {
  return HandOutEntry(hSnapshot, lppe, false);
}
