// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The one way a path is put into a buffer lent for a step.
#pragma once

#include <string.h>

// By the include path: the layer's own header, or the tests' fake over it.
#include <launcher_os.h>

// Copies path into copy, which may hold it already; FALSE with ERROR_FILENAME_EXCED_RANGE where
// it does not fit.
inline BOOL CopyPath(const PathChar *path, PathBuffer copy) {
  size_t length = 0;
  while (path[length] != '\0') {
    ++length;
  }
  if (length >= copy.size) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  memmove(copy.text, path, (length + 1) * sizeof(PathChar));
  return TRUE;
}
