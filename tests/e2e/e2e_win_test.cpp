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

TEST_F(E2e, RefusesALibraryWhoseOrdinal1IsAnotherExport) {
  ExpectRefused({"--library", kMisplacedExport, "build", "copy"});
}

}  // namespace
}  // namespace e2e
