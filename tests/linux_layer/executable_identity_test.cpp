// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// Which file a process runs, told by device and inode, and the copy made only of that file: a
// path is only text, and may name another file here.
#include <sys/stat.h>
#include <unistd.h>

#include "layer_test.h"

namespace {

class ExecutableIdentityTest : public LayerTest {};

ExecutableIdentity IdentityOf(pid_t pid) {
  ExecutableIdentity identity{0, 0};
  const HANDLE process = OpenProcess(kProcessAccess, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    ADD_FAILURE() << "OpenProcess " << pid << ": " << GetLastError();
    return identity;
  }
  EXPECT_TRUE(ReadExecutableIdentity(process, &identity)) << GetLastError();
  CloseHandle(process);
  return identity;
}

ino_t InodeOf(const std::string &path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST_F(ExecutableIdentityTest, NamesTheFileTheProcessRunsWhateverItsPathNowNames) {
  TempDir dir;
  const std::string program = dir / "program";
  CopyHelper(program);
  Child child(program);
  ASSERT_TRUE(child.started());
  const ExecutableIdentity identity = IdentityOf(child.pid());
  EXPECT_EQ(identity.inode, InodeOf(program));

  // The names compared are the search's, every backslash made a separator: a hard link whose name
  // holds one is the very file, yet its rewritten name names no file.
  ASSERT_EQ(link(program.c_str(), (dir / "x\\program").c_str()), 0);
  const std::string other = dir / "other";
  WriteFile(other, "another file");
  const ExecutableImage image{true, identity};
  const auto runs = [&](const std::string &setupPath, const std::string &imagePath) {
    return RunsBuildLocationSetup(nullptr, setupPath.c_str(), imagePath.c_str(), image,
                                  PathBuffer{}, PathBuffer{}, nullptr);
  };
  const struct {
    const char *what;
    std::string setupPath, imagePath;
    Verdict verdict;
  } cases[] = {
      {"the very file", program, program, Verdict::kMatches},
      {"another name of it", dir / "x\\program", program, Verdict::kPassedOver},
      {"a name the rewrite changed", dir / "x/program", dir / "x/program", Verdict::kPassedOver},
      {"another file", other, other, Verdict::kPassedOver},
      {"no file", dir / "missing", dir / "missing", Verdict::kPassedOver},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(runs(c.setupPath, c.imagePath), c.verdict) << c.what;
  }

  // Deleted and replaced by a new file of the same name: the process still runs the old one.
  ASSERT_EQ(unlink(program.c_str()), 0);
  EXPECT_EQ(IdentityOf(child.pid()).inode, identity.inode);
  CopyHelper(program);
  EXPECT_EQ(runs(program, program), Verdict::kPassedOver);

  // Once reaped, there is nothing left to identify.
  const HANDLE process = OpenProcess(kProcessAccess, FALSE, static_cast<DWORD>(child.pid()));
  ASSERT_NE(process, nullptr);
  child.Reap();
  ExecutableIdentity gone{0, 0};
  EXPECT_FALSE(ReadExecutableIdentity(process, &gone));
  EXPECT_NE(GetLastError(), 0u);
  CloseHandle(process);
}

TEST_F(ExecutableIdentityTest, CopiesOnlyTheVeryFileAndWritesNothingOtherwise) {
  TempDir dir;
  const std::string launcher = dir / "launcher";
  WriteFile(launcher, Pattern(100000), 0755);
  struct stat st;
  ASSERT_EQ(stat(launcher.c_str(), &st), 0);
  const ExecutableIdentity identity{static_cast<uint64_t>(st.st_dev),
                                    static_cast<uint64_t>(st.st_ino)};
  ASSERT_EQ(symlink(launcher.c_str(), (dir / "link").c_str()), 0);
  WriteFile(dir / "launcher (deleted)", "a file made beside it", 0755);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  const struct {
    const char *source;
    bool copied;
  } cases[] = {
      {"launcher", true}, {"link", true}, {"launcher (deleted)", false},
      {"fifo", false},  // never opened, so never waited on
      {"missing", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.source);
    const std::string destination = dir / "copy";
    WriteFile(destination, "old content");
    const BOOL result = ReplaceFileByCopy((dir / c.source).c_str(), destination.c_str(), identity);
    EXPECT_EQ(result, c.copied ? TRUE : FALSE);
    if (c.copied) {
      EXPECT_TRUE(ReadFile(destination) == ReadFile(launcher));
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
      EXPECT_EQ(ReadFile(destination), "old content");
    }
    EXPECT_EQ(dir.List(),
              (std::vector<std::string>{"copy", "fifo", "launcher", "launcher (deleted)", "link"}));
  }
}

}  // namespace
