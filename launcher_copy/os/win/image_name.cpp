// ReadImageName: the kernel's name for a process's image file, which it keeps with the process
// (not in the process's memory).
// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

// In UTF-16, as the kernel keeps it: every name has its form here.
BOOL ReadImageName(HANDLE hProcess, LPWSTR lpExeName, DWORD *lpdwSize) {
  return QueryFullProcessImageNameW(hProcess, 0, lpExeName, lpdwSize);
}
