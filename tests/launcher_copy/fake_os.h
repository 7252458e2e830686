/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// A scripted stand-in for the process, module, path and file services: tests describe the
// processes and files it reports, make any call fail with a chosen code, and read back every call
// and every handle it gave out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher_os.h"

namespace fake {

enum class Call {
  kCreateToolhelp32Snapshot,
  kProcess32First,
  kProcess32Next,
  kOpenProcess,
  kEnumProcessModules,
  kGetModuleFileNameExA,
  kQueryFullProcessImageNameA,
  kGetProcessTimes,
  kGetLongPathNameA,
  kCopyFileA,
  kReadExecutableIdentity,
  // The file services of the Windows one-step copy.
  kGetFullPathNameA,
  kCreateFileA,
  kFlushFileBuffers,
  kGetFileAttributesA,
  kSetFileAttributesA,
  kDeleteFileA,
  kMoveFileExA,
  // The same-file test: the attributes-only opens and what is read through them.
  kOpenForAttributes,
  kGetFinalPathNameByHandleW,
  kGetFileInformationByHandleEx,
  kGetFileInformationByHandle,
  // The temporary as one handle.
  kSetFileInformationByHandle,
  kReadFile,
  kWriteFile,
  kCount,
};

struct Process {
  DWORD id = 0;
  DWORD parentId = 0;
  std::string name;
  // The main module's file path as the platform reports it; empty: the module list is empty.
  std::string modulePath;
  // What the image-name query gives; empty: the module path, as for any process whose loader
  // list is its own (and the query fails where that is empty too, or imageNameFails).
  std::string imagePath;
  // The creation time; none: the platform cannot tell it.
  std::optional<ULONGLONG> created;
  // The inode of the file it runs; a path names it where World::inodes gives it the same one.
  uint64_t inode = 0;
  // Elevated, seen from a caller that is not: only the limited query right is granted, which
  // reads the image name and times but not the module list.
  bool elevated = false;
  // On Windows, a 32-bit process on a 64-bit system (under WOW64).
  bool wow64 = false;
  // On Windows: a loader list that does not come back to its head (a cycle).
  bool endlessModuleList = false;
  // On Windows, where set, the kernel's image name instead of imagePath: characters the narrow
  // form may not have.
  std::wstring wideImagePath = std::wstring();
  bool imageNameFails = false;
  // Run by another user than the caller's (on Windows: or at a lower integrity level).
  bool anotherUser = false;
#ifdef _WIN32
  // The headers of the image it has mapped; none: they cannot be read.
  std::optional<ImageStamp> imageStamp = std::nullopt;
#endif
};

struct File {
  std::string content;
  bool readOnly = false;
  // A character device (the null device): opened, it is no disk file and refuses a flush.
  bool device = false;
#ifdef _WIN32
  // Its PE headers; none: it is no program file.
  std::optional<ImageStamp> stamp = std::nullopt;
#endif
};

struct Failure {
  Call call;
  int occurrence;  // 1 for the first call of that kind
  DWORD code;
};

struct World {
  std::vector<Process> processes;
  // Files that exist, by every spelling the test uses, with their long form.
  std::vector<std::pair<std::string, std::string>> longForms;
  std::vector<Failure> failures;
  // The inode of the file each path names here; a path not listed names inode 0. On Windows, the
  // file id that an attributes-only open of that path reads (0: none).
  std::vector<std::pair<std::string, uint64_t>> inodes;
  // On Windows: the final path of the file that a path names, where it is not that path itself
  // (a junction, a subst drive); an attributes-only open succeeds for a path listed here, in
  // inodes or in files.
  std::map<std::string, std::string> finalPaths;
  // The caller's own process id; 0: not among the processes.
  DWORD callerId = 0;
  // On Windows: whether the system has the 128-bit file id (Windows 8 and later).
  bool fileIdInfo = true;
  // Files by path. A copy's source that is not listed reads as its own path.
  std::map<std::string, File> files;
  // Full paths by the name given (a drive-relative one); any other name is its own full path.
  std::map<std::string, std::string> fullPaths;
  // How many of the next files to be created new find their name taken.
  int takenNames = 0;
  // On Windows: whether the caller runs under WOW64, and the system folder as it names it.
  bool callerUnderWow64 = false;
  std::string systemFolder = "C:\\Windows\\system32";
  // On Windows: whether a handle may mark its file for deletion, set its attributes and times
  // and rename it (SetFileInformationByHandle). Off, the system refuses (87), and the copy takes
  // its steps by name; the tests of those steps keep it off.
  bool informationByHandle = false;
};

struct CopyRecord {
  std::string source;
  std::string destination;
  BOOL failIfExists;
  int handlesOpen;  // handles still open while the copy ran
};

// Starts a new scripted world: all counts, handles and records are cleared.
void Reset(const World &world);

// Snapshot and process handle events in order: "open snapshot", "open process 20", ...
const std::vector<std::string> &HandleEvents();
// Anything the caller did wrong with a handle: closing one twice, an unknown one, or using a
// closed one.
const std::vector<std::string> &HandleMisuse();
int OpenHandles();
int CallCount(Call call);
// Arguments that calls were given, for the checks of what the caller asked for.
const std::vector<std::string> &LongPathArguments();
const std::vector<std::string> &OpenProcessArguments();
const std::vector<DWORD> &ModuleArraySizes();
const std::vector<CopyRecord> &Copies();
// The files afterwards, and what was done to them in order: "create P", "copy A -> B",
// "flush P", "move A -> B replacing write-through", "attributes P read-only", "delete P"; through
// a handle: "mark P", "unmark P", "write P", "basic P normal|read-only", "rename P -> B
// replacing", and "delete P on close" for a handle closed while its file is marked.
const std::map<std::string, File> &Files();
const std::vector<std::string> &FileOperations();
// Every name a file was to be created new under, taken or not, in order.
const std::vector<std::string> &NewFileNames();
// On Windows, every name a file was opened or had its attributes asked by, in order.
const std::vector<std::string> &NamesOpened();
// The pauses the caller asked for (Sleep), in milliseconds; the fake does not wait.
const std::vector<DWORD> &Pauses();

}  // namespace fake
