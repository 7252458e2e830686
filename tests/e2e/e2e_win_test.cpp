// End to end on Windows only: the ways a build location can be written there, a launcher of the
// other architecture, and the export's ordinal.
#include <windows.h>

#include "e2e_fixture.h"

namespace e2e {
namespace {

const std::string kOtherLauncher = BuiltPath(MORVANE_E2E_OTHER_LAUNCHER);
const std::string kMisplacedExport = BuiltPath(MORVANE_E2E_MISPLACED_EXPORT);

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
      // A 32-bit library cannot list a 64-bit launcher's modules, but can name its image; a 64-bit
      // one lists a 32-bit launcher's.
      {"launcher of the other architecture", "build", AsIs, &kOtherLauncher, false, false},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    ExpectCopied(cases[i], i);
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
