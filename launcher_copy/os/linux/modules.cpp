// EnumProcessModules, GetModuleFileNameExA and QueryFullProcessImageNameA: a process's executable
// from its "exe" link, and the other files it maps executable from its "maps" (a running thread's,
// once the first thread has ended).
#include <fcntl.h>
#include <limits.h>
#include <string.h>

#include "handle.h"
#include "live_thread.h"
#include "maps.h"

using namespace morvane_os;

namespace {

// The run of consecutive mappings of one file that makes a module: a library maps its headers,
// code and data side by side, and its first mapping is where it is loaded.
struct Module {
  bool open = false;
  bool executable = false;
  bool isMain = false;
  uintptr_t start = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
};

HMODULE AsModule(uintptr_t start) {
  return reinterpret_cast<HMODULE>(start);
}

// Reads the target of the process's "exe" link into path; its length, or -1 with errno set.
ssize_t ReadExecutablePath(int dirFd, char (&path)[PATH_MAX]) {
  const ssize_t length = sys.readlinkat(dirFd, "exe", path, sizeof(path));
  if (length < 0) {
    return -1;
  }
  if (static_cast<size_t>(length) >= sizeof(path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  path[length] = '\0';
  return length;
}

// Copies text and its NUL to the caller's buffer, or fails: a path cut short names another file.
int CopyOut(const char *text, size_t length, char *buffer, DWORD size) {
  if (buffer == nullptr) {
    return EINVAL;
  }
  if (length >= size) {
    return ENAMETOOLONG;
  }
  memcpy(buffer, text, length);
  buffer[length] = '\0';
  return 0;
}

bool IsFile(const MapsLine &line) {
  return line.inode != 0 && line.pathLength > 0 && line.path[0] == '/';
}

}  // namespace

BOOL EnumProcessModules(HANDLE hProcess, HMODULE *lphModule, DWORD cb, DWORD *lpcbNeeded) {
  ProcessObject *process = AsProcess(hProcess);
  if (process == nullptr) {
    return FALSE;
  }
  if (lpcbNeeded == nullptr || (lphModule == nullptr && cb != 0)) {
    return Fail(EINVAL);
  }
  // Opened first: they fail once the process is gone, so a missing "exe" below means a process
  // that has ended or a kernel thread, which has no modules.
  UniqueFd image(OpenImageFolder(process->dirFd));
  if (!image.valid()) {
    return Fail(errno);
  }
  UniqueFd maps(sys.openat(image.get(), "maps", O_RDONLY | O_CLOEXEC, 0));
  if (!maps.valid()) {
    return Fail(errno);
  }
  char exe[PATH_MAX];
  const ssize_t exeLength = ReadExecutablePath(image.get(), exe);
  if (exeLength < 0 && errno != ENOENT) {
    return Fail(errno);
  }
  const size_t capacity = cb / sizeof(HMODULE);
  // The main executable takes the first place; its start is known once the map is read.
  size_t count = exeLength >= 0 ? 1 : 0;
  uintptr_t mainStart = 0;
  Module module;
  auto closeModule = [&]() {
    if (module.open && module.executable && !module.isMain) {
      if (count < capacity) {
        lphModule[count] = AsModule(module.start);
      }
      ++count;
    }
    module.open = false;
  };
  MapsReader reader(maps.get());
  MapsLine line;
  while (reader.Next(&line)) {
    const bool sameFile =
        module.open && IsFile(line) && line.device == module.device && line.inode == module.inode;
    if (!sameFile) {
      closeModule();
      if (IsFile(line)) {
        module.open = true;
        module.executable = false;
        module.isMain = exeLength >= 0 && line.pathLength == static_cast<size_t>(exeLength) &&
                        memcmp(line.path, exe, line.pathLength) == 0;
        module.start = line.start;
        module.device = line.device;
        module.inode = line.inode;
        if (module.isMain && mainStart == 0) {
          mainStart = line.start;
        }
      }
    }
    if (module.open && line.executable) {
      module.executable = true;
    }
  }
  closeModule();
  if (reader.error() != 0) {
    return Fail(reader.error());
  }
  if (count > UINT32_MAX / sizeof(HMODULE)) {
    return Fail(EOVERFLOW);
  }
  // Where no mapping carries the link's name (maps escapes a newline in a name), the main
  // executable is listed as nullptr, which also means the main module.
  if (exeLength >= 0 && capacity > 0) {
    lphModule[0] = AsModule(mainStart);
  }
  *lpcbNeeded = static_cast<DWORD>(count * sizeof(HMODULE));
  return TRUE;
}

DWORD GetModuleFileNameExA(HANDLE hProcess, HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  ProcessObject *process = AsProcess(hProcess);
  if (process == nullptr) {
    return 0;
  }
  UniqueFd image(OpenImageFolder(process->dirFd));
  if (!image.valid()) {
    return Fail<DWORD>(errno);
  }
  int code = 0;
  size_t length = 0;
  if (hModule == nullptr) {
    char exe[PATH_MAX];
    const ssize_t exeLength = ReadExecutablePath(image.get(), exe);
    if (exeLength < 0) {
      return Fail<DWORD>(errno);
    }
    length = static_cast<size_t>(exeLength);
    code = CopyOut(exe, length, lpFilename, nSize);
  } else {
    // The module's first mapping names its file; the main executable's is the same text as the
    // "exe" link, since it was recognised by that name.
    UniqueFd maps(sys.openat(image.get(), "maps", O_RDONLY | O_CLOEXEC, 0));
    if (!maps.valid()) {
      return Fail<DWORD>(errno);
    }
    MapsReader reader(maps.get());
    MapsLine line;
    bool found = false;
    while (!found && reader.Next(&line)) {
      found = IsFile(line) && AsModule(line.start) == hModule;
    }
    if (!found) {
      // Not a module of this process.
      return Fail<DWORD>(reader.error() != 0 ? reader.error() : EINVAL);
    }
    length = line.pathLength;
    code = CopyOut(line.path, length, lpFilename, nSize);
  }
  if (code != 0) {
    return Fail<DWORD>(code);
  }
  return static_cast<DWORD>(length);
}

BOOL QueryFullProcessImageNameA(HANDLE hProcess, DWORD dwFlags, LPSTR lpExeName, DWORD *lpdwSize) {
  ProcessObject *process = AsProcess(hProcess);
  if (process == nullptr) {
    return FALSE;
  }
  // Only the Win32 form of the name (flags 0) is a path Linux knows.
  if (dwFlags != 0 || lpdwSize == nullptr) {
    return Fail(EINVAL);
  }
  UniqueFd image(OpenImageFolder(process->dirFd));
  if (!image.valid()) {
    return Fail(errno);
  }
  char exe[PATH_MAX];
  const ssize_t length = ReadExecutablePath(image.get(), exe);
  if (length < 0) {
    return Fail(errno);
  }
  if (const int code = CopyOut(exe, static_cast<size_t>(length), lpExeName, *lpdwSize)) {
    return Fail(code);
  }
  *lpdwSize = static_cast<DWORD>(length);
  return TRUE;
}
