// The Windows one-step copy against real files: the destination is replaced whole or not at all,
// with the codes a plain CopyFileA gives, no temporary file is left behind and no other file is
// touched; where it cannot be replaced, it is written in place as the plain copy writes it.
//   replace_by_copy_test FOLDER            every case, in a new subfolder of FOLDER
//   replace_by_copy_test midcopy FOLDER    FOLDER holds "source" and "destination"; run under a
//                                           file-size limit that the source exceeds
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher_os.h"

namespace {

int failures = 0;

void Check(bool ok, const char *what, DWORD detail = 0) {
  if (!ok) {
    printf("FAIL: %s (%lu)\n", what, detail);
    ++failures;
  }
}

std::string Read(const std::string &path) {
  std::string bytes;
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return "<missing>";
  }
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof(chunk), file)) > 0;) {
    bytes.append(chunk, n);
  }
  fclose(file);
  return bytes;
}

void Write(const std::string &path, const std::string &bytes) {
  FILE *file = fopen(path.c_str(), "wb");
  if (file == nullptr || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    printf("cannot write %s\n", path.c_str());
    ++failures;
  }
  if (file != nullptr) {
    fclose(file);
  }
}

std::vector<std::string> Names(const std::string &folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  const HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    return names;
  }
  do {
    if (strcmp(data.cFileName, ".") != 0 && strcmp(data.cFileName, "..") != 0) {
      names.push_back(data.cFileName);
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return names;
}

// The code a plain CopyFileA gives for the same copy, which the one-step copy must keep.
DWORD PlainCopyError(const std::string &source, const std::string &destination) {
  return CopyFileA(source.c_str(), destination.c_str(), FALSE) ? 0 : GetLastError();
}

void AllCases(const std::string &root) {
  // Of this run only: what a failed run left behind cannot disturb the next.
  char own[32];
  snprintf(own, sizeof(own), "\\replace-%lx", GetCurrentProcessId());
  const std::string dir = root + own;
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string source = dir + "\\launcher.exe";
  const std::string destination = dir + "\\copy.exe";
  const std::string content(300000, 'n');
  Write(source, content);

  // A new destination, then an existing one replaced.
  Check(ReplaceFileByCopy(source.c_str(), destination.c_str()) == TRUE, "new destination");
  Check(Read(destination) == content, "new destination holds the source");
  Write(destination, "old");
  Check(ReplaceFileByCopy(source.c_str(), destination.c_str()) == TRUE, "existing destination");
  Check(Read(destination) == content, "existing destination replaced");
  Check(Names(dir).size() == 2, "only source and destination remain");

  // The names the temporary once took from the process and thread ids, all taken by other
  // files: the copy is made, and those files are kept.
  std::vector<std::string> planted;
  for (int n = 0; n < 16; ++n) {
    char name[96];
    snprintf(name, sizeof(name), "\\~morvane-%lx-%lx-%x.tmp", GetCurrentProcessId(),
             GetCurrentThreadId(), static_cast<unsigned>(n));
    planted.push_back(dir + name);
    Write(planted.back(), "someone else's");
  }
  SetFileAttributesA(planted[0].c_str(), FILE_ATTRIBUTE_READONLY);
  Write(destination, "old");
  Check(ReplaceFileByCopy(source.c_str(), destination.c_str()) == TRUE, "foreseeable names taken");
  Check(Read(destination) == content, "replaced beside the taken names");
  for (const std::string &path : planted) {
    Check(Read(path) == "someone else's", "a file in the old names' way is kept");
  }

  // A destination held open by a reader that shares reading and writing, not deletion: it
  // cannot be replaced, and is written in place as the plain copy would.
  {
    const std::string held = dir + "\\held.exe";
    Write(held, "old");
    const HANDLE reader =
        CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    Check(reader != INVALID_HANDLE_VALUE, "the reader opens the destination");
    Check(ReplaceFileByCopy(source.c_str(), held.c_str()) == TRUE, "held with write sharing",
          GetLastError());
    CloseHandle(reader);
    Check(Read(held) == content, "held destination written in place");
    DeleteFileA(held.c_str());
  }

  // A drive-relative destination lies in its drive's current folder, which is not the process's:
  // the temporary goes there too, and the rename stays on one drive.
  {
    char name[64];
    snprintf(name, sizeof(name), "morvane-drive-relative-%lx.exe", GetCurrentProcessId());
    const std::string onC = std::string("C:\\") + name;
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);
    SetCurrentDirectoryA(dir.c_str());
    Check(ReplaceFileByCopy(source.c_str(), (std::string("C:") + name).c_str()) == TRUE,
          "drive-relative destination", GetLastError());
    SetCurrentDirectoryA(cwd);
    Check(Read(onC) == content, "copied into C:'s current folder");
    Check(Names(dir).size() == 2 + planted.size(), "nothing left in the process's folder");
    DeleteFileA(onC.c_str());
  }

  // A folder so deep that the destination's path just fits MAX_PATH and the temporary's would
  // not: the plain copy accepts it, and so does this one.
  {
    // The deepest folder the ANSI CreateDirectoryA makes: MAX_PATH - 12 with its terminator.
    const size_t deepest = MAX_PATH - 13;
    std::string deep = dir;
    while (deep.size() < deepest) {
      deep += "\\" + std::string(std::min<size_t>(deepest - deep.size() - 1, 40), 'd');
      CreateDirectoryA(deep.c_str(), nullptr);
    }
    const std::string target = deep + "\\c.exe";
    Check(target.size() < MAX_PATH, "the deep destination fits MAX_PATH");
    Check(ReplaceFileByCopy(source.c_str(), target.c_str()) == TRUE, "near MAX_PATH",
          GetLastError());
    Check(Read(target) == content, "near MAX_PATH copied");
    Check(Names(deep).size() == 1, "near MAX_PATH, nothing left beside it");
    DeleteFileA(target.c_str());
    for (std::string folder = deep; folder.size() > dir.size();
         folder = folder.substr(0, folder.rfind('\\'))) {
      RemoveDirectoryA(folder.c_str());
    }
  }

  // Failures: the code plain CopyFileA gives, the old destination intact, nothing left behind.
  // The plain code is read from a twin prepared the same way, as that copy may succeed.
  struct Case {
    const char *what;
    std::string source;
    std::string name;                            // of the destination, inside dir
    HANDLE (*prepare)(const std::string &path);  // returns a handle to hold open, or null
  };
  auto oldFile = [](const std::string &path) -> HANDLE {
    Write(path, "old");
    return nullptr;
  };
  auto readOnlyFile = [](const std::string &path) -> HANDLE {
    Write(path, "old");
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
    return nullptr;
  };
  auto folder = [](const std::string &path) -> HANDLE {
    CreateDirectoryA(path.c_str(), nullptr);
    return nullptr;
  };
  auto fileInUse = [](const std::string &path) -> HANDLE {
    Write(path, "old");
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  };
  auto nothing = [](const std::string &) -> HANDLE { return nullptr; };
  // Each case runs beside the files planted in the old names' way, which must be kept.
  const std::vector<Case> cases = {
      {"missing folder", source, "missing\\copy.exe", nothing},
      {"missing source", dir + "\\missing.exe", "copy.exe", oldFile},
      {"read-only destination", source, "read-only.exe", readOnlyFile},
      {"folder in the destination's place", source, "a folder", folder},
      {"destination in use", source, "in-use.exe", fileInUse},
  };
  for (const Case &c : cases) {
    const std::string target = dir + "\\" + c.name;
    const std::string twin = dir + "\\twin-" + c.name;
    const HANDLE twinHeld = c.prepare(twin);
    const DWORD plainCode = PlainCopyError(c.source, twin);
    const HANDLE held = c.prepare(target);
    const std::string old = Read(target);
    const std::vector<std::string> before = Names(dir);
    SetLastError(0);
    const BOOL copied = ReplaceFileByCopy(c.source.c_str(), target.c_str());
    const DWORD code = GetLastError();
    if (plainCode == 0) {
      // Where the plain copy succeeds (a read-only file when Wine runs as root), so does ours.
      printf("note: %s: the plain copy succeeds here\n", c.what);
      Check(copied == TRUE, c.what);
    } else {
      Check(copied == FALSE, c.what);
      Check(code == plainCode, c.what, code);
      Check(Read(target) == old, c.what);
      Check(Names(dir) == before, c.what);
    }
    for (const HANDLE h : {held, twinHeld}) {
      if (h != nullptr && h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
      }
    }
  }
  Check(Names(dir + "\\a folder").empty(), "nothing was put into the folder");
  for (const std::string &name : Names(dir)) {
    const std::string path = dir + "\\" + name;
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryA(path.c_str());
    DeleteFileA(path.c_str());
  }
  RemoveDirectoryA(dir.c_str());
}

void MidCopyFailure(const std::string &dir) {
  const std::string source = dir + "\\source";
  const std::string destination = dir + "\\destination";
  const std::string old = Read(destination);
  const std::vector<std::string> before = Names(dir);
  Check(ReplaceFileByCopy(source.c_str(), destination.c_str()) == FALSE, "copy fails half-way");
  Check(GetLastError() != 0, "with the failed write's code", GetLastError());
  Check(Read(destination) == old, "the old destination is unchanged byte for byte");
  Check(Names(dir) == before, "no temporary is left");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "midcopy") == 0) {
    MidCopyFailure(argv[2]);
  } else if (argc == 2) {
    AllCases(argv[1]);
  } else {
    printf("usage: replace_by_copy_test FOLDER | midcopy FOLDER\n");
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
