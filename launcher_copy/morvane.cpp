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

enum class ModulePath { kRead, kEmpty, kFailed, kAnotherFile };
enum class Verdict { kMatches, kPassedOver, kEnds };

// The line's call for a long-form conversion, which has a line of its own.
constexpr char kLongPathCall[] = "GetLongPathName";

// A failed step, reported by the caller unless the candidate may be passed over instead.
struct Failure {
  const char *call = nullptr;
  DWORD code = 0;
};

void Replace(char *text, char find, char put) {
  printf("@@@@@ Inside Replace @@@@@\n");
  for (; *text != '\0'; ++text) {
    if (*text == find) {
      *text = put;
    }
  }
}

// The line's code is also the thread's last error when the call returns. A failure without a
// call is an empty module list, which ends the search without a line.
void Report(const Failure &failure) {
  if (failure.call == nullptr) {
    SetLastError(MORVANE_ERROR_NO_MODULES);
    return;
  }
  if (strcmp(failure.call, kLongPathCall) == 0) {
    printf("GetLongPathName failed : %d \n", static_cast<int>(failure.code));
  } else {
    printf("%s failed : %d\n", failure.call, static_cast<int>(failure.code));
  }
  SetLastError(failure.code);
}

void ReportFailure(const char *call, DWORD code) {
  Report(Failure{call, code});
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

// The same rewrite as Replace, without its line: for the export's own buffers only.
void UnifySeparators(char *path) {
  for (; *path != '\0'; ++path) {
    if (*path == '\\') {
      *path = '/';
    }
  }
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

// The expected setup path, in the export's own buffer: the build location joined with
// "Setup.exe", separators unified and the whole made canonical. The same whether or not the
// caller's buffer has been rewritten yet.
bool ComposeSetupPath(const char *buildLocation, char *setupPath, Failure *failure) {
  const char last = buildLocation[strlen(buildLocation) - 1];
  const bool endsInSeparator = last == '/' || last == '\\';
  snprintf(setupPath, kPathSize, "%s%s%s", buildLocation, endsInSeparator ? "" : "/", kSetupName);
  UnifySeparators(setupPath);
  if (!MakeCanonical(setupPath, kPathSize)) {
    *failure = Failure{kLongPathCall, GetLastError()};
    return false;
  }
  UnifySeparators(setupPath);
  return true;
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

// Reads the image name into path; a name that may have been cut short is never used.
ModulePath ReadWholeImageName(HANDLE process, char *path, Failure *failure) {
  DWORD size = kPathSize;
  if (!ReadImageName(process, path, &size)) {
    const DWORD code = GetLastError();
    if (code == kNoExactNameError) {
      return ModulePath::kAnotherFile;
    }
    *failure = Failure{"GetModuleFileNameEx", code};
    return ModulePath::kFailed;
  }
  if (size >= kPathSize - 1) {
    *failure = Failure{"GetModuleFileNameEx", ERROR_INSUFFICIENT_BUFFER};
    return ModulePath::kFailed;
  }
  return ModulePath::kRead;
}

// Reads the path of the process's main executable into path.
ModulePath ReadMainModulePath(HANDLE process, char *path, Failure *failure) {
  HMODULE modules[kModuleCount];
  DWORD needed = 0;
  if (!ListProcessModules(process, modules, sizeof(modules), &needed)) {
    const DWORD code = GetLastError();
    // A 32-bit caller cannot list the modules of a 64-bit process, nor any caller those of a
    // process opened with the limited right, but either can read its image path. A list that
    // does not end is reported as such.
    if (code != kEndlessModuleListError) {
      Failure imageFailure;
      if (ReadWholeImageName(process, path, &imageFailure) == ModulePath::kRead) {
        return ModulePath::kRead;
      }
    }
    *failure = Failure{"EnumProcessModules", code};
    return ModulePath::kFailed;
  }
  if (needed / sizeof(HMODULE) == 0) {
    return ModulePath::kEmpty;
  }
  const DWORD length = ReadModuleFileName(process, modules[0], path, kPathSize);
  if (length == 0) {
    *failure = Failure{"GetModuleFileNameEx", GetLastError()};
    return ModulePath::kFailed;
  }
  // A path that fills the buffer may have been cut short: never compare or copy it.
  if (length >= kPathSize - 1) {
    *failure = Failure{"GetModuleFileNameEx", ERROR_INSUFFICIENT_BUFFER};
    return ModulePath::kFailed;
  }
  return ModulePath::kRead;
}

// Rewrites path in place in its long form.
bool ConvertToLongForm(char *path, Failure *failure) {
  const DWORD length = GetLongPathNameA(path, path, kPathSize);
  DWORD code = length == 0 ? GetLastError() : 0;
  if (length >= kPathSize) {
    code = ERROR_INSUFFICIENT_BUFFER;
  }
  if (code != 0) {
    *failure = Failure{kLongPathCall, code};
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

// What the search does with a candidate whose step failed: a candidate that provably runs
// another file than the build location's Setup.exe is passed over without a line, so that no
// unrelated process can end the search; any other ends it with the step's line (none for an
// empty module list).
Verdict FailOrPassOver(const Failure &failure, const char *buildLocation, char *setupPath,
                       const char *imagePath, const ExecutableIdentity *identity) {
  Failure composing;
  if (ComposeSetupPath(buildLocation, setupPath, &composing) &&
      IsProvablyAnotherFile(setupPath, imagePath, identity)) {
    return Verdict::kPassedOver;
  }
  Report(failure);
  return Verdict::kEnds;
}

// Where the module list is the process's own data, a candidate that the kernel names as the
// build location's Setup.exe is the one only if its main module says so too. imagePath is the
// compared form of the kernel's name; the main module's path is read into modulePath.
Verdict ConfirmByModuleList(HANDLE candidate, const char *imagePath, char *modulePath) {
  Failure failure;
  if (ReadMainModulePath(candidate, modulePath, &failure) != ModulePath::kRead) {
    Report(failure);
    return Verdict::kEnds;
  }
  if (!ConvertToLongForm(modulePath, &failure)) {
    return Verdict::kPassedOver;
  }
  UnifySeparators(modulePath);
  return SameFilePath(imagePath, modulePath) ? Verdict::kMatches : Verdict::kPassedOver;
}

// Whether the open candidate runs the build location's Setup.exe, writing its lines; on kEnds
// the failure has been reported. setupPath and path are the export's two path buffers.
Verdict ExamineCandidate(HANDLE candidate, char *buildLocation, char *setupPath, char *path) {
  // Read first: it tells a candidate apart even where its path cannot be read.
  ExecutableIdentity identity{};
  const bool identified = ReadExecutableIdentity(candidate, &identity) != FALSE;
  const DWORD identityCode = identified ? 0 : GetLastError();
  const ExecutableIdentity *known = identified ? &identity : nullptr;
  Failure failure;
  const ModulePath read = kModuleListIsProcessData ? ReadWholeImageName(candidate, path, &failure)
                                                   : ReadMainModulePath(candidate, path, &failure);
  if (read == ModulePath::kAnotherFile) {
    return Verdict::kPassedOver;
  }
  if (read == ModulePath::kRead && !identified) {
    return FailOrPassOver(Failure{"GetModuleFileNameEx", identityCode}, buildLocation, setupPath,
                          nullptr, known);
  }
  if (read != ModulePath::kRead) {
    return FailOrPassOver(failure, buildLocation, setupPath, nullptr, known);
  }
  Replace(buildLocation, '\\', '/');
  if (!ComposeSetupPath(buildLocation, setupPath, &failure)) {
    Report(failure);
    return Verdict::kEnds;
  }
  if (!ConvertToLongForm(setupPath, &failure) || !ConvertToLongForm(path, &failure)) {
    return FailOrPassOver(failure, buildLocation, setupPath, path, known);
  }
  // Asked before the rewrite, which may change what the paths name.
  const bool sameExecutable = IsSameExecutable(setupPath, path, identity);
  Replace(setupPath, '\\', '/');
  Replace(path, '\\', '/');
  if (!SameFilePath(setupPath, path) || !sameExecutable) {
    return Verdict::kPassedOver;
  }
  return kModuleListIsProcessData ? ConfirmByModuleList(candidate, path, setupPath)
                                  : Verdict::kMatches;
}

// Reads the main executable's path, and while the process is still open, which file it runs.
ModulePath ReadMainModule(HANDLE process, char *path, ExecutableIdentity *identity) {
  Failure failure;
  const ModulePath read = ReadMainModulePath(process, path, &failure);
  if (read == ModulePath::kEmpty || read == ModulePath::kFailed) {
    Report(failure);
  } else if (read == ModulePath::kRead && !ReadExecutableIdentity(process, identity)) {
    ReportFailure("GetModuleFileNameEx", GetLastError());
    return ModulePath::kFailed;
  }
  return read;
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
    const Verdict verdict = ExamineCandidate(candidate, buildLocation, setupPath, modulePath);
    // Closing keeps the last error that an end without a line has set.
    const DWORD code = GetLastError();
    CloseHandle(candidate);
    if (verdict == Verdict::kEnds) {
      CloseHandle(snapshot);
      SetLastError(code);
      return 0;
    }
    if (verdict == Verdict::kPassedOver) {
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
