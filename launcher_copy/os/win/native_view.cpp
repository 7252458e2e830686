// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// A 64-bit launcher's file, as a 32-bit caller names it. Under WOW64 the system redirects a
// 32-bit process's opens in System32 to the file of the same name in SysWOW64: a 64-bit program
// started from C:\Windows\System32 would otherwise be copied as its 32-bit twin. The Sysnative
// alias (Windows Vista and later; Wine's redirector has it too) names the native System32 to a
// 32-bit process, and is itself never redirected.
#include <wchar.h>

// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

namespace {

// The system folder's name is ASCII; file names compare without regard to its letter case.
bool SameAsciiText(const WCHAR *a, const WCHAR *b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const auto lower = [](WCHAR c) {
      return c >= 'A' && c <= 'Z' ? static_cast<WCHAR>(c + 32) : c;
    };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

bool SeesTheAlias(const WCHAR *system, size_t windowsLength) {
  WCHAR alias[MAX_PATH + sizeof("\\Sysnative")];
  swprintf(alias, sizeof(alias) / sizeof(alias[0]), L"%.*ls\\Sysnative",
           static_cast<int>(windowsLength), system);
  return GetFileAttributesW(alias) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

BOOL NameInNativeView(LPCWSTR path, PathBuffer native) {
  WCHAR system[MAX_PATH];
  const UINT systemLength = GetSystemDirectoryW(system, MAX_PATH);
  const WCHAR *windows =
      systemLength > 0 && systemLength < MAX_PATH ? wcsrchr(system, L'\\') : nullptr;
  const size_t windowsLength = windows != nullptr ? static_cast<size_t>(windows - system) : 0;
  const size_t prefix = wcsncmp(path, L"\\\\?\\", 4) == 0 ? 4 : 0;
  const WCHAR *rest = path + prefix;
  const bool inSystemFolder =
      windows != nullptr && wcslen(rest) > systemLength && rest[systemLength] == L'\\' &&
      SameAsciiText(rest, system, systemLength) && SeesTheAlias(system, windowsLength);
  const int written = inSystemFolder
                          ? swprintf(native.text, native.size, L"%.*ls%.*ls\\Sysnative%ls",
                                     static_cast<int>(prefix), path,
                                     static_cast<int>(windowsLength), system, rest + systemLength)
                          : swprintf(native.text, native.size, L"%ls", path);
  if (written < 0 || static_cast<DWORD>(written) >= native.size) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  return TRUE;
}
