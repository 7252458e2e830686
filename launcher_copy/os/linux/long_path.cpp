// GetLongPathNameA: Linux has no short names; the long form is the canonical absolute path.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "handle.h"

using namespace morvane_os;

DWORD GetLongPathNameA(LPCSTR lpszShortPath, LPSTR lpszLongPath, DWORD cchBuffer) {
  if (lpszShortPath == nullptr) {
    return Fail<DWORD>(EINVAL);
  }
  // Resolved apart first: the caller may pass one buffer as both source and target.
  char resolved[PATH_MAX];
  if (sys.realpath(lpszShortPath, resolved) == nullptr) {
    return Fail<DWORD>(errno);
  }
  const size_t length = strlen(resolved);
  // As on Windows: a buffer too small gets nothing, and the size it needs, NUL included.
  if (lpszLongPath == nullptr || length >= cchBuffer) {
    return static_cast<DWORD>(length + 1);
  }
  memcpy(lpszLongPath, resolved, length + 1);
  return static_cast<DWORD>(length);
}
