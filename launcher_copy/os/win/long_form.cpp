// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// ConvertToLongForm: a path as every file call resolves it (GetFullPathName's rules: ".", "..",
// doubled separators, trailing dots and blanks of a component), then in its long form
// (GetLongPathName), made in the extended form where the path needs it and given back plain.
// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

#include <wchar.h>

#include "path_forms.h"

BOOL ConvertToLongForm(PathBuffer path, PathBuffer scratch) {
  // Made plain first: the prefix would turn off those rules, and the plain form is the one
  // compared.
  if (!CopyPath(path.text, scratch)) {
    return FALSE;
  }
  MakePlain(scratch.text);
  const DWORD full = GetFullPathNameW(scratch.text, path.size, path.text, nullptr);
  if (full == 0 || full >= path.size) {
    const DWORD code = full == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
    // The same file by name, as it was given.
    CopyPath(scratch.text, path);
    SetLastError(code);
    return FALSE;
  }
  // From here on path holds the full form, which names the same file whatever follows.
  if (!ExtendedForm(path.text, scratch)) {
    return FALSE;
  }
  const DWORD length = GetLongPathNameW(scratch.text, scratch.text, scratch.size);
  if (length == 0) {
    return FALSE;
  }
  if (length >= scratch.size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  MakePlain(scratch.text);
  if (wcslen(scratch.text) >= path.size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return CopyPath(scratch.text, path);
}
