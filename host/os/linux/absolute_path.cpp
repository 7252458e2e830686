// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// Absolute paths on Linux: a relative one is taken from the current folder.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "absolute_path.h"

char *AbsolutePath(const char *path, int *error) {
  const bool relative = path[0] != '/' && path[0] != '\0';
  // Of any length: glibc allocates it.
  char *folder = relative ? getcwd(nullptr, 0) : nullptr;
  if (relative && folder == nullptr) {
    *error = errno;
    return nullptr;
  }
  const char *prefix = folder != nullptr ? folder : "";
  // The root folder already ends in its separator.
  const char *separator = relative && prefix[strlen(prefix) - 1] != '/' ? "/" : "";
  const size_t size = strlen(prefix) + strlen(separator) + strlen(path) + 1;
  char *absolute = static_cast<char *>(malloc(size));
  if (absolute == nullptr) {
    *error = ENOMEM;
  } else {
    snprintf(absolute, size, "%s%s%s", prefix, separator, path);
  }
  free(folder);
  return absolute;
}
