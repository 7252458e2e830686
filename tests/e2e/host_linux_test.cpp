// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// End to end on Linux only: special files that morvane-run must not take for a library, and
// signals that its output may raise, and a launcher the library cannot name.
#include <sys/stat.h>

#include "e2e_fixture.h"
#include "posix_test_support.h"

namespace e2e {
namespace {

TEST_F(E2e, HostRefusesAFifoOrADeviceForALibrary) {
  // The loader would wait on a FIFO for a writer that never comes.
  const std::string fifo = Path("fifo.so");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ExpectRefused({"--library", fifo, "build", "copy"});
  ExpectRefused({"--library", "/dev/zero", "build", "copy"});
}

// Every function resolved when the library is loaded: one with a missing function is refused
// with exit 2 and its reason, never ended mid-call by the loader (127).
TEST_F(E2e, HostRefusesALibraryWithAFunctionNoneDefines) {
  const std::string library = BuiltPath(MORVANE_E2E_UNRESOLVED_EXPORT);
  ExpectRefused({"--library", library, "build", "copy"});
  const Outcome outcome = RunHost({"--library", library, "build", "copy"});
  EXPECT_NE(outcome.err.find("MorvaneMissingFunction"), std::string::npos) << outcome.err;
}

TEST_F(E2e, HostHelpThatCannotBeWrittenFails) {
  // /dev/full takes no byte: standard output is full.
  const Outcome outcome =
      RunProgram({"/bin/sh", "-c", "exec \"$0\" --help >/dev/full", kHost}, folder_);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.err.find("morvane-run: "), 0u) << outcome.err;
}

// A log file already at the file-size limit, SIGXFSZ at its default: every line of the library
// fails to reach it, the last flush too, and the host still lives to say the copy was made.
TEST_F(E2e, HostSurvivesALogFileAtTheFileSizeLimit) {
  const std::string location = MakeBuildLocation(folder_, "build");
  ASSERT_FALSE(location.empty());
  const std::string log = Path("log");
  const std::string destination = Path("copy");
  const Outcome outcome = RunProgram(
      {"/bin/sh", "-c", "truncate -s 16M \"$0\" && exec prlimit --fsize=16777216 \"$@\" >>\"$0\"",
       log, kLauncher, location + "/Setup.exe", kHost, location, destination},
      folder_);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.exitCode, 0) << "153: SIGXFSZ ended the host";
  std::string copied, launcher;
  ASSERT_TRUE(ReadBytes(destination, &copied));
  ASSERT_TRUE(ReadBytes(kLauncher, &launcher));
  EXPECT_TRUE(copied == launcher) << "the copy is not the launcher";
}

// A launcher started through the loader by name runs the loader's file: what the launcher runs
// cannot be named, and the loader is not copied in its place.
TEST_F(E2e, CopiesNothingForALauncherStartedThroughTheLoader) {
  const std::string loader = ProgramLoader();
  ASSERT_FALSE(loader.empty()) << "no loader named by this test's interpreter header";
  const std::string location = MakeBuildLocation(folder_, "build");
  ASSERT_FALSE(location.empty());
  const std::string destination = Path("copy");
  const Outcome outcome = RunProgram(
      {loader, kLauncher, location + "/Setup.exe", kHost, location, destination}, folder_);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.out, Lines({kEntry, kReplace, kReplace, kReplace, "CopyFile failed : 2"}))
      << "Setup.exe processes now:\n"
      << RunningSetups();
  EXPECT_FALSE(Exists(destination)) << "the loader was copied";
}

}  // namespace
}  // namespace e2e
