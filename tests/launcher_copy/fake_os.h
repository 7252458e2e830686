// A scripted stand-in for the process, module, path and file services: tests describe the
// processes and files it reports, make any call fail with a chosen code, and read back every call
// and every handle it gave out.
#pragma once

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
  kCount,
};

struct Process {
  DWORD id = 0;
  DWORD parentId = 0;
  std::string name;
  // The main module's file path as the platform reports it; empty: the module list is empty.
  std::string modulePath;
  // What the image-name query gives; empty: the query fails.
  std::string imagePath;
  // The creation time; none: the platform cannot tell it.
  std::optional<ULONGLONG> created;
  // The inode of the file it runs; a path names it where World::inodes gives it the same one.
  uint64_t inode = 0;
  // Elevated, seen from a caller that is not: only the limited query right is granted, which
  // reads the image name and times but not the module list.
  bool elevated = false;
};

struct File {
  std::string content;
  bool readOnly = false;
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
  // The inode of the file each path names here; a path not listed names inode 0.
  std::vector<std::pair<std::string, uint64_t>> inodes;
  // Files by path. A copy's source that is not listed reads as its own path.
  std::map<std::string, File> files;
  // Full paths by the name given (a drive-relative one); any other name is its own full path.
  std::map<std::string, std::string> fullPaths;
  // How many of the next files to be created new find their name taken.
  int takenNames = 0;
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
// "flush P", "move A -> B replacing write-through", "attributes P read-only", "delete P".
const std::map<std::string, File> &Files();
const std::vector<std::string> &FileOperations();
// Every name a new file was asked for under (CREATE_NEW), taken or not, in order.
const std::vector<std::string> &NamesTriedNew();

}  // namespace fake
