// The Windows one-step copy against real files: the destination is replaced whole or not at all,
// with the codes a plain CopyFileA gives, and no temporary file is left behind.
//   replace_by_copy_test FOLDER            every case, in a new subfolder of FOLDER
//   replace_by_copy_test midcopy FOLDER    FOLDER holds "source" and "destination"; run under a
//                                           file-size limit that the source exceeds
#include <stdio.h>
#include <string.h>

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
  const std::string dir = root + "\\replace";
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

  // A temporary name already taken by another file: that file is kept and another name used.
  const std::string taken = dir + "\\~morvane-" + [] {
    char ids[64];
    snprintf(ids, sizeof(ids), "%lx-%lx-0.tmp", GetCurrentProcessId(), GetCurrentThreadId());
    return std::string(ids);
  }();
  Write(taken, "someone else's");
  Check(ReplaceFileByCopy(source.c_str(), destination.c_str()) == TRUE, "taken temporary name");
  Check(Read(taken) == "someone else's", "a file in the temporary's way is kept");
  DeleteFileA(taken.c_str());

  // Failures: the code plain CopyFileA gives, the old destination intact, nothing left behind.
  // The plain code is read from a twin prepared the same way, as that copy may succeed.
  struct Case {
    const char *what;
    std::string source;
    std::string name;                            // of the destination, inside dir
    HANDLE (*prepare)(const std::string &path);  // returns a handle to hold open, or null
    bool samePlainCode;  // false where only the replacement step can find the failure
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
  const std::vector<Case> cases = {
      {"missing folder", source, "missing\\copy.exe", nothing, true},
      {"missing source", dir + "\\missing.exe", "copy.exe", oldFile, true},
      {"read-only destination", source, "read-only.exe", readOnlyFile, true},
      {"folder in the destination's place", source, "a folder", folder, true},
      {"destination in use", source, "in-use.exe", fileInUse, false},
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
      Check(c.samePlainCode ? code == plainCode : code != 0, c.what, code);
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
