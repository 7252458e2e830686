// The project's additions to the platform services, on Windows (the one-step copy has a file of
// its own).
// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

// What OpenProcess reports for an id that names no process.
const DWORD kLauncherGoneError = ERROR_INVALID_PARAMETER;
// Windows file names compare without regard to case.
const bool kFileNamesCaseSensitive = false;

// The module path the system reports is the very file the process runs: nothing more to tell.
BOOL ReadExecutableIdentity(HANDLE, ExecutableIdentity *) {
  return TRUE;
}

BOOL IsSameExecutable(LPCSTR, LPCSTR, const ExecutableIdentity &) {
  return TRUE;
}

BOOL ReplaceFileByCopy(LPCSTR source, LPCSTR destination, const ExecutableIdentity &) {
  return ReplaceFileByCopy(source, destination);
}
