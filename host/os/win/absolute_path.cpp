// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// Absolute paths on Windows: GetFullPathNameA, for a relative path only, so that one that is
// already absolute reaches the library exactly as it was given.
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "absolute_path.h"

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// "C:\..." or a UNC path ("\\server\share\...", "\\?\..."): the forms that name no current folder
// or drive.
bool IsAbsolute(const char *path) {
  const bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && IsSeparator(path[2]);
  return drive || (IsSeparator(path[0]) && IsSeparator(path[1]));
}

}  // namespace

char *AbsolutePath(const char *path, int *error) {
  if (path[0] == '\0' || IsAbsolute(path)) {
    const size_t size = strlen(path) + 1;
    char *copy = static_cast<char *>(malloc(size));
    if (copy == nullptr) {
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    memcpy(copy, path, size);
    return copy;
  }
  // Asked first for the size it needs, which counts the terminator.
  const DWORD size = GetFullPathNameA(path, 0, nullptr, nullptr);
  if (size == 0) {
    *error = static_cast<int>(GetLastError());
    return nullptr;
  }
  char *absolute = static_cast<char *>(malloc(size));
  if (absolute == nullptr) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  const DWORD length = GetFullPathNameA(path, size, absolute, nullptr);
  if (length == 0 || length >= size) {
    // The current folder changed in between, or the call failed.
    *error = length == 0 ? static_cast<int>(GetLastError()) : ERROR_INSUFFICIENT_BUFFER;
    free(absolute);
    return nullptr;
  }
  return absolute;
}
