// The project's additions to the platform services, on Windows (the one-step copy, the native
// view of a launcher's path, the image name and the module list walk have files of their own).
// By the include path, not beside this file: the tests compile this again over their fake.
#include <launcher_os.h>

#include <string.h>
#include <wchar.h>

#include "path_forms.h"

// What OpenProcess reports for an id that names no process.
const DWORD kLauncherGoneError = ERROR_INVALID_PARAMETER;
// "The data is invalid": a loader list that does not come back to its head.
const DWORD kEndlessModuleListError = ERROR_INVALID_DATA;
// Windows file names compare without regard to case.
const bool kFileNamesCaseSensitive = false;
// The loader list lives in the process's own memory (its PEB), which it may rewrite.
const bool kModuleListIsProcessData = true;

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
constexpr size_t kNativePathSize = sizeof(ExecutableIdentity::imageName) / sizeof(WCHAR) + MAX_PATH;
// The longest path, and its terminator; and with room for the prefix too.
constexpr DWORD kFullPathSize = 32768;
constexpr DWORD kExtendedPathSize = kFullPathSize + 8;

}  // namespace

BOOL ReadExecutableIdentity(HANDLE hProcess, ExecutableIdentity *identity) {
  constexpr DWORD kCapacity = sizeof(identity->imageName) / sizeof(identity->imageName[0]);
  DWORD size = kCapacity;
  identity->named = ReadImageName(hProcess, identity->imageName, &size) && size < kCapacity - 1;
  identity->stamped = ReadProcessImageStamp(hProcess, &identity->stamp) != FALSE;
  identity->nativeView = ReadsAnotherView(hProcess);
  return TRUE;
}

// The comparison was made with the kernel's name for the image: nothing more to tell.
BOOL IsSameExecutable(LPCWSTR, LPCWSTR, const ExecutableIdentity &) {
  return TRUE;
}

// The kernel's name for the candidate's image names no file here while the build location's
// Setup.exe exists: by name, another file (a Setup.exe that renamed or deleted its own file).
BOOL IsProvablyAnotherFile(LPCWSTR setupPath, LPCWSTR imagePath, const ExecutableIdentity *) {
  WCHAR extended[kExtendedPathSize];
  if (setupPath == nullptr || imagePath == nullptr ||
      !ExtendedForm(setupPath, extended, kExtendedPathSize) ||
      GetFileAttributesW(extended) == INVALID_FILE_ATTRIBUTES) {
    return FALSE;
  }
  if (!ExtendedForm(imagePath, extended, kExtendedPathSize) ||
      GetFileAttributesW(extended) != INVALID_FILE_ATTRIBUTES) {
    return FALSE;
  }
  const DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// The file copied is the one the kernel names for the launcher's image when it was last open,
// which the loader list's path (source) may not be. Where the kernel's name cannot be had
// exactly, or the file under it now is not the image the launcher has mapped (it was renamed
// while it runs, and another took its name: the name does not follow a rename under Wine, and
// Windows does not say it does), the running file cannot be named and nothing is written.
// A 64-bit launcher's file in the system folder is read, stamp and bytes, through the native view
// where this caller's opens would be redirected to its 32-bit twin.
// Paths past MAX_PATH are opened in their extended form.
BOOL ReplaceFileByCopy(LPCWSTR, LPCWSTR destinationPath, const ExecutableIdentity &identity) {
  WCHAR source[kNativePathSize + 8];
  // Also where the native view's name is made: it is free until the source is named.
  WCHAR destination[kNativePathSize];
  if (!identity.named) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (identity.nativeView && !NameInNativeView(identity.imageName, destination, kNativePathSize)) {
    return FALSE;
  }
  if (!ExtendedForm(identity.nativeView ? destination : identity.imageName, source,
                    kNativePathSize + 8) ||
      !ExtendedForm(destinationPath, destination, kNativePathSize)) {
    return FALSE;
  }
  ImageStamp file;
  if (identity.stamped && (!ReadFileImageStamp(source, &file) || !(file == identity.stamp))) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return ReplaceFileByCopy(source, destination);
}

// GetFullPathName's rules: ".", "..", doubled separators and trailing dots and blanks of a
// component, as every file call resolves the path.
// Made plain first: the prefix would turn off those rules, and the plain form is the one compared.
BOOL MakeCanonical(LPWSTR path, DWORD size) {
  WCHAR full[kFullPathSize];
  MakePlain(path);
  const DWORD length = GetFullPathNameW(path, kFullPathSize, full, nullptr);
  if (length == 0) {
    return FALSE;
  }
  if (length >= kFullPathSize || length >= size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(path, full, (length + 1) * sizeof(WCHAR));
  return TRUE;
}

// The call is made in the extended form where the path needs it; the result is plain.
DWORD LongPathName(LPCWSTR shortPath, LPWSTR longPath, DWORD size) {
  // Converted in place, which the call allows.
  WCHAR result[kExtendedPathSize];
  if (!ExtendedForm(shortPath, result, kExtendedPathSize)) {
    return 0;
  }
  const DWORD length = GetLongPathNameW(result, result, kExtendedPathSize);
  if (length == 0) {
    return 0;
  }
  if (length >= kExtendedPathSize) {
    return length;
  }
  MakePlain(result);
  const size_t plain = wcslen(result);
  if (plain >= size) {
    return static_cast<DWORD>(plain + 1);
  }
  memcpy(longPath, result, (plain + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(plain);
}
