// ReadExecutableIdentity and IsSameExecutable: which file a process runs, told by device and inode,
// never by the text of its path.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "handle.h"

using namespace morvane_os;

BOOL ReadExecutableIdentity(HANDLE hProcess, ExecutableIdentity *identity) {
  ProcessObject *process = AsProcess(hProcess);
  if (process == nullptr) {
    return FALSE;
  }
  if (identity == nullptr) {
    return Fail(EINVAL);
  }
  // stat() follows the "exe" link to the file itself, even one deleted or in another mount
  // namespace, where its path text names something else or nothing.
  struct stat st;
  if (sys.fstatat(process->dirFd, "exe", &st, 0) != 0) {
    return Fail(errno);
  }
  *identity =
      ExecutableIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return TRUE;
}

BOOL IsSameExecutable(LPCSTR setupPath, LPCSTR modulePath, const ExecutableIdentity &identity) {
  if (setupPath == nullptr || modulePath == nullptr || strchr(modulePath, '\\') != nullptr) {
    return FALSE;
  }
  struct stat st;
  return sys.stat(setupPath, &st) == 0 && static_cast<uint64_t>(st.st_dev) == identity.device &&
         static_cast<uint64_t>(st.st_ino) == identity.inode;
}
