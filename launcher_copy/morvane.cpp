// MorvaneToBuildLocation: finds the running Setup.exe of a build location and copies the
// executable of the process that started it (the launcher) to a destination.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

// The platform layer, which the build picks by include path (docs/architecture.md):
// os/win/launcher_os.h (Windows' own calls), os/linux/launcher_os.h (ours, over /proc and POSIX),
// or, in the unit tests, the scripted fake (tests/launcher_copy/fake/launcher_os.h).
#include "launcher_os.h"
#include "morvane.h"

namespace {

constexpr DWORD kPathSize = 4096;
constexpr DWORD kModuleCount = 1024;
constexpr DWORD kProcessAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
constexpr char kSetupName[] = "Setup.exe";
constexpr size_t kSetupNameLength = sizeof(kSetupName) - 1;

enum class ModulePath { kRead, kEmpty, kFailed };

void Replace(char *text, char find, char put) {
  printf("@@@@@ Inside Replace @@@@@\n");
  for (; *text != '\0'; ++text) {
    if (*text == find) {
      *text = put;
    }
  }
}

// The line's code is also the thread's last error when the call returns.
void ReportFailure(const char *call, DWORD code) {
  printf("%s failed : %d\n", call, static_cast<int>(code));
  SetLastError(code);
}

// Folds only 'A'-'Z': the match must not depend on the host's locale.
char FoldAsciiCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringAsciiCase(const char *a, const char *b) {
  for (;; ++a, ++b) {
    if (FoldAsciiCase(*a) != FoldAsciiCase(*b)) {
      return false;
    }
    if (*a == '\0') {
      return true;
    }
  }
}

bool SameFilePath(const char *a, const char *b) {
  return kFileNamesCaseSensitive ? strcmp(a, b) == 0 : EqualIgnoringAsciiCase(a, b);
}

// Zero when the arguments can be used; otherwise the code to report. The expected setup path,
// the build location joined with "/Setup.exe", must fit its buffer with its terminator and one
// character to spare: a module path that fills the buffer is refused as perhaps cut short, so a
// build location whose Setup.exe path would fill it could never match.
DWORD CheckArguments(const char *buildLocation, const char *destinationPath) {
  if (buildLocation == nullptr || destinationPath == nullptr || buildLocation[0] == '\0') {
    return ERROR_INVALID_PARAMETER;
  }
  size_t length = 0;
  while (length < kPathSize && buildLocation[length] != '\0') {
    ++length;
  }
  const char last = buildLocation[length - 1];
  const size_t separator = (last == '/' || last == '\\') ? 0 : 1;
  if (length + separator + kSetupNameLength >= kPathSize - 1) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  return 0;
}

// The creation time as one ordered number; false where the platform cannot tell it.
bool ReadCreationTime(HANDLE process, ULONGLONG *created) {
  FILETIME creation, exit, kernel, user;
  if (!GetProcessTimes(process, &creation, &exit, &kernel, &user)) {
    return false;
  }
  *created = (static_cast<ULONGLONG>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
  return true;
}

// Reads the path of the process's main executable into path, reporting a failed call.
ModulePath ReadMainModulePath(HANDLE process, char *path) {
  HMODULE modules[kModuleCount];
  DWORD needed = 0;
  if (!EnumProcessModules(process, modules, sizeof(modules), &needed)) {
    const DWORD code = GetLastError();
    // A 32-bit caller cannot list the modules of a 64-bit process, nor any caller those of a
    // process opened with the limited right, but either can read its image path.
    DWORD size = kPathSize;
    if (QueryFullProcessImageNameA(process, 0, path, &size)) {
      return ModulePath::kRead;
    }
    ReportFailure("EnumProcessModules", code);
    return ModulePath::kFailed;
  }
  if (needed / sizeof(HMODULE) == 0) {
    SetLastError(MORVANE_ERROR_NO_MODULES);
    return ModulePath::kEmpty;
  }
  const DWORD length = GetModuleFileNameExA(process, modules[0], path, kPathSize);
  if (length == 0) {
    ReportFailure("GetModuleFileNameEx", GetLastError());
    return ModulePath::kFailed;
  }
  // A path that fills the buffer may have been cut short: never compare or copy it.
  if (length >= kPathSize - 1) {
    ReportFailure("GetModuleFileNameEx", ERROR_INSUFFICIENT_BUFFER);
    return ModulePath::kFailed;
  }
  return ModulePath::kRead;
}

// Reads the main executable's path, and while the process is still open, which file it runs.
ModulePath ReadMainModule(HANDLE process, char *path, ExecutableIdentity *identity) {
  const ModulePath read = ReadMainModulePath(process, path);
  if (read == ModulePath::kRead && !ReadExecutableIdentity(process, identity)) {
    ReportFailure("GetModuleFileNameEx", GetLastError());
    return ModulePath::kFailed;
  }
  return read;
}

// Rewrites path in place in its long form, reporting a failure.
bool ConvertToLongForm(char *path) {
  DWORD length = GetLongPathNameA(path, path, kPathSize);
  DWORD code = length == 0 ? GetLastError() : 0;
  if (length >= kPathSize) {
    code = ERROR_INSUFFICIENT_BUFFER;
  }
  if (code != 0) {
    printf("GetLongPathName failed : %d \n", static_cast<int>(code));
    SetLastError(code);
    return false;
  }
  return true;
}

// Opens a process to read its image path and times. Where the full access is refused (an
// elevated process, seen from a caller that is not), the limited query right still gives both.
// On failure, code is the first open's.
HANDLE OpenToExamine(DWORD id, DWORD *code) {
  HANDLE process = OpenProcess(kProcessAccess, FALSE, id);
  if (process == nullptr) {
    *code = GetLastError();
    if (*code == ERROR_ACCESS_DENIED) {
      process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    }
  }
  return process;
}

// Opens the candidate's parent, releases the snapshot and copies the parent's executable.
int CopyLauncher(HANDLE snapshot, DWORD launcherId, const ULONGLONG *candidateCreated, char *path,
                 const char *destinationPath) {
  DWORD openCode = 0;
  const HANDLE launcher = OpenToExamine(launcherId, &openCode);
  if (launcher == nullptr) {
    ReportFailure("OpenProcess", openCode);
    CloseHandle(snapshot);
    return 0;
  }
  // Ids are reused: a parent id that now names a younger process names an unrelated one.
  ULONGLONG launcherCreated = 0;
  if (candidateCreated != nullptr && ReadCreationTime(launcher, &launcherCreated) &&
      launcherCreated > *candidateCreated) {
    ReportFailure("OpenProcess", kLauncherGoneError);
    CloseHandle(launcher);
    CloseHandle(snapshot);
    return 0;
  }
  CloseHandle(snapshot);
  ExecutableIdentity identity{};
  const ModulePath read = ReadMainModule(launcher, path, &identity);
  CloseHandle(launcher);
  if (read != ModulePath::kRead) {
    return 0;
  }
  if (!ReplaceFileByCopy(path, destinationPath, identity)) {
    ReportFailure("CopyFile", GetLastError());
    return 0;
  }
  return 1;
}

// The search and the copy; on a result of 0 the thread's last error is the code to report.
int FindAndCopyLauncher(char *buildLocation, const char *destinationPath) {
  printf("@@@@@ Inside MorvaneToBuildLocation @@@@@\n");
  if (const DWORD code = CheckArguments(buildLocation, destinationPath)) {
    ReportFailure("MorvaneToBuildLocation", code);
    return 0;
  }
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    ReportFailure("CreateToolhelp32Snapshot", GetLastError());
    return 0;
  }
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof(entry);
  if (!Process32First(snapshot, &entry)) {
    ReportFailure("Process32First", GetLastError());
    CloseHandle(snapshot);
    return 0;
  }
  char modulePath[kPathSize];
  char setupPath[kPathSize];
  do {
    if (!EqualIgnoringAsciiCase(entry.szExeFile, kSetupName)) {
      continue;
    }
    DWORD openCode = 0;
    const HANDLE candidate = OpenToExamine(entry.th32ProcessID, &openCode);
    if (candidate == nullptr) {
      ReportFailure("OpenProcess", openCode);
      CloseHandle(snapshot);
      return 0;
    }
    ULONGLONG candidateCreated = 0;
    const bool timed = ReadCreationTime(candidate, &candidateCreated);
    ExecutableIdentity identity{};
    const ModulePath read = ReadMainModule(candidate, modulePath, &identity);
    CloseHandle(candidate);
    if (read != ModulePath::kRead) {
      CloseHandle(snapshot);
      return 0;
    }
    Replace(buildLocation, '\\', '/');
    const bool endsInSeparator = buildLocation[strlen(buildLocation) - 1] == '/';
    snprintf(setupPath, kPathSize, "%s%s%s", buildLocation, endsInSeparator ? "" : "/", kSetupName);
    if (!ConvertToLongForm(setupPath) || !ConvertToLongForm(modulePath)) {
      CloseHandle(snapshot);
      return 0;
    }
    // Asked before the rewrite, which may change what the paths name.
    const bool sameExecutable = IsSameExecutable(setupPath, modulePath, identity);
    Replace(setupPath, '\\', '/');
    Replace(modulePath, '\\', '/');
    if (!SameFilePath(setupPath, modulePath) || !sameExecutable) {
      continue;
    }
    return CopyLauncher(snapshot, entry.th32ParentProcessID, timed ? &candidateCreated : nullptr,
                        modulePath, destinationPath);
  } while (Process32Next(snapshot, &entry));
  CloseHandle(snapshot);
  SetLastError(MORVANE_ERROR_NO_SETUP);
  return 0;
}

}  // namespace

extern "C" int MORVANE_CALL MorvaneToBuildLocation(char *buildLocation,
                                                   const char *destinationPath) {
  int result = 0;
  DWORD code = 0;
  {
    const StandardOutputGuard guard;
    result = FindAndCopyLauncher(buildLocation, destinationPath);
    code = result == 1 ? 0 : GetLastError();
    // Out before the call returns: a host may unload the library, or end, right after it.
    fflush(stdout);
  }
  // Last, so that writing the lines cannot change it.
  SetLastError(code);
  return result;
}
