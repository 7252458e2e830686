// CopyFileA and ReplaceFileByCopy: the source opened and checked, then put in the destination's
// place in one durable step (replacement.cpp).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include "handle.h"
#include "program_loader.h"
#include "replacement.h"
#include "signal_guard.h"

using namespace morvane_os;

namespace {

bool IsFile(const struct stat &st, const ExecutableIdentity &identity) {
  return static_cast<uint64_t>(st.st_dev) == identity.device &&
         static_cast<uint64_t>(st.st_ino) == identity.inode;
}

// Opens the source for reading; when identity is given, only the very file it names: the path is
// first opened without opening the file itself (O_PATH), so that whatever else the path may name
// (a device, a FIFO) is never opened, and then reopened through the descriptor.
int OpenSource(LPCSTR path, const ExecutableIdentity *identity, struct stat *source) {
  if (identity == nullptr) {
    // O_NONBLOCK: a FIFO named as the source is refused below instead of waiting for a writer.
    return sys.open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  }
  UniqueFd located(sys.open(path, O_PATH | O_CLOEXEC, 0));
  if (!located.valid()) {
    return -1;
  }
  if (sys.fstat(located.get(), source) != 0) {
    return -1;
  }
  if (!IsFile(*source, *identity)) {
    errno = ENOENT;  // the path names another file here than the one the process runs
    return -1;
  }
  char self[32];
  snprintf(self, sizeof(self), "/proc/self/fd/%d", located.get());
  return sys.open(self, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
}

BOOL Copy(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists,
          const ExecutableIdentity *identity) {
  const SignalGuard fileSizeLimit(SIGXFSZ);  // past the limit a write fails with EFBIG instead
  if (lpExistingFileName == nullptr || lpNewFileName == nullptr) {
    return Fail(EINVAL);
  }
  struct stat source;
  UniqueFd from(OpenSource(lpExistingFileName, identity, &source));
  if (!from.valid()) {
    return Fail(errno);
  }
  if (sys.fstat(from.get(), &source) != 0) {
    return Fail(errno);
  }
  if (!S_ISREG(source.st_mode)) {
    return Fail(S_ISDIR(source.st_mode) ? EISDIR : EINVAL);
  }
  if (identity != nullptr && !IsFile(source, *identity)) {
    return Fail(ENOENT);
  }
  // A launcher started through the loader by name runs the loader's file: the program it runs
  // cannot be named, and the loader is not it.
  if (identity != nullptr && IsProgramLoader(source)) {
    return Fail(ENOENT);
  }
  if (const int code = ReplaceWithCopy(from.get(), source, lpNewFileName, bFailIfExists != FALSE)) {
    return Fail(code);
  }
  return TRUE;
}

}  // namespace

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  return Copy(lpExistingFileName, lpNewFileName, bFailIfExists, nullptr);
}

BOOL ReplaceFileByCopy(LPCSTR source, LPCSTR destination, const ExecutableIdentity &identity) {
  return Copy(source, destination, FALSE, &identity);
}
