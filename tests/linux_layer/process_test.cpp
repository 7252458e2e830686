// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// Process handles and the module calls, against processes the tests start.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>

#include "layer_test.h"

namespace {

class Process : public LayerTest {};

bool IsGone(DWORD code) {
  return code == ENOENT || code == ESRCH;
}

std::vector<HMODULE> Modules(HANDLE process) {
  HMODULE modules[512];
  DWORD needed = 0;
  if (!EnumProcessModules(process, modules, sizeof(modules), &needed)) {
    ADD_FAILURE() << "EnumProcessModules: " << GetLastError();
    return {};
  }
  EXPECT_LE(needed, sizeof(modules));
  return std::vector<HMODULE>(
      modules, modules + std::min<size_t>(needed, sizeof(modules)) / sizeof(HMODULE));
}

std::string ModulePath(HANDLE process, HMODULE module) {
  char path[PATH_MAX];
  const DWORD length = GetModuleFileNameExA(process, module, path, sizeof(path));
  EXPECT_NE(length, 0u) << "GetModuleFileNameExA: " << GetLastError();
  EXPECT_EQ(length, length == 0 ? 0 : strlen(path));
  return length == 0 ? std::string() : std::string(path);
}

ULONGLONG CreationTime(pid_t pid) {
  const HANDLE process = OpenProcess(kProcessAccess, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    ADD_FAILURE() << "OpenProcess " << pid << ": " << GetLastError();
    return 0;
  }
  FILETIME creation, exit, kernel, user;
  EXPECT_TRUE(GetProcessTimes(process, &creation, &exit, &kernel, &user));
  CloseHandle(process);
  return (static_cast<ULONGLONG>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
}

// The export reads the main module only: it is the one listed, and its path is read whole or
// not at all, under any name a file may have.
TEST_F(Process, TheOneModuleIsTheExecutableReadWholeUnderAnyName) {
  TempDir dir;
  std::vector<std::string> programs = {
      dir / "layer child", dir / "blanks (and) parentheses\\ and a backslash", dir / "x (deleted)"};
  // A path near PATH_MAX, read whole.
  std::string folder = dir.path();
  while (folder.size() < PATH_MAX - 300) {
    folder += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << strerror(errno);
  }
  programs.push_back(folder + "/long one");
  for (const std::string &program : programs) {
    SCOPED_TRACE(program);
    CopyHelper(program);
    Child child(program);
    ASSERT_TRUE(child.started());
    const HANDLE process = OpenProcess(kProcessAccess, FALSE, static_cast<DWORD>(child.pid()));
    ASSERT_NE(process, nullptr) << GetLastError();

    const std::vector<HMODULE> modules = Modules(process);
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(ModulePath(process, modules[0]), program);
    // A buffer one short is refused whole.
    char path[PATH_MAX];
    const DWORD length = static_cast<DWORD>(program.size());
    EXPECT_EQ(GetModuleFileNameExA(process, modules[0], path, length), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENAMETOOLONG));
    EXPECT_EQ(GetModuleFileNameExA(process, modules[0], path, length + 1), length);
    DWORD size = length;
    EXPECT_FALSE(QueryFullProcessImageNameA(process, 0, path, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENAMETOOLONG));
    size = length + 1;
    ASSERT_TRUE(QueryFullProcessImageNameA(process, 0, path, &size));
    EXPECT_EQ(size, length);
    EXPECT_EQ(path, program);

    // No room in the array: the size needed is still told.
    DWORD needed = 0;
    EXPECT_TRUE(EnumProcessModules(process, nullptr, 0, &needed));
    EXPECT_EQ(needed, sizeof(HMODULE));
    // Nothing else is a module of it.
    EXPECT_EQ(
        GetModuleFileNameExA(process, reinterpret_cast<HMODULE>(uintptr_t{1}), path, sizeof(path)),
        0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    EXPECT_TRUE(CloseHandle(process));
  }
}

TEST_F(Process, HandleFailsOnceItsProcessIsGoneEvenWhenItsIdIsReused) {
  auto child = std::make_unique<Child>(Child::Named("pinned"));
  ASSERT_TRUE(child->started());
  const pid_t id = child->pid();
  const HANDLE process = OpenProcess(kProcessAccess, FALSE, static_cast<DWORD>(id));
  ASSERT_NE(process, nullptr) << GetLastError();
  child->Reap();
  // Other tests fork too: a few tries to give the id to a new process.
  for (int attempt = 0; attempt < 20 && SetLastProcessId(id - 1); ++attempt) {
    child = std::make_unique<Child>(Child::Named("reused"));
    if (child->pid() == id) {
      break;
    }
  }
  if (child->pid() == id) {
    const HANDLE reused = OpenProcess(kProcessAccess, FALSE, static_cast<DWORD>(id));
    EXPECT_NE(reused, nullptr) << "the id names a process again";
    EXPECT_TRUE(CloseHandle(reused));
  }

  DWORD needed = 0;
  EXPECT_FALSE(EnumProcessModules(process, nullptr, 0, &needed));
  EXPECT_TRUE(IsGone(GetLastError())) << GetLastError();
  char path[PATH_MAX];
  EXPECT_EQ(GetModuleFileNameExA(process, nullptr, path, sizeof(path)), 0u);
  EXPECT_TRUE(IsGone(GetLastError())) << GetLastError();
  DWORD size = sizeof(path);
  EXPECT_FALSE(QueryFullProcessImageNameA(process, 0, path, &size));
  EXPECT_TRUE(IsGone(GetLastError())) << GetLastError();
  FILETIME creation, exit, kernel, user;
  EXPECT_FALSE(GetProcessTimes(process, &creation, &exit, &kernel, &user));
  EXPECT_TRUE(IsGone(GetLastError())) << GetLastError();
  EXPECT_TRUE(CloseHandle(process));
}

TEST_F(Process, ZombieHasNoModulesButHasACreationTime) {
  Child child([] { _exit(0); });  // ends without saying it runs: started() is false
  siginfo_t info;
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);
  const HANDLE process = OpenProcess(kProcessAccess, FALSE, static_cast<DWORD>(child.pid()));
  ASSERT_NE(process, nullptr) << GetLastError();

  HMODULE modules[4];
  DWORD needed = 1;
  EXPECT_TRUE(EnumProcessModules(process, modules, sizeof(modules), &needed)) << GetLastError();
  EXPECT_EQ(needed, 0u);
  char path[PATH_MAX];
  DWORD size = sizeof(path);
  EXPECT_FALSE(QueryFullProcessImageNameA(process, 0, path, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
  FILETIME creation, exit, kernel, user;
  EXPECT_TRUE(GetProcessTimes(process, &creation, &exit, &kernel, &user));
  EXPECT_TRUE(CloseHandle(process));
}

// Its first thread's entries are empty; the process's executable and the file it is are read
// through the thread that runs on.
TEST_F(Process, ProcessWhoseFirstThreadHasEndedShowsItsExecutable) {
  TempDir dir;
  const std::string program = dir / "first thread ends";
  WriteFile(program, ReadFile(LINUX_LAYER_LEADER_EXITS), 0755);
  Child child(program);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(WaitUntilFirstThreadEnds(child.pid()));
  ASSERT_EQ(ReadFile("/proc/" + std::to_string(child.pid()) + "/maps"), "") << "nothing mapped";
  const HANDLE process = OpenProcess(kProcessAccess, FALSE, static_cast<DWORD>(child.pid()));
  ASSERT_NE(process, nullptr) << GetLastError();

  const std::vector<HMODULE> modules = Modules(process);
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(ModulePath(process, modules[0]), program);
  ExecutableIdentity identity{};
  ASSERT_TRUE(ReadExecutableIdentity(process, &identity)) << GetLastError();
  struct stat st;
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_EQ(identity.device, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(identity.inode, static_cast<uint64_t>(st.st_ino));
  char path[PATH_MAX];
  DWORD size = sizeof(path);
  ASSERT_TRUE(QueryFullProcessImageNameA(process, 0, path, &size)) << GetLastError();
  EXPECT_EQ(path, program);
  FILETIME creation, exit, kernel, user;
  EXPECT_TRUE(GetProcessTimes(process, &creation, &exit, &kernel, &user));
  EXPECT_TRUE(CloseHandle(process));
}

TEST_F(Process, KernelThreadHasNoModules) {
  // kthreadd is 2 where the kernel's threads are visible (outside a process namespace).
  if (ReadFile("/proc/2/stat").rfind("2 (kthreadd) ", 0) != 0) {
    GTEST_SKIP() << "no kernel thread to be seen";
  }
  const HANDLE process = OpenProcess(kProcessAccess, FALSE, 2);
  ASSERT_NE(process, nullptr) << GetLastError();
  DWORD needed = 1;
  EXPECT_TRUE(EnumProcessModules(process, nullptr, 0, &needed));
  EXPECT_EQ(needed, 0u);
  char path[PATH_MAX];
  DWORD size = sizeof(path);
  EXPECT_FALSE(QueryFullProcessImageNameA(process, 0, path, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
  EXPECT_TRUE(CloseHandle(process));
}

// The start time as the kernel writes it (field 22 of the stat line), read apart from the layer.
ULONGLONG StartTimeInStat(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int number = 3; number <= 22; ++number) {
    fields >> field;
  }
  return std::stoull(field);
}

// Waits until the clock, in the start time's units (ticks since boot), has passed tick: a
// process started afterwards has a later start time.
void WaitPastTick(ULONGLONG tick) {
  const long hz = sysconf(_SC_CLK_TCK);
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    const auto ticks = static_cast<ULONGLONG>(now.tv_sec) * static_cast<ULONGLONG>(hz) +
                       static_cast<ULONGLONG>(now.tv_nsec / (1000000000L / hz));
    if (ticks > tick) {
      return;
    }
    usleep(1000);
  }
}

TEST_F(Process, CreationTimesOrderParentsBeforeChildren) {
  // Each child starts a clock tick after the one before it, so that their times differ.
  WaitPastTick(StartTimeInStat(getpid()));
  Child child(Child::Named("younger"));
  ASSERT_TRUE(child.started());
  WaitPastTick(StartTimeInStat(child.pid()));
  Child another(Child::Named("youngest"));
  ASSERT_TRUE(another.started());
  const ULONGLONG self = CreationTime(getpid());
  const ULONGLONG younger = CreationTime(child.pid());
  const ULONGLONG youngest = CreationTime(another.pid());
  EXPECT_LT(self, younger);
  EXPECT_LT(younger, youngest);
  // The start time itself, not another field that happens to grow.
  EXPECT_EQ(self, StartTimeInStat(getpid()));
  EXPECT_EQ(younger, StartTimeInStat(child.pid()));
  EXPECT_EQ(youngest, StartTimeInStat(another.pid()));
}

TEST_F(Process, OpenFailsWhereThereIsNoProcess) {
  pid_t ended = 0;
  {
    Child child([] { _exit(0); });
    ended = child.pid();
  }
  const struct {
    DWORD id;
    DWORD error;
  } cases[] = {
      {0, EINVAL},
      {static_cast<DWORD>(ended), ENOENT},
      {UINT32_MAX, ENOENT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(OpenProcess(kProcessAccess, FALSE, c.id), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(Process, OpenIsRefusedForAnotherUsersProcess) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "runs processes as two other users: needs root";
  }
  TempDir dir;
  if (const std::string unreachable = OpenToOtherUsers(dir); !unreachable.empty()) {
    GTEST_SKIP() << unreachable;
  }
  const std::string program = dir / "other user";
  CopyHelper(program);
  const std::string firstEnds = dir / "other user's first thread ends";
  WriteFile(firstEnds, ReadFile(LINUX_LAYER_LEADER_EXITS), 0755);
  const UserIds nobody = Nobody();
  Child child(program, [&] { return BecomeUser(nobody); });
  ASSERT_TRUE(child.started());
  // Its first thread has nothing mapped: the check goes through the thread that runs on.
  Child leaderEnded(firstEnds, [&] { return BecomeUser(nobody); });
  ASSERT_TRUE(leaderEnded.started());
  ASSERT_TRUE(WaitUntilFirstThreadEnds(leaderEnded.pid()));

  for (const pid_t pid : {child.pid(), leaderEnded.pid()}) {
    SCOPED_TRACE(pid == child.pid() ? program : firstEnds);
    // Root may: what refuses the other user below is the owner, not the process.
    const HANDLE process = OpenProcess(kProcessAccess, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(process, nullptr) << GetLastError();
    EXPECT_TRUE(CloseHandle(process));

    const int status = RunInChild([&] {
      if (!BecomeUser({nobody.uid - 1, nobody.gid - 1})) {
        return 254;
      }
      const HANDLE refused = OpenProcess(kProcessAccess, FALSE, static_cast<DWORD>(pid));
      if (refused != nullptr) {
        CloseHandle(refused);
        return 255;
      }
      return static_cast<int>(GetLastError());
    });
    EXPECT_EQ(status, EACCES);
  }
}

// The same refusal for any caller, root or not: a process that has made itself non-dumpable may
// be read only by a caller allowed to trace any process (root drops that right first).
TEST_F(Process, OpenIsRefusedForAProcessClosedToItsOwnUser) {
  const int status = RunInChild([] {
    if (geteuid() == 0 && !BecomeUser(Nobody())) {
      return 254;
    }
    Child closed([] {
      if (prctl(PR_SET_DUMPABLE, 0UL, 0UL, 0UL, 0UL) == 0 && write(3, "r", 1) == 1) {
        for (;;) {
          pause();
        }
      }
    });
    if (!closed.started()) {
      return 253;
    }
    const HANDLE refused = OpenProcess(kProcessAccess, FALSE, static_cast<DWORD>(closed.pid()));
    if (refused != nullptr) {
      CloseHandle(refused);
      return 255;
    }
    return static_cast<int>(GetLastError());
  });
  EXPECT_EQ(status, EACCES);
}

}  // namespace
