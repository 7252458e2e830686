// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// MorvaneToBuildLocation: finds the running Setup.exe of a build location and copies the
// executable of the process that started it (the launcher) to a destination. The search is
// written once over the layer's path characters (PathChar: bytes on Linux, UTF-16 on Windows) and
// the size of the buffers it owns, which each export chooses.
#include <stddef.h>
#include <stdio.h>
#include <string.h>

// The platform layer, which the build picks by include path (docs/architecture.md):
// os/win/launcher_os.h (Windows' own calls), os/linux/launcher_os.h (ours, over /proc and POSIX),
// or, in the unit tests, the scripted fake (tests/launcher_copy/fake/launcher_os.h).
#include "launcher_os.h"
#include "morvane.h"
#include "os/ascii_case.h"
#include "os/copy_path.h"

namespace {

// The narrow export's paths, in characters of the caller's code page (bytes on Linux).
constexpr DWORD kNarrowPathSize = 4096;
constexpr DWORD kProcessAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
constexpr PathChar kSetupName[] = {'S', 'e', 't', 'u', 'p', '.', 'e', 'x', 'e', '\0'};
constexpr size_t kSetupNameLength = sizeof(kSetupName) / sizeof(kSetupName[0]) - 1;

// The line's call for a long-form conversion, which has a line of its own.
constexpr char kLongPathCall[] = "GetLongPathName";

// The call's path buffers, each a whole path of its export and the room the layer's file calls
// add to one: two the search names for what they hold while a candidate is examined, and as many
// free ones as the layer asks for (kFreeBuffers), lent as first and second. The launcher's copy
// takes them over.
template <DWORD kPathSize>
struct Buffers {
  static_assert(kFreeBuffers == 1 || kFreeBuffers == 2, "first, and second where asked for");
  static constexpr DWORD kSize = kPathSize + kPathRoom;
  PathChar module[kSize];  // the candidate's image path, later the launcher's
  PathChar setup[kSize];   // the expected setup path
  PathChar free[kFreeBuffers][kSize];
  // A path read is limited to the export's size, so that what the search compares and copies is
  // what a caller of that export can name.
  PathBuffer Module() {
    return PathBuffer{module, kPathSize};
  }
  PathBuffer Setup() {
    return PathBuffer{setup, kSize};
  }
  PathBuffer First() {
    return PathBuffer{free[0], kSize};
  }
  // Empty where the layer asks for one free buffer only.
  PathBuffer Second() {
    return kFreeBuffers == 2 ? PathBuffer{free[kFreeBuffers - 1], kSize} : PathBuffer{nullptr, 0};
  }
};

// Rewrites every find in text as put.
void Rewrite(PathChar *text, PathChar find, PathChar put) {
  for (; *text != '\0'; ++text) {
    if (*text == find) {
      *text = put;
    }
  }
}

// Writes its line, then rewrites every find in text as put.
void Replace(PathChar *text, PathChar find, PathChar put) {
  printf("@@@@@ Inside Replace @@@@@\n");
  Rewrite(text, find, put);
}

// Whether an examination writes its lines and reports a failure that ends the search, or is a
// quiet look at another candidate, for which any failure only means "not this one".
enum class Voice { kAloud, kQuiet };

template <typename Char>
size_t Length(const Char *text) {
  size_t length = 0;
  while (text[length] != '\0') {
    ++length;
  }
  return length;
}

// The caller's build location, which the search reads in the layer's path characters and
// rewrites where the caller sees it. Here the caller's characters are the search's; the Windows
// layer has the form for a narrow caller (CodePageArguments).
class ArgumentsAsGiven {
 public:
  ArgumentsAsGiven(PathChar *buildLocation, const PathChar *destinationPath)
      : buildLocation_(buildLocation), destinationPath_(destinationPath) {}
  // Nothing to convert.
  DWORD Convert() {
    return 0;
  }
  // Copies the build location, checked to fit, into the buffer lent.
  void PlaceBuildLocation(PathBuffer into) const {
    CopyPath(buildLocation_, into);
  }
  // Copies the destination into the buffer the copy lends; FALSE where it does not fit.
  BOOL PlaceDestination(PathBuffer destination) const {
    return CopyPath(destinationPath_, destination);
  }
  void ReplaceInBuildLocation(PathChar find, PathChar put) {
    Replace(buildLocation_, find, put);
  }

 private:
  PathChar *buildLocation_;
  const PathChar *destinationPath_;
};

#ifdef _WIN32
// The narrow caller's bytes are rewritten as the search's characters of them are, under the one
// line; into is free room for those.
void ReplaceInBuildLocation(CodePageArguments &arguments, PathChar find, PathChar put,
                            PathBuffer into) {
  arguments.PlaceBuildLocation(into);
  Replace(into.text, find, put);
  arguments.ReplaceInCallerBytes(static_cast<char>(find), static_cast<char>(put));
}
#endif
void ReplaceInBuildLocation(ArgumentsAsGiven &arguments, PathChar find, PathChar put, PathBuffer) {
  arguments.ReplaceInBuildLocation(find, put);
}

// The line's code is also the thread's last error when the call returns. A failure without a
// call is an empty module list, which ends the search without a line.
void Report(const StepFailure &failure) {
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
  Report(StepFailure{call, code});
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

// The expected setup path, in its buffer: the build location joined with "Setup.exe",
// separators unified. The same whether or not the caller's buffer has been rewritten yet. The
// arguments have been checked: the whole fits.
template <typename Arguments>
void ComposeSetupPath(const Arguments &arguments, PathBuffer setup) {
  arguments.PlaceBuildLocation(setup);
  size_t at = Length(setup.text);
  const PathChar last = setup.text[at - 1];
  if (last != '/' && last != '\\') {
    setup.text[at++] = '/';
  }
  memcpy(setup.text + at, kSetupName, sizeof(kSetupName));
  Rewrite(setup.text, '\\', '/');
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

// Rewrites path in place in its long form; the failure is the long-form line's.
bool ConvertPathToLongForm(PathBuffer path, PathBuffer scratch, StepFailure *failure) {
  if (!ConvertToLongForm(path, scratch)) {
    *failure = StepFailure{kLongPathCall, GetLastError()};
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
template <typename Arguments, DWORD kPathSize>
Verdict PassOverOrEnd(const StepFailure &failure, const Arguments &arguments,
                      const ExecutableImage &image, Buffers<kPathSize> &buffers) {
  ComposeSetupPath(arguments, buffers.Setup());
  if (IsProvablyAnotherFile(buffers.Setup(), image, buffers.First())) {
    return Verdict::kPassedOver;
  }
  Report(failure);
  return Verdict::kEnds;
}

// Whether the open candidate runs the build location's Setup.exe, writing its lines aloud; on
// kEnds the failure has been reported. A quiet examination follows a match, whose lines have been
// written and the caller's build location rewritten.
template <typename Arguments, DWORD kPathSize>
Verdict ExamineCandidate(HANDLE candidate, Arguments &arguments, Buffers<kPathSize> &buffers,
                         Voice voice = Voice::kAloud) {
  const bool aloud = voice == Voice::kAloud;
  ExecutableImage image{};
  StepFailure failure;
  if (ReadCandidateImage(candidate, buffers.Module(), &image, &failure) != ModulePath::kRead) {
    return aloud ? PassOverOrEnd(failure, arguments, image, buffers) : Verdict::kPassedOver;
  }
  if (aloud) {
    ReplaceInBuildLocation(arguments, '\\', '/', buffers.Setup());
  }
  ComposeSetupPath(arguments, buffers.Setup());
  if (!ConvertPathToLongForm(buffers.Setup(), buffers.First(), &failure) ||
      !ConvertPathToLongForm(buffers.Module(), buffers.First(), &failure)) {
    return aloud ? PassOverOrEnd(failure, arguments, image, buffers) : Verdict::kPassedOver;
  }
  if (aloud) {
    Replace(buffers.setup, '\\', '/');
    Replace(buffers.module, '\\', '/');
  } else {
    Rewrite(buffers.setup, '\\', '/');
    Rewrite(buffers.module, '\\', '/');
  }
  const Verdict verdict = RunsBuildLocationSetup(candidate, buffers.setup, buffers.module, image,
                                                 buffers.First(), buffers.Second(), &failure);
  if (verdict == Verdict::kEnds) {
    if (!aloud) {
      return Verdict::kPassedOver;
    }
    Report(failure);
  }
  return verdict;
}

bool IsCandidate(const PROCESSENTRY32 &entry) {
  return EqualIgnoringAsciiCase(entry.szExeFile, kSetupName);
}

// The candidate whose launcher is copied.
struct Choice {
  DWORD parentId;
  bool timed;
  ULONGLONG created;
};

// Whether the process entry names, quietly examined, runs the build location's Setup.exe (and,
// where asked, as the caller's own user); if so, it is the choice.
template <typename Arguments, DWORD kPathSize>
bool ChoiceIfItRuns(const PROCESSENTRY32 &entry, bool callersUser, Arguments &arguments,
                    Buffers<kPathSize> &buffers, Choice *choice) {
  DWORD code = 0;
  const HANDLE candidate = OpenToExamine(entry.th32ProcessID, &code);
  if (candidate == nullptr) {
    return false;
  }
  Choice found{entry.th32ParentProcessID, false, 0};
  found.timed = ReadCreationTime(candidate, &found.created);
  const bool runs =
      (!callersUser || RunsAsCallersUser(candidate)) &&
      ExamineCandidate(candidate, arguments, buffers, Voice::kQuiet) == Verdict::kMatches;
  CloseHandle(candidate);
  if (runs) {
    *choice = found;
  }
  return runs;
}

// Any local user may start the build location's Setup.exe (it is world-executable), earlier than
// the caller's own. Where the first match is not the caller's, the snapshot is looked through
// further, quietly: first the caller's own ancestry, nearest first; then the rest of the snapshot
// for one run by the caller's own user; failing both, the first match stands.
template <typename Arguments, DWORD kPathSize>
void PreferCallersOwn(HANDLE snapshot, const PROCESSENTRY32 &first, bool firstIsCallersUser,
                      Arguments &arguments, Buffers<kPathSize> &buffers, Choice *choice) {
  PROCESSENTRY32 other;
  other.dwSize = sizeof(other);
  CallerAncestry ancestry = StartCallerAncestry();
  while (NextCallerAncestor(snapshot, &ancestry, &other)) {
    if (IsCandidate(other) && ChoiceIfItRuns(other, false, arguments, buffers, choice)) {
      return;
    }
  }
  if (firstIsCallersUser || !Process32First(snapshot, &other)) {
    return;
  }
  bool past = false;
  do {
    if (past && IsCandidate(other) && ChoiceIfItRuns(other, true, arguments, buffers, choice)) {
      return;
    }
    past = past || other.th32ProcessID == first.th32ProcessID;
  } while (Process32Next(snapshot, &other));
}

// Opens the candidate's parent, releases the snapshot and copies the parent's executable.
template <typename Arguments, DWORD kPathSize>
int CopyLauncher(HANDLE snapshot, DWORD launcherId, const ULONGLONG *candidateCreated,
                 const Arguments &arguments, Buffers<kPathSize> &buffers) {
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
  ExecutableImage image{};
  StepFailure failure;
  const ModulePath read = ReadLauncherImage(launcher, buffers.Module(), &image, &failure);
  CloseHandle(launcher);
  if (read != ModulePath::kRead) {
    Report(failure);
    return 0;
  }
  // The destination takes the buffer of the expected setup path, free from here on.
  if (!arguments.PlaceDestination(buffers.Setup()) ||
      !CopyLauncherFile(buffers.Module(), buffers.Setup(), image, buffers.First(),
                        buffers.Second())) {
    ReportFailure("CopyFile", GetLastError());
    return 0;
  }
  return 1;
}

// The search and the copy; on a result of 0 the thread's last error is the code to report.
template <DWORD kPathSize, typename Arguments>
int SearchAndCopy(Arguments &arguments) {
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
  Buffers<kPathSize> buffers;
  do {
    if (!IsCandidate(entry)) {
      continue;
    }
    DWORD openCode = 0;
    const HANDLE candidate = OpenToExamine(entry.th32ProcessID, &openCode);
    if (candidate == nullptr) {
      ReportFailure("OpenProcess", openCode);
      CloseHandle(snapshot);
      return 0;
    }
    Choice choice{entry.th32ParentProcessID, false, 0};
    choice.timed = ReadCreationTime(candidate, &choice.created);
    const Verdict verdict = ExamineCandidate(candidate, arguments, buffers);
    // Closing keeps the last error that an end without a line has set.
    const DWORD code = GetLastError();
    const bool callersUser = verdict == Verdict::kMatches && RunsAsCallersUser(candidate);
    CloseHandle(candidate);
    if (verdict == Verdict::kEnds) {
      CloseHandle(snapshot);
      SetLastError(code);
      return 0;
    }
    if (verdict == Verdict::kPassedOver) {
      continue;
    }
    PreferCallersOwn(snapshot, entry, callersUser, arguments, buffers, &choice);
    return CopyLauncher(snapshot, choice.parentId, choice.timed ? &choice.created : nullptr,
                        arguments, buffers);
  } while (Process32Next(snapshot, &entry));
  CloseHandle(snapshot);
  SetLastError(MORVANE_ERROR_NO_SETUP);
  return 0;
}

// The export's lines and last error around the search, whatever its characters: the caller's
// arguments are checked in its own characters, then taken in the search's.
template <DWORD kPathSize, typename Arguments, typename Char>
int FindAndCopyLauncher(Char *buildLocation, const Char *destinationPath) {
  printf("@@@@@ Inside MorvaneToBuildLocation @@@@@\n");
  DWORD refused = CheckArguments(buildLocation, destinationPath, kPathSize);
  if (refused != 0) {
    ReportFailure("MorvaneToBuildLocation", refused);
    return 0;
  }
  Arguments arguments(buildLocation, destinationPath);
  refused = arguments.Convert();
  if (refused != 0) {
    ReportFailure("MorvaneToBuildLocation", refused);
    return 0;
  }
  return SearchAndCopy<kPathSize>(arguments);
}

template <DWORD kPathSize, typename Arguments, typename Char>
int Export(Char *buildLocation, const Char *destinationPath) {
  int result = 0;
  DWORD code = 0;
  {
    const StandardOutputGuard guard;
    result = FindAndCopyLauncher<kPathSize, Arguments>(buildLocation, destinationPath);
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
  return Export<kNarrowPathSize, CodePageArguments>(buildLocation, destinationPath);
}

extern "C" int MORVANE_CALL MorvaneToBuildLocationW(wchar_t *buildLocation,
                                                    const wchar_t *destinationPath) {
  return Export<kWidePathSize, ArgumentsAsGiven>(buildLocation, destinationPath);
}
#else
extern "C" int MORVANE_CALL MorvaneToBuildLocation(char *buildLocation,
                                                   const char *destinationPath) {
  return Export<kNarrowPathSize, ArgumentsAsGiven>(buildLocation, destinationPath);
}
#endif
