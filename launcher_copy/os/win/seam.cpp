// The project's additions to the platform services, on Windows (the one-step copy and the native
// view of a launcher's path have files of their own).
// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

// What OpenProcess reports for an id that names no process.
const DWORD kLauncherGoneError = ERROR_INVALID_PARAMETER;
// Windows file names compare without regard to case.
const bool kFileNamesCaseSensitive = false;

namespace {

// The launcher's path is written in its own view of the file system, and the caller reads it in
// its own: they differ where this caller runs under WOW64 and the launcher does not.
bool ReadsAnotherView(HANDLE process) {
  BOOL caller = FALSE;
  BOOL launcher = TRUE;
  // A process whose kind cannot be told is taken to share the caller's view, as before.
  return IsWow64Process(GetCurrentProcess(), &caller) && caller &&
         IsWow64Process(process, &launcher) && !launcher;
}

// The source's name, with room for the alias that may replace the system folder's name.
constexpr size_t kNativePathSize = 4096 + MAX_PATH;

}  // namespace

// The module path the system reports is the very file the process runs, in the process's own
// view of the file system.
BOOL ReadExecutableIdentity(HANDLE process, ExecutableIdentity *identity) {
  identity->nativeView = ReadsAnotherView(process);
  return TRUE;
}

BOOL IsSameExecutable(LPCSTR, LPCSTR, const ExecutableIdentity &) {
  return TRUE;
}

BOOL ReplaceFileByCopy(LPCSTR source, LPCSTR destination, const ExecutableIdentity &identity) {
  if (!identity.nativeView) {
    return ReplaceFileByCopy(source, destination);
  }
  char native[kNativePathSize];
  return NameInNativeView(source, native, sizeof(native)) && ReplaceFileByCopy(native, destination);
}
