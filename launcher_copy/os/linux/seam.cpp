// The project's additions to the platform services, on Linux.
// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

// CopyFileA here already replaces the destination in one step.
BOOL ReplaceFileByCopy(LPCSTR source, LPCSTR destination) {
  return CopyFileA(source, destination, FALSE);
}

// What OpenProcess reports for an id that names no process.
const DWORD kLauncherGoneError = ESRCH;
// Linux file names are case-sensitive: two paths that differ in case name different files.
const bool kFileNamesCaseSensitive = true;
