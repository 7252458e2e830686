// The Windows one-step copy against real files: the destination is replaced whole or not at all,
// with the codes a plain CopyFileA gives, no temporary file is left behind and no other file is
// touched; where it cannot be replaced, it is written in place as the plain copy writes it.
//   replace_by_copy_test FOLDER            every case, in a new subfolder of FOLDER
//   replace_by_copy_test midcopy FOLDER    FOLDER holds "source" and "destination"; run under a
//                                           file-size limit that the source exceeds
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher_os.h"

namespace {

// The folder named on the command line, and whether it is the mid-copy run's.
std::string folderArgument;
bool midCopyRun = false;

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
    ADD_FAILURE() << "cannot write " << path;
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

TEST(ReplaceByCopyOnWindows, ReplacesWholeOrNotAtAllAndTouchesNoOtherFile) {
  if (midCopyRun) {
    GTEST_SKIP() << "the mid-copy run";
  }
  const std::string &root = folderArgument;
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
  EXPECT_TRUE(ReplaceFileByCopy(source.c_str(), destination.c_str())) << "new destination";
  EXPECT_TRUE(Read(destination) == content) << "new destination holds the source";
  Write(destination, "old");
  EXPECT_TRUE(ReplaceFileByCopy(source.c_str(), destination.c_str())) << "existing destination";
  EXPECT_TRUE(Read(destination) == content) << "existing destination replaced";
  EXPECT_EQ(Names(dir).size(), 2u) << "only source and destination remain";

  // Other files beside the destination, temporaries of other programs among them, one read-only:
  // each is kept as it was. (A temporary name taken is drawn again: the fake's test.)
  std::vector<std::string> planted;
  for (const char *name : {"\\~morvane-other.tmp", "\\someone else's.tmp", "\\copy.exe.tmp"}) {
    planted.push_back(dir + name);
    Write(planted.back(), "someone else's");
  }
  SetFileAttributesA(planted[0].c_str(), FILE_ATTRIBUTE_READONLY);
  Write(destination, "old");
  EXPECT_TRUE(ReplaceFileByCopy(source.c_str(), destination.c_str())) << "other files beside";
  EXPECT_TRUE(Read(destination) == content) << "replaced beside the other files";
  for (const std::string &path : planted) {
    EXPECT_EQ(Read(path), "someone else's") << path << " is kept";
  }

  // A destination held open by a reader that shares reading and writing, not deletion: it
  // cannot be replaced, and is written in place as the plain copy would.
  {
    const std::string held = dir + "\\held.exe";
    Write(held, "old");
    const HANDLE reader =
        CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "the reader opens the destination";
    EXPECT_TRUE(ReplaceFileByCopy(source.c_str(), held.c_str()))
        << "held with write sharing: " << GetLastError();
    CloseHandle(reader);
    EXPECT_TRUE(Read(held) == content) << "held destination written in place";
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
    EXPECT_TRUE(ReplaceFileByCopy(source.c_str(), (std::string("C:") + name).c_str()))
        << "drive-relative destination: " << GetLastError();
    SetCurrentDirectoryA(cwd);
    EXPECT_TRUE(Read(onC) == content) << "copied into C:'s current folder";
    EXPECT_EQ(Names(dir).size(), 2 + planted.size()) << "nothing left in the process's folder";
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
    EXPECT_LT(target.size(), size_t{MAX_PATH}) << "the deep destination fits MAX_PATH";
    EXPECT_TRUE(ReplaceFileByCopy(source.c_str(), target.c_str()))
        << "near MAX_PATH: " << GetLastError();
    EXPECT_TRUE(Read(target) == content) << "near MAX_PATH copied";
    EXPECT_EQ(Names(deep).size(), 1u) << "near MAX_PATH, nothing left beside it";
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
    SCOPED_TRACE(c.what);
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
      EXPECT_TRUE(copied);
    } else {
      EXPECT_FALSE(copied);
      EXPECT_EQ(code, plainCode);
      EXPECT_EQ(Read(target), old);
      EXPECT_EQ(Names(dir), before);
    }
    for (const HANDLE h : {held, twinHeld}) {
      if (h != nullptr && h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
      }
    }
  }
  EXPECT_TRUE(Names(dir + "\\a folder").empty()) << "nothing was put into the folder";
  for (const std::string &name : Names(dir)) {
    const std::string path = dir + "\\" + name;
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryA(path.c_str());
    DeleteFileA(path.c_str());
  }
  RemoveDirectoryA(dir.c_str());
}

// Run under a file-size limit that the source exceeds (mid_copy_failure.sh).
TEST(ReplaceByCopyOnWindows, ACopyFailingHalfWayLeavesTheOldDestinationAndNoTemporary) {
  if (!midCopyRun) {
    GTEST_SKIP() << "only under the file-size limit of the mid-copy run";
  }
  const std::string &dir = folderArgument;
  const std::string source = dir + "\\source";
  const std::string destination = dir + "\\destination";
  const std::string old = Read(destination);
  const std::vector<std::string> before = Names(dir);
  EXPECT_FALSE(ReplaceFileByCopy(source.c_str(), destination.c_str())) << "copy fails half-way";
  EXPECT_NE(GetLastError(), 0u) << "with the failed write's code";
  EXPECT_TRUE(Read(destination) == old) << "the old destination is unchanged byte for byte";
  EXPECT_EQ(Names(dir), before) << "no temporary is left";
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc == 3 && strcmp(argv[1], "midcopy") == 0) {
    midCopyRun = true;
    folderArgument = argv[2];
  } else if (argc == 2) {
    folderArgument = argv[1];
  } else {
    printf("usage: replace_by_copy_test FOLDER | midcopy FOLDER\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
