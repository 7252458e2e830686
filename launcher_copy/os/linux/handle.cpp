// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// CloseHandle, GetLastError and SetLastError, and the checks every call makes on the handle it is
// given.
#include "handle.h"

#include <stdlib.h>

namespace morvane_os {

namespace {

// The last error is the layer's own: errno is changed by whatever the caller does next (printf).
// SetLastError sets errno too, which is what a caller of the library reads when the call returns.
thread_local DWORD lastError = 0;

HandleHeader *Header(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  return static_cast<HandleHeader *>(handle);
}

}  // namespace

SnapshotObject *AsSnapshot(HANDLE handle) {
  HandleHeader *header = Header(handle);
  if (header == nullptr || header->kind != HandleKind::kSnapshot) {
    return Fail<SnapshotObject *>(EBADF);
  }
  return static_cast<SnapshotObject *>(handle);
}

ProcessObject *AsProcess(HANDLE handle) {
  HandleHeader *header = Header(handle);
  if (header == nullptr || header->kind != HandleKind::kProcess) {
    return Fail<ProcessObject *>(EBADF);
  }
  return static_cast<ProcessObject *>(handle);
}

}  // namespace morvane_os

using namespace morvane_os;

BOOL CloseHandle(HANDLE hObject) {
  HandleHeader *header = Header(hObject);
  if (header == nullptr) {
    return Fail(EBADF);
  }
  switch (header->kind) {
    case HandleKind::kSnapshot:
      free(static_cast<SnapshotObject *>(hObject)->records);
      break;
    case HandleKind::kProcess:
      // Linux releases the descriptor even when close reports an error: nothing to retry.
      sys.close(static_cast<ProcessObject *>(hObject)->dirFd);
      break;
    default:
      return Fail(EBADF);
  }
  free(hObject);
  return TRUE;
}

DWORD GetLastError() {
  return morvane_os::lastError;
}

void SetLastError(DWORD dwErrCode) {
  morvane_os::lastError = dwErrCode;
  errno = static_cast<int>(dwErrCode);
}
