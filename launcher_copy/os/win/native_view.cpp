// A 64-bit launcher's file, as a 32-bit caller names it. Under WOW64 the system redirects a
// 32-bit process's opens in System32 to the file of the same name in SysWOW64: a 64-bit program
// started from C:\Windows\System32 would otherwise be copied as its 32-bit twin. The Sysnative
// alias (Windows Vista and later; Wine's redirector has it too) names the native System32 to a
// 32-bit process, and is itself never redirected.
#include <stdio.h>
#include <string.h>

// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

namespace {

// The system folder's name is ASCII; file names compare without regard to its letter case.
bool SameAsciiText(const char *a, const char *b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// Whether the alias names anything here: a thread whose redirection its host turned off
// (Wow64DisableWow64FsRedirection, as installers do around their own system files) reaches the
// native System32 by its own name, and need not be shown the alias then.
bool SeesTheAlias(const char *system, size_t windowsLength) {
  char alias[MAX_PATH + sizeof("\\Sysnative")];
  snprintf(alias, sizeof(alias), "%.*s\\Sysnative", static_cast<int>(windowsLength), system);
  return GetFileAttributesA(alias) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

BOOL NameInNativeView(LPCSTR path, char *native, size_t size) {
  char system[MAX_PATH];
  const UINT systemLength = GetSystemDirectoryA(system, MAX_PATH);
  // The Windows folder holds the system folder, and the alias beside it.
  const char *windows =
      systemLength > 0 && systemLength < MAX_PATH ? strrchr(system, '\\') : nullptr;
  const size_t windowsLength = windows != nullptr ? static_cast<size_t>(windows - system) : 0;
  // The extended-length prefix is kept; the folder follows it.
  const size_t prefix = strncmp(path, "\\\\?\\", 4) == 0 ? 4 : 0;
  const char *rest = path + prefix;
  const bool inSystemFolder =
      windows != nullptr && strlen(rest) > systemLength && rest[systemLength] == '\\' &&
      SameAsciiText(rest, system, systemLength) && SeesTheAlias(system, windowsLength);
  const int written =
      inSystemFolder ? snprintf(native, size, "%.*s%.*s\\Sysnative%s", static_cast<int>(prefix),
                                path, static_cast<int>(windowsLength), system, rest + systemLength)
                     : snprintf(native, size, "%s", path);
  if (written < 0 || static_cast<size_t>(written) >= size) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  return TRUE;
}
