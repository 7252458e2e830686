// The project's constants of the platform services on Linux, and the calls the export takes
// through the seam (the identity calls and the copy have files of their own).
// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

// What OpenProcess reports for an id that names no process.
const DWORD kLauncherGoneError = ESRCH;
// The layer's module list is the kernel's (/proc), which always ends: never reported.
const DWORD kEndlessModuleListError = ELOOP;
// Linux file names are case-sensitive: two paths that differ in case name different files.
const bool kFileNamesCaseSensitive = true;
// The module list is read from /proc, the kernel's record.
const bool kModuleListIsProcessData = false;

BOOL ListProcessModules(HANDLE hProcess, HMODULE *lphModule, DWORD cb, DWORD *lpcbNeeded) {
  return EnumProcessModules(hProcess, lphModule, cb, lpcbNeeded);
}

DWORD ReadModuleFileName(HANDLE hProcess, HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  return GetModuleFileNameExA(hProcess, hModule, lpFilename, nSize);
}

BOOL ReadImageName(HANDLE hProcess, LPSTR lpExeName, DWORD *lpdwSize) {
  return QueryFullProcessImageNameA(hProcess, 0, lpExeName, lpdwSize);
}

// The long-form conversion resolves the path whole (realpath): nothing to do before it. A
// backslash is a file-name character here, and a trailing dot part of a name.
BOOL MakeCanonical(LPSTR, DWORD) {
  return TRUE;
}
