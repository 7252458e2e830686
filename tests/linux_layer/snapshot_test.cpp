// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The process snapshot, against processes the tests start.
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "layer_test.h"

namespace {

struct Entry {
  DWORD id;
  DWORD parentId;
  std::string name;
};

// Every process of a new snapshot, in the snapshot's order.
std::vector<Entry> TakeSnapshot() {
  std::vector<Entry> entries;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "CreateToolhelp32Snapshot: " << GetLastError();
    return entries;
  }
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    entries.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT)) << "the end of the list";
  EXPECT_TRUE(CloseHandle(snapshot));
  return entries;
}

const Entry *Find(const std::vector<Entry> &entries, pid_t id) {
  for (const Entry &entry : entries) {
    if (entry.id == static_cast<DWORD>(id)) {
      return &entry;
    }
  }
  return nullptr;
}

class SetupProcessSnapshot : public LayerTest {};
class Snapshot : public LayerTest {};

TEST_F(SetupProcessSnapshot, HoldsARunningSetupWithItsParentInAscendingOrder) {
  TempDir dir;
  const std::string setup = dir / "Setup.exe";
  CopyHelper(setup);
  Child child(setup);
  ASSERT_TRUE(child.started());

  const std::vector<Entry> entries = TakeSnapshot();
  for (size_t i = 1; i < entries.size(); ++i) {
    EXPECT_LT(entries[i - 1].id, entries[i].id);
  }
  const Entry *setupEntry = Find(entries, child.pid());
  ASSERT_NE(setupEntry, nullptr);
  EXPECT_EQ(setupEntry->parentId, static_cast<DWORD>(getpid()));
  EXPECT_EQ(setupEntry->name, "Setup.exe");
  const Entry *self = Find(entries, getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->parentId, static_cast<DWORD>(getppid()));
}

TEST_F(Snapshot, NamesWithBlanksAndParenthesesAreReadWhole) {
  struct Case {
    const char *given;   // by PR_SET_NAME, or as the name of the file run
    const char *listed;  // the kernel keeps 15 bytes
    bool exec;
  };
  const Case cases[] = {
      {"a) b (c", "a) b (c", false},
      {") (", ") (", false},
      {"((x)) ", "((x)) ", false},
      {"new\nline) 1 2", "new\nline) 1 2", false},
      {"sixteen chars) x", "sixteen chars) ", false},
      {"a) b (c", "a) b (c", true},
      {"launcher (copy) 2.exe", "launcher (copy)", true},
  };
  TempDir dir;
  std::vector<std::unique_ptr<Child>> children;
  for (const Case &c : cases) {
    if (c.exec) {
      CopyHelper(dir / c.given);
    }
    children.push_back(c.exec ? std::make_unique<Child>(dir / c.given)
                              : std::make_unique<Child>(Child::Named(c.given)));
    ASSERT_TRUE(children.back()->started()) << c.given;
  }
  const std::vector<Entry> entries = TakeSnapshot();
  for (size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(cases[i].given);
    const Entry *entry = Find(entries, children[i]->pid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, cases[i].listed);
    EXPECT_EQ(entry->parentId, static_cast<DWORD>(getpid()));
  }
}

TEST_F(Snapshot, LeavesOutAProcessThatHasEndedButIsNotCollected) {
  Child running(Child::Named("still running"));
  ASSERT_TRUE(running.started());
  Child ended([] { _exit(0); });
  siginfo_t info;
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(ended.pid()), &info, WEXITED | WNOWAIT), 0);
  const std::vector<Entry> entries = TakeSnapshot();
  EXPECT_NE(Find(entries, running.pid()), nullptr);
  EXPECT_EQ(Find(entries, ended.pid()), nullptr);
}

// A process whose first thread has ended runs on in its other thread: it is listed until the
// whole process has ended.
TEST_F(Snapshot, HoldsAProcessWhileAnyOfItsThreadsRuns) {
  TempDir dir;
  const std::string program = dir / "first ends";
  WriteFile(program, ReadFile(LINUX_LAYER_LEADER_EXITS), 0755);
  Child child(program);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(WaitUntilFirstThreadEnds(child.pid()));
  const std::vector<Entry> entries = TakeSnapshot();
  const Entry *entry = Find(entries, child.pid());
  ASSERT_NE(entry, nullptr) << "a zombie first thread with a live one";
  EXPECT_EQ(entry->name, "first ends");
  EXPECT_EQ(entry->parentId, static_cast<DWORD>(getpid()));

  ASSERT_EQ(kill(child.pid(), SIGKILL), 0);
  siginfo_t info;
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(Find(TakeSnapshot(), child.pid()), nullptr) << "every thread has ended";
}

TEST_F(Snapshot, ListIsWalkedAgainFromTheStartAndRefusesBadArguments) {
  EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | 0x4, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));

  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof(entry) - 1;
  EXPECT_FALSE(Process32First(snapshot, &entry));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
  EXPECT_FALSE(Process32Next(snapshot, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));

  entry.dwSize = sizeof(entry);
  ASSERT_TRUE(Process32First(snapshot, &entry));
  const DWORD first = entry.th32ProcessID;
  while (Process32Next(snapshot, &entry)) {
  }
  EXPECT_FALSE(Process32Next(snapshot, &entry)) << "stays at the end";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
  ASSERT_TRUE(Process32First(snapshot, &entry));
  EXPECT_EQ(entry.th32ProcessID, first);
  EXPECT_TRUE(CloseHandle(snapshot));
}

TEST_F(Snapshot, HandlesOfAnotherKindOrNoneAreRefused) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  const HANDLE process = OpenProcess(kProcessAccess, FALSE, static_cast<DWORD>(getpid()));
  ASSERT_NE(process, nullptr);
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof(entry);
  DWORD needed = 0;
  FILETIME times[4];
  char path[PATH_MAX];
  DWORD size = sizeof(path);
  const std::function<bool()> refused[] = {
      [&] { return Process32First(process, &entry) == FALSE; },
      [&] { return Process32Next(nullptr, &entry) == FALSE; },
      [&] { return EnumProcessModules(snapshot, nullptr, 0, &needed) == FALSE; },
      [&] { return GetModuleFileNameExA(snapshot, nullptr, path, sizeof(path)) == 0; },
      [&] { return QueryFullProcessImageNameA(INVALID_HANDLE_VALUE, 0, path, &size) == FALSE; },
      [&] { return GetProcessTimes(snapshot, &times[0], &times[1], &times[2], &times[3]) == 0; },
      [&] { return CloseHandle(nullptr) == FALSE; },
      [&] { return CloseHandle(INVALID_HANDLE_VALUE) == FALSE; },
  };
  for (size_t i = 0; i < std::size(refused); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(refused[i]());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
  }
  EXPECT_TRUE(CloseHandle(process));
  EXPECT_TRUE(CloseHandle(snapshot));
}

}  // namespace
