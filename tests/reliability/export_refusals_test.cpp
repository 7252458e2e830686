// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The whole export over the real layer, linked in, with real processes and files, where the
// kernel refuses one kind of call: the tests' entries in the layer's system-call table fail it as
// the kernel would (a sandbox's seccomp filter, a full disk, a file mounted on the destination).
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
#include "system_call_faults.h"

namespace reliability {
namespace {

using layer_faults::LoggedCall;
using layer_faults::SystemCallFaults;
using morvane_os::SystemCall;

bool Any(const LoggedCall &) {
  return true;
}

// Allocation of room; punching a hole, which frees room, is not.
bool Allocates(const LoggedCall &call) {
  return (call.flags & FALLOC_FL_PUNCH_HOLE) == 0;
}

void SandboxRefusesCopyFileRange(SystemCallFaults &faults) {
  faults.FailWhere(SystemCall::kCopyFileRange, Any, EPERM);
}

void DestinationIsAMountPoint(SystemCallFaults &faults) {
  faults.FailWhere(SystemCall::kRenameat, Any, EBUSY);
}

void AndCannotPunch(SystemCallFaults &faults) {
  DestinationIsAMountPoint(faults);
  faults.FailWhere(SystemCall::kFallocate, Any, EOPNOTSUPP);
}

void AndTheDiskIsFull(SystemCallFaults &faults) {
  DestinationIsAMountPoint(faults);
  faults.FailWhere(SystemCall::kFallocate, Allocates, ENOSPC);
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
    void (*arrange)(SystemCallFaults &faults);
    int code;  // 0: the copy is made
  } cases[] = {
      {"copy_file_range refused by a sandbox (EPERM): read and write instead",
       SandboxRefusesCopyFileRange, 0},
      {"a file mounted on the destination (EBUSY): written in place, no old byte left",
       DestinationIsAMountPoint, 0},
      {"the same on a filesystem that cannot punch holes: their zeros written", AndCannotPunch, 0},
      {"the same on a full disk: refused before any old byte is lost", AndTheDiskIsFull, ENOSPC},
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
      SystemCallFaults faults;
      c.arrange(faults);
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
