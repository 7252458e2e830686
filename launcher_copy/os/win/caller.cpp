// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// StartCallerAncestry and NextCallerAncestor: the caller's own ancestry, by the snapshot's parent
// ids, each hop's creation time no later than its child's.
// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

namespace {

// Far more than any chain of launchers; a walk that goes on is cut here.
constexpr int kMostHops = 64;

// The snapshot's record of the process; FALSE where it holds none.
BOOL FindEntry(HANDLE snapshot, DWORD id, PROCESSENTRY32 *entry) {
  entry->dwSize = sizeof(*entry);
  if (!Process32First(snapshot, entry)) {
    return FALSE;
  }
  do {
    if (entry->th32ProcessID == id) {
      return TRUE;
    }
  } while (Process32Next(snapshot, entry));
  return FALSE;
}

bool ReadCreated(DWORD id, ULONGLONG *created) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) {
    return false;
  }
  FILETIME creation, exit, kernel, user;
  const BOOL read = GetProcessTimes(process, &creation, &exit, &kernel, &user);
  CloseHandle(process);
  *created = (static_cast<ULONGLONG>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
  return read != FALSE;
}

}  // namespace

CallerAncestry StartCallerAncestry() {
  return CallerAncestry{GetCurrentProcessId(), ~ULONGLONG{0}, 0};
}

BOOL NextCallerAncestor(HANDLE snapshot, CallerAncestry *ancestry, PROCESSENTRY32 *entry) {
  ULONGLONG created = 0;
  if (ancestry->hops == kMostHops || ancestry->next == 0 ||
      !FindEntry(snapshot, ancestry->next, entry) || !ReadCreated(ancestry->next, &created) ||
      created > ancestry->childCreated) {
    return FALSE;
  }
  *ancestry = CallerAncestry{entry->th32ParentProcessID, created, ancestry->hops + 1};
  return TRUE;
}
