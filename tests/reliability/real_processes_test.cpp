// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The export in the host's own process, against real processes: thousands of them, processes
// that come and go while it runs, a launcher that is gone or whose file is, and destinations
// that cannot take the copy.
#include <gtest/gtest.h>
#include <valgrind/valgrind.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "export_lines.h"
#include "real_processes.h"

namespace reliability {
namespace {

using export_lines::kEntry;
using export_lines::kReplace;

struct Call {
  int result;
  std::vector<std::string> lines;
};

Call CallExport(const std::string &buildLocation, const std::string &destination) {
  const export_lines::Call call =
      export_lines::CallCapturingOutput(buildLocation, destination.c_str());
  EXPECT_TRUE(call.wholeLines) << "output ends with a whole line";
  return {call.result, call.lines};
}

// A launcher script that runs LAUNCHER with its arguments in a mount namespace of its own, in
// which FILE is bound over TARGET: there TARGET's path names FILE, here it does not.
std::string ScriptBinding(const std::string &launcher, const std::string &file,
                          const std::string &target) {
  auto quoted = [](const std::string &text) {
    std::string out = "'";
    for (char c : text) {
      out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
  };
  return "#!/bin/sh\nexec unshare --mount --propagation private /bin/sh -c "
         "'mount --bind \"$0\" \"$1\" && exec \"$2\" \"$3\" \"$4\"' " +
         quoted(file) + " " + quoted(target) + " " + quoted(launcher) + " \"$1\" \"$2\"\n";
}

const std::vector<std::string> kSuccess = export_lines::Successful();

// The bytes of the file this process runs, as the kernel has it: under valgrind that is valgrind's
// tool, while the path /proc/self/exe is made to name the test program.
std::string RunningExecutable() {
  const std::string folder = "/proc/" + std::to_string(getpid());
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int fd = openat(dir, "exe", O_RDONLY | O_CLOEXEC);
  close(dir);
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while (fd >= 0 && (n = read(fd, buffer, sizeof(buffer))) > 0) {
    bytes.append(buffer, static_cast<size_t>(n));
  }
  if (fd >= 0) {
    close(fd);
  }
  return bytes;
}

class RealProcesses : public testing::Test {
 protected:
  TempDir dir;
  const std::string build = dir / "build location";
  const std::string destination = dir / "copy of the launcher";
  const std::string launcher = dir / "launcher";
  void SetUp() override {
    std::filesystem::create_directory(build);
    CopyExecutable(MORVANE_LAUNCHER, launcher);
  }
};

TEST_F(RealProcesses, FindsTheLauncherAmongThousandsOfProcessesAndLeaksNoDescriptor) {
  RunningLauncher running(launcher, build);
  ASSERT_GT(running.setup(), 0);
  const int descriptors = CountOpenDescriptors();
  IdleProcesses idle(5000);
  ASSERT_EQ(idle.size(), 5000u);
  for (int i = 0; i < 3; ++i) {
    const Call call = CallExport(build, destination);
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(call.lines, kSuccess);
  }
  EXPECT_TRUE(ReadFile(destination) == ReadFile(launcher)) << "the copy is the launcher";
  EXPECT_EQ(CountOpenDescriptors(), descriptors + 1) << "only the idle processes' pipe is new";
}

// Calls on many threads at once: every result right, and every line of every call whole.
TEST_F(RealProcesses, ManyThreadsAtOnceGetTheirResultsAndWholeLines) {
  constexpr int kThreads = 16, kCalls = 200;
  RunningLauncher running(launcher, build);
  ASSERT_GT(running.setup(), 0);
  std::atomic<int> copied{0};
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string target = dir / ("copy-" + std::to_string(t));
      for (int i = 0; i < kCalls; ++i) {
        std::vector<char> location(build.begin(), build.end());
        location.push_back('\0');
        copied += MorvaneToBuildLocation(location.data(), target.c_str());
      }
    });
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(copied, kThreads * kCalls);
  size_t entries = 0, replaces = 0, others = 0, start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    entries += line == kEntry;
    replaces += line == kReplace;
    others += line != kEntry && line != kReplace;
  }
  EXPECT_EQ(start, out.size());
  EXPECT_EQ(entries, size_t{kThreads * kCalls});
  EXPECT_EQ(replaces, size_t{3 * kThreads * kCalls});
  EXPECT_EQ(others, 0u) << "lines of different calls never mix";
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(ReadFile(dir / ("copy-" + std::to_string(t))) == ReadFile(launcher));
  }
}

long ReadNumber(const std::string &path) {
  return std::stol(ReadFile(path));
}

TEST_F(RealProcesses, SetupProcessesThatComeAndGoNeverBreakTheSearch) {
  // Where the test may choose ids, the real Setup.exe takes one from high up and the short-lived
  // ones from below it: each call examines the short-lived one it sees before the real one.
  const long last = LastProcessId();
  const long high = ReadNumber("/proc/sys/kernel/pid_max") - 1000;
  const bool arranged = high - last > 100000 && SetLastProcessId(high);
  RunningLauncher running(launcher, build);
  if (arranged) {
    ASSERT_TRUE(SetLastProcessId(last));
  }
  ASSERT_GT(running.setup(), 0);
  if (arranged) {
    EXPECT_GT(running.setup(), high);
  }
  // Short-lived Setup.exe of another folder, started and ended without pause.
  const std::string elsewhere = dir / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  CopyExecutable(MORVANE_SETUP_STANDIN, elsewhere + "/Setup.exe");
  const pid_t churn = fork();
  if (churn == 0) {
    setpgid(0, 0);  // one group with its Setup.exe, so that both end together
    for (;;) {
      const pid_t pid = fork();
      if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        const std::string setup = elsewhere + "/Setup.exe";
        execl(setup.c_str(), setup.c_str(), static_cast<char *>(nullptr));
        _exit(127);
      }
      waitpid(pid, nullptr, 0);
    }
  }
  if (arranged) {
    EXPECT_LT(churn, running.setup());
  }

  // Every outcome there can be: each short-lived Setup.exe seen in the snapshot is passed over
  // while it runs (three lines), or ends the search with the failure of the step that saw it go
  // (gone: 2 or 3; ended but not yet collected: no module, or none at the place just listed,
  // 22). One runs at a time, but one snapshot may see more: as a sanitizer's build ends, its leak
  // check runs in a helper process of the same image and name.
  std::vector<std::string> failures = {""};
  for (const char *call : {"OpenProcess", "EnumProcessModules", "GetModuleFileNameEx"}) {
    for (const int code : {ENOENT, ESRCH}) {
      failures.push_back(std::string(call) + " failed : " + std::to_string(code));
    }
  }
  failures.push_back("GetModuleFileNameEx failed : " + std::to_string(EINVAL));
  const auto expected = [&](const Call &call) {
    if (call.lines.empty() || call.lines.front() != kEntry) {
      return false;
    }
    size_t replaces = 0;
    while (1 + replaces < call.lines.size() && call.lines[1 + replaces] == kReplace) {
      ++replaces;
    }
    const size_t rest = call.lines.size() - 1 - replaces;
    if (replaces % 3 != 0 || rest > 1) {
      return false;
    }
    if (call.result == 1) {
      return replaces >= 3 && rest == 0;
    }
    const std::string failure = rest == 0 ? "" : call.lines.back();
    return call.result == 0 &&
           std::find(failures.begin(), failures.end(), failure) != failures.end();
  };

  const int descriptors = CountOpenDescriptors();
  int copied = 0, examined = 0;
  for (int i = 0; i < 300; ++i) {
    const Call call = CallExport(build, destination);
    copied += call.result;
    examined += call.lines != kSuccess;
    EXPECT_TRUE(expected(call)) << call.result << ", " << call.lines.size() << " lines, last "
                                << (call.lines.empty() ? "" : call.lines.back());
  }
  kill(-churn, SIGKILL);
  waitpid(churn, nullptr, 0);
  // The last short-lived Setup.exe may outlive the stream for a moment: no later test sees it.
  EXPECT_TRUE(WaitUntilNoneRunsFrom(elsewhere));
  EXPECT_EQ(CountOpenDescriptors(), descriptors);
  EXPECT_GT(copied, 0);
  if (arranged) {
    EXPECT_GT(examined, 0) << "no call saw a short-lived Setup.exe before the real one";
  } else {
    std::cout
        << "Ids not arranged (needs root): the short-lived Setup.exe come after the real one\n";
  }
  RecordProperty("copies_out_of_300", copied);
  RecordProperty("calls_that_saw_a_short_lived_setup", examined);
}

// On Linux an orphaned Setup.exe is adopted by an older process (init, or a subreaper such as
// this test), which no creation time can tell from a real launcher: that process is copied.
TEST_F(RealProcesses, ALauncherThatExitedLeavesSetupToItsAdopter) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL), 0);
  const std::string setup = build + "/Setup.exe";
  CopyExecutable(MORVANE_SETUP_STANDIN, setup);
  // A launcher that starts Setup.exe and exits at once; Setup.exe runs on until we close its
  // input.
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  const pid_t shortLived = fork();
  if (shortLived == 0) {
    if (fork() == 0) {
      dup2(input[0], STDIN_FILENO);
      execl(setup.c_str(), setup.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    _exit(0);
  }
  close(input[0]);
  waitpid(shortLived, nullptr, 0);
  const pid_t adopted = WaitForChild(getpid(), "Setup.exe");
  ASSERT_GT(adopted, 0) << "Setup.exe is adopted by this process, its subreaper";

  const Call call = CallExport(build, destination);
  EXPECT_EQ(call.result, 1);
  EXPECT_EQ(call.lines, kSuccess);
  EXPECT_TRUE(ReadFile(destination) == RunningExecutable()) << "the copy is the adopter";

  close(input[1]);
  waitpid(adopted, nullptr, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0UL, 0UL, 0UL, 0UL);
}

// A path is only text on Linux: where a launcher's path names another file here than the one it
// runs, or none (its file deleted), nothing is copied.
TEST_F(RealProcesses, ALauncherWhosePathNamesAnotherFileIsNotCopied) {
  {
    RunningLauncher running(launcher, build);
    ASSERT_GT(running.setup(), 0);
    std::filesystem::remove(launcher);
    for (const bool decoy : {false, true}) {
      SCOPED_TRACE(decoy ? "a file made where the link's text points" : "its file deleted");
      if (decoy) {
        WriteFile(launcher + " (deleted)", "a file made beside the deleted launcher", 0755);
      }
      const Call call = CallExport(build, destination);
      EXPECT_EQ(call.result, 0);
      EXPECT_EQ(call.lines,
                export_lines::SuccessfulThen("CopyFile failed : " + std::to_string(ENOENT)));
      EXPECT_FALSE(std::filesystem::exists(destination));
    }
  }
  if (geteuid() != 0) {
    GTEST_SKIP() << "another mount namespace needs root";
  }
  // A launcher in a mount namespace of its own, where its path names the build's launcher; here
  // the same path names a decoy.
  const std::string decoy = dir / "decoy";
  const std::string real = dir / "real launcher";
  CopyExecutable(MORVANE_LAUNCHER, real);
  WriteFile(decoy, "a decoy", 0755);
  WriteFile(dir / "namespaced", ScriptBinding(decoy, real, decoy), 0755);
  RunningLauncher running(dir / "namespaced", build);
  ASSERT_GT(running.setup(), 0);
  const Call call = CallExport(build, destination);
  EXPECT_EQ(call.lines,
            export_lines::SuccessfulThen("CopyFile failed : " + std::to_string(ENOENT)));
  EXPECT_FALSE(std::filesystem::exists(destination));
}

// A Setup.exe that reports the build location's path but runs another file (a file whose name
// holds a backslash, or one in another mount namespace) is passed over; the real one is found.
TEST_F(RealProcesses, ASetupExeThatRunsAnotherFileIsPassedOver) {
  // The attacker's file is literally named "build location\Setup.exe", started through a link
  // named Setup.exe, by a launcher of its own.
  const std::string spoof = dir / "spoof";
  std::filesystem::create_directory(spoof);
  const std::string backslashed = build + "\\Setup.exe";
  WriteFile(backslashed, "");
  std::filesystem::create_symlink(backslashed, spoof + "/Setup.exe");
  const std::string attacker = spoof + "/attacker";
  WriteFile(attacker, ReadFile(MORVANE_LAUNCHER) + "the attacker's", 0755);
  RunningLauncher spoofing(attacker, spoof);
  ASSERT_GT(spoofing.setup(), 0);
  CopyExecutable(MORVANE_SETUP_STANDIN, build + "/Setup.exe");
  Call call = CallExport(build, destination);
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.lines, kSuccess) << "three Replace lines, then the end of the list";
  EXPECT_FALSE(std::filesystem::exists(destination));

  if (geteuid() == 0) {
    // In its own mount namespace the build location's Setup.exe is another file.
    const std::string other = dir / "other Setup.exe";
    CopyExecutable(MORVANE_SETUP_STANDIN, other);
    const std::string elsewhere = dir / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    const std::string otherLauncher = elsewhere + "/other launcher";
    CopyExecutable(MORVANE_LAUNCHER, otherLauncher);
    WriteFile(elsewhere + "/namespaced", ScriptBinding(otherLauncher, other, build + "/Setup.exe"),
              0755);
    RunningLauncher namespaced(elsewhere + "/namespaced", build);
    ASSERT_GT(namespaced.setup(), 0);
    call = CallExport(build, destination);
    EXPECT_EQ(call.result, 0);
    std::vector<std::string> passedOverTwice(7, kReplace);
    passedOverTwice.front() = kEntry;
    EXPECT_EQ(call.lines, passedOverTwice);
    EXPECT_FALSE(std::filesystem::exists(destination));
  }

  RunningLauncher running(launcher, build);
  ASSERT_GT(running.setup(), 0);
  call = CallExport(build, destination);
  EXPECT_EQ(call.result, 1);
  EXPECT_EQ(call.lines.size(), 7u) << "the attacker's passed over first";
  EXPECT_TRUE(ReadFile(destination) == ReadFile(launcher)) << "the real launcher is copied";
}

// Files are told apart by device and inode: a fresh tmpfs numbers its first files alike, so a
// Setup.exe in another mount namespace, on another tmpfs at the build location's path, runs a
// file with the same path and inode as the build location's own, on another device.
TEST_F(RealProcesses, ASetupExeOnAnotherFilesystemWithTheSameInodeIsPassedOver) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  // The build location is a fresh tmpfs here too (in this test's own mount namespace).
  ASSERT_EQ(mount("tmpfs", build.c_str(), "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
  struct Unmount {
    const std::string &path;
    ~Unmount() {
      umount2(path.c_str(), MNT_DETACH);
    }
  } unmount{build};
  {
    const std::string standin = dir / "standin";
    CopyExecutable(MORVANE_SETUP_STANDIN, standin);
    WriteFile(dir / "elsewhere",
              "#!/bin/sh\nexec unshare --mount --propagation private /bin/sh -c "
              "'mount -t tmpfs tmpfs \"$0\" && cp \"$1\" \"$0/Setup.exe\" && "
              "exec \"$2\" \"$0/Setup.exe\" \"$3\"' '" +
                  build + "' '" + standin + "' '" + launcher + "' \"$2\"\n",
              0755);
    RunningLauncher elsewhere(dir / "elsewhere", build);
    ASSERT_GT(elsewhere.setup(), 0);
    struct stat here, there;
    ASSERT_EQ(stat((build + "/Setup.exe").c_str(), &here), 0);
    ASSERT_EQ(stat(("/proc/" + std::to_string(elsewhere.setup()) + "/exe").c_str(), &there), 0);
    ASSERT_NE(here.st_dev, there.st_dev);
    if (here.st_ino != there.st_ino) {
      GTEST_SKIP() << "this kernel numbers a fresh tmpfs's files otherwise";
    }
    const Call call = CallExport(build, destination);
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.lines, kSuccess) << "three Replace lines, then the end of the list";
    EXPECT_FALSE(std::filesystem::exists(destination));
  }
}

// A Setup.exe whose main thread has ended while another runs: /proc shows its first thread as a
// zombie, and its path and the file it runs are read through the thread that runs on.
// How much of its thread's stack one call reaches below the frame that makes it: the call runs
// on a thread whose stack is painted first, and the deepest byte it changed is its need.
struct StackOfCall {
  int result = -1;
  size_t bytes = 0;
};

StackOfCall MeasureStackOfCall(const std::string &buildLocation, const std::string &destination) {
  constexpr size_t kStack = 1 << 20;
  constexpr unsigned char kPaint = 0xA5;
  struct Run {
    std::vector<char> location;
    const char *destination;
    unsigned char *frame;
    int result;
  } run{std::vector<char>(buildLocation.begin(), buildLocation.end()), destination.c_str(), nullptr,
        -1};
  run.location.push_back('\0');
  void *stack = aligned_alloc(4096, kStack);
  memset(stack, kPaint, kStack);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack, kStack);
  pthread_t thread;
  testing::internal::CaptureStdout();
  const bool started = pthread_create(
                           &thread, &attributes,
                           [](void *argument) -> void * {
                             Run *r = static_cast<Run *>(argument);
                             volatile unsigned char here = 0;
                             r->frame = const_cast<unsigned char *>(&here);
                             r->result = MorvaneToBuildLocation(r->location.data(), r->destination);
                             return nullptr;
                           },
                           &run) == 0;
  if (started) {
    pthread_join(thread, nullptr);
  }
  testing::internal::GetCapturedStdout();
  pthread_attr_destroy(&attributes);
  StackOfCall measured;
  if (started) {
    const unsigned char *deepest = static_cast<unsigned char *>(stack);
    while (deepest < run.frame && *deepest == kPaint) {
      ++deepest;
    }
    measured = StackOfCall{run.result, static_cast<size_t>(run.frame - deepest)};
  }
  free(stack);
  return measured;
}

// One call's stack, bounded on every path the contract names: the figure it gives (25.5 KiB) is
// the whole of what a host's thread must hold beside its own frames. The sanitizers' builds keep
// far larger frames and are not measured, nor is a run under valgrind.
TEST_F(RealProcesses, ACallStaysWithinItsStackOnEveryPath) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's frames are not the product's";
#endif
  if (RUNNING_ON_VALGRIND) {
    GTEST_SKIP() << "valgrind takes a thread's stack for its own once the thread has ended";
  }
  constexpr size_t kBound = 26 * 1024;
  struct Case {
    const char *what;
    const char *standin;
    bool leaderEnds;
    bool existing;
  };
  for (const Case &c : {Case{"a new destination", MORVANE_SETUP_STANDIN, false, false},
                        Case{"over an old destination", MORVANE_SETUP_STANDIN, false, true},
                        Case{"a Setup.exe whose first thread has ended", MORVANE_SETUP_LEADER_EXITS,
                             true, false}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(destination);
    if (c.existing) {
      WriteFile(destination, "the old destination");
    }
    RunningLauncher running(launcher, build, c.standin);
    ASSERT_GT(running.setup(), 0);
    if (c.leaderEnds) {
      ASSERT_TRUE(WaitUntilFirstThreadEnds(running.setup()));
    }
    const StackOfCall call = MeasureStackOfCall(build, destination);
    EXPECT_EQ(call.result, 1);
    EXPECT_LE(call.bytes, kBound);
    RecordProperty(
        c.leaderEnds ? "stack_leader_ended" : (c.existing ? "stack_over_old" : "stack_new"),
        static_cast<int>(call.bytes));
    std::cout << c.what << ": " << call.bytes << " bytes of stack\n";
  }
}

TEST_F(RealProcesses, ASetupExeWhoseMainThreadHasEndedIsFoundAndItsLauncherCopied) {
  RunningLauncher running(launcher, build, MORVANE_SETUP_LEADER_EXITS);
  ASSERT_GT(running.setup(), 0);
  ASSERT_TRUE(WaitUntilFirstThreadEnds(running.setup()));
  const Call call = CallExport(build, destination);
  EXPECT_EQ(call.result, 1);
  EXPECT_EQ(call.lines, kSuccess);
  EXPECT_TRUE(ReadFile(destination) == ReadFile(launcher)) << "the copy is the launcher";
}

// Each destination that cannot take the copy: its line and 0, the old file unchanged byte for
// byte, and no temporary file left beside it.
TEST_F(RealProcesses, ADestinationThatCannotTakeTheCopyKeepsItsOldContent) {
  RunningLauncher running(launcher, build);
  ASSERT_GT(running.setup(), 0);
  const std::string folder = dir / "destinations";
  std::filesystem::create_directory(folder);
  const std::string old = folder + "/old.exe";
  WriteFile(old, "the old destination");
  std::filesystem::create_directory(folder + "/a folder");
  ASSERT_EQ(mkfifo((folder + "/a fifo").c_str(), 0666), 0);

  struct Case {
    const char *what;
    std::string destination;
    int code;
  };
  for (const Case &c : {Case{"missing folder", folder + "/missing/copy.exe", ENOENT},
                        Case{"a folder in the file's place", folder + "/a folder", EISDIR},
                        Case{"a FIFO in the file's place", folder + "/a fifo", EINVAL}}) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = dir.List("destinations");
    const Call call = CallExport(build, c.destination);
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.lines,
              export_lines::SuccessfulThen("CopyFile failed : " + std::to_string(c.code)));
    EXPECT_EQ(dir.List("destinations"), before);
  }

  // A write that fails half-way, for a file-size limit below the launcher's size.
  EXPECT_EQ(RunInChild([&] {
              signal(SIGXFSZ, SIG_IGN);
              const rlimit limit{4096, 4096};
              setrlimit(RLIMIT_FSIZE, &limit);
              const Call call = CallExport(build, old);
              return call.result == 0 &&
                             call.lines == export_lines::SuccessfulThen("CopyFile failed : " +
                                                                        std::to_string(EFBIG))
                         ? 0
                         : 1;
            }),
            0)
      << "mid-copy failure";
  EXPECT_EQ(ReadFile(old), "the old destination");
  EXPECT_EQ(dir.List("destinations"), std::vector<std::string>({"a fifo", "a folder", "old.exe"}));
  EXPECT_TRUE(std::filesystem::is_fifo(folder + "/a fifo")) << "left as it was";
}

// A folder the caller may not write to. Run as root, the caller drops to another user first,
// with a launcher and Setup.exe of its own: root may write anywhere.
TEST_F(RealProcesses, AReadOnlyFolderRefusesTheCopy) {
  const std::string folder = dir / "read-only";
  std::filesystem::create_directory(folder);
  WriteFile(folder + "/old.exe", "the old destination");
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::permissions(build, std::filesystem::perms::all);
  std::filesystem::permissions(
      folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                  std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  // The other user may not reach the build tree: every program it runs is a copy in dir.
  const std::string standin = dir / "setup-standin";
  CopyExecutable(MORVANE_SETUP_STANDIN, standin);
  EXPECT_EQ(RunInChild([&] {
              if (geteuid() == 0 && !BecomeUser(Nobody())) {
                return 2;
              }
              RunningLauncher running(launcher, build, standin);
              const Call call = CallExport(build, folder + "/old.exe");
              return call.result == 0 &&
                             call.lines == export_lines::SuccessfulThen("CopyFile failed : " +
                                                                        std::to_string(EACCES))
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_EQ(ReadFile(folder + "/old.exe"), "the old destination");
  EXPECT_EQ(dir.List("read-only"), std::vector<std::string>{"old.exe"});
}

std::string CopyFailed(int code) {
  return "CopyFile failed : " + std::to_string(code);
}

// What a destination is before the call, to find it the same after it.
struct Entry {
  bool exists;
  mode_t mode;
  ino_t inode;
  std::string target;   // a link's
  std::string content;  // a regular file's
};

Entry EntryOf(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    return {false, 0, 0, "", ""};
  }
  Entry entry{true, st.st_mode, st.st_ino, "", ""};
  if (S_ISLNK(st.st_mode)) {
    entry.target = std::filesystem::read_symlink(path).string();
  } else if (S_ISREG(st.st_mode)) {
    entry.content = ReadFile(path);
  }
  return entry;
}

bool operator==(const Entry &a, const Entry &b) {
  return a.exists == b.exists && a.mode == b.mode && a.inode == b.inode && a.target == b.target &&
         a.content == b.content;
}

// Destinations that cp refuses, and that the copy must leave as they are: a link whose target is
// a device, a FIFO or a folder (/dev/stdout is such a link), and the launcher's own file. Links
// whose target is a regular file of any mode, or nothing, are replaced by the copy itself.
TEST_F(RealProcesses, ADestinationTheCopyMustNotTakeIsRefusedAndLeftAsItIs) {
  ASSERT_EQ(chmod(launcher.c_str(), 04755), 0);
  RunningLauncher running(launcher, build);
  ASSERT_GT(running.setup(), 0);
  const std::string folder = dir / "destinations";
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory(folder + "/a folder");
  ASSERT_EQ(mkfifo((folder + "/a fifo").c_str(), 0666), 0);
  WriteFile(folder + "/read-only", "a read-only file", 0444);
  const struct {
    const char *what;
    std::string destination;
    std::string linkTo;  // made first, when not empty
    int code;            // 0: the copy is made
  } cases[] = {
      {"a link to the device /dev/null", folder + "/null", "/dev/null", EINVAL},
      {"a link to a FIFO", folder + "/to a fifo", folder + "/a fifo", EINVAL},
      {"a link to a folder", folder + "/to a folder", folder + "/a folder", EISDIR},
      {"the launcher itself", launcher, "", EINVAL},
      {"a link to a link to the device", folder + "/to null", folder + "/null", EINVAL},
      {"a link to a read-only regular file", folder + "/to read-only", folder + "/read-only", 0},
      {"a link to nothing", folder + "/dangling", folder + "/nothing", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.linkTo.empty()) {
      std::filesystem::create_symlink(c.linkTo, c.destination);
    }
    const Entry before = EntryOf(c.destination);
    const Entry launcherBefore = EntryOf(launcher);
    const Entry readOnlyBefore = EntryOf(folder + "/read-only");
    const Call call = CallExport(build, c.destination);
    if (c.code != 0) {
      EXPECT_EQ(call.result, 0);
      EXPECT_EQ(call.lines, export_lines::SuccessfulThen(CopyFailed(c.code)));
      EXPECT_TRUE(EntryOf(c.destination) == before) << "the destination changed";
    } else {
      EXPECT_EQ(call.result, 1);
      EXPECT_EQ(call.lines, kSuccess);
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(c.destination)))
          << "the link is replaced by the copy";
      EXPECT_TRUE(ReadFile(c.destination) == launcherBefore.content);
    }
    EXPECT_TRUE(EntryOf(launcher) == launcherBefore) << "the launcher changed";
    EXPECT_TRUE(EntryOf(folder + "/read-only") == readOnlyBefore) << "a link's target was written";
  }
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_TRUE(std::filesystem::is_fifo(folder + "/a fifo"));
}

// Whose file the destination is, and whether the caller may write it, as cp sees it: a file the
// caller may not write is refused, whoever may write the folder; one it may write is written, in
// place where its name cannot be replaced (another user's file in a sticky folder such as /tmp).
// Run as root, the caller drops to another user first; the files that are not the caller's are
// root's.
TEST_F(RealProcesses, AFileTheCallerMayNotWriteIsRefusedAndOneItMayIsWritten) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "files of another user need root to make";
  }
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::permissions(build, std::filesystem::perms::all);
  const std::string sticky = dir / "sticky";
  std::filesystem::create_directory(sticky);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  const std::string standin = dir / "setup-standin";
  CopyExecutable(MORVANE_SETUP_STANDIN, standin);
  const UserIds caller = Nobody();
  const struct {
    const char *what;
    mode_t mode;
    bool callers;  // the caller's own file, else root's
    int code;      // 0: the copy is made
  } cases[] = {
      {"the caller's own read-only file", 0444, true, EACCES},
      {"another user's file that the caller may write", 0666, false, 0},
      {"another user's file that the caller may only read", 0644, false, EACCES},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = sticky + "/destination";
    std::filesystem::remove(target);
    WriteFile(target, "the old destination, longer than nothing", c.mode);
    if (c.callers) {
      ASSERT_EQ(chown(target.c_str(), caller.uid, caller.gid), 0);
    }
    const Entry before = EntryOf(target);
    EXPECT_EQ(RunInChild([&] {
                if (!BecomeUser(caller)) {
                  return 2;
                }
                RunningLauncher running(launcher, build, standin);
                const Call call = CallExport(build, target);
                const bool asExpected =
                    c.code == 0
                        ? call.result == 1 && call.lines == kSuccess
                        : call.result == 0 &&
                              call.lines == export_lines::SuccessfulThen(CopyFailed(c.code));
                return asExpected ? 0 : 1;
              }),
              0);
    const Entry after = EntryOf(target);
    if (c.code != 0) {
      EXPECT_TRUE(after == before) << "the destination changed";
    } else {
      EXPECT_TRUE(after.content == ReadFile(launcher)) << "the copy is not the launcher";
      EXPECT_EQ(after.inode, before.inode) << "written in place";
      EXPECT_EQ(after.mode, before.mode) << "its mode kept";
    }
    EXPECT_EQ(dir.List("sticky"), std::vector<std::string>{"destination"});
  }
}

// A file mounted on the destination, as containers mount /etc/hosts, cannot be renamed over: it
// is written in place, as cp writes it.
TEST_F(RealProcesses, AFileMountedOnTheDestinationIsWrittenInPlace) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a mount namespace of its own needs root";
  }
  RunningLauncher running(launcher, build);
  ASSERT_GT(running.setup(), 0);
  const std::string mounted = dir / "mounted";
  const std::string target = dir / "destination";
  WriteFile(mounted, std::string(1 << 20, 'm'), 0640);
  WriteFile(target, "the file under the mount");
  const int outcome = RunInChild([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(mounted.c_str(), target.c_str(), "none", MS_BIND, nullptr) != 0) {
      return 2;
    }
    const Call call = CallExport(build, target);
    return call.result == 1 && call.lines == kSuccess ? 0 : 1;
  });
  if (outcome == 2) {
    GTEST_SKIP() << "no bind mount in a mount namespace of its own here";
  }
  EXPECT_EQ(outcome, 0);
  EXPECT_TRUE(ReadFile(mounted) == ReadFile(launcher)) << "the mounted file holds the copy";
  EXPECT_EQ(ReadFile(target), "the file under the mount");
  EXPECT_EQ(dir.List(), std::vector<std::string>({"build location", "destination", "idle-command",
                                                  "launcher", "mounted"}));
}

// /proc mounted with hidepid hides other users' processes from an unprivileged caller, by EPERM
// (hidepid=1) or by leaving them out of the list (hidepid=2): the caller's own Setup.exe is still
// found. The caller drops to another user in a mount namespace with such a /proc of its own.
// The build location's Setup.exe is world-executable: another local user runs that very file
// from a program of their own, earlier, so with a lower process id. A root caller copies its own
// launcher, never the other user's program; the lines stay the first match's.
TEST_F(RealProcesses, AnotherUsersEarlierSetupDoesNotChooseWhatRootCopies) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "another user's process needs root to start";
  }
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::permissions(build, std::filesystem::perms::all);
  const std::string theirs = dir / "theirs";
  std::filesystem::create_directory(theirs);
  std::filesystem::permissions(theirs, std::filesystem::perms::all);
  const std::string attacker = theirs + "/launcher";
  WriteFile(attacker, ReadFile(MORVANE_LAUNCHER) + "the other user's", 0755);
  CopyExecutable(MORVANE_SETUP_STANDIN, build + "/Setup.exe");
  const std::string idle = dir / "idle-command";
  CopyExecutable(MORVANE_SETUP_STANDIN, idle);
  // Both launchers run the very same Setup.exe file: the other user's first.
  int theirInput = -1, input = -1;
  const pid_t other = StartProgram({attacker, build + "/Setup.exe", idle}, &theirInput,
                                   [] { return BecomeUser(Nobody()); });
  const pid_t theirSetup = other > 0 ? WaitForChild(other, "Setup.exe") : -1;
  const pid_t mine = StartProgram({launcher, build + "/Setup.exe", idle}, &input);
  const pid_t mySetup = mine > 0 ? WaitForChild(mine, "Setup.exe") : -1;
  const Call call = CallExport(build, destination);
  for (const auto &[pid, pipe] : {std::pair{other, theirInput}, std::pair{mine, input}}) {
    close(pipe);
    waitpid(pid, nullptr, 0);
  }
  waitpid(theirSetup, nullptr, 0);
  waitpid(mySetup, nullptr, 0);
  ASSERT_GT(theirSetup, 0) << "the other user's Setup.exe did not start";
  ASSERT_GT(mySetup, theirSetup) << "the other user's must come first";
  EXPECT_EQ(call.result, 1);
  EXPECT_EQ(call.lines, kSuccess);
  EXPECT_TRUE(ReadFile(destination) == ReadFile(launcher)) << "not the caller's own launcher";
}

TEST_F(RealProcesses, ProcessesHiddenByHidepidAreLeftOutAndTheCallersOwnSetupIsFound) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a /proc of its own needs root to mount";
  }
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::filesystem::permissions(build, std::filesystem::perms::all);
  const std::string standin = dir / "setup-standin";
  CopyExecutable(MORVANE_SETUP_STANDIN, standin);
  for (const char *option : {"hidepid=1", "hidepid=2"}) {
    SCOPED_TRACE(option);
    std::filesystem::remove(destination);
    const int outcome = RunInChild([&] {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, option) != 0) {
        return 2;
      }
      if (!BecomeUser(Nobody())) {
        return 3;
      }
      RunningLauncher running(launcher, build, standin);
      const Call call = CallExport(build, destination);
      return call.result == 1 && call.lines == kSuccess ? 0 : 1;
    });
    if (outcome == 2) {
      GTEST_SKIP() << "no /proc with " << option << " can be mounted here";
    }
    EXPECT_EQ(outcome, 0);
    EXPECT_TRUE(ReadFile(destination) == ReadFile(launcher)) << "the copy is not the launcher";
  }
}

// Whether two files hold the same bytes, read a piece at a time.
bool SameBytes(const std::string &a, const std::string &b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) {
      return false;
    }
  }
  return x.eof() && y.eof();
}

long long AllocatedBytes(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
}

// A launcher of 256 MiB that takes little more than its program on the disk: its holes stay holes
// in the copy, which holds the same bytes.
TEST_F(RealProcesses, ASparseLauncherIsCopiedWithItsHoles) {
  constexpr off_t kSize = off_t{1} << 28;
  const std::string sparse = dir / "sparse launcher";
  CopyExecutable(MORVANE_LAUNCHER, sparse);
  {
    const int fd = open(sparse.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "the end", 7, kSize - 7), 7);
    close(fd);
  }
  const long long sparseBytes = AllocatedBytes(sparse);
  if (sparseBytes >= kSize / 2) {
    GTEST_SKIP() << "this filesystem keeps no holes";
  }
  RunningLauncher running(sparse, build);
  ASSERT_GT(running.setup(), 0);
  const Call call = CallExport(build, destination);
  EXPECT_EQ(call.result, 1);
  EXPECT_EQ(call.lines, kSuccess);
  EXPECT_TRUE(SameBytes(destination, sparse)) << "the copy is not the launcher";
  EXPECT_LE(AllocatedBytes(destination), sparseBytes + (1 << 20)) << "the holes were written";
}

}  // namespace
}  // namespace reliability
