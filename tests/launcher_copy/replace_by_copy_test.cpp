// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The Windows one-step copy against real files: the destination is replaced whole or not at all,
// with the codes a plain CopyFileA gives, no temporary file is left behind and no other file is
// touched; where it cannot be replaced, it is written in place as the plain copy writes it.
//   replace_by_copy_test FOLDER HOLD_FILE  every case, each in a new subfolder of FOLDER;
//                                           HOLD_FILE is the reader program (tests/programs)
//   replace_by_copy_test midcopy FOLDER    FOLDER holds "source" and "destination"; run under a
//                                           file-size limit that the source exceeds
//   replace_by_copy_test killed FOLDER     the host that is killed mid-copy (started by a case)
// The copy's random numbers come from ScriptedRandS below (scripted_random/launcher_os.h).
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "launcher_os.h"

namespace {

std::string root;           // where each test makes its folder
std::string holdFile;       // the reader program
std::string midCopyFolder;  // the midcopy run's folder
std::string killedFolder;   // the killed host's folder

// What the test does at one step of the copy, the first time the copy reaches it.
std::string armedStep;
std::function<void()> atArmedStep;

// Every draw of the copy's random numbers, in turn: a count, so that every name differs and a
// test knows the next ones.
unsigned int draws = 0;

std::wstring Wide(const std::string &path) {
  return std::wstring(path.begin(), path.end());  // the tests' paths are ASCII
}

// Through the wide calls and the extended-length prefix, so that paths past MAX_PATH work too.
std::wstring Extended(const std::string &path) {
  std::wstring extended = L"\\\\?\\" + Wide(path);
  std::replace(extended.begin(), extended.end(), L'/', L'\\');
  return extended;
}

// The copy takes UTF-16 names, as the library's search gives them.
BOOL CopyOver(const std::string &source, const std::string &destination) {
  static WCHAR target[32776], temporary[32776];
  return ReplaceFileByCopy(Wide(source).c_str(), Wide(destination).c_str(),
                           PathBuffer{target, 32776}, PathBuffer{temporary, 32776});
}

std::string Read(const std::string &path) {
  const HANDLE file = CreateFileW(Extended(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return "<missing>";
  }
  std::string bytes;
  char chunk[4096];
  DWORD n = 0;
  while (ReadFile(file, chunk, sizeof(chunk), &n, nullptr) && n > 0) {
    bytes.append(chunk, n);
  }
  CloseHandle(file);
  return bytes;
}

void Write(const std::string &path, const std::string &bytes) {
  const HANDLE file = CreateFileW(Extended(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  EXPECT_EQ(written, bytes.size());
  CloseHandle(file);
}

// The file's identity on its volume: a file replaced by another has a new one.
ULONGLONG FileIndex(const std::string &path) {
  const HANDLE file = CreateFileW(Extended(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL read = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  }
  return read ? (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow : 0;
}

std::vector<std::string> Names(const std::string &folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW((Extended(folder) + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    return names;
  }
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") {
      names.push_back(std::string(name.begin(), name.end()));
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveTree(const std::string &path) {
  for (const std::string &name : Names(path)) {
    const std::string inside = path + "\\" + name;
    SetFileAttributesW(Extended(inside).c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(Extended(inside).c_str())) {
      RemoveTree(inside);
    }
  }
  RemoveDirectoryW(Extended(path).c_str());
}

// The name the copy's next temporary takes in folder, after skip names drawn before it.
std::string NextTemporary(const std::string &folder, unsigned int skip) {
  const unsigned int first = draws + 4 * skip + 1;
  char name[64];
  snprintf(name, sizeof(name), "\\~morvane-%08x%08x%08x%08x.tmp", first, first + 1, first + 2,
           first + 3);
  return folder + name;
}

// A folder of the test's own, holding the source; removed afterwards with all it holds.
class ReplaceByCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    char own[64];
    snprintf(own, sizeof(own), "\\replace-%lx-%u", GetCurrentProcessId(), ++folders_);
    dir_ = root + own;
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr)) << dir_;
    Write(source_ = dir_ + "\\launcher.exe", content_);
  }
  void TearDown() override {
    RemoveTree(dir_);
  }

  std::string dir_;
  std::string source_;
  const std::string content_ = std::string(300000, 'n');
  static unsigned folders_;
};
unsigned ReplaceByCopy::folders_ = 0;

TEST_F(ReplaceByCopy, ReplacesANewOrAnExistingDestinationWhole) {
  const std::string destination = dir_ + "\\copy.exe";
  EXPECT_TRUE(CopyOver(source_, destination));
  EXPECT_TRUE(Read(destination) == content_);
  Write(destination, "old");
  const ULONGLONG old = FileIndex(destination);
  EXPECT_TRUE(CopyOver(source_, destination));
  EXPECT_TRUE(Read(destination) == content_);
  EXPECT_NE(FileIndex(destination), old) << "replaced, not written over";
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"copy.exe", "launcher.exe"}));
}

// Names already taken are passed over and kept, and no try takes a name a try took before: the
// first free one is made, and put in the destination's place.
TEST_F(ReplaceByCopy, PassesOverTakenTemporaryNames) {
  const std::string destination = dir_ + "\\copy.exe";
  Write(destination, "old");
  const ULONGLONG old = FileIndex(destination);
  std::vector<std::string> taken;
  for (unsigned int n = 0; n < 3; ++n) {
    taken.push_back(NextTemporary(dir_, n));
    Write(taken.back(), "someone else's");
  }
  SetFileAttributesA(taken[0].c_str(), FILE_ATTRIBUTE_READONLY);
  const unsigned int before = draws;
  EXPECT_TRUE(CopyOver(source_, destination));
  EXPECT_EQ(draws - before, 16u) << "four names, each drawn anew";
  EXPECT_TRUE(Read(destination) == content_);
  EXPECT_NE(FileIndex(destination), old) << "replaced through the fourth name, not in place";
  for (const std::string &path : taken) {
    EXPECT_EQ(Read(path), "someone else's") << path;
  }
  EXPECT_EQ(Names(dir_).size(), 2 + taken.size());
}

// A destination held open by a reader that shares reading and writing, not deletion: it cannot
// be replaced, and is written in place as the plain copy would.
TEST_F(ReplaceByCopy, WritesInPlaceADestinationThatCannotBeReplaced) {
  const std::string held = dir_ + "\\held.exe";
  Write(held, "old");
  const HANDLE reader = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CopyOver(source_, held)) << GetLastError();
  CloseHandle(reader);
  EXPECT_TRUE(Read(held) == content_);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"held.exe", "launcher.exe"}));
}

// Opens the file named by *path as soon as it exists, sharing everything, as a considerate
// reader opens a new file, and closes it a moment later. (One that does not share writing and
// deletion cannot open the temporary at all: ReplaceByCopyHeld below.)
DWORD WINAPI HoldForAMoment(void *path) {
  const std::string &name = *static_cast<const std::string *>(path);
  const ULONGLONG deadline = GetTickCount64() + 10000;
  HANDLE held = INVALID_HANDLE_VALUE;
  while (held == INVALID_HANDLE_VALUE && GetTickCount64() < deadline) {
    held = CreateFileA(name.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  }
  if (held == INVALID_HANDLE_VALUE) {
    return 1;
  }
  Sleep(40);
  CloseHandle(held);
  return 0;
}

// The temporary held for an instant by a reader that shares everything: the rename (tried again
// where the system refuses it with a sharing violation) replaces the destination rather than
// writing it in place.
TEST_F(ReplaceByCopy, ReplacesOnceATemporaryHeldForAnInstantIsFree) {
  // Large enough that the copy into the temporary outlasts the holder's first open.
  const std::string large(8 << 20, 'l');
  Write(source_, large);
  const std::string destination = dir_ + "\\copy.exe";
  Write(destination, "old");
  const ULONGLONG old = FileIndex(destination);
  const std::string temporary = NextTemporary(dir_, 0);
  const HANDLE holder =
      CreateThread(nullptr, 0, HoldForAMoment, const_cast<std::string *>(&temporary), 0, nullptr);
  ASSERT_NE(holder, nullptr);
  EXPECT_TRUE(CopyOver(source_, destination)) << GetLastError();
  WaitForSingleObject(holder, INFINITE);
  DWORD held = 1;
  GetExitCodeThread(holder, &held);
  CloseHandle(holder);
  EXPECT_EQ(held, 0u) << "the temporary was never seen";
  EXPECT_TRUE(Read(destination) == large);
  EXPECT_NE(FileIndex(destination), old) << "written in place: the rename was not tried again";
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"copy.exe", "launcher.exe"}));
}

// A drive-relative destination lies in its drive's current folder, which is not the process's:
// the temporary goes there too, and the rename stays on one drive.
TEST_F(ReplaceByCopy, PutsADriveRelativeDestinationInItsDrivesCurrentFolder) {
  char name[64];
  snprintf(name, sizeof(name), "morvane-drive-relative-%lx.exe", GetCurrentProcessId());
  const std::string onC = std::string("C:\\") + name;
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, cwd);
  SetCurrentDirectoryA(dir_.c_str());
  EXPECT_TRUE(CopyOver(source_, (std::string("C:") + name))) << GetLastError();
  SetCurrentDirectoryA(cwd);
  EXPECT_TRUE(Read(onC) == content_);
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"launcher.exe"});
  DeleteFileA(onC.c_str());
}

// Destinations whose full path is near or past MAX_PATH, where the temporary's cannot be made or
// the ANSI file calls refuse it (Wine's CreateFileA, GetFileAttributesA and MoveFileExA do, its
// CopyFileA does not): the copy is made wherever the plain copy makes it, and reported as made.
TEST_F(ReplaceByCopy, CopiesWhereverThePlainCopyDoesNearAndPastMaxPath) {
  struct Case {
    const char *what;
    size_t folderLength;
  };
  // The deepest folder the ANSI CreateDirectoryA makes: MAX_PATH - 12 with its terminator.
  for (const Case &c : {Case{"the temporary's name past MAX_PATH", MAX_PATH - 13},
                        Case{"the destination past MAX_PATH", MAX_PATH + 40}}) {
    SCOPED_TRACE(c.what);
    std::string deep = dir_;
    while (deep.size() < c.folderLength) {
      deep += "\\" + std::string(std::min<size_t>(c.folderLength - deep.size() - 1, 40), 'd');
      CreateDirectoryW(Extended(deep).c_str(), nullptr);
    }
    const std::string target = deep + "\\c.exe";
    const std::string twin = deep + "\\t.exe";
    Write(target, "old");
    Write(twin, "old");
    const BOOL plain = CopyFileA(source_.c_str(), twin.c_str(), FALSE);
    SetLastError(0);
    const BOOL copied = CopyOver(source_, target);
    const DWORD code = GetLastError();
    EXPECT_EQ(copied, plain) << code;
    EXPECT_EQ(Read(target), copied ? content_ : "old") << "the result says what it holds";
    EXPECT_EQ(Names(deep), (std::vector<std::string>{"c.exe", "t.exe"}));
  }
}

// The null device, however it is named: written as the plain copy writes it, with no flush
// demanded of it, and nothing put beside it.
TEST_F(ReplaceByCopy, WritesTheNullDeviceAsThePlainCopyDoes) {
  const std::string inFolder = dir_ + "\\nul";
  for (const std::string &device : {std::string("NUL"), std::string("\\\\.\\NUL"), inFolder}) {
    SCOPED_TRACE(device);
    const BOOL plain = CopyFileA(source_.c_str(), device.c_str(), FALSE);
    const DWORD plainCode = GetLastError();
    SetLastError(0);
    EXPECT_EQ(CopyOver(source_, device), plain) << GetLastError();
    if (!plain) {
      EXPECT_EQ(GetLastError(), plainCode);
    }
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"launcher.exe"});
  }
  EXPECT_TRUE(CopyOver(source_, "NUL"));
}

// Failures: the code plain CopyFileA gives, the old destination intact, nothing left behind. The
// plain code is read from a twin prepared the same way, as that copy may succeed.
TEST_F(ReplaceByCopy, FailsWithThePlainCopysCodeAndLeavesTheDestination) {
  struct Case {
    const char *what;
    std::string source;
    std::string name;                            // of the destination, inside the folder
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
  const std::vector<Case> cases = {
      {"missing folder", source_, "missing\\copy.exe", nothing},
      {"missing source", dir_ + "\\missing.exe", "copy.exe", oldFile},
      {"read-only destination", source_, "read-only.exe", readOnlyFile},
      {"folder in the destination's place", source_, "a folder", folder},
      {"destination in use", source_, "in-use.exe", fileInUse},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = dir_ + "\\" + c.name;
    const std::string twin = dir_ + "\\twin-" + c.name;
    const HANDLE twinHeld = c.prepare(twin);
    const BOOL plain = CopyFileA(c.source.c_str(), twin.c_str(), FALSE);
    const DWORD plainCode = GetLastError();
    const HANDLE held = c.prepare(target);
    const std::string old = Read(target);
    const std::vector<std::string> before = Names(dir_);
    SetLastError(0);
    const BOOL copied = CopyOver(c.source, target);
    const DWORD code = GetLastError();
    if (plain) {
      // Where the plain copy succeeds (a read-only file when Wine runs as root), so does ours.
      printf("note: %s: the plain copy succeeds here\n", c.what);
      EXPECT_TRUE(copied);
    } else {
      EXPECT_FALSE(copied);
      EXPECT_EQ(code, plainCode);
      EXPECT_EQ(Read(target), old);
      EXPECT_EQ(Names(dir_), before);
    }
    for (const HANDLE h : {held, twinHeld}) {
      if (h != nullptr && h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
      }
    }
  }
  EXPECT_TRUE(Names(dir_ + "\\a folder").empty()) << "nothing was put into the folder";
}

// A program of the test's, started with its standard output on a pipe; its lines are read up to
// the first, or up to the one that is until.
struct Started {
  HANDLE process = nullptr;
  HANDLE output = nullptr;
  std::string line;
};

Started Start(const std::string &commandLine, const char *until = nullptr) {
  Started started;
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE write = nullptr;
  if (!CreatePipe(&started.output, &write, &inherit, 0)) {
    return started;
  }
  SetHandleInformation(started.output, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  std::string line = commandLine;
  if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &info)) {
    CloseHandle(info.hThread);
    started.process = info.hProcess;
  }
  CloseHandle(write);
  for (;;) {
    started.line.clear();
    char c;
    DWORD n = 0;
    while (started.process != nullptr && ReadFile(started.output, &c, 1, &n, nullptr) && n == 1 &&
           c != '\n') {
      started.line += c == '\r' ? "" : std::string(1, c);
    }
    if (until == nullptr || started.line == until || n == 0) {
      return started;
    }
  }
}

void Finish(Started *started) {
  if (started->process != nullptr) {
    WaitForSingleObject(started->process, 20000);
    CloseHandle(started->process);
  }
  if (started->output != nullptr) {
    CloseHandle(started->output);
  }
}

// Another process opens the temporary without sharing writing or deletion, as a scanner opens
// every new file, at each step of the copy: before its bytes are written, as it is flushed, and
// at the rename (there for 600 ms, longer than the pauses). Its open is refused, not the copy:
// the destination is replaced and no temporary is left.
TEST_F(ReplaceByCopy, ReplacesWhereAReaderThatSharesNoWritingOpensTheTemporary) {
  struct Case {
    const char *step;
    int milliseconds;
  };
  for (const Case &c : {Case{"fill", 40}, Case{"flush", 40}, Case{"rename", 600}}) {
    SCOPED_TRACE(c.step);
    const std::string destination = dir_ + "\\copy.exe";
    Write(destination, "old");
    const ULONGLONG old = FileIndex(destination);
    const std::string temporary = NextTemporary(dir_, 0);
    Started holder;
    armedStep = c.step;
    atArmedStep = [&] {
      holder =
          Start("\"" + holdFile + "\" \"" + temporary + "\" " + std::to_string(c.milliseconds));
    };
    const BOOL copied = CopyOver(source_, destination);
    const DWORD code = GetLastError();
    armedStep.clear();
    Finish(&holder);
    EXPECT_TRUE(copied) << code;
    EXPECT_EQ(holder.line, "refused 32") << "the reader's own open fails";
    EXPECT_TRUE(Read(destination) == content_);
    EXPECT_NE(FileIndex(destination), old) << "replaced, not written in place";
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"copy.exe", "launcher.exe"}));
  }
}

// A host ended while the bytes are written (a CI timeout, Task Manager): the old destination is
// kept, and the system removes the temporary.
TEST_F(ReplaceByCopy, LeavesNoTemporaryWhereItsHostIsKilledMidCopy) {
  const std::string destination = dir_ + "\\copy.exe";
  Write(destination, "old");
  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  Started host = Start("\"" + std::string(self) + "\" killed \"" + dir_ + "\"", "filling");
  ASSERT_NE(host.process, nullptr);
  EXPECT_EQ(host.line, "filling");
  EXPECT_TRUE(TerminateProcess(host.process, 1));
  Finish(&host);
  std::vector<std::string> names;
  // The killed host's handles are closed as it ends; the removal may follow a moment later.
  for (int wait = 0; wait < 100 && (names = Names(dir_)).size() != 2; ++wait) {
    Sleep(20);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"copy.exe", "launcher.exe"}));
  EXPECT_EQ(Read(destination), "old");
}

// Run by the case above only: the host, which announces the fill and waits there to be killed.
TEST(ReplaceByCopyKilled, WaitsMidCopy) {
  armedStep = "fill";
  atArmedStep = [] {
    printf("filling\n");
    fflush(stdout);
    Sleep(INFINITE);
  };
  CopyOver(killedFolder + "\\launcher.exe", killedFolder + "\\copy.exe");
  ADD_FAILURE() << "the copy went on";
}

// Run by mid_copy_failure.sh only: the copy into the temporary fails half-way.
TEST(ReplaceByCopyMidCopy, LeavesTheOldDestinationAndNoTemporary) {
  const std::string source = midCopyFolder + "\\source";
  const std::string destination = midCopyFolder + "\\destination";
  const std::string old = Read(destination);
  const std::vector<std::string> before = Names(midCopyFolder);
  EXPECT_FALSE(CopyOver(source, destination));
  EXPECT_NE(GetLastError(), 0u) << "with the failed write's code";
  EXPECT_EQ(Read(destination), old) << "the old destination is unchanged byte for byte";
  EXPECT_EQ(Names(midCopyFolder), before) << "no temporary is left";
}

}  // namespace

void AtStep(const char *step) {
  if (!armedStep.empty() && armedStep == step) {
    armedStep.clear();
    atArmedStep();
  }
}

errno_t ScriptedRandS(unsigned int *randomValue) {
  *randomValue = ++draws;
  return 0;
}

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc == 3 && strcmp(argv[1], "midcopy") == 0) {
    midCopyFolder = argv[2];
    GTEST_FLAG_SET(filter, "ReplaceByCopyMidCopy.*");
  } else if (argc == 3 && strcmp(argv[1], "killed") == 0) {
    killedFolder = argv[2];
    GTEST_FLAG_SET(filter, "ReplaceByCopyKilled.*");
  } else if (argc == 3) {
    root = argv[1];
    holdFile = argv[2];
    GTEST_FLAG_SET(filter, "ReplaceByCopy.*");
  } else {
    printf("usage: replace_by_copy_test FOLDER HOLD_FILE | midcopy FOLDER | killed FOLDER\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
