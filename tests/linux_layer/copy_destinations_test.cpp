// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// ReplaceFileByCopy where containers, shared machines and odd callers put the destination: a file
// mounted on its own, a link through procfs, a path near the limit, a /proc without this process;
// and the copy's own steps that only a chosen file or a chosen moment reaches.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "layer_test.h"
#include "system_call_faults.h"

namespace {

class CopyDestinations : public LayerTest {};

using morvane_os::SystemCall;
using Names = std::vector<std::string>;

BOOL Copy(const std::string &source, const std::string &destination) {
  struct stat st;
  if (stat(source.c_str(), &st) != 0) {
    return FALSE;
  }
  const ExecutableIdentity identity = {static_cast<uint64_t>(st.st_dev),
                                       static_cast<uint64_t>(st.st_ino)};
  return ReplaceFileByCopy(source.c_str(), destination.c_str(), identity);
}

// 0 when the copy is made, else its last error.
int CopyResult(const std::string &source, const std::string &destination) {
  return Copy(source, destination) ? 0 : static_cast<int>(GetLastError());
}

ino_t InodeOf(const std::string &path, bool follow = false) {
  struct stat st;
  EXPECT_EQ(follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Runs body in a child with a mount namespace of its own; kNoMounts where the machine gives none.
constexpr int kNoMounts = 250;
int InOwnMounts(const std::function<int()> &body) {
  return RunInChild([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return kNoMounts;
    }
    return body();
  });
}

bool IsTmpfile(const layer_faults::LoggedCall &call) {
  return (call.flags & O_TMPFILE) == O_TMPFILE;
}

// A file bind-mounted on the destination, in a folder that is read-only or full (a container's
// read-only root, a full volume beside a roomy one): the file is written in place, as cp writes
// it. A destination of the folder's own filesystem is refused as before.
TEST_F(CopyDestinations, AFileMountedIntoAReadOnlyOrFullFolderIsWrittenInPlace) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounts need root";
  }
  const struct {
    const char *what;
    const char *options;  // the folder's tmpfs
    bool readOnly;
    bool mounted;
    int result;
  } cases[] = {
      {"read-only folder", "size=1m", true, true, 0},
      {"full folder", "size=16k", false, true, 0},
      {"read-only folder, its own file", "size=1m", true, false, EROFS},
      {"full folder, its own file", "size=16k", false, false, ENOSPC},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string source = dir / "source", folder = dir / "folder", outside = dir / "outside";
    const std::string content = Pattern(300000);
    WriteFile(source, content, 0755);
    WriteFile(outside, "the mounted file", 0644);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const ino_t mountedInode = InodeOf(outside);
    const int result = InOwnMounts([&] {
      const std::string destination = folder + "/destination";
      if (mount("tmpfs", folder.c_str(), "tmpfs", 0, c.options) != 0) {
        return kNoMounts;
      }
      WriteFile(destination, "the folder's own file", 0644);
      if ((c.mounted &&
           mount(outside.c_str(), destination.c_str(), nullptr, MS_BIND, nullptr) != 0) ||
          (c.readOnly &&
           mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, c.options) != 0)) {
        return kNoMounts;
      }
      const int code = CopyResult(source, destination);
      const bool kept = dir.List("folder") == Names{"destination"};
      const bool own = ReadFile(destination) == "the folder's own file";
      return !kept ? 251 : !c.mounted && !own ? 252 : code;
    });
    if (result == kNoMounts) {
      GTEST_SKIP() << "no tmpfs or bind mount in a mount namespace of its own here";
    }
    EXPECT_EQ(result, c.result) << strerror(result);
    if (c.mounted) {
      EXPECT_TRUE(ReadFile(outside) == content) << "the mounted file holds the copy";
      EXPECT_EQ(InodeOf(outside), mountedInode);
    } else {
      EXPECT_EQ(ReadFile(outside), "the mounted file");
    }
  }
}

// A file mounted read-only on the destination (a ConfigMap, -v ...:ro) can be neither replaced
// nor written: refused with 30, as cp says, not with the rename's 16.
TEST_F(CopyDestinations, AFileMountedReadOnlyIsRefusedAsReadOnly) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounts need root";
  }
  TempDir dir;
  const std::string source = dir / "source", destination = dir / "destination";
  const std::string outside = dir / "outside";
  WriteFile(source, Pattern(10000), 0755);
  WriteFile(destination, "under the mount");
  WriteFile(outside, "the mounted file");
  const int result = InOwnMounts([&] {
    if (mount(outside.c_str(), destination.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, destination.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
            0) {
      return kNoMounts;
    }
    return CopyResult(source, destination);
  });
  if (result == kNoMounts) {
    GTEST_SKIP() << "no read-only bind mount here";
  }
  EXPECT_EQ(result, EROFS) << strerror(result);
  EXPECT_EQ(ReadFile(outside), "the mounted file");
  EXPECT_EQ(ReadFile(destination), "under the mount");
  EXPECT_EQ(dir.List(), (Names{"destination", "outside", "source"}));
}

// A folder of its own whose path is deep enough that the destination's path is length bytes.
std::string PathOfLength(const TempDir &dir, size_t length) {
  std::string folder = dir.path();
  for (size_t name = length - folder.size() - 1; name > 200; name = length - folder.size() - 1) {
    folder += "/" + std::string(std::min<size_t>(250, name - 101), 'd');
    EXPECT_EQ(mkdir(folder.c_str(), 0755), 0) << strerror(errno);
  }
  return folder + "/" + std::string(length - folder.size() - 1, 'n');
}

// A destination whose path is a few bytes short of the limit is replaced too, with a temporary
// named in its folder, where the temporary's own full path would not fit.
TEST_F(CopyDestinations, ADestinationNearThePathLimitIsReplaced) {
  for (const size_t length : {size_t{4080}, size_t{4088}, size_t{4095}}) {
    for (const bool exists : {true, false}) {
      SCOPED_TRACE(std::to_string(length) + (exists ? ", replaced" : ", new"));
      TempDir dir;
      const std::string source = dir / "source";
      WriteFile(source, Pattern(70000), 0755);
      const std::string destination = PathOfLength(dir, length);
      ASSERT_EQ(destination.size(), length);
      if (exists) {
        WriteFile(destination, "old content", 0600);
      }
      EXPECT_EQ(CopyResult(source, destination), 0);
      EXPECT_TRUE(ReadFile(destination) == ReadFile(source));
      const std::string folder = destination.substr(dir.path().size() + 1);
      EXPECT_EQ(dir.List(folder.substr(0, folder.rfind('/'))),
                Names{destination.substr(destination.rfind('/') + 1)})
          << "the destination alone in its folder";
    }
  }
}

// Links through procfs name open files, not paths: /dev/stdout -> /proc/self/fd/1, and /dev/fd/1
// through /dev/fd -> /proc/self/fd. Such a link is never replaced: a regular file it leads to is
// written in place, as cp writes it; anything else is refused as that file would be, and the
// link stays. The links are the test's own, in its own folder.
TEST_F(CopyDestinations, ALinkThroughProcfsIsWrittenThroughAndNeverReplaced) {
  TempDir dir;
  const std::string source = dir / "source", target = dir / "target";
  const std::string content = Pattern(200000);
  WriteFile(source, content, 0755);
  WriteFile(target, std::string(300000, 'o'), 0640);
  const int file = open(target.c_str(), O_RDWR | O_CLOEXEC);
  int pipeEnds[2];
  ASSERT_GE(file, 0);
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  const std::string fd = "/proc/self/fd/" + std::to_string(file);
  const std::string pipeFd = "/proc/self/fd/" + std::to_string(pipeEnds[1]);
  ASSERT_EQ(symlink(fd.c_str(), (dir / "stdout").c_str()), 0);
  ASSERT_EQ(symlink("/proc/self/fd", (dir / "fd").c_str()), 0);
  ASSERT_EQ(symlink("stdout", (dir / "link to stdout").c_str()), 0);
  ASSERT_EQ(symlink(pipeFd.c_str(), (dir / "pipe").c_str()), 0);
  const ino_t targetInode = InodeOf(target);
  const struct {
    std::string destination;
    int result;
  } cases[] = {
      {dir / "stdout", 0},
      {dir / "fd/" + std::to_string(file), 0},
      {dir / "link to stdout", 0},
      {dir / "pipe", EINVAL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.destination);
    WriteFile(target, std::string(300000, 'o'), 0640);
    EXPECT_EQ(CopyResult(source, c.destination), c.result);
    EXPECT_EQ(InodeOf(target), targetInode);
    if (c.result == 0) {
      EXPECT_TRUE(ReadFile(target) == content) << "the file the link leads to holds the copy";
    }
    EXPECT_EQ(dir.List(), (Names{"fd", "link to stdout", "pipe", "source", "stdout", "target"}));
    struct stat st;
    for (const char *link : {"stdout", "fd", "link to stdout", "pipe"}) {
      ASSERT_EQ(lstat((dir / link).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " is still a link";
    }
  }
  close(file);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

// A caller that entered a container's mount namespace sees that /proc, which has no entry for it:
// the copy needs none. Shown with no procfs at /proc at all, and with the kernel's link of the
// unnamed file by descriptor refused too (an unprivileged caller of an older kernel), where it is
// written again by name, keeping the mode the unnamed file took.
TEST_F(CopyDestinations, ACallerWithoutProcSelfCopies) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounts need root";
  }
  for (const bool linkRefused : {false, true}) {
    for (const bool exists : {false, true}) {
      SCOPED_TRACE(std::string(linkRefused ? "no link by descriptor" : "linked by descriptor") +
                   (exists ? ", replaced" : ", new"));
      TempDir dir;
      const std::string source = dir / "source", destination = dir / "destination";
      const std::string content = Pattern(100000);
      WriteFile(source, content, 0775);
      if (exists) {
        WriteFile(destination, "old content", 0600);
      }
      const int result = InOwnMounts([&] {
        if (mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") != 0) {
          return kNoMounts;
        }
        layer_faults::SystemCallFaults faults;
        if (linkRefused) {
          faults.FailWhere(
              SystemCall::kLinkat,
              [](const layer_faults::LoggedCall &call) {
                return (call.flags & AT_EMPTY_PATH) != 0;
              },
              ENOENT);
        }
        umask(027);
        return CopyResult(source, destination);
      });
      if (result == kNoMounts) {
        GTEST_SKIP() << "no tmpfs on /proc in a mount namespace of its own here";
      }
      EXPECT_EQ(result, 0) << strerror(result);
      EXPECT_TRUE(ReadFile(destination) == content);
      struct stat st;
      ASSERT_EQ(stat(destination.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0750u) << "the source's mode less the umask";
      EXPECT_EQ(dir.List(), (Names{"destination", "source"}));
    }
  }
}

// A launcher whose file ends in a hole keeps it: the copy takes no more room than the source.
TEST_F(CopyDestinations, ASourceEndingInAHoleIsCopiedWithTheHole) {
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "replaced" : "new");
    TempDir dir;
    const std::string source = dir / "source", destination = dir / "destination";
    WriteFile(source, Pattern(8192), 0755);
    ASSERT_EQ(truncate(source.c_str(), 16 << 20), 0);
    if (exists) {
      WriteFile(destination, "old content");
    }
    ASSERT_EQ(CopyResult(source, destination), 0);
    struct stat from, to;
    ASSERT_EQ(stat(source.c_str(), &from), 0);
    ASSERT_EQ(stat(destination.c_str(), &to), 0);
    if (from.st_blocks * 512 >= from.st_size) {
      GTEST_SKIP() << "this filesystem keeps no holes";
    }
    EXPECT_EQ(to.st_size, from.st_size);
    EXPECT_LE(to.st_blocks, from.st_blocks + 16) << "the hole is written out";
  }
}

// The in-place write's steps that only a chosen moment reaches, through the system-call table: a
// folder that takes no new file, then a reservation refused after it grew the file, or the source
// linked over the destination between its check and its open.
const char *swapSource = nullptr;
const char *swapDestination = nullptr;

int OpenSwappingFirst(const char *path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EACCES;
    return -1;
  }
  if (swapDestination != nullptr && strcmp(path, swapDestination) == 0 &&
      (flags & O_ACCMODE) == O_WRONLY) {
    const std::string beside = std::string(swapDestination) + ".source";
    if (link(swapSource, beside.c_str()) != 0 || rename(beside.c_str(), swapDestination) != 0) {
      errno = EIO;
      return -1;
    }
    swapDestination = nullptr;
  }
  return morvane_os::kLibcCalls.open(path, flags, mode);
}

int OpenatRefusingUnnamed(int dirFd, const char *path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EACCES;
    return -1;
  }
  return morvane_os::kLibcCalls.openat(dirFd, path, flags, mode);
}

TEST_F(CopyDestinations, TheSourceLinkedOverTheDestinationBeforeItsOpenIsNotWritten) {
  TempDir dir;
  const std::string source = dir / "source", destination = dir / "destination";
  const std::string content = Pattern(50000);
  WriteFile(source, content, 0755);
  WriteFile(destination, "old content");
  swapSource = source.c_str();
  swapDestination = destination.c_str();
  morvane_os::sys.open = OpenSwappingFirst;
  morvane_os::sys.openat = OpenatRefusingUnnamed;
  const int result = CopyResult(source, destination);
  morvane_os::sys = morvane_os::kLibcCalls;
  EXPECT_EQ(swapDestination, nullptr) << "the destination was opened to be written in place";
  EXPECT_EQ(result, EACCES) << "the folder's refusal";
  EXPECT_TRUE(ReadFile(source) == content) << "the source as it was";
  EXPECT_EQ(InodeOf(destination), InodeOf(source));
}

TEST_F(CopyDestinations, AReservationRefusedAfterItGrewTheFileIsCutBack) {
  TempDir dir;
  const std::string source = dir / "source", destination = dir / "destination";
  // Two stretches of data with a hole between: two reservations, the second refused.
  WriteFile(source, Pattern(65536), 0755);
  {
    const int fd = open(source.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string tail = Pattern(65536);
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), 4 << 20), static_cast<ssize_t>(tail.size()));
    close(fd);
  }
  WriteFile(destination, "old content", 0640);
  layer_faults::SystemCallFaults faults;
  faults.FailWhere(SystemCall::kOpen, IsTmpfile, EACCES);
  faults.FailWhere(SystemCall::kOpenat, IsTmpfile, EACCES);
  faults.Fail(SystemCall::kFallocate, 2, ENOSPC);
  const int result = CopyResult(source, destination);
  EXPECT_EQ(result, ENOSPC) << faults.Describe();
  EXPECT_EQ(faults.Count(SystemCall::kFallocate), 2) << faults.Describe();
  struct stat st;
  ASSERT_EQ(stat(destination.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 11) << "its old size";
  EXPECT_TRUE(ReadFile(destination).substr(0, 11) == "old content");
}

}  // namespace
