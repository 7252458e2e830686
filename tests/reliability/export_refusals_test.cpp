// The whole export over the real layer, linked in, with real processes and files, where the
// kernel refuses one kind of call: the layer's system-call table has that entry fail as the
// kernel would (a sandbox's seccomp filter, a full disk, a file mounted on the destination).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "export_lines.h"
#include "real_processes.h"
#include "system_calls.h"

namespace reliability {
namespace {

using morvane_os::SystemCalls;

// Entries of the layer's table replaced for the scope; every entry is libc's again after it.
class Refusals {
 public:
  explicit Refusals(void (*install)(SystemCalls *calls)) {
    install(&morvane_os::sys);
  }
  ~Refusals() {
    morvane_os::sys = morvane_os::kLibcCalls;
  }
  Refusals(const Refusals &) = delete;
  Refusals &operator=(const Refusals &) = delete;
};

ssize_t CopyRangeRefusedBySandbox(int, off_t *, int, off_t *, size_t, unsigned) {
  errno = EPERM;
  return -1;
}

int RenameOverAMountPoint(const char *, const char *) {
  errno = EBUSY;
  return -1;
}

// Allocation refused for want of room; punching a hole, which frees room, still works.
int AllocateOnAFullDisk(int fd, int mode, off_t offset, off_t length) {
  if ((mode & FALLOC_FL_PUNCH_HOLE) != 0) {
    return ::fallocate(fd, mode, offset, length);
  }
  errno = ENOSPC;
  return -1;
}

// A filesystem that can neither allocate ahead nor punch holes.
int NoFallocate(int, int, off_t, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}

class ExportRefusals : public testing::Test {
 protected:
  TempDir dir;
  const std::string build = dir / "build location";
  const std::string folder = dir / "destinations";
  const std::string destination = folder + "/launcher copy";
  const std::string launcher = dir / "launcher";
  void SetUp() override {
    std::filesystem::create_directory(build);
    std::filesystem::create_directory(folder);
    // A launcher with a hole of 8 MiB between its program and a last page of data: an in-place
    // copy must leave no old byte showing through the hole.
    CopyExecutable(MORVANE_LAUNCHER, launcher);
    const int fd = open(launcher.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string tail(4096, 't');
    const off_t at = static_cast<off_t>(ReadFile(launcher).size()) + (8 << 20);
    EXPECT_EQ(pwrite(fd, tail.data(), tail.size(), at), static_cast<ssize_t>(tail.size()));
    close(fd);
  }
};

TEST_F(ExportRefusals, ACallRefusedByTheKernelEndsAsCpWouldEnd) {
  RunningLauncher running(launcher, build);
  ASSERT_GT(running.setup(), 0);
  const std::string launcherBytes = ReadFile(launcher);
  const struct {
    const char *what;
    void (*install)(SystemCalls *calls);
    int code;  // 0: the copy is made
  } cases[] = {
      {"copy_file_range refused by a sandbox (EPERM): read and write instead",
       [](SystemCalls *calls) { calls->copy_file_range = CopyRangeRefusedBySandbox; }, 0},
      {"a file mounted on the destination (EBUSY): written in place, no old byte left",
       [](SystemCalls *calls) { calls->rename = RenameOverAMountPoint; }, 0},
      {"the same on a filesystem that cannot punch holes: their zeros written",
       [](SystemCalls *calls) {
         calls->rename = RenameOverAMountPoint;
         calls->fallocate = NoFallocate;
       },
       0},
      {"the same on a full disk: refused before any old byte is lost",
       [](SystemCalls *calls) {
         calls->rename = RenameOverAMountPoint;
         calls->fallocate = AllocateOnAFullDisk;
       },
       ENOSPC},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Longer than the launcher, and no zeros: whatever of it the copy leaves shows.
    const std::string old(launcherBytes.size() + (1 << 20), 'o');
    WriteFile(destination, old, 0640);
    struct stat before;
    ASSERT_EQ(stat(destination.c_str(), &before), 0);
    const int descriptors = CountOpenDescriptors();
    export_lines::Call call;
    {
      const Refusals refusals(c.install);
      call = export_lines::CallCapturingOutput(build, destination.c_str());
    }
    EXPECT_EQ(CountOpenDescriptors(), descriptors);
    struct stat after;
    ASSERT_EQ(stat(destination.c_str(), &after), 0);
    if (c.code == 0) {
      EXPECT_EQ(call.result, 1);
      EXPECT_EQ(call.lines, export_lines::Successful());
      EXPECT_TRUE(ReadFile(destination) == launcherBytes) << "the copy is not the launcher";
    } else {
      EXPECT_EQ(call.result, 0);
      EXPECT_EQ(call.lines,
                export_lines::SuccessfulThen("CopyFile failed : " + std::to_string(c.code)));
      EXPECT_TRUE(ReadFile(destination) == old) << "old bytes lost";
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    EXPECT_EQ(dir.List("destinations"), std::vector<std::string>{"launcher copy"});
  }
}

}  // namespace
}  // namespace reliability
