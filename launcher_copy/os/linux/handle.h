/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// The objects behind this layer's handles, descriptor ownership, and the thread's last error.
#pragma once

#include <stddef.h>
#include <unistd.h>

#include "launcher_os.h"
#include "system_calls.h"

namespace morvane_os {

// Every handle starts with its kind, so a handle given to a call of another kind is refused.
enum class HandleKind : uint32_t { kSnapshot = 0x70616e73, kProcess = 0x636f7270 };

struct HandleHeader {
  HandleKind kind;
};

// One process as a snapshot keeps it: the kernel's comm is at most 15 bytes.
struct ProcessRecord {
  DWORD id;
  DWORD parentId;
  char name[16];
};

struct SnapshotObject {
  HandleHeader header;
  ProcessRecord *records;
  size_t count;
  size_t next;  // the record Process32Next hands out
};

// An open /proc/<id> directory stays bound to that process: once it is reaped, reads through it
// fail, even when the id has been given to another process.
struct ProcessObject {
  HandleHeader header;
  int dirFd;
};

// The handle's object, or nullptr with EBADF recorded when it is null, INVALID_HANDLE_VALUE or a
// handle of another kind. A handle already closed is freed memory and cannot be told apart: the
// caller closes each handle once and uses none after it.
SnapshotObject *AsSnapshot(HANDLE handle);
ProcessObject *AsProcess(HANDLE handle);

// Records code as the last error and hands back the call's failure value: FALSE, 0 or nullptr.
template <typename T = BOOL>
T Fail(int code) {
  SetLastError(static_cast<DWORD>(code));
  return T{};
}

// Process32Next past the last process: Windows says ERROR_NO_MORE_FILES; errno has no such code.
constexpr int kNoMoreEntries = ENOENT;

// Owns one descriptor and closes it exactly once, on every path out of a call.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) {
      sys.close(fd_);
    }
  }
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;

  int get() const {
    return fd_;
  }
  bool valid() const {
    return fd_ >= 0;
  }
  // Takes fd in place of the descriptor held, which is closed.
  void Reset(int fd) {
    if (fd_ >= 0) {
      sys.close(fd_);
    }
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now, for a caller that must see the error close may report (a late write error).
  int Close() {
    const int result = sys.close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// read(), retried when a signal interrupts it.
inline ssize_t ReadRetrying(int fd, void *buffer, size_t size) {
  ssize_t n;
  do {
    n = sys.read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace morvane_os
