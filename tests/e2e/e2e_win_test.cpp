// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// End to end on Windows only: the ways a build location can be written there, a launcher of the
// other architecture, and the export's ordinal.
#include <stdint.h>
#include <string.h>
#include <windows.h>

#include "e2e_fixture.h"

namespace e2e {
namespace {

const std::string kOtherLauncher = BuiltPath(MORVANE_E2E_OTHER_LAUNCHER);
const std::string kMisplacedExport = BuiltPath(MORVANE_E2E_MISPLACED_EXPORT);
const std::string kHostileSetup = BuiltPath(MORVANE_E2E_HOSTILE_SETUP);
const std::string kIlOnlyLauncher = BuiltPath(MORVANE_E2E_IL_ONLY_LAUNCHER);
const std::string kIlOnlyOther = BuiltPath(MORVANE_E2E_IL_ONLY_OTHER);
const std::string kClrRuntime = BuiltPath(MORVANE_E2E_CLR_RUNTIME);

// Starts the hostile Setup.exe as folder's Setup.exe, and waits until it has done what mode says
// (with path, where the mode takes one). "" when it runs so; otherwise what went wrong.
std::string StartHostile(RunningSetup *setup, const std::string &folder, const std::string &mode,
                         const std::string &path) {
  const std::string exe = folder + "\\Setup.exe";
  const std::string trigger = folder + "\\trigger";
  const std::string ready = folder + "\\ready";
  if (!CopyWithPermissions(kHostileSetup, exe)) {
    return "cannot copy the hostile Setup.exe";
  }
  std::vector<std::string> args = {mode, trigger, ready};
  if (!path.empty()) {
    args.push_back(path);
  }
  // Seen running (its module list readable) before it breaks it.
  if (!setup->Start(exe, args)) {
    return setup->failure();
  }
  if (!WriteBytes(trigger, "")) {
    return "cannot write " + trigger;
  }
  for (int tick = 0; tick < 2000; ++tick) {
    if (Exists(ready)) {
      return "";
    }
    Sleep(5);
  }
  return "the hostile Setup.exe did not get ready: " + mode;
}

// A Setup.exe of another folder that lies about itself in its own memory, or takes its own file
// away, is passed over, and the build location's own Setup.exe is found after it. Before, the
// first copied the hostile program's parent, the second hung the call, the third ended it. Its
// file moved out of its folder and the folder removed, the kernel's name for it names a missing
// folder (3): as provably another file as a missing file (2).
TEST_F(E2e, PassesOverSetupsThatLieAboutThemselves) {
  struct Case {
    const char *mode;
    bool spoofsTheBuildLocation;
    const char *renamedTo;  // in its own folder, or beside it where its folder is then removed
    bool removesItsFolder;
    int replaceLines;
  };
  const Case cases[] = {
      {"spoof", true, "", false, 6},
      {"cycle", false, "", false, 6},
      {"rename", false, "Renamed.exe", false, 4},
      {"rename", false, "Renamed.exe", true, 4},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.mode);
    const std::string caseFolder = Path("hostile" + std::to_string(i));
    ASSERT_TRUE(MakeFolder(caseFolder));
    const std::string other = caseFolder + "\\other";
    ASSERT_TRUE(MakeFolder(other));
    const std::string location = MakeBuildLocation(caseFolder, "build");
    ASSERT_FALSE(location.empty());
    const std::string renamedIn = c.removesItsFolder ? caseFolder : other;
    const std::string path = c.spoofsTheBuildLocation ? location + "\\Setup.exe"
                             : c.renamedTo[0] != '\0' ? renamedIn + "\\" + c.renamedTo
                                                      : std::string();
    RunningSetup hostile;
    const std::string failure = StartHostile(&hostile, other, c.mode, path);
    ASSERT_EQ(failure, "");
    if (c.removesItsFolder) {
      ASSERT_TRUE(DeleteFileA((other + "\\trigger").c_str()));
      ASSERT_TRUE(DeleteFileA((other + "\\ready").c_str()));
      ASSERT_TRUE(RemoveDirectoryA(other.c_str())) << GetLastError();
    }
    const std::string destination = caseFolder + "\\copy.exe";
    const Outcome outcome = Launch(kLauncher, location + "\\Setup.exe", {location, destination});
    hostile.Stop();
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.exitCode, 0);
    std::string expected = Lines({kEntry});
    for (int line = 0; line < c.replaceLines; ++line) {
      expected += Lines({kReplace});
    }
    EXPECT_EQ(outcome.out, expected) << "Setup.exe processes now:\n" << RunningSetups();
    std::string copied, launcher;
    ASSERT_TRUE(ReadBytes(destination, &copied));
    ASSERT_TRUE(ReadBytes(kLauncher, &launcher));
    EXPECT_TRUE(copied == launcher) << "the copy is not the launcher";
  }
}

// A copy of program whose PE file header's time stamp is one second later, as a rebuild of the
// same sources gives: every other header field the same. "" where it cannot be made.
std::string RebuiltLater(const std::string &program, const std::string &copy) {
  std::string bytes;
  if (!ReadBytes(program, &bytes) || bytes.size() < 0x40) {
    return std::string();
  }
  uint32_t header = 0;
  memcpy(&header, &bytes[0x3C], sizeof(header));
  // The signature, then the machine and section count, then the time stamp.
  const size_t stamp = size_t{header} + 8;
  if (stamp + 4 > bytes.size() || bytes.compare(header, 4, std::string("PE\0\0", 4)) != 0) {
    return std::string();
  }
  uint32_t seconds = 0;
  memcpy(&seconds, &bytes[stamp], sizeof(seconds));
  ++seconds;
  memcpy(&bytes[stamp], &seconds, sizeof(seconds));
  return WriteBytes(copy, bytes) ? copy : std::string();
}

// A launcher that, as a self-updater does, renamed its running file and put another program under
// its old name: the kernel's name for its image (and its loader list's) still says the old name
// under Wine, and the file there is not the image it runs, even where it differs from it by its
// time stamp alone. Before, that other program was copied with 1.
TEST_F(E2e, CopiesNothingForALauncherWhoseFileWasReplacedUnderItsName) {
  struct Case {
    const char *what;
    std::string replacement;
  };
  const Case cases[] = {
      {"another program", kSetupStandIn},
      {"the launcher rebuilt a second later",
       RebuiltLater(kLauncher, Path("launcher rebuilt.exe"))},
      {"no program", WriteBytes(Path("notes.txt"), "not a program") ? Path("notes.txt") : ""},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.replacement.empty());
    const std::string caseFolder = Path("replaced" + std::to_string(i));
    ASSERT_TRUE(MakeFolder(caseFolder));
    const std::string location = MakeBuildLocation(caseFolder, "build");
    ASSERT_FALSE(location.empty());
    const std::string launcher = caseFolder + "\\launcher.exe";
    ASSERT_TRUE(CopyWithPermissions(kLauncher, launcher));
    const std::string destination = caseFolder + "\\copy.exe";
    const Outcome outcome = RunProgram({launcher, "--replace-self-with", c.replacement,
                                        location + "\\Setup.exe", kHost, location, destination},
                                       caseFolder);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
    EXPECT_EQ(outcome.out, Lines({kEntry, kReplace, kReplace, kReplace, "CopyFile failed : 2"}))
        << "Setup.exe processes now:\n"
        << RunningSetups();
    EXPECT_FALSE(Exists(destination)) << "nothing is written";
    EXPECT_TRUE(Exists(launcher + ".old")) << "the launcher renamed its running file";
  }
}

// A .NET "Any CPU" launcher: an IL-only PE32 image, run as a 64-bit process whose mapped headers
// the loader rewrites (PE32+, entry point 0). Its runtime beside it (the test prefix runs no
// other) is 64-bit only, so it runs so or not at all. The 64-bit library copies it (before:
// "CopyFile failed : 2") and still tells another program under its name, even one that differs by
// its time stamp or its metadata alone; a 32-bit library cannot read a 64-bit process's headers,
// and the name alone decides.
TEST_F(E2e, CopiesAnIlOnlyLauncherThatRunsAs64Bit) {
  struct Case {
    const char *what;
    std::string replacement;  // empty: the launcher's file stays
  };
  const Case cases[] = {
      {"the launcher itself", ""},
      {"another program", kSetupStandIn},
      {"the launcher rebuilt a second later",
       RebuiltLater(kIlOnlyLauncher, Path("il-only rebuilt.exe"))},
      {"another .NET program of the same build time", kIlOnlyOther},
  };
  const size_t count = sizeof(void *) == 8 ? sizeof(cases) / sizeof(cases[0]) : 1;
  std::string launcherBytes;
  ASSERT_TRUE(ReadBytes(kIlOnlyLauncher, &launcherBytes));
  for (size_t i = 0; i < count; ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string caseFolder = Path("il-only" + std::to_string(i));
    ASSERT_TRUE(MakeFolder(caseFolder));
    const std::string location = MakeBuildLocation(caseFolder, "build");
    ASSERT_FALSE(location.empty());
    const std::string launcher = caseFolder + "\\launcher.exe";
    ASSERT_TRUE(CopyWithPermissions(kIlOnlyLauncher, launcher));
    ASSERT_TRUE(CopyWithPermissions(kClrRuntime, caseFolder + "\\mscoree.dll"));
    const std::string destination = caseFolder + "\\copy.exe";
    std::vector<std::string> argv = {launcher};
    if (!c.replacement.empty()) {
      argv.insert(argv.end(), {"--replace-self-with", c.replacement});
    }
    argv.insert(argv.end(), {location + "\\Setup.exe", kHost, location, destination});
    const Outcome outcome = RunProgram(argv, caseFolder);
    if (c.replacement.empty()) {
      ExpectCopyMade(outcome, destination, launcherBytes);
      continue;
    }
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
    EXPECT_EQ(outcome.out, Lines({kEntry, kReplace, kReplace, kReplace, "CopyFile failed : 2"}))
        << "Setup.exe processes now:\n"
        << RunningSetups();
    EXPECT_FALSE(Exists(destination)) << "nothing is written";
    EXPECT_TRUE(Exists(launcher + ".old")) << "the launcher renamed its running file";
  }
}

// The build location's own Setup.exe file, run by a hostile process that then breaks its loader
// list: a cycle is reported instead of hanging the call, and a list that names another file, or
// one that does not exist, is not taken for the build location's.
TEST_F(E2e, RefusesTheBuildLocationsSetupWhoseLoaderListLies) {
  struct Case {
    const char *mode;
    const char *spoofedTo;  // in the case's folder
    std::string lines;
  };
  const Case cases[] = {
      {"cycle", "",
       Lines({kEntry, kReplace, kReplace, kReplace, "EnumProcessModules failed : 13"})},
      {"spoof", "elsewhere\\Setup.exe", Lines({kEntry, kReplace, kReplace, kReplace})},
      // No long form can be had of a missing file's name: no agreement.
      {"spoof", "gone\\Setup.exe", Lines({kEntry, kReplace, kReplace, kReplace})},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.mode);
    const std::string caseFolder = Path("broken" + std::to_string(i));
    ASSERT_TRUE(MakeFolder(caseFolder));
    const std::string location = caseFolder + "\\build";
    ASSERT_TRUE(MakeFolder(location));
    const std::string elsewhere = MakeBuildLocation(caseFolder, "elsewhere");
    ASSERT_FALSE(elsewhere.empty());
    RunningSetup hostile;
    const std::string failure = StartHostile(
        &hostile, location, c.mode, c.spoofedTo[0] != '\0' ? caseFolder + "\\" + c.spoofedTo : "");
    ASSERT_EQ(failure, "");
    const std::string destination = caseFolder + "\\copy.exe";
    const Outcome outcome = RunHost({location, destination});
    hostile.Stop();
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, c.lines) << "Setup.exe processes now:\n" << RunningSetups();
    EXPECT_FALSE(Exists(destination));
  }
}

std::string WithSlashes(const std::string &folder) {
  std::string slashes = folder;
  for (char &c : slashes) {
    if (c == '\\') {
      c = '/';
    }
  }
  return slashes;
}

// Windows file names compare without regard to case: the build location in capitals still names
// the folder Setup.exe runs from.
std::string InCapitals(const std::string &folder) {
  std::string capitals = folder;
  for (char &c : capitals) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return capitals;
}

std::string WithTrailingBackslash(const std::string &folder) {
  return folder + "\\";
}

// What a batch file's %~dp0..\build and its like give: the same folder, not in canonical form.
std::string ThroughItsParent(const std::string &folder) {
  const size_t name = folder.rfind('\\');
  return folder.substr(0, name) + "\\sub\\.." + folder.substr(name);
}
std::string WithDotFolder(const std::string &folder) {
  const size_t name = folder.rfind('\\');
  return folder.substr(0, name) + "\\." + folder.substr(name);
}
std::string WithDoubledSeparator(const std::string &folder) {
  const size_t name = folder.rfind('\\');
  return folder.substr(0, name) + "\\" + folder.substr(name);
}
std::string WithTrailingDot(const std::string &folder) {
  return folder + ".";
}

// The 8.3 form; "" when the folder has none, so that the case cannot pass without one.
std::string Short(const std::string &folder) {
  char path[MAX_PATH];
  const DWORD length = GetShortPathNameA(folder.c_str(), path, sizeof(path));
  if (length == 0 || length >= sizeof(path) || folder == path) {
    return std::string();
  }
  return path;
}

TEST_F(E2e, CopiesTheLauncherHoweverWindowsWritesTheBuildLocation) {
  const char spaces[] = "build location with spaces";
  const CopyCase cases[] = {
      {"backslashes", "build", AsIs, &kLauncher, false, false},
      {"slashes", "build", WithSlashes, &kLauncher, false, false},
      {"trailing backslash", "build", WithTrailingBackslash, &kLauncher, false, false},
      {"other letter case", "build", InCapitals, &kLauncher, false, false},
      {"long name with spaces", spaces, AsIs, &kLauncher, false, false},
      {"8.3 short form", spaces, Short, &kLauncher, false, false},
      {"through a parent's ..", "build", ThroughItsParent, &kLauncher, false, false},
      {"with a . folder", "build", WithDotFolder, &kLauncher, false, false},
      {"with a doubled separator", "build", WithDoubledSeparator, &kLauncher, false, false},
      {"with a trailing dot", "build", WithTrailingDot, &kLauncher, false, false},
      // A 32-bit library cannot list a 64-bit launcher's modules, but can name its image; a 64-bit
      // one lists a 32-bit launcher's.
      {"launcher of the other architecture", "build", AsIs, &kOtherLauncher, false, false},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    ExpectCopied(cases[i], i);
  }
}

// Another name for a folder, as a build agent's junction, directory link or subst drive gives
// one. Wine resolves neither DefineDosDevice's drives nor its symbolic links in the file system:
// there they are links in the Unix file system (a drive letter is one in dosdevices/), made here
// by ln, which Wine runs as it would a program of its own. Removed again with the test.
class FolderLink {
 public:
  // link: a Windows name in a folder of the test's, or a drive letter ("P:").
  FolderLink(const std::string &folder, const std::string &link) {
    typedef char *(CDECL * UnixName)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    const char *prefix = getenv("WINEPREFIX");
    underWine_ = unixName != nullptr && prefix != nullptr;
    if (!underWine_) {
      return;
    }
    const std::string target = UnixPath(unixName, folder);
    unixLink_ = link.size() == 2 && link[1] == ':' ? std::string(prefix) + "/dosdevices/" +
                                                         static_cast<char>(tolower(link[0])) + ":"
                                                   : UnixPath(unixName, link);
    if (target.empty() || unixLink_.empty() ||
        !Run("Z:\\bin\\ln -s \"" + target + "\" \"" + unixLink_ + "\"")) {
      unixLink_.clear();
      return;
    }
    // Wine tells neither a Unix program's end nor its exit code: the link is there, in time, or
    // not.
    for (int tick = 0; tick < 200; ++tick) {
      if (GetFileAttributesA((link + "\\").c_str()) != INVALID_FILE_ATTRIBUTES) {
        return;
      }
      Sleep(10);
    }
    unixLink_.clear();
  }
  ~FolderLink() {
    if (!unixLink_.empty()) {
      Run("Z:\\bin\\rm -f \"" + unixLink_ + "\"");
    }
  }
  bool made() const {
    return !unixLink_.empty();
  }
  bool underWine() const {
    return underWine_;
  }

 private:
  template <typename UnixName>
  static std::string UnixPath(UnixName unixName, const std::string &path) {
    wchar_t wide[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH) == 0) {
      return std::string();
    }
    char *name = unixName(wide);
    std::string result = name != nullptr ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return result;
  }
  // Whether the program was started.
  static bool Run(std::string command) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      return false;
    }
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
  }
  bool underWine_ = false;
  std::string unixLink_;
};

// A drive letter that no drive of the machine has.
std::string FreeDriveLetter() {
  const DWORD used = GetLogicalDrives();
  for (char letter = 'P'; letter <= 'Y'; ++letter) {
    if ((used & (1u << (letter - 'A'))) == 0) {
      return std::string(1, letter) + ":";
    }
  }
  return std::string();
}

// Whether two names open one file: its volume and index.
bool NameOneFile(const std::string &a, const std::string &b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::string names[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    const HANDLE file = CreateFileA(names[i].c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return false;
    }
    const BOOL read = GetFileInformationByHandle(file, &info[i]);
    CloseHandle(file);
    if (!read) {
      return false;
    }
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

// The file decides, not its name. Windows names an image by its final path, whatever name started
// it; Wine keeps the started-by name, so the Setup.exe is started by its real path (the kernel's
// name on either system) and the build location given through a drive letter, as a build agent's
// subst or mapped drive gives it. And conversely, as Wine alone shows it: started through the
// drive letter, found by its real path.
TEST_F(E2e, CopiesTheLauncherWhereTheBuildLocationIsReachedThroughAnotherName) {
  struct Case {
    const char *what;
    bool throughADrive;
    bool startedThroughTheLink;
  };
  const Case cases[] = {{"the build location through a drive letter", true, false},
                        {"the build location through a directory link", false, false},
                        {"the Setup.exe started through the drive letter", true, true},
                        {"the Setup.exe started through the directory link", false, true}};
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string caseFolder = Path("link" + std::to_string(i));
    ASSERT_TRUE(MakeFolder(caseFolder));
    const std::string location = MakeBuildLocation(caseFolder, "build");
    ASSERT_FALSE(location.empty());
    const std::string name = c.throughADrive ? FreeDriveLetter() : caseFolder + "\\linked";
    ASSERT_FALSE(name.empty()) << "no drive letter free";
    const FolderLink link(location, name);
    if (!link.underWine()) {
      GTEST_SKIP() << "a folder link is made here only under Wine";
    }
    ASSERT_TRUE(link.made());
    const std::string linked = name + "\\";
    ASSERT_TRUE(NameOneFile(location + "\\Setup.exe", linked + "Setup.exe"));
    const std::string destination = caseFolder + "\\launcher copy.exe";
    std::string launcherBytes;
    ASSERT_TRUE(ReadBytes(kLauncher, &launcherBytes));
    const std::string started = c.startedThroughTheLink ? linked : location + "\\";
    const std::string given = c.startedThroughTheLink ? location : linked;
    const Outcome outcome = Launch(kLauncher, started + "Setup.exe", {given, destination});
    ExpectCopyMade(outcome, destination, launcherBytes);
  }
}

// The system's 64-bit folder as this process sees it, whatever its own bitness: WOW64's
// redirection of System32 turned off for the calls in between.
class NativeSystemFolder {
 public:
  NativeSystemFolder() {
    redirected_ = Wow64DisableWow64FsRedirection(&state_) != FALSE;
  }
  ~NativeSystemFolder() {
    if (redirected_) {
      Wow64RevertWow64FsRedirection(state_);
    }
  }

 private:
  void *state_ = nullptr;
  bool redirected_ = false;
};

// A 64-bit launcher in System32, as cmd.exe, powershell.exe or msiexec.exe start installers,
// with a 32-bit twin of the same name in SysWOW64: whatever the library's bitness, the copy is
// the file the launcher runs, not the one a 32-bit caller's System32 is redirected to.
TEST_F(E2e, CopiesA64BitLauncherInSystem32RatherThanItsTwinInSysWow64) {
  char system[MAX_PATH];
  char wow64[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
  if (GetSystemWow64DirectoryA(wow64, MAX_PATH) == 0) {
    GTEST_SKIP() << "a 32-bit system has no WOW64";
  }
  const bool is64 = sizeof(void *) == 8;
  const std::string &native = is64 ? kLauncher : kOtherLauncher;
  const std::string &twin = is64 ? kOtherLauncher : kLauncher;
  const std::string name = "morvane-e2e-" + std::to_string(GetCurrentProcessId()) + ".exe";
  const std::string inSystem = std::string(system) + "\\" + name;
  const std::string inWow64 = std::string(wow64) + "\\" + name;
  std::string nativeBytes;
  ASSERT_TRUE(ReadBytes(native, &nativeBytes));
  // Whatever the outcome, nothing of the test's is left in the system's folders.
  struct Placed {
    const std::string &inSystem;
    const std::string &inWow64;
    ~Placed() {
      DeleteFileA(inWow64.c_str());
      const NativeSystemFolder unredirected;
      DeleteFileA(inSystem.c_str());
    }
  } placed{inSystem, inWow64};
  {
    const NativeSystemFolder unredirected;
    ASSERT_TRUE(CopyFileA(native.c_str(), inSystem.c_str(), FALSE)) << GetLastError();
  }
  ASSERT_TRUE(CopyFileA(twin.c_str(), inWow64.c_str(), FALSE)) << GetLastError();
  const std::string location = MakeBuildLocation(folder_, "build");
  ASSERT_FALSE(location.empty());
  const std::string destination = Path("launcher copy.exe");
  Outcome outcome;
  {
    // Started from System32 itself, as a 64-bit program there is.
    const NativeSystemFolder unredirected;
    outcome = Launch(inSystem, location + "\\Setup.exe", {location, destination});
  }
  ExpectCopyMade(outcome, destination, nativeBytes);
}

TEST_F(E2e, RefusesALibraryWhoseOrdinal1IsAnotherExport) {
  ExpectRefused({"--library", kMisplacedExport, "build", "copy"});
}

}  // namespace
}  // namespace e2e
