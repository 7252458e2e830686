// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
#ifdef _WIN32
// The 128-bit file id is Windows 8's, which the same-file test asks for at run time.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#endif
#include "fake_os.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <utility>

namespace fake {
namespace {

enum class Kind { kSnapshot, kProcess, kFile };

struct FakeHandle {
  Kind kind = Kind::kSnapshot;
  const Process *process = nullptr;
  size_t next = 0;  // the snapshot's read position
  bool open = true;
  DWORD access = 0;     // a process handle's rights
  std::string path;     // a file handle's file
  size_t position = 0;  // a file handle's read position
  bool marked = false;  // its file is removed when it closes
};

struct State {
  World world;
  std::deque<FakeHandle> handles;  // stable addresses: a handle is a pointer into this
  int calls[static_cast<int>(Call::kCount)] = {};
  DWORD lastError = 0;
  std::vector<std::string> events, misuse, longPathArguments, openProcessArguments;
  std::vector<DWORD> moduleArraySizes;
  std::vector<CopyRecord> copies;
  std::map<std::string, File> files;
  std::vector<std::string> fileOperations;
  std::vector<std::string> newFileNames;
  std::vector<std::string> namesOpened;
  std::vector<DWORD> pauses;
};

State &S() {
  static State state;
  return state;
}

// Counts the call; true when the script makes this one fail (its code then is the last error).
bool Fails(Call call) {
  State &s = S();
  const int occurrence = ++s.calls[static_cast<int>(call)];
  for (const Failure &f : s.world.failures) {
    if (f.call == call && f.occurrence == occurrence) {
      s.lastError = f.code;
      return true;
    }
  }
  return false;
}

template <typename T>
T Fail(DWORD code, T result) {
  S().lastError = code;
  return result;
}

HANDLE NewHandle(Kind kind, const Process *process, DWORD access = 0, std::string path = "") {
  State &s = S();
  s.handles.push_back(FakeHandle{kind, process, 0, true, access, std::move(path)});
  if (kind != Kind::kFile) {
    s.events.push_back(kind == Kind::kSnapshot ? "open snapshot"
                                               : "open process " + std::to_string(process->id));
  }
  return &s.handles.back();
}

// The live handle of the asked kind, or null (and a misuse record).
FakeHandle *Use(HANDLE h, Kind kind, const char *call) {
  for (FakeHandle &candidate : S().handles) {
    if (&candidate == h) {
      if (!candidate.open || candidate.kind != kind) {
        break;
      }
      return &candidate;
    }
  }
  S().misuse.push_back(std::string(call) + " on a closed, unknown or wrong handle");
  return nullptr;
}

// Copies text the way the Win32 name queries do: false when it does not fit.
bool CopyOut(const std::string &text, LPSTR buffer, DWORD size) {
  if (text.size() + 1 > size) {
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

#ifdef _WIN32
// The fake's names are narrow: in the ANSI code page, which the export converts the tests'
// arguments from, where it has every character of the name; in UTF-8 otherwise.
std::wstring Wide(const std::string &narrow) {
  const UINT codePage =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.c_str(), -1, nullptr, 0) > 0
          ? CP_ACP
          : CP_UTF8;
  std::wstring wide(narrow.size() + 1, L'\0');
  const int length =
      MultiByteToWideChar(codePage, 0, narrow.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<size_t>(length) - 1 : 0);
  return wide;
}

// Room for any narrow result of the stand-ins.
constexpr size_t kNarrowSize = 4 * 32768;

std::string Narrow(const wchar_t *wide) {
  BOOL substituted = FALSE;
  const int exact = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, nullptr,
                                        &substituted);
  const UINT codePage = exact > 0 && !substituted ? CP_ACP : CP_UTF8;
  const DWORD flags = codePage == CP_ACP ? WC_NO_BEST_FIT_CHARS : 0;
  const int size = WideCharToMultiByte(codePage, flags, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(codePage, flags, wide, -1, &narrow[0], size, nullptr, nullptr);
  narrow.resize(narrow.size() - 1);
  return narrow;
}

// A narrow result in a wide buffer, with the platform's rule for one that does not fit: the
// size needed, terminator included, and nothing written.
DWORD WideResult(const std::string &narrow, DWORD length, LPWSTR buffer, DWORD size) {
  if (length == 0) {
    return 0;
  }
  const std::wstring wide = Wide(narrow.substr(0, length));
  if (wide.size() + 1 > size) {
    return static_cast<DWORD>(wide.size() + 1);
  }
  std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(wide.size());
}
#endif

BOOL FillEntry(FakeHandle *snapshot, PROCESSENTRY32 *entry) {
  const std::vector<Process> &all = S().world.processes;
  if (snapshot->next >= all.size()) {
    return Fail(ERROR_NO_MORE_FILES, FALSE);
  }
  const Process &p = all[snapshot->next++];
  entry->th32ProcessID = p.id;
  entry->th32ParentProcessID = p.parentId;
#ifdef _WIN32
  std::swprintf(entry->szExeFile, sizeof(entry->szExeFile) / sizeof(entry->szExeFile[0]), L"%ls",
                Wide(p.name).c_str());
#else
  std::snprintf(entry->szExeFile, sizeof(entry->szExeFile), "%s", p.name.c_str());
#endif
  return TRUE;
}

// The inode a path names here.
uint64_t InodeAt(const char *path) {
  for (const auto &[named, inode] : S().world.inodes) {
    if (named == path) {
      return inode;
    }
  }
  return 0;
}

HMODULE const kMainModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));

// Whether a process handle carries every one of the rights.
bool Grants(const FakeHandle *process, DWORD rights) {
  return (process->access & rights) == rights;
}

// The kernel's name for the process's image; empty: the query fails.
std::string ImageName(const Process &process) {
  if (process.imageNameFails) {
    return std::string();
  }
  return process.imagePath.empty() ? process.modulePath : process.imagePath;
}

void FileOperation(const std::string &what) {
  S().fileOperations.push_back(what);
}

}  // namespace

void Reset(const World &world) {
  State &s = S();
  s = State{};
  s.world = world;
  s.files = world.files;
}

const std::vector<std::string> &HandleEvents() {
  return S().events;
}
const std::vector<std::string> &HandleMisuse() {
  return S().misuse;
}
int OpenHandles() {
  int open = 0;
  for (const FakeHandle &h : S().handles) {
    open += h.open ? 1 : 0;
  }
  return open;
}
int CallCount(Call call) {
  return S().calls[static_cast<int>(call)];
}
const std::vector<std::string> &LongPathArguments() {
  return S().longPathArguments;
}
const std::vector<std::string> &OpenProcessArguments() {
  return S().openProcessArguments;
}
const std::vector<DWORD> &ModuleArraySizes() {
  return S().moduleArraySizes;
}
const std::vector<CopyRecord> &Copies() {
  return S().copies;
}
const std::map<std::string, File> &Files() {
  return S().files;
}
const std::vector<std::string> &FileOperations() {
  return S().fileOperations;
}
const std::vector<std::string> &NewFileNames() {
  return S().newFileNames;
}
const std::vector<std::string> &NamesOpened() {
  return S().namesOpened;
}
const std::vector<DWORD> &Pauses() {
  return S().pauses;
}

}  // namespace fake

using fake::Call;
using fake::Fails;

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID) {
  if (Fails(Call::kCreateToolhelp32Snapshot)) {
    return INVALID_HANDLE_VALUE;
  }
  if (dwFlags != TH32CS_SNAPPROCESS || th32ProcessID != 0) {
    return fake::Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  return fake::NewHandle(fake::Kind::kSnapshot, nullptr);
}

BOOL Process32First(HANDLE hSnapshot, PROCESSENTRY32 *lppe) {
  fake::FakeHandle *snapshot = fake::Use(hSnapshot, fake::Kind::kSnapshot, "Process32First");
  if (Fails(Call::kProcess32First) || snapshot == nullptr) {
    return FALSE;
  }
  if (lppe->dwSize != sizeof(PROCESSENTRY32)) {
    return fake::Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  snapshot->next = 0;
  return fake::FillEntry(snapshot, lppe);
}

BOOL Process32Next(HANDLE hSnapshot, PROCESSENTRY32 *lppe) {
  fake::FakeHandle *snapshot = fake::Use(hSnapshot, fake::Kind::kSnapshot, "Process32Next");
  if (Fails(Call::kProcess32Next) || snapshot == nullptr) {
    return FALSE;
  }
  return fake::FillEntry(snapshot, lppe);
}

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
  fake::S().openProcessArguments.push_back(std::to_string(dwDesiredAccess) + " " +
                                           std::to_string(bInheritHandle) + " " +
                                           std::to_string(dwProcessId));
  if (Fails(Call::kOpenProcess)) {
    return nullptr;
  }
  for (const fake::Process &p : fake::S().world.processes) {
    if (p.id == dwProcessId) {
      if (p.elevated && (dwDesiredAccess & ~DWORD{PROCESS_QUERY_LIMITED_INFORMATION}) != 0) {
        return fake::Fail(ERROR_ACCESS_DENIED, static_cast<HANDLE>(nullptr));
      }
      return fake::NewHandle(fake::Kind::kProcess, &p, dwDesiredAccess);
    }
  }
  return fake::Fail(ERROR_INVALID_PARAMETER, static_cast<HANDLE>(nullptr));
}

BOOL EnumProcessModules(HANDLE hProcess, HMODULE *lphModule, DWORD cb, DWORD *lpcbNeeded) {
  fake::FakeHandle *process = fake::Use(hProcess, fake::Kind::kProcess, "EnumProcessModules");
  fake::S().moduleArraySizes.push_back(cb);
  if (Fails(Call::kEnumProcessModules) || process == nullptr) {
    return FALSE;
  }
  if (!fake::Grants(process, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ)) {
    return fake::Fail(ERROR_ACCESS_DENIED, FALSE);
  }
  // A process with a main module reports three, as an executable with two libraries would.
  const bool empty = process->process->modulePath.empty();
  *lpcbNeeded = empty ? 0 : static_cast<DWORD>(3 * sizeof(HMODULE));
  if (!empty && cb >= sizeof(HMODULE)) {
    lphModule[0] = fake::kMainModule;
  }
  return TRUE;
}

DWORD GetModuleFileNameExA(HANDLE hProcess, HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  fake::FakeHandle *process = fake::Use(hProcess, fake::Kind::kProcess, "GetModuleFileNameExA");
  if (Fails(Call::kGetModuleFileNameExA) || process == nullptr) {
    return 0;
  }
  if (!fake::Grants(process, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ)) {
    return fake::Fail(ERROR_ACCESS_DENIED, 0u);
  }
  if (hModule != fake::kMainModule || nSize == 0) {
    return fake::Fail(ERROR_INVALID_PARAMETER, 0u);
  }
  // As on Windows, a name that does not fit is cut to the buffer and the call still succeeds.
  const std::string &path = process->process->modulePath;
  const size_t length = std::min<size_t>(path.size(), nSize - 1);
  std::memcpy(lpFilename, path.data(), length);
  lpFilename[length] = '\0';
  return static_cast<DWORD>(length);
}

BOOL QueryFullProcessImageNameA(HANDLE hProcess, DWORD dwFlags, LPSTR lpExeName, DWORD *lpdwSize) {
  fake::FakeHandle *process =
      fake::Use(hProcess, fake::Kind::kProcess, "QueryFullProcessImageNameA");
  if (Fails(Call::kQueryFullProcessImageNameA) || process == nullptr) {
    return FALSE;
  }
  if (!fake::Grants(process, PROCESS_QUERY_LIMITED_INFORMATION) &&
      !fake::Grants(process, PROCESS_QUERY_INFORMATION)) {
    return fake::Fail(ERROR_ACCESS_DENIED, FALSE);
  }
  const std::string &path = fake::ImageName(*process->process);
  if (dwFlags != 0 || path.empty()) {
    return fake::Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  if (!fake::CopyOut(path, lpExeName, *lpdwSize)) {
    return fake::Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  *lpdwSize = static_cast<DWORD>(path.size());
  return TRUE;
}

BOOL GetProcessTimes(HANDLE hProcess, FILETIME *lpCreationTime, FILETIME *lpExitTime,
                     FILETIME *lpKernelTime, FILETIME *lpUserTime) {
  fake::FakeHandle *process = fake::Use(hProcess, fake::Kind::kProcess, "GetProcessTimes");
  if (Fails(Call::kGetProcessTimes) || process == nullptr) {
    return FALSE;
  }
  if (!process->process->created) {
    return fake::Fail(ERROR_ACCESS_DENIED, FALSE);
  }
  const ULONGLONG created = *process->process->created;
  *lpCreationTime = FILETIME{static_cast<DWORD>(created), static_cast<DWORD>(created >> 32)};
  *lpExitTime = *lpKernelTime = *lpUserTime = FILETIME{0, 0};
  return TRUE;
}

DWORD GetLongPathNameA(LPCSTR lpszShortPath, LPSTR lpszLongPath, DWORD cchBuffer) {
  const std::string shortPath = lpszShortPath;
  fake::S().longPathArguments.push_back(shortPath);
  if (Fails(Call::kGetLongPathNameA)) {
    return 0;
  }
  // Windows takes either separator: a spelling listed as it is given comes first.
  const auto unified = [](std::string path) {
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    return path;
  };
  std::vector<std::pair<std::string, std::string>> spellings = fake::S().world.longForms;
  std::stable_partition(spellings.begin(), spellings.end(),
                        [&](const auto &listed) { return listed.first == shortPath; });
  for (const auto &[spelling, longForm] : spellings) {
    if (unified(spelling) == unified(shortPath)) {
      // Too small a buffer: the size needed, terminator included, and nothing written.
      if (!fake::CopyOut(longForm, lpszLongPath, cchBuffer)) {
        return static_cast<DWORD>(longForm.size() + 1);
      }
      return static_cast<DWORD>(longForm.size());
    }
  }
  return fake::Fail(ERROR_FILE_NOT_FOUND, 0u);
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  fake::S().copies.push_back(
      fake::CopyRecord{lpExistingFileName, lpNewFileName, bFailIfExists, fake::OpenHandles()});
  if (Fails(Call::kCopyFileA)) {
    return FALSE;
  }
  std::map<std::string, fake::File> &files = fake::S().files;
  const auto existing = files.find(lpNewFileName);
  if (existing != files.end() && bFailIfExists) {
    return fake::Fail(ERROR_FILE_EXISTS, FALSE);
  }
  if (existing != files.end() && existing->second.readOnly) {
    return fake::Fail(ERROR_ACCESS_DENIED, FALSE);
  }
  const auto source = files.find(lpExistingFileName);
  const bool device = existing != files.end() && existing->second.device;
  files[lpNewFileName] =
      source != files.end() ? source->second : fake::File{lpExistingFileName, false};
  // A device written to stays the device.
  files[lpNewFileName].device = device;
  fake::FileOperation(std::string("copy ") + lpExistingFileName + " -> " + lpNewFileName);
  return TRUE;
}

#ifndef _WIN32
// On Linux the identity calls and the long form are the layer's own.
BOOL ReadExecutableIdentity(HANDLE hProcess, ExecutableIdentity *identity) {
  fake::FakeHandle *process = fake::Use(hProcess, fake::Kind::kProcess, "ReadExecutableIdentity");
  if (Fails(Call::kReadExecutableIdentity) || process == nullptr) {
    return FALSE;
  }
  *identity = ExecutableIdentity{1, process->process->inode};
  return TRUE;
}

// Paths are spoofed only through the inodes table. An unlisted path names inode 0: in a world
// without inodes, every process's file; in one with them, no file.
BOOL NamesExecutable(LPCSTR path, const ExecutableIdentity &identity, bool *same) {
  const uint64_t inode = fake::InodeAt(path);
  if (inode == 0 && identity.inode != 0) {
    return fake::Fail(ERROR_FILE_NOT_FOUND, FALSE);
  }
  *same = inode == identity.inode;
  return TRUE;
}

BOOL ConvertToLongForm(PathBuffer path, PathBuffer scratch) {
  const DWORD length = GetLongPathNameA(path.text, scratch.text, scratch.size);
  if (length == 0) {
    return FALSE;
  }
  if (length >= path.size || length >= scratch.size) {
    return fake::Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  std::memcpy(path.text, scratch.text, length + 1);
  return TRUE;
}

BOOL ReplaceFileByCopy(LPCSTR source, LPCSTR destination, const ExecutableIdentity &identity) {
  if (fake::InodeAt(source) != identity.inode) {
    return fake::Fail(ERROR_FILE_NOT_FOUND, FALSE);
  }
  return CopyFileA(source, destination, FALSE);
}
#endif

// The user of a process, as the layer's token or status reading would tell it.
bool RunsAsCallersUser(HANDLE hProcess) {
  const fake::FakeHandle *process = fake::Use(hProcess, fake::Kind::kProcess, "RunsAsCallersUser");
  return process != nullptr && !process->process->anotherUser;
}

#ifdef _WIN32
DWORD GetCurrentProcessId() {
  return fake::S().world.callerId;
}
#else
// The walk the Linux layer reads live from /proc, over the scripted processes: each parent no
// younger than its child.
CallerAncestry StartCallerAncestry() {
  return CallerAncestry{fake::S().world.callerId, ~ULONGLONG{0}, 0};
}

BOOL NextCallerAncestor(HANDLE, CallerAncestry *ancestry, PROCESSENTRY32 *entry) {
  for (const fake::Process &p : fake::S().world.processes) {
    if (p.id == ancestry->next && ancestry->next != 0 && ancestry->hops < 64) {
      const ULONGLONG created = p.created.value_or(~ULONGLONG{0});
      if (!p.created || created > ancestry->childStart) {
        return FALSE;
      }
      entry->th32ProcessID = p.id;
      entry->th32ParentProcessID = p.parentId;
      std::snprintf(entry->szExeFile, sizeof(entry->szExeFile), "%s", p.name.c_str());
      *ancestry = CallerAncestry{p.parentId, created, ancestry->hops + 1};
      return TRUE;
    }
  }
  return FALSE;
}
#endif

BOOL CloseHandle(HANDLE hObject) {
  for (fake::FakeHandle &h : fake::S().handles) {
    if (&h == hObject && h.open) {
      h.open = false;
      if (h.kind == fake::Kind::kFile && h.marked) {
        fake::S().files.erase(h.path);
        fake::FileOperation("delete " + h.path + " on close");
      }
      if (h.kind != fake::Kind::kFile) {
        fake::S().events.push_back(h.kind == fake::Kind::kSnapshot
                                       ? "close snapshot"
                                       : "close process " + std::to_string(h.process->id));
      }
      return TRUE;
    }
  }
  fake::S().misuse.push_back("CloseHandle on a closed or unknown handle");
  return fake::Fail(ERROR_INVALID_HANDLE, FALSE);
}

DWORD GetLastError() {
  return fake::S().lastError;
}

#ifdef _WIN32
// The kernel's image name, and the module list as the layer's bounded walk gives it. The image
// name query is counted with the narrow one: each platform asks only one of them.
BOOL QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, DWORD *lpdwSize) {
  fake::FakeHandle *process =
      fake::Use(hProcess, fake::Kind::kProcess, "QueryFullProcessImageNameW");
  if (Fails(Call::kQueryFullProcessImageNameA) || process == nullptr) {
    return FALSE;
  }
  if (!fake::Grants(process, PROCESS_QUERY_LIMITED_INFORMATION) &&
      !fake::Grants(process, PROCESS_QUERY_INFORMATION)) {
    return fake::Fail(ERROR_ACCESS_DENIED, FALSE);
  }
  std::wstring name = process->process->imageNameFails ? L"" : process->process->wideImagePath;
  const std::string &narrow = fake::ImageName(*process->process);
  if (name.empty()) {
    name = fake::Wide(narrow);
  }
  if (dwFlags != 0 || name.empty()) {
    return fake::Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  if (name.size() + 1 > *lpdwSize) {
    return fake::Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  std::memcpy(lpExeName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *lpdwSize = static_cast<DWORD>(name.size());
  return TRUE;
}

// As the layer's walk (module_list.cpp, which the fake stands in for) reports it.
const DWORD kEndlessModuleListError = ERROR_INVALID_DATA;

BOOL ListProcessModules(HANDLE hProcess, HMODULE *lphModule, DWORD cb, DWORD *lpcbNeeded) {
  fake::FakeHandle *process = fake::Use(hProcess, fake::Kind::kProcess, "ListProcessModules");
  if (process != nullptr && process->process->endlessModuleList) {
    fake::S().moduleArraySizes.push_back(cb);
    ++fake::S().calls[static_cast<int>(Call::kEnumProcessModules)];
    return fake::Fail(kEndlessModuleListError, FALSE);
  }
  return EnumProcessModules(hProcess, lphModule, cb, lpcbNeeded);
}

DWORD ReadModuleFileName(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::string narrow(4 * static_cast<size_t>(nSize) + 1, '\0');
  const DWORD length =
      GetModuleFileNameExA(hProcess, hModule, &narrow[0], static_cast<DWORD>(narrow.size()));
  if (length == 0) {
    return 0;
  }
  // As on Windows, a name that does not fit is cut to the buffer and the call still succeeds.
  std::wstring wide = fake::Wide(narrow.substr(0, length));
  wide.resize(std::min<size_t>(wide.size(), nSize - 1));
  std::memcpy(lpFilename, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(wide.size());
}

BOOL ReadProcessImageStamp(HANDLE process, ImageStamp *stamp) {
  fake::FakeHandle *handle = fake::Use(process, fake::Kind::kProcess, "ReadProcessImageStamp");
  if (handle == nullptr || !handle->process->imageStamp) {
    return fake::Fail(ERROR_PARTIAL_COPY, FALSE);
  }
  *stamp = *handle->process->imageStamp;
  return TRUE;
}

BOOL ReadFileImageStamp(LPCWSTR path, ImageStamp *stamp) {
  const std::map<std::string, fake::File> &files = fake::S().files;
  const auto file = files.find(fake::Narrow(path));
  if (file == files.end()) {
    return fake::Fail(ERROR_FILE_NOT_FOUND, FALSE);
  }
  if (!file->second.stamp) {
    return fake::Fail(ERROR_BAD_EXE_FORMAT, FALSE);
  }
  *stamp = *file->second.stamp;
  return TRUE;
}

bool operator==(const ImageStamp &a, const ImageStamp &b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// The file services of the one-step copy, over the scripted files.

DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR *lpFilePart) {
  if (Fails(Call::kGetFullPathNameA)) {
    return 0;
  }
  const std::map<std::string, std::string> &fullPaths = fake::S().world.fullPaths;
  const auto listed = fullPaths.find(lpFileName);
  std::string full = listed != fullPaths.end() ? listed->second : lpFileName;
  for (char &c : full) {
    c = c == '/' ? '\\' : c;
  }
  if (!fake::CopyOut(full, lpBuffer, nBufferLength)) {
    return static_cast<DWORD>(full.size() + 1);
  }
  if (lpFilePart != nullptr) {
    const size_t name = full.rfind('\\') + 1;
    *lpFilePart = name < full.size() ? lpBuffer + name : nullptr;
  }
  return static_cast<DWORD>(full.size());
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD, HANDLE) {
  fake::S().namesOpened.push_back(lpFileName);
  if (dwDesiredAccess == FILE_READ_ATTRIBUTES && dwCreationDisposition == OPEN_EXISTING) {
    // As the system takes the name: either separator.
    std::string name = lpFileName;
    std::replace(name.begin(), name.end(), '/', '\\');
    const fake::World &world = fake::S().world;
    const bool known = fake::S().files.count(name) != 0 || world.finalPaths.count(name) != 0 ||
                       fake::InodeAt(name.c_str()) != 0;
    if (Fails(Call::kOpenForAttributes)) {
      return INVALID_HANDLE_VALUE;
    }
    if (!known) {
      return fake::Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    return fake::NewHandle(fake::Kind::kFile, nullptr, dwDesiredAccess, name);
  }
  if (Fails(Call::kCreateFileA)) {
    return INVALID_HANDLE_VALUE;
  }
  std::map<std::string, fake::File> &files = fake::S().files;
  const auto existing = files.find(lpFileName);
  if (dwCreationDisposition == CREATE_NEW) {
    fake::S().newFileNames.push_back(lpFileName);
    if (existing != files.end() || fake::S().world.takenNames-- > 0) {
      return fake::Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    }
    files[lpFileName] = fake::File{};
    fake::FileOperation(std::string("create ") + lpFileName);
  } else if (dwCreationDisposition == OPEN_EXISTING) {
    if (existing == files.end()) {
      return fake::Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    if ((dwDesiredAccess & GENERIC_WRITE) != 0 && existing->second.readOnly) {
      return fake::Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    }
  } else {
    return fake::Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  return fake::NewHandle(fake::Kind::kFile, nullptr, dwDesiredAccess, lpFileName);
}

BOOL FlushFileBuffers(HANDLE hFile) {
  fake::FakeHandle *file = fake::Use(hFile, fake::Kind::kFile, "FlushFileBuffers");
  if (Fails(Call::kFlushFileBuffers) || file == nullptr) {
    return FALSE;
  }
  const auto named = fake::S().files.find(file->path);
  if (named != fake::S().files.end() && named->second.device) {
    return fake::Fail(ERROR_INVALID_FUNCTION, FALSE);
  }
  if ((file->access & GENERIC_WRITE) == 0) {
    return fake::Fail(ERROR_ACCESS_DENIED, FALSE);
  }
  fake::FileOperation("flush " + file->path);
  return TRUE;
}

DWORD GetFileType(HANDLE hFile) {
  const fake::FakeHandle *file = fake::Use(hFile, fake::Kind::kFile, "GetFileType");
  if (file == nullptr) {
    return fake::Fail(ERROR_INVALID_HANDLE, DWORD{FILE_TYPE_UNKNOWN});
  }
  const std::map<std::string, fake::File> &files = fake::S().files;
  const auto named = files.find(file->path);
  return named != files.end() && named->second.device ? FILE_TYPE_CHAR : FILE_TYPE_DISK;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  fake::S().namesOpened.push_back(lpFileName);
  if (Fails(Call::kGetFileAttributesA)) {
    return INVALID_FILE_ATTRIBUTES;
  }
  const std::map<std::string, fake::File> &files = fake::S().files;
  const auto file = files.find(lpFileName);
  if (file == files.end()) {
    return fake::Fail(ERROR_FILE_NOT_FOUND, DWORD{INVALID_FILE_ATTRIBUTES});
  }
  return file->second.readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  if (Fails(Call::kSetFileAttributesA)) {
    return FALSE;
  }
  std::map<std::string, fake::File> &files = fake::S().files;
  const auto file = files.find(lpFileName);
  if (file == files.end()) {
    return fake::Fail(ERROR_FILE_NOT_FOUND, FALSE);
  }
  file->second.readOnly = (dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  fake::FileOperation(std::string("attributes ") + lpFileName +
                      (file->second.readOnly ? " read-only" : " normal"));
  return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
  if (Fails(Call::kDeleteFileA)) {
    return FALSE;
  }
  std::map<std::string, fake::File> &files = fake::S().files;
  const auto file = files.find(lpFileName);
  if (file == files.end()) {
    return fake::Fail(ERROR_FILE_NOT_FOUND, FALSE);
  }
  if (file->second.readOnly) {
    return fake::Fail(ERROR_ACCESS_DENIED, FALSE);
  }
  files.erase(file);
  fake::FileOperation(std::string("delete ") + lpFileName);
  return TRUE;
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  if (Fails(Call::kMoveFileExA)) {
    return FALSE;
  }
  std::map<std::string, fake::File> &files = fake::S().files;
  const auto from = files.find(lpExistingFileName);
  if (from == files.end()) {
    return fake::Fail(ERROR_FILE_NOT_FOUND, FALSE);
  }
  const auto to = files.find(lpNewFileName);
  if (to != files.end() && (dwFlags & MOVEFILE_REPLACE_EXISTING) == 0) {
    return fake::Fail(ERROR_ALREADY_EXISTS, FALSE);
  }
  if (to != files.end() && to->second.readOnly) {
    return fake::Fail(ERROR_ACCESS_DENIED, FALSE);
  }
  const fake::File moved = from->second;
  files.erase(from);
  files[lpNewFileName] = moved;
  fake::FileOperation(std::string("move ") + lpExistingFileName + " -> " + lpNewFileName +
                      ((dwFlags & MOVEFILE_REPLACE_EXISTING) != 0 ? " replacing" : "") +
                      ((dwFlags & MOVEFILE_WRITE_THROUGH) != 0 ? " write-through" : ""));
  return TRUE;
}

void Sleep(DWORD dwMilliseconds) {
  fake::S().pauses.push_back(dwMilliseconds);
}

BOOL IsWow64Process(HANDLE hProcess, PBOOL Wow64Process) {
  if (hProcess == GetCurrentProcess()) {
    *Wow64Process = fake::S().world.callerUnderWow64;
    return TRUE;
  }
  const fake::FakeHandle *process = fake::Use(hProcess, fake::Kind::kProcess, "IsWow64Process");
  if (process == nullptr) {
    return FALSE;
  }
  *Wow64Process = process->process->wow64;
  return TRUE;
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  const std::string &folder = fake::S().world.systemFolder;
  if (!fake::CopyOut(folder, lpBuffer, uSize)) {
    return static_cast<UINT>(folder.size() + 1);
  }
  return static_cast<UINT>(folder.size());
}

// The UTF-16 calls, over the narrow ones: counted and recorded as those are.

DWORD GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer) {
  std::string longPath(fake::kNarrowSize, '\0');
  const DWORD length = GetLongPathNameA(fake::Narrow(lpszShortPath).c_str(), &longPath[0],
                                        static_cast<DWORD>(longPath.size()));
  return fake::WideResult(longPath, length, lpszLongPath, cchBuffer);
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  return CopyFileA(fake::Narrow(lpExistingFileName).c_str(), fake::Narrow(lpNewFileName).c_str(),
                   bFailIfExists);
}

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                       LPWSTR *lpFilePart) {
  std::string full(fake::kNarrowSize, '\0');
  const DWORD length = GetFullPathNameA(fake::Narrow(lpFileName).c_str(),
                                        static_cast<DWORD>(full.size()), &full[0], nullptr);
  const DWORD result = fake::WideResult(full, length, lpBuffer, nBufferLength);
  if (result != 0 && result < nBufferLength && lpFilePart != nullptr) {
    const WCHAR *separator = std::wcsrchr(lpBuffer, L'\\');
    *lpFilePart = separator != nullptr && separator[1] != L'\0'
                      ? lpBuffer + (separator + 1 - lpBuffer)
                      : nullptr;
  }
  return result;
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  return CreateFileA(fake::Narrow(lpFileName).c_str(), dwDesiredAccess, dwShareMode,
                     lpSecurityAttributes, dwCreationDisposition, dwFlagsAndAttributes,
                     hTemplateFile);
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  return GetFileAttributesA(fake::Narrow(lpFileName).c_str());
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  return SetFileAttributesA(fake::Narrow(lpFileName).c_str(), dwFileAttributes);
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  return DeleteFileA(fake::Narrow(lpFileName).c_str());
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  return MoveFileExA(fake::Narrow(lpExistingFileName).c_str(), fake::Narrow(lpNewFileName).c_str(),
                     dwFlags);
}

DWORD GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                DWORD dwFlags) {
  const fake::FakeHandle *file = fake::Use(hFile, fake::Kind::kFile, "GetFinalPathNameByHandleW");
  if (Fails(Call::kGetFinalPathNameByHandleW) || file == nullptr) {
    return 0;
  }
  if (dwFlags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)) {
    return fake::Fail(ERROR_INVALID_PARAMETER, 0u);
  }
  const std::map<std::string, std::string> &finalPaths = fake::S().world.finalPaths;
  const auto listed = finalPaths.find(file->path);
  // The system's form: the extended one, with the final path's own letter case.
  std::string final = listed != finalPaths.end() ? listed->second : file->path;
  if (final.rfind("\\\\?\\", 0) != 0) {
    final = "\\\\?\\" + final;
  }
  return fake::WideResult(final, static_cast<DWORD>(final.size()), lpszFilePath, cchFilePath);
}

BOOL GetFileInformationByHandleEx(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                  LPVOID lpFileInformation, DWORD dwBufferSize) {
  const fake::FakeHandle *file =
      fake::Use(hFile, fake::Kind::kFile, "GetFileInformationByHandleEx");
  if (Fails(Call::kGetFileInformationByHandleEx) || file == nullptr) {
    return FALSE;
  }
  if (FileInformationClass == FileBasicInfo && dwBufferSize == sizeof(FILE_BASIC_INFO)) {
    const auto named = fake::S().files.find(file->path);
    FILE_BASIC_INFO info{};
    info.FileAttributes = named != fake::S().files.end() && named->second.readOnly
                              ? FILE_ATTRIBUTE_READONLY
                              : FILE_ATTRIBUTE_ARCHIVE;
    info.LastWriteTime.QuadPart = 0x1D0000000000000;
    std::memcpy(lpFileInformation, &info, sizeof(info));
    return TRUE;
  }
  if (!fake::S().world.fileIdInfo || FileInformationClass != FileIdInfo ||
      dwBufferSize != sizeof(FILE_ID_INFO)) {
    return fake::Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  FILE_ID_INFO info{};
  info.VolumeSerialNumber = 0x1234567890ULL;
  const uint64_t id = fake::InodeAt(file->path.c_str());
  std::memcpy(&info.FileId, &id, sizeof(id));
  std::memcpy(lpFileInformation, &info, sizeof(info));
  return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
  const fake::FakeHandle *file = fake::Use(hFile, fake::Kind::kFile, "GetFileInformationByHandle");
  if (Fails(Call::kGetFileInformationByHandle) || file == nullptr) {
    return FALSE;
  }
  const uint64_t id = fake::InodeAt(file->path.c_str());
  *lpFileInformation = BY_HANDLE_FILE_INFORMATION{};
  lpFileInformation->dwVolumeSerialNumber = 0x90;
  lpFileInformation->nFileIndexHigh = static_cast<DWORD>(id >> 32);
  lpFileInformation->nFileIndexLow = static_cast<DWORD>(id);
  return TRUE;
}

BOOL SetFileInformationByHandle(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                LPVOID lpFileInformation, DWORD dwBufferSize) {
  fake::FakeHandle *file = fake::Use(hFile, fake::Kind::kFile, "SetFileInformationByHandle");
  if (Fails(Call::kSetFileInformationByHandle) || file == nullptr) {
    return FALSE;
  }
  if (!fake::S().world.informationByHandle) {
    return fake::Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  std::map<std::string, fake::File> &files = fake::S().files;
  const auto named = files.find(file->path);
  if (named == files.end() || (file->access & DELETE) == 0) {
    return fake::Fail(ERROR_ACCESS_DENIED, FALSE);
  }
  if (FileInformationClass == FileDispositionInfo &&
      dwBufferSize == sizeof(FILE_DISPOSITION_INFO)) {
    // As the system: a read-only file cannot be marked.
    // Its one member, read by place: the headers' DeleteFile macro renames it.
    const bool mark = *static_cast<const BOOLEAN *>(lpFileInformation) != FALSE;
    if (mark && named->second.readOnly) {
      return fake::Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    file->marked = mark;
    fake::FileOperation((mark ? "mark " : "unmark ") + file->path);
    return TRUE;
  }
  if (FileInformationClass == FileBasicInfo && dwBufferSize == sizeof(FILE_BASIC_INFO)) {
    const DWORD attributes =
        static_cast<const FILE_BASIC_INFO *>(lpFileInformation)->FileAttributes;
    named->second.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    fake::FileOperation("basic " + file->path +
                        (named->second.readOnly ? " read-only" : " normal"));
    return TRUE;
  }
  if (FileInformationClass != FileRenameInfo || dwBufferSize < sizeof(FILE_RENAME_INFO)) {
    return fake::Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  const auto *rename = static_cast<const FILE_RENAME_INFO *>(lpFileInformation);
  const std::wstring name(rename->FileName, rename->FileNameLength / sizeof(WCHAR));
  // The system's own form of a full path.
  if (name.rfind(L"\\??\\", 0) != 0 || file->marked) {
    return fake::Fail(name.rfind(L"\\??\\", 0) != 0 ? ERROR_INVALID_NAME : ERROR_ACCESS_DENIED,
                      FALSE);
  }
  const std::string to = fake::Narrow(name.c_str() + 4);
  const auto existing = files.find(to);
  if (existing != files.end() && (!rename->ReplaceIfExists || existing->second.readOnly)) {
    return fake::Fail(ERROR_ACCESS_DENIED, FALSE);
  }
  const fake::File moved = named->second;
  files.erase(named);
  files[to] = moved;
  fake::FileOperation("rename " + file->path + " -> " + to +
                      (rename->ReplaceIfExists ? " replacing" : ""));
  file->path = to;
  return TRUE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED) {
  fake::FakeHandle *file = fake::Use(hFile, fake::Kind::kFile, "ReadFile");
  if (Fails(Call::kReadFile) || file == nullptr) {
    return FALSE;
  }
  const auto named = fake::S().files.find(file->path);
  if (named == fake::S().files.end() || (file->access & GENERIC_READ) == 0) {
    return fake::Fail(ERROR_ACCESS_DENIED, FALSE);
  }
  const std::string &content = named->second.content;
  const size_t n = std::min<size_t>(nNumberOfBytesToRead, content.size() - file->position);
  std::memcpy(lpBuffer, content.data() + file->position, n);
  file->position += n;
  *lpNumberOfBytesRead = static_cast<DWORD>(n);
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED) {
  fake::FakeHandle *file = fake::Use(hFile, fake::Kind::kFile, "WriteFile");
  if (Fails(Call::kWriteFile) || file == nullptr) {
    return FALSE;
  }
  const auto named = fake::S().files.find(file->path);
  if (named == fake::S().files.end() || (file->access & GENERIC_WRITE) == 0) {
    return fake::Fail(ERROR_ACCESS_DENIED, FALSE);
  }
  named->second.content.append(static_cast<const char *>(lpBuffer), nNumberOfBytesToWrite);
  *lpNumberOfBytesWritten = nNumberOfBytesToWrite;
  fake::FileOperation("write " + file->path);
  return TRUE;
}

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  return fake::WideResult(fake::S().world.systemFolder,
                          static_cast<DWORD>(fake::S().world.systemFolder.size()), lpBuffer, uSize);
}

#endif

// As the Linux layer does: errno is what the export's caller reads there.
void SetLastError(DWORD dwErrCode) {
  fake::S().lastError = dwErrCode;
  errno = static_cast<int>(dwErrCode);
}
