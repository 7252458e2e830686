// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// ReadExecutableIdentity and NamesExecutable: which file a process runs, told by device and inode,
// never by the text of its path.
#include "executable_identity.h"

#include <fcntl.h>

#include "handle.h"
#include "live_thread.h"

using namespace morvane_os;

BOOL ReadExecutableIdentity(HANDLE hProcess, ExecutableIdentity *identity) {
  ProcessObject *process = AsProcess(hProcess);
  if (process == nullptr) {
    return FALSE;
  }
  if (identity == nullptr) {
    return Fail(EINVAL);
  }
  // Through the folder the path is read from: a running thread's once the first thread has
  // ended, whose own "exe" is gone.
  UniqueFd image(OpenImageFolder(process->dirFd));
  if (!image.valid()) {
    return Fail(errno);
  }
  // stat() follows the "exe" link to the file itself, even one deleted or in another mount
  // namespace, where its path text names something else or nothing.
  struct stat st;
  if (sys.fstatat(image.get(), "exe", &st, 0) != 0) {
    return Fail(errno);
  }
  *identity = IdentityOf(st);
  return TRUE;
}

BOOL NamesExecutable(LPCSTR path, const ExecutableIdentity &identity, bool *same) {
  struct stat st;
  if (path == nullptr || sys.stat(path, &st) != 0) {
    return FALSE;
  }
  *same = SameFile(st, identity);
  return TRUE;
}
