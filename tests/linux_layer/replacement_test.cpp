// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// ReplaceFileByCopy, against real files: what a copy leaves, and what a failed one leaves alone.
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>

#include "layer_test.h"
#include "system_call_faults.h"

namespace {

class ReplaceByCopy : public LayerTest {};

using morvane_os::SystemCall;

// The copy the export makes: of the very file that source names now (none for a missing one).
BOOL Copy(const std::string &source, const std::string &destination) {
  struct stat st;
  const ExecutableIdentity identity =
      stat(source.c_str(), &st) == 0
          ? ExecutableIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}
          : ExecutableIdentity{0, 0};
  return ReplaceFileByCopy(source.c_str(), destination.c_str(), identity);
}

struct FileState {
  std::string content;
  mode_t mode;
  ino_t inode;
};

FileState State(const std::string &path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {ReadFile(path), st.st_mode & 07777, st.st_ino};
}

void ExpectUnchanged(const std::string &path, const FileState &before) {
  const FileState after = State(path);
  EXPECT_TRUE(after.content == before.content) << path << ": content changed";
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(after.inode, before.inode);
}

using Names = std::vector<std::string>;

TEST_F(ReplaceByCopy, CopiesTheWholeContentAndOnlyThePermissionBits) {
  const struct {
    const char *what;
    mode_t sourceMode;
    std::string content;
    bool destinationExists;
    mode_t copiedMode;
  } cases[] = {
      {"new destination", 0640, "hello\n", false, 0640},
      {"replaces a longer file, drops set-user-id", 04755, Pattern((3 << 20) + 17), true, 0755},
      {"drops set-group-id and sticky", 03644, Pattern(100), true, 0644},
      {"empty source", 0444, "", true, 0444},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string source = dir / "source", destination = dir / "destination";
    WriteFile(source, c.content, c.sourceMode);
    ino_t oldInode = 0;
    if (c.destinationExists) {
      WriteFile(destination, std::string(c.content.size() + 4096, 'o'), 0600);
      oldInode = State(destination).inode;
    }
    ASSERT_TRUE(Copy(source, destination)) << GetLastError();
    const FileState copied = State(destination);
    EXPECT_TRUE(copied.content == c.content) << "content differs";
    EXPECT_EQ(copied.mode, c.copiedMode);
    if (c.destinationExists) {
      EXPECT_NE(copied.inode, oldInode) << "replaced by a new file, not rewritten in place";
    }
    EXPECT_EQ(dir.List(), (Names{"destination", "source"}));
  }
}

TEST_F(ReplaceByCopy, CopiesAFileWhoseSizeSaysNothing) {
  // procfs gives its files no size, and copy_file_range no way in: the copy reads them.
  const char *source = "/proc/sys/kernel/ostype";
  TempDir dir;
  ASSERT_TRUE(Copy(source, dir / "copy")) << GetLastError();
  EXPECT_EQ(ReadFile(dir / "copy"), ReadFile(source));
  EXPECT_FALSE(ReadFile(dir / "copy").empty());
  EXPECT_EQ(State(dir / "copy").mode, 0444u);
}

TEST_F(ReplaceByCopy, FailureLeavesTheDestinationAndTheFolderAsTheyWere) {
  const struct {
    const char *source;
    const char *destination;
    DWORD error;
  } cases[] = {
      {"missing", "old", ENOENT},        {"folder", "old", EISDIR},    {"fifo", "old", EINVAL},
      {"source", "missing/old", ENOENT}, {"source", "folder", EISDIR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.source) + " to " + c.destination);
    TempDir dir;
    WriteFile(dir / "source", "new content");
    WriteFile(dir / "old", "old content", 0640);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    const Names names = dir.List();
    const FileState old = State(dir / "old");

    EXPECT_FALSE(Copy(dir / c.source, dir / c.destination));
    EXPECT_EQ(GetLastError(), c.error);
    ExpectUnchanged(dir / "old", old);
    EXPECT_EQ(dir.List(), names);
    EXPECT_EQ(dir.List("folder"), Names{});
  }
}

TEST_F(ReplaceByCopy, ReadOnlyFolderIsRefused) {
  // Root writes anywhere: as root the copy is made by a child that became nobody.
  TempDir dir;
  if (const std::string unreachable = OpenToOtherUsers(dir); !unreachable.empty()) {
    GTEST_SKIP() << unreachable;
  }
  const std::string source = dir / "source", folder = dir / "locked";
  WriteFile(source, "new content");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  WriteFile(folder + "/old", "old content");
  const FileState old = State(folder + "/old");
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

  auto copy = [&] {
    if (Copy(source, folder + "/old")) {
      return 255;
    }
    return static_cast<int>(GetLastError());
  };
  const int result =
      geteuid() != 0 ? copy() : RunInChild([&] { return BecomeUser(Nobody()) ? copy() : 254; });
  EXPECT_EQ(result, EACCES);
  ExpectUnchanged(folder + "/old", old);
  EXPECT_EQ(dir.List("locked"), Names{"old"});
  chmod(folder.c_str(), 0755);  // so the folder can be removed
}

TEST_F(ReplaceByCopy, WriteFailingHalfWayLeavesTheOldFileAndNoTemporary) {
  // SIGXFSZ at its default would end the host: the guarded write fails with EFBIG instead, and
  // the disposition is the host's afterwards.
  for (void (*disposition)(int) : {SIG_DFL, SIG_IGN}) {
    SCOPED_TRACE(disposition == SIG_DFL ? "SIGXFSZ at its default" : "SIGXFSZ ignored");
    TempDir dir;
    const std::string source = dir / "source", destination = dir / "destination";
    WriteFile(source, Pattern(1 << 20));
    WriteFile(destination, "old content", 0640);
    const FileState old = State(destination);

    // A file-size limit well below the source's: the copy fails after its first 64 KiB.
    const int result = RunInChild([&] {
      signal(SIGXFSZ, disposition);
      const rlimit limit = {64 * 1024, 64 * 1024};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return 254;
      }
      if (Copy(source, destination)) {
        return 255;
      }
      struct sigaction now;
      if (sigaction(SIGXFSZ, nullptr, &now) != 0 || now.sa_handler != disposition) {
        return 253;
      }
      return static_cast<int>(GetLastError());
    });
    EXPECT_EQ(result, EFBIG) << "-1: SIGXFSZ ended the host";
    ExpectUnchanged(destination, old);
    EXPECT_EQ(dir.List(), (Names{"destination", "source"}));
  }
}

// The copy's mode is the source's permission bits as a new file gets them: less the umask.
TEST_F(ReplaceByCopy, TheCopysModeIsTheSourcesLessTheUmask) {
  const struct {
    mode_t sourceMode, mask, copiedMode;
  } cases[] = {
      {0777, 022, 0755},
      {0777, 077, 0700},
      {06777, 0, 0777},
      {0640, 027, 0640},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mask);
    TempDir dir;
    WriteFile(dir / "source", "content", c.sourceMode);
    for (bool exists : {false, true}) {
      if (exists) {
        WriteFile(dir / "destination", "old", 0600);
      }
      const mode_t before = umask(c.mask);
      const BOOL copied = Copy(dir / "source", dir / "destination");
      umask(before);
      ASSERT_TRUE(copied) << GetLastError();
      EXPECT_EQ(State(dir / "destination").mode, c.copiedMode) << (exists ? "replaced" : "new");
    }
  }
}

// A device, a FIFO or a socket in the destination's place is refused and left as it is; a
// symbolic link is replaced by the copy itself, its target untouched.
TEST_F(ReplaceByCopy, ADestinationThatIsNoRegularFileIsLeftAloneAndALinkIsReplaced) {
  TempDir dir;
  WriteFile(dir / "source", "new content");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
  const int unix = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(unix, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof(address.sun_path), "%s", (dir / "socket").c_str());
  ASSERT_EQ(bind(unix, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
  close(unix);
  std::vector<std::string> nodes = {"fifo", "socket"};
  // Only root makes devices: our own, never the machine's /dev.
  if (mknod((dir / "null device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    nodes.push_back("null device");
  }
  if (mknod((dir / "block device").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0) {
    nodes.push_back("block device");
  }
  for (const std::string &node : nodes) {
    SCOPED_TRACE(node);
    struct stat before;
    ASSERT_EQ(lstat((dir / node).c_str(), &before), 0);
    const Names names = dir.List();
    EXPECT_FALSE(Copy(dir / "source", dir / node));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    struct stat after;
    ASSERT_EQ(lstat((dir / node).c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(dir.List(), names);
  }

  WriteFile(dir / "target", "the link's target");
  ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
  ASSERT_TRUE(Copy(dir / "source", dir / "link"));
  struct stat link;
  ASSERT_EQ(lstat((dir / "link").c_str(), &link), 0);
  EXPECT_TRUE(S_ISREG(link.st_mode)) << "the link itself is replaced";
  EXPECT_EQ(ReadFile(dir / "link"), "new content");
  EXPECT_EQ(ReadFile(dir / "target"), "the link's target");
}

// A folder that takes no new file: a destination the caller may write is rewritten in place, as
// cp does, keeping its mode; a link in it, which would be written through, is refused.
TEST_F(ReplaceByCopy, AWritableDestinationInAReadOnlyFolderIsWrittenInPlace) {
  TempDir dir;
  if (const std::string unreachable = OpenToOtherUsers(dir); !unreachable.empty()) {
    GTEST_SKIP() << unreachable;
  }
  const std::string source = dir / "source", folder = dir / "locked";
  WriteFile(source, Pattern(300000), 0755);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  WriteFile(folder + "/writable", std::string(500000, 'o'), 0666);
  WriteFile(dir / "target", "the link's target", 0666);
  ASSERT_EQ(symlink((dir / "target").c_str(), (folder + "/link").c_str()), 0);
  const FileState writable = State(folder + "/writable");
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);

  auto copy = [&](const std::string &destination) {
    if (Copy(source, destination)) {
      return 0;
    }
    return static_cast<int>(GetLastError());
  };
  auto asUser = [&](const std::string &destination) {
    return geteuid() != 0
               ? copy(destination)
               : RunInChild([&] { return BecomeUser(Nobody()) ? copy(destination) : 254; });
  };
  EXPECT_EQ(asUser(folder + "/writable"), 0);
  const FileState copied = State(folder + "/writable");
  EXPECT_TRUE(copied.content == ReadFile(source));
  EXPECT_EQ(copied.inode, writable.inode) << "written in place";
  EXPECT_EQ(copied.mode, 0666u) << "its own mode kept";

  EXPECT_EQ(asUser(folder + "/link"), EACCES);
  EXPECT_EQ(ReadFile(dir / "target"), "the link's target");
  EXPECT_EQ(dir.List("locked"), (Names{"link", "writable"}));
  chmod(folder.c_str(), 0755);
}

// The outcome of a copy whose caller was killed at the entry of its k-th system call.
struct Killed {
  bool finished;  // the copy ran to its end before its k-th call
  std::string destination;
  bool destinationExists;
  Names names;
};

// Runs Copy(source, destination) in a traced child and kills it at the entry of its k-th
// system call (SIGKILL: nothing of the layer's runs after it).
Killed CopyKilledAt(int k, const TempDir &dir, const std::string &source,
                    const std::string &destination) {
  const pid_t child = fork();
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    Copy(source, destination);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSTOPPED(status)) << "the child stops for its tracer";
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool finished = false;
  int entries = 0;
  bool entering = true;
  int deliver = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, child, nullptr,
           reinterpret_cast<void *>(static_cast<intptr_t>(deliver)));
    deliver = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
      finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      break;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);  // a signal of the child's own: passed on
      continue;
    }
    if (entering && ++entries == k) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    entering = !entering;
  }
  struct stat st;
  const bool exists = lstat(destination.c_str(), &st) == 0;
  return {finished, exists ? ReadFile(destination) : "", exists, dir.List()};
}

// A caller killed at any moment of the copy: the destination is the old file or the whole new
// one, never a part, and nothing else is left in the folder; but for the one documented instant
// where an existing destination is replaced (the finished copy named, not yet renamed over it).
TEST_F(ReplaceByCopy, ACopyKilledAtAnyOfItsSystemCallsLeavesTheOldFileOrTheNew) {
  if (getenv("MORVANE_UNDER_VALGRIND") != nullptr) {
    GTEST_SKIP() << "valgrind runs no ptrace for its guest";
  }
  // Where tracing is not allowed (a seccomp profile, Yama's strictest scope), nothing to trace.
  if (RunInChild([] { return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : 1; }) != 0) {
    GTEST_SKIP() << "ptrace is not allowed here";
  }
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "replacing" : "new destination");
    TempDir dir;
    const std::string source = dir / "source", destination = dir / "destination";
    const std::string content = Pattern(1 << 20);
    WriteFile(source, content);
    if (exists) {
      WriteFile(destination, "old content", 0640);
    }
    const Names names = dir.List();
    Names withCopy = names;
    if (!exists) {
      withCopy.push_back("destination");
      std::sort(withCopy.begin(), withCopy.end());
    }
    int littered = 0;
    int k = 1;
    for (;; ++k) {
      SCOPED_TRACE("killed at system call " + std::to_string(k));
      const Killed killed = CopyKilledAt(k, dir, source, destination);
      if (killed.destinationExists) {
        EXPECT_TRUE(killed.destination == content ||
                    (exists && killed.destination == "old content"))
            << "a destination of " << killed.destination.size() << " bytes";
      } else {
        EXPECT_FALSE(exists) << "the old destination is gone";
      }
      if (killed.names != names && killed.names != withCopy) {
        ++littered;
        EXPECT_TRUE(exists) << "a new destination is given its name in one step";
      }
      // Back to the start for the next k.
      for (const std::string &name : dir.List()) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
          unlink((dir / name).c_str());
        }
      }
      if (exists) {
        WriteFile(destination, "old content", 0640);
      }
      if (killed.finished) {
        break;
      }
    }
    EXPECT_GT(k, 5) << "the copy makes system calls of its own";
    EXPECT_LE(littered, 1) << "only the instant between naming the copy and renaming it";
  }
}

}  // namespace

namespace {

// Where the folder takes no new file, the copy is written in place; never into the source
// itself, which would be cut to nothing, whatever name it is given.
TEST_F(ReplaceByCopy, TheSourceIsNeverWrittenInPlaceUnderAnyOfItsNames) {
  TempDir dir;
  const std::string source = dir / "source";
  const std::string content = Pattern(100000);
  WriteFile(source, content, 0755);
  ASSERT_EQ(link(source.c_str(), (dir / "hard link").c_str()), 0);
  ASSERT_EQ(symlink("source", (dir / "symbolic link").c_str()), 0);
  // The source's own file, under any of its names, is refused before anything is written (22);
  // a link to it is replaced, never written through, and here refused by the folder (13).
  const struct {
    const char *name;
    DWORD error;
  } cases[] = {{"source", EINVAL}, {"hard link", EINVAL}, {"symbolic link", EACCES}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    layer_faults::SystemCallFaults faults;
    faults.FailWhere(
        SystemCall::kOpenat,
        [](const layer_faults::LoggedCall &call) { return (call.flags & O_TMPFILE) == O_TMPFILE; },
        EACCES);
    EXPECT_FALSE(Copy(source, dir / c.name));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_TRUE(ReadFile(source) == content) << "the source as it was";
    EXPECT_EQ(dir.List(), (Names{"hard link", "source", "symbolic link"}));
  }
}

}  // namespace
