// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// ReplaceFileByCopy: the source opened and checked to be the very file the process runs, then put
// in the destination's place in one durable step (replacement.cpp).
#include <fcntl.h>
#include <sys/stat.h>

#include "executable_identity.h"
#include "handle.h"
#include "program_loader.h"
#include "replacement.h"
#include "signal_guard.h"

using namespace morvane_os;

namespace {

// Opens for reading only the very file identity names, as cp opens its source: without waiting
// for a FIFO's writer or taking a terminal, and by its path, with no need of /proc/self.
int OpenSource(LPCSTR path, const ExecutableIdentity &identity, struct stat *source) {
  UniqueFd opened(sys.open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0));
  if (!opened.valid()) {
    return -1;
  }
  if (sys.fstat(opened.get(), source) != 0) {
    return -1;
  }
  if (!SameFile(*source, identity)) {
    errno = ENOENT;  // the path names another file here than the one the process runs
    return -1;
  }
  return opened.release();
}

}  // namespace

BOOL ReplaceFileByCopy(LPCSTR source, LPCSTR destination, const ExecutableIdentity &identity) {
  const SignalGuard fileSizeLimit(SIGXFSZ);  // past the limit a write fails with EFBIG instead
  if (source == nullptr || destination == nullptr) {
    return Fail(EINVAL);
  }
  struct stat st;
  UniqueFd from(OpenSource(source, identity, &st));
  if (!from.valid()) {
    return Fail(errno);
  }
  if (sys.fstat(from.get(), &st) != 0) {
    return Fail(errno);
  }
  if (!S_ISREG(st.st_mode)) {
    return Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  if (!SameFile(st, identity)) {
    return Fail(ENOENT);
  }
  // A launcher started through the loader by name runs the loader's file: the program it runs
  // cannot be named, and the loader is not it.
  if (IsProgramLoader(st)) {
    return Fail(ENOENT);
  }
  if (const int code = ReplaceWithCopy(from.get(), st, destination)) {
    return Fail(code);
  }
  return TRUE;
}
