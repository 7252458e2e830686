// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// End to end on Linux only: a candidate that provably runs another file than the build location's
// Setup.exe does not end the search where a step fails for it.
#include <unistd.h>

#include "e2e_fixture.h"

namespace e2e {
namespace {

// Its file deleted, an unrelated Setup.exe's path names nothing here (GetLongPathName failed : 2
// ended every call before): its identity differs from the build location's Setup.exe, so it is
// passed over after its one Replace line.
TEST_F(E2e, PassesOverAFailingSetupThatRunsAnotherFile) {
  const std::string other = MakeBuildLocation(folder_, "other");
  const std::string location = MakeBuildLocation(folder_, "build");
  ASSERT_FALSE(other.empty());
  ASSERT_FALSE(location.empty());
  RunningSetup deleted;
  ASSERT_TRUE(deleted.Start(other + "/Setup.exe")) << deleted.failure();
  ASSERT_EQ(unlink((other + "/Setup.exe").c_str()), 0);
  const std::string destination = Path("copy.exe");

  const Outcome outcome = Launch(kLauncher, location + "/Setup.exe", {location, destination});
  deleted.Stop();
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, Lines({kEntry, kReplace, kReplace, kReplace, kReplace}))
      << "Setup.exe processes now:\n"
      << RunningSetups();
  std::string copied, launcher;
  ASSERT_TRUE(ReadBytes(destination, &copied));
  ASSERT_TRUE(ReadBytes(kLauncher, &launcher));
  EXPECT_TRUE(copied == launcher) << "the copy is not the launcher";
}

}  // namespace
}  // namespace e2e
