// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// End to end, with real processes and files: the build's launcher starts a Setup.exe from a
// temporary build location, and morvane-run loads the built library to copy the launcher.
#include "e2e_fixture.h"

namespace e2e {
namespace {

std::string WithTrailingSlash(const std::string &folder) {
  return folder + "/";
}

TEST_F(E2e, CopiesTheLauncherOfTheBuildLocationsSetup) {
  const CopyCase cases[] = {
      {"plain", "build", AsIs, &kLauncher, false, false},
      {"trailing slash", "build", WithTrailingSlash, &kLauncher, false, false},
      {"library named by --library", "build", AsIs, &kLauncher, true, false},
      {"existing destination", "build", AsIs, &kLauncher, false, true},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    ExpectCopied(cases[i], i);
  }
}

TEST_F(E2e, PassesOverASetupRunningFromAnotherFolder) {
  const std::string other = MakeBuildLocation(folder_, "other");
  const std::string location = MakeBuildLocation(folder_, "build");
  ASSERT_FALSE(other.empty());
  ASSERT_FALSE(location.empty());
  // Started first, it is listed first: the export examines it, and passes it over.
  RunningSetup elsewhere;
  ASSERT_TRUE(elsewhere.Start(other + kSeparator + "Setup.exe")) << elsewhere.failure();
  const std::string destination = Path("copy.exe");

  const Outcome outcome =
      Launch(kLauncher, location + kSeparator + "Setup.exe", {location, destination});
  elsewhere.Stop();
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out,
            Lines({kEntry, kReplace, kReplace, kReplace, kReplace, kReplace, kReplace}))
      << "Setup.exe processes now:\n"
      << RunningSetups();
  std::string copied, launcher;
  ASSERT_TRUE(ReadBytes(destination, &copied));
  ASSERT_TRUE(ReadBytes(kLauncher, &launcher));
  EXPECT_TRUE(copied == launcher) << "the copy is not the launcher";
}

TEST_F(E2e, CopiesNothingWithoutASetupInTheBuildLocation) {
  const std::string missing = "GetLongPathName failed : 2 ";
  const struct {
    const char *name;
    bool setupRunsElsewhere;
    std::string lines;
  } cases[] = {
      // The first candidate's expected path does not exist, and that ends the call.
      {"Setup.exe runs from another folder", true, Lines({kEntry, kReplace, missing.c_str()})},
      {"no Setup.exe runs", false, Lines({kEntry})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string caseFolder = Path(c.setupRunsElsewhere ? "elsewhere" : "none");
    ASSERT_TRUE(MakeFolder(caseFolder));
    // The build location exists, but holds no Setup.exe.
    const std::string location = caseFolder + kSeparator + "build";
    ASSERT_TRUE(MakeFolder(location));
    const std::string destination = caseFolder + kSeparator + "copy.exe";
    Outcome outcome;
    if (c.setupRunsElsewhere) {
      const std::string other = MakeBuildLocation(caseFolder, "other");
      ASSERT_FALSE(other.empty());
      outcome = Launch(kLauncher, other + kSeparator + "Setup.exe", {location, destination});
    } else {
      outcome = RunHost({location, destination});
    }
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, c.lines) << "Setup.exe processes now:\n" << RunningSetups();
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(Exists(destination));
  }
}

TEST_F(E2e, RefusesWrongUsageAndUnusableLibraries) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"build"},
      {"build", "copy", "extra"},
      {"--library"},
      {"--frobnicate", "build", "copy"},
      {"--library", Path("no-such-library"), "build", "copy"},
      {"--library", kLibraryWithoutExport, "build", "copy"},
  };
  for (const std::vector<std::string> &hostArgs : cases) {
    SCOPED_TRACE(testing::PrintToString(hostArgs));
    ExpectRefused(hostArgs);
  }

  // Alone in a folder, the host finds no library beside it (nor, on Linux, in ../lib, where an
  // install tree has it): it does not look elsewhere.
  const std::string alone = Path("alone");
  ASSERT_TRUE(MakeFolder(alone));
  const std::string host = alone + kSeparator + "morvane-run.exe";
  ASSERT_TRUE(CopyWithPermissions(kHost, host));
  ExpectRefused({"build", "copy"}, host);
}

TEST_F(E2e, HelpWritesTheUsageToStandardOutput) {
  const Outcome outcome = RunHost({"--help"});
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.exitCode, 0);
  const std::string usage =
      std::string("usage: morvane-run [--library PATH] [--] BUILD_LOCATION DESTINATION") + kLineEnd;
  EXPECT_EQ(outcome.out.compare(0, usage.size(), usage), 0) << outcome.out;
  EXPECT_EQ(outcome.err, "");
}

}  // namespace
}  // namespace e2e
