// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
#include "path_forms.h"

#include <string.h>
#include <wchar.h>

namespace {

bool IsSeparator(WCHAR c) {
  return c == L'\\' || c == L'/';
}

// The length of the prefix, "\\?\" spelled with either separator; 0 without one.
size_t PrefixLength(LPCWSTR path) {
  return IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == L'?' && IsSeparator(path[3])
             ? 4
             : 0;
}

bool IsUncAfterPrefix(LPCWSTR rest) {
  return (rest[0] == L'U' || rest[0] == L'u') && (rest[1] == L'N' || rest[1] == L'n') &&
         (rest[2] == L'C' || rest[2] == L'c') && IsSeparator(rest[3]);
}

}  // namespace

void MakePlain(LPWSTR path) {
  const size_t prefix = PrefixLength(path);
  if (prefix == 0) {
    return;
  }
  if (IsUncAfterPrefix(path + prefix)) {
    // "\\?\UNC\srv" is "\\srv": keep two separators, drop "?\UNC".
    memmove(path + 2, path + prefix + 4, (wcslen(path + prefix + 4) + 1) * sizeof(WCHAR));
    path[0] = path[1] = L'\\';
    return;
  }
  memmove(path, path + prefix, (wcslen(path + prefix) + 1) * sizeof(WCHAR));
}

BOOL ExtendedForm(LPCWSTR path, PathBuffer extended) {
  const size_t length = wcslen(path);
  const bool prefixed = PrefixLength(path) != 0;
  const bool unc = !prefixed && IsSeparator(path[0]) && IsSeparator(path[1]);
  const bool drive = !prefixed && path[0] != L'\0' && path[1] == L':' && IsSeparator(path[2]);
  const WCHAR *lead = L"";
  size_t skipped = 0;
  if (length >= MAX_PATH && unc) {
    lead = L"\\\\?\\UNC\\";
    skipped = 2;
  } else if (length >= MAX_PATH && drive) {
    lead = L"\\\\?\\";
  }
  const size_t leadLength = wcslen(lead);
  const size_t restLength = length - skipped;
  if (leadLength + restLength >= extended.size) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  // The rest first: path may be extended's own text.
  memmove(extended.text + leadLength, path + skipped, (restLength + 1) * sizeof(WCHAR));
  memcpy(extended.text, lead, leadLength * sizeof(WCHAR));
  if (prefixed || leadLength > 0) {
    for (WCHAR *c = extended.text; *c != L'\0'; ++c) {
      *c = *c == L'/' ? L'\\' : *c;
    }
  }
  return TRUE;
}
