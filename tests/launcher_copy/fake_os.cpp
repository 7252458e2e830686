#include "fake_os.h"

#include <cstdio>
#include <cstring>
#include <deque>

namespace fake {
namespace {

struct FakeHandle {
  bool isSnapshot = false;
  const Process *process = nullptr;
  size_t next = 0;  // the snapshot's read position
  bool open = true;
};

struct State {
  World world;
  std::deque<FakeHandle> handles;  // stable addresses: a handle is a pointer into this
  int calls[static_cast<int>(Call::kCount)] = {};
  DWORD lastError = 0;
  std::vector<std::string> events, misuse, longPathArguments, openProcessArguments;
  std::vector<DWORD> moduleArraySizes;
  std::vector<CopyRecord> copies;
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

HANDLE NewHandle(bool isSnapshot, const Process *process) {
  State &s = S();
  s.handles.push_back(FakeHandle{isSnapshot, process, 0, true});
  s.events.push_back(isSnapshot ? "open snapshot" : "open process " + std::to_string(process->id));
  return &s.handles.back();
}

// The live handle of the asked kind, or null (and a misuse record).
FakeHandle *Use(HANDLE h, bool snapshot, const char *call) {
  for (FakeHandle &candidate : S().handles) {
    if (&candidate == h) {
      if (!candidate.open || candidate.isSnapshot != snapshot) {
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

BOOL FillEntry(FakeHandle *snapshot, PROCESSENTRY32 *entry) {
  const std::vector<Process> &all = S().world.processes;
  if (snapshot->next >= all.size()) {
    return Fail(ENOENT, FALSE);
  }
  const Process &p = all[snapshot->next++];
  entry->th32ProcessID = p.id;
  entry->th32ParentProcessID = p.parentId;
  std::snprintf(entry->szExeFile, sizeof(entry->szExeFile), "%s", p.name.c_str());
  return TRUE;
}

HMODULE const kMainModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));

}  // namespace

void Reset(const World &world) {
  State &s = S();
  s = State{};
  s.world = world;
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

}  // namespace fake

using fake::Call;
using fake::Fails;

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID) {
  if (Fails(Call::kCreateToolhelp32Snapshot)) {
    return INVALID_HANDLE_VALUE;
  }
  if (dwFlags != TH32CS_SNAPPROCESS || th32ProcessID != 0) {
    return fake::Fail(EINVAL, INVALID_HANDLE_VALUE);
  }
  return fake::NewHandle(true, nullptr);
}

BOOL Process32First(HANDLE hSnapshot, PROCESSENTRY32 *lppe) {
  fake::FakeHandle *snapshot = fake::Use(hSnapshot, true, "Process32First");
  if (Fails(Call::kProcess32First) || snapshot == nullptr) {
    return FALSE;
  }
  if (lppe->dwSize != sizeof(PROCESSENTRY32)) {
    return fake::Fail(EINVAL, FALSE);
  }
  snapshot->next = 0;
  return fake::FillEntry(snapshot, lppe);
}

BOOL Process32Next(HANDLE hSnapshot, PROCESSENTRY32 *lppe) {
  fake::FakeHandle *snapshot = fake::Use(hSnapshot, true, "Process32Next");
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
      return fake::NewHandle(false, &p);
    }
  }
  return fake::Fail(ERROR_INVALID_PARAMETER, static_cast<HANDLE>(nullptr));
}

BOOL EnumProcessModules(HANDLE hProcess, HMODULE *lphModule, DWORD cb, DWORD *lpcbNeeded) {
  fake::FakeHandle *process = fake::Use(hProcess, false, "EnumProcessModules");
  fake::S().moduleArraySizes.push_back(cb);
  if (Fails(Call::kEnumProcessModules) || process == nullptr) {
    return FALSE;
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
  fake::FakeHandle *process = fake::Use(hProcess, false, "GetModuleFileNameExA");
  if (Fails(Call::kGetModuleFileNameExA) || process == nullptr) {
    return 0;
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
  fake::FakeHandle *process = fake::Use(hProcess, false, "QueryFullProcessImageNameA");
  if (Fails(Call::kQueryFullProcessImageNameA) || process == nullptr) {
    return FALSE;
  }
  const std::string &path = process->process->imagePath;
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
  fake::FakeHandle *process = fake::Use(hProcess, false, "GetProcessTimes");
  if (Fails(Call::kGetProcessTimes) || process == nullptr) {
    return FALSE;
  }
  if (!process->process->created) {
    return fake::Fail(EACCES, FALSE);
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
  for (const auto &[spelling, longForm] : fake::S().world.longForms) {
    if (spelling == shortPath) {
      // Too small a buffer: the size needed, terminator included, and nothing written.
      if (!fake::CopyOut(longForm, lpszLongPath, cchBuffer)) {
        return static_cast<DWORD>(longForm.size() + 1);
      }
      return static_cast<DWORD>(longForm.size());
    }
  }
  return fake::Fail(ENOENT, 0u);
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  fake::S().copies.push_back(
      fake::CopyRecord{lpExistingFileName, lpNewFileName, bFailIfExists, fake::OpenHandles()});
  return Fails(Call::kCopyFileA) ? FALSE : TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
  for (fake::FakeHandle &h : fake::S().handles) {
    if (&h == hObject && h.open) {
      h.open = false;
      fake::S().events.push_back(h.isSnapshot ? "close snapshot"
                                              : "close process " + std::to_string(h.process->id));
      return TRUE;
    }
  }
  fake::S().misuse.push_back("CloseHandle on a closed or unknown handle");
  return fake::Fail(EBADF, FALSE);
}

DWORD GetLastError() {
  return fake::S().lastError;
}

// As the Linux layer does: errno is what the export's caller reads.
void SetLastError(DWORD dwErrCode) {
  fake::S().lastError = dwErrCode;
  errno = static_cast<int>(dwErrCode);
}
