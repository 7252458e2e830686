// ReadImageName: the kernel's name for a process's image file, which it keeps with the process
// (not in the process's memory), in the exact narrow form.
// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

#include "exact_narrow.h"

BOOL ReadImageName(HANDLE hProcess, LPSTR lpExeName, DWORD *lpdwSize) {
  // The longest name the narrow form can hold, in wide characters, and one to tell it apart.
  WCHAR wide[4096];
  DWORD length = sizeof(wide) / sizeof(wide[0]);
  if (!QueryFullProcessImageNameW(hProcess, 0, wide, &length)) {
    return FALSE;
  }
  return NarrowExactly(wide, static_cast<int>(length), lpExeName, *lpdwSize, lpdwSize);
}
