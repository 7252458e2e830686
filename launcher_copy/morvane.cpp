// MorvaneToBuildLocation: finds the running Setup.exe of a build location and copies the
// executable of the process that started it (the launcher) to a destination. The search is
// written once over the layer's path characters (PathChar: bytes on Linux, UTF-16 on Windows) and
// the size of its buffers, which each export chooses.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

// The platform layer, which the build picks by include path (docs/architecture.md):
// os/win/launcher_os.h (Windows' own calls), os/linux/launcher_os.h (ours, over /proc and POSIX),
// or, in the unit tests, the scripted fake (tests/launcher_copy/fake/launcher_os.h).
#include "launcher_os.h"
#include "morvane.h"

namespace {

// The narrow export's paths, in characters of the caller's code page (bytes on Linux).
constexpr DWORD kNarrowPathSize = 4096;
constexpr DWORD kModuleCount = 1024;
constexpr DWORD kProcessAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
constexpr PathChar kSetupName[] = {'S', 'e', 't', 'u', 'p', '.', 'e', 'x', 'e', '\0'};
constexpr size_t kSetupNameLength = sizeof(kSetupName) / sizeof(kSetupName[0]) - 1;

enum class ModulePath { kRead, kEmpty, kFailed };
enum class Verdict { kMatches, kPassedOver, kEnds };

// The line's call for a long-form conversion, which has a line of its own.
constexpr char kLongPathCall[] = "GetLongPathName";

// A failed step, reported by the caller unless the candidate may be passed over instead.
struct Failure {
  const char *call = nullptr;
  DWORD code = 0;
};

// The caller's build location, which the search reads in the layer's path characters and
// rewrites (every backslash to '/') where the caller sees it. This form is the caller's own
// characters; the Windows layer has one for a narrow caller (CodePageArguments).
class ArgumentsAsGiven {
 public:
  ArgumentsAsGiven(PathChar *buildLocation, const PathChar *destinationPath)
      : buildLocation_(buildLocation), destinationPath_(destinationPath) {}
  const PathChar *CallerBuildLocation() const {
    return buildLocation_;
  }
  const PathChar *CallerDestinationPath() const {
    return destinationPath_;
  }
  // Nothing to convert: the caller's characters are the search's.
  DWORD Convert() {
    return 0;
  }
  PathChar *BuildLocation() {
    return buildLocation_;
  }
  const PathChar *DestinationPath() const {
    return destinationPath_;
  }
  void UnifySeparators() {
    for (PathChar *c = buildLocation_; *c != '\0'; ++c) {
      if (*c == '\\') {
        *c = '/';
      }
    }
  }

 private:
  PathChar *buildLocation_;
  const PathChar *destinationPath_;
};

void SayReplace() {
  printf("@@@@@ Inside Replace @@@@@\n");
}

template <typename Char>
size_t Length(const Char *text) {
  size_t length = 0;
  while (text[length] != '\0') {
    ++length;
  }
  return length;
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

// Folds only 'A'-'Z': the match must not depend on the host's locale. On Windows a path
// character is a UTF-16 unit, which is 'A'-'Z' only as a whole character.
PathChar FoldAsciiCase(PathChar c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<PathChar>(c - 'A' + 'a') : c;
}

bool EqualIgnoringAsciiCase(const PathChar *a, const PathChar *b) {
  for (;; ++a, ++b) {
    if (FoldAsciiCase(*a) != FoldAsciiCase(*b)) {
      return false;
    }
    if (*a == '\0') {
      return true;
    }
  }
}

bool EqualExactly(const PathChar *a, const PathChar *b) {
  for (; *a == *b; ++a, ++b) {
    if (*a == '\0') {
      return true;
    }
  }
  return false;
}

bool SameFilePath(const PathChar *a, const PathChar *b) {
  return kFileNamesCaseSensitive ? EqualExactly(a, b) : EqualIgnoringAsciiCase(a, b);
}

// The same rewrite as Replace, without its line: for the export's own buffers only.
void UnifySeparators(PathChar *path) {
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
// Asked of the caller's own characters (pathSize of them): the narrow export's limit is in bytes.
template <typename Char>
DWORD CheckArguments(const Char *buildLocation, const Char *destinationPath, DWORD pathSize) {
  if (buildLocation == nullptr || destinationPath == nullptr || buildLocation[0] == '\0') {
    return ERROR_INVALID_PARAMETER;
  }
  size_t length = 0;
  while (length < pathSize && buildLocation[length] != '\0') {
    ++length;
  }
  const Char last = buildLocation[length - 1];
  const size_t separator = (last == '/' || last == '\\') ? 0 : 1;
  if (length + separator + kSetupNameLength >= pathSize - 1) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  return 0;
}

// The expected setup path, in the export's own buffer: the build location joined with
// "Setup.exe", separators unified and the whole made canonical. The same whether or not the
// caller's buffer has been rewritten yet.
// The arguments have been checked: the whole fits.
template <DWORD kPathSize>
bool ComposeSetupPath(const PathChar *buildLocation, PathChar *setupPath, Failure *failure) {
  const size_t length = Length(buildLocation);
  const PathChar last = buildLocation[length - 1];
  const bool endsInSeparator = last == '/' || last == '\\';
  memcpy(setupPath, buildLocation, length * sizeof(PathChar));
  size_t at = length;
  if (!endsInSeparator) {
    setupPath[at++] = '/';
  }
  memcpy(setupPath + at, kSetupName, sizeof(kSetupName));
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
template <DWORD kPathSize>
ModulePath ReadWholeImageName(HANDLE process, PathChar *path, Failure *failure) {
  DWORD size = kPathSize;
  if (!ReadImageName(process, path, &size)) {
    *failure = Failure{"GetModuleFileNameEx", GetLastError()};
    return ModulePath::kFailed;
  }
  if (size >= kPathSize - 1) {
    *failure = Failure{"GetModuleFileNameEx", ERROR_INSUFFICIENT_BUFFER};
    return ModulePath::kFailed;
  }
  return ModulePath::kRead;
}

// Reads the path of the process's main executable into path.
template <DWORD kPathSize>
ModulePath ReadMainModulePath(HANDLE process, PathChar *path, Failure *failure) {
  HMODULE modules[kModuleCount];
  DWORD needed = 0;
  if (!ListProcessModules(process, modules, sizeof(modules), &needed)) {
    const DWORD code = GetLastError();
    // A 32-bit caller cannot list the modules of a 64-bit process, nor any caller those of a
    // process opened with the limited right, but either can read its image path. A list that
    // does not end is reported as such.
    if (code != kEndlessModuleListError) {
      Failure imageFailure;
      if (ReadWholeImageName<kPathSize>(process, path, &imageFailure) == ModulePath::kRead) {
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
template <DWORD kPathSize>
bool ConvertToLongForm(PathChar *path, Failure *failure) {
  const DWORD length = GetLongPathName(path, path, kPathSize);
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
template <DWORD kPathSize>
Verdict FailOrPassOver(const Failure &failure, const PathChar *buildLocation, PathChar *setupPath,
                       const PathChar *imagePath, const ExecutableIdentity *identity) {
  Failure composing;
  if (ComposeSetupPath<kPathSize>(buildLocation, setupPath, &composing) &&
      IsProvablyAnotherFile(setupPath, imagePath, identity)) {
    return Verdict::kPassedOver;
  }
  Report(failure);
  return Verdict::kEnds;
}

// Where the module list is the process's own data, a candidate that the kernel names as the
// build location's Setup.exe is the one only if its main module says so too. imagePath is the
// compared form of the kernel's name; the main module's path is read into modulePath.
template <DWORD kPathSize>
Verdict ConfirmByModuleList(HANDLE candidate, const PathChar *imagePath, PathChar *modulePath) {
  Failure failure;
  if (ReadMainModulePath<kPathSize>(candidate, modulePath, &failure) != ModulePath::kRead) {
    Report(failure);
    return Verdict::kEnds;
  }
  if (!ConvertToLongForm<kPathSize>(modulePath, &failure)) {
    return Verdict::kPassedOver;
  }
  UnifySeparators(modulePath);
  return SameFilePath(imagePath, modulePath) ? Verdict::kMatches : Verdict::kPassedOver;
}

// Whether the open candidate runs the build location's Setup.exe, writing its lines; on kEnds
// the failure has been reported. setupPath and path are the export's two path buffers.
template <DWORD kPathSize, typename Arguments>
Verdict ExamineCandidate(HANDLE candidate, Arguments &arguments, PathChar *setupPath,
                         PathChar *path) {
  // Read first: it tells a candidate apart even where its path cannot be read.
  ExecutableIdentity identity{};
  const bool identified = ReadExecutableIdentity(candidate, &identity) != FALSE;
  const DWORD identityCode = identified ? 0 : GetLastError();
  const ExecutableIdentity *known = identified ? &identity : nullptr;
  Failure failure;
  const ModulePath read = kModuleListIsProcessData
                              ? ReadWholeImageName<kPathSize>(candidate, path, &failure)
                              : ReadMainModulePath<kPathSize>(candidate, path, &failure);
  if (read == ModulePath::kRead && !identified) {
    return FailOrPassOver<kPathSize>(Failure{"GetModuleFileNameEx", identityCode},
                                     arguments.BuildLocation(), setupPath, nullptr, known);
  }
  if (read != ModulePath::kRead) {
    return FailOrPassOver<kPathSize>(failure, arguments.BuildLocation(), setupPath, nullptr, known);
  }
  SayReplace();
  arguments.UnifySeparators();
  if (!ComposeSetupPath<kPathSize>(arguments.BuildLocation(), setupPath, &failure)) {
    Report(failure);
    return Verdict::kEnds;
  }
  if (!ConvertToLongForm<kPathSize>(setupPath, &failure) ||
      !ConvertToLongForm<kPathSize>(path, &failure)) {
    return FailOrPassOver<kPathSize>(failure, arguments.BuildLocation(), setupPath, path, known);
  }
  // Asked before the rewrite, which may change what the paths name.
  const bool sameExecutable = IsSameExecutable(setupPath, path, identity);
  SayReplace();
  UnifySeparators(setupPath);
  SayReplace();
  UnifySeparators(path);
  if (!SameFilePath(setupPath, path) || !sameExecutable) {
    return Verdict::kPassedOver;
  }
  return kModuleListIsProcessData ? ConfirmByModuleList<kPathSize>(candidate, path, setupPath)
                                  : Verdict::kMatches;
}

// Reads the main executable's path, and while the process is still open, which file it runs.
template <DWORD kPathSize>
ModulePath ReadMainModule(HANDLE process, PathChar *path, ExecutableIdentity *identity) {
  Failure failure;
  const ModulePath read = ReadMainModulePath<kPathSize>(process, path, &failure);
  if (read == ModulePath::kEmpty || read == ModulePath::kFailed) {
    Report(failure);
  } else if (read == ModulePath::kRead && !ReadExecutableIdentity(process, identity)) {
    ReportFailure("GetModuleFileNameEx", GetLastError());
    return ModulePath::kFailed;
  }
  return read;
}

// Opens the candidate's parent, releases the snapshot and copies the parent's executable.
template <DWORD kPathSize>
int CopyLauncher(HANDLE snapshot, DWORD launcherId, const ULONGLONG *candidateCreated,
                 PathChar *path, const PathChar *destinationPath) {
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
  const ModulePath read = ReadMainModule<kPathSize>(launcher, path, &identity);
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
template <DWORD kPathSize, typename Arguments>
int FindAndCopyLauncher(Arguments &arguments) {
  printf("@@@@@ Inside MorvaneToBuildLocation @@@@@\n");
  DWORD refused =
      CheckArguments(arguments.CallerBuildLocation(), arguments.CallerDestinationPath(), kPathSize);
  if (refused == 0) {
    refused = arguments.Convert();
  }
  if (refused != 0) {
    ReportFailure("MorvaneToBuildLocation", refused);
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
  PathChar modulePath[kPathSize];
  PathChar setupPath[kPathSize];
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
    const Verdict verdict =
        ExamineCandidate<kPathSize>(candidate, arguments, setupPath, modulePath);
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
    return CopyLauncher<kPathSize>(snapshot, entry.th32ParentProcessID,
                                   timed ? &candidateCreated : nullptr, modulePath,
                                   arguments.DestinationPath());
  } while (Process32Next(snapshot, &entry));
  CloseHandle(snapshot);
  SetLastError(MORVANE_ERROR_NO_SETUP);
  return 0;
}

// The export's lines and last error around the search, whatever its characters.
template <DWORD kPathSize, typename Arguments>
int Export(Arguments &arguments) {
  int result = 0;
  DWORD code = 0;
  {
    const StandardOutputGuard guard;
    result = FindAndCopyLauncher<kPathSize>(arguments);
    code = result == 1 ? 0 : GetLastError();
    // Out before the call returns: a host may unload the library, or end, right after it.
    fflush(stdout);
  }
  // Last, so that writing the lines cannot change it.
  SetLastError(code);
  return result;
}

}  // namespace

// The export table differs, as morvane.h declares it: Windows has the pair of a code-page export
// and a UTF-16 one, Linux the one export over bytes.
#ifdef _WIN32
// The wide export's paths: the longest path Windows has (32,767 characters) and its terminator.
constexpr DWORD kWidePathSize = 32768;

extern "C" int MORVANE_CALL MorvaneToBuildLocation(char *buildLocation,
                                                   const char *destinationPath) {
  CodePageArguments arguments(buildLocation, destinationPath);
  return Export<kNarrowPathSize>(arguments);
}

extern "C" int MORVANE_CALL MorvaneToBuildLocationW(wchar_t *buildLocation,
                                                    const wchar_t *destinationPath) {
  ArgumentsAsGiven arguments(buildLocation, destinationPath);
  return Export<kWidePathSize>(arguments);
}
#else
extern "C" int MORVANE_CALL MorvaneToBuildLocation(char *buildLocation,
                                                   const char *destinationPath) {
  ArgumentsAsGiven arguments(buildLocation, destinationPath);
  return Export<kNarrowPathSize>(arguments);
}
#endif
