// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
#include "code_page_arguments.h"

#include <string.h>

namespace {

// The code page of the ANSI calls, in which the caller's bytes are: it knows its lead bytes.
// Without MB_ERR_INVALID_CHARS, as the ANSI calls themselves take such bytes.
bool Widen(const char *narrow, WCHAR *wide, DWORD size) {
  return MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide, static_cast<int>(size)) > 0;
}

}  // namespace

DWORD CodePageArguments::Convert() const {
  // A narrow text never widens to more characters than it has bytes: what fits in bytes fits.
  if (strnlen(callerDestinationPath_, kSize) >= kSize) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  return MultiByteToWideChar(CP_ACP, 0, callerBuildLocation_, -1, nullptr, 0) > 0
             ? 0
             : ERROR_FILENAME_EXCED_RANGE;
}

void CodePageArguments::PlaceBuildLocation(PathBuffer into) const {
  Widen(callerBuildLocation_, into.text, into.size);
}

BOOL CodePageArguments::PlaceDestination(PathBuffer destination) const {
  if (!Widen(callerDestinationPath_, destination.text, destination.size)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  return TRUE;
}

void CodePageArguments::ReplaceInCallerBytes(char find, char put) {
  for (char *c = callerBuildLocation_; *c != '\0'; ++c) {
    if (IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(*c))) {
      // A lead byte's trail is part of its character; a lead byte at the end has none.
      if (c[1] == '\0') {
        break;
      }
      ++c;
    } else if (*c == find) {
      *c = put;
    }
  }
}
