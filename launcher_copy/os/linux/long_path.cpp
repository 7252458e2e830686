// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// ConvertToLongForm: Linux has no short names; the long form is the canonical absolute path.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "handle.h"

using namespace morvane_os;

BOOL ConvertToLongForm(PathBuffer path, PathBuffer scratch) {
  // Resolved into the room lent, which holds any path the kernel resolves.
  if (path.text == nullptr || scratch.size < PATH_MAX) {
    return Fail(EINVAL);
  }
  if (sys.realpath(path.text, scratch.text) == nullptr) {
    return Fail(errno);
  }
  const size_t length = strlen(scratch.text);
  if (length >= path.size) {
    return Fail(ENAMETOOLONG);
  }
  memcpy(path.text, scratch.text, length + 1);
  return TRUE;
}
