// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// End to end on Linux only: special files that morvane-run must not take for a library, and
// signals that its output may raise, a launcher the library cannot name, and a host started
// through the loader or without /proc/self, which still finds its library.
#include <sys/stat.h>
#include <unistd.h>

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

// The host and the built library in a folder of their own, as an install places them; "" on
// failure.
std::string PlaceHost(const std::string &folder) {
  const std::string host = folder + "/morvane-run";
  return MakeFolder(folder) && CopyWithPermissions(kHost, host) &&
                 CopyWithPermissions(kLibrary, folder + "/" MORVANE_E2E_LIBRARY_NAME)
             ? host
             : std::string();
}

// As E2e::ExpectCopyMade, but stderr may hold what the sanitizers add for a host started through
// the loader (a summary of theirs): only no line of the host's.
void ExpectCopyMadeWithoutHostLine(const Outcome &outcome, const std::string &destination,
                                   const std::string &launcherBytes) {
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, Lines({kEntry, kReplace, kReplace, kReplace}));
  EXPECT_EQ(outcome.err.find("morvane-run: "), std::string::npos) << outcome.err;
  std::string copied;
  ASSERT_TRUE(ReadBytes(destination, &copied)) << "no copy at " << destination;
  EXPECT_TRUE(copied == launcherBytes) << "the copy is not the launcher";
}

// The loader started by name runs the host: /proc/self/exe names the loader, whose folder holds
// another library under the library's name (the data export, which the host would refuse). The
// host's folder is still its own file's, named from another folder, also where the loader is
// told another name for the program.
TEST_F(E2e, HostStartedThroughTheLoaderLoadsTheLibraryOfItsOwnFolder) {
  const std::string loader = ProgramLoader();
  ASSERT_FALSE(loader.empty()) << "no loader named by this test's interpreter header";
  ASSERT_TRUE(MakeFolder(Path("loader")));
  ASSERT_TRUE(CopyWithPermissions(loader, Path("loader/ld.so")));
  ASSERT_TRUE(CopyWithPermissions(BuiltPath(MORVANE_E2E_DATA_EXPORT),
                                  Path("loader/" MORVANE_E2E_LIBRARY_NAME)));
  ASSERT_FALSE(PlaceHost(Path("host")).empty());
  ASSERT_TRUE(MakeFolder(Path("elsewhere")));
  const std::string location = MakeBuildLocation(folder_, "build");
  ASSERT_FALSE(location.empty());
  std::string launcher;
  ASSERT_TRUE(ReadBytes(kLauncher, &launcher));
  RunOptions fromElsewhere;
  fromElsewhere.folder = Path("elsewhere");
  const std::vector<std::vector<std::string>> starts = {
      {"../host/morvane-run"},
      {"--argv0", "../loader/morvane-run", "../host/morvane-run"},
  };
  for (size_t i = 0; i < starts.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(starts[i]));
    const std::string destination = Path("copy" + std::to_string(i));
    std::vector<std::string> argv = {kLauncher, location + "/Setup.exe", "../loader/ld.so"};
    argv.insert(argv.end(), starts[i].begin(), starts[i].end());
    argv.insert(argv.end(), {location, destination});
    ExpectCopyMadeWithoutHostLine(RunProgram(argv, folder_, fromElsewhere), destination, launcher);
  }
}

// Why a host cannot run here without /proc/self, or "". A sanitized host reads its options through
// /proc/self, and its leak check at the exit fails without /proc/PID/task (the test and the host
// are built alike); the fallback's own code runs sanitized through the loader all the same.
std::string WhyNoHostWithoutProcSelf() {
#if defined(__SANITIZE_ADDRESS__)
  return "a sanitized host needs /proc/self for its options and its leak check";
#else
  return geteuid() == 0 ? "" : "a mount namespace of its own needs root";
#endif
}

// A caller that entered a container's mount namespace sees that container's /proc, in which it
// has no process: no /proc/self. Here the launcher and its Setup.exe run in a process-id
// namespace of their own, whose /proc the host's private mount namespace has; the host, outside
// it, still finds its library by the name it was started by.
TEST_F(E2e, HostFindsItsLibraryWhereProcHasNoSelf) {
  const std::string why = WhyNoHostWithoutProcSelf();
  if (!why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string location = MakeBuildLocation(folder_, "build");
  ASSERT_FALSE(location.empty());
  const std::string destination = Path("copy");
  std::string launcher;
  ASSERT_TRUE(ReadBytes(kLauncher, &launcher));
  // The namespace's first process mounts its /proc; its idle command says when Setup.exe runs,
  // and ends when the host has run. 124: /proc/self was there after all.
  const std::string script =
      "unshare --pid --fork /bin/sh -c 'mount -t proc proc /proc && exec \"$0\" \"$@\"' \\\n"
      "  \"$0\" \"$1\" /bin/sh -c 'touch ready; while [ ! -e done ]; do sleep 0.01; done' &\n"
      "while [ ! -e ready ]; do sleep 0.01; done\n"
      "if [ -e /proc/self/exe ]; then code=124; else \"$2\" \"$3\" \"$4\"; code=$?; fi\n"
      "touch done; wait; exit $code\n";
  RunOptions inFolder;
  inFolder.folder = folder_;
  const Outcome outcome =
      RunProgram({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                  script, kLauncher, location + "/Setup.exe", kHost, location, destination},
                 folder_, inFolder);
  ExpectCopyMade(outcome, destination, launcher);
}

// Where /proc is no procfs at all and the host was started by a descriptor (its name then leads
// through /proc/self/fd), nothing tells its folder: exit 2 and the reason, nothing written. Started
// by its path, the same host loads its library, whose search then finds no process.
TEST_F(E2e, HostWithoutProcTellsItsFolderByTheNameItWasStartedBy) {
  const std::string why = WhyNoHostWithoutProcSelf();
  if (!why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string host = PlaceHost(Path("host"));
  ASSERT_FALSE(host.empty());
  const std::string location = MakeBuildLocation(folder_, "build");
  ASSERT_FALSE(location.empty());
  const struct {
    const char *name;
    const char *start;
    int exitCode;
    std::string out;
    std::string err;
  } cases[] = {
      {"by its path", "exec \"$0\" \"$2\" \"$3\"", 1, Lines({kEntry, "Process32First failed : 2"}),
       ""},
      {"by a descriptor",
       "exec \"$1\" -c 'import os, sys; os.execve(os.open(sys.argv[1], os.O_RDONLY), "
       "sys.argv[1:], os.environ)' \"$0\" \"$2\" \"$3\"",
       2, "", "morvane-run: cannot tell the folder of this program\n"},
  };
  for (const auto &start : cases) {
    SCOPED_TRACE(start.name);
    const std::string destination = Path("copy");
    const std::string script = std::string("mount -t tmpfs none /proc && ") + start.start;
    const Outcome outcome =
        RunProgram({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    script, host, MORVANE_E2E_PYTHON, location, destination},
                   folder_);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.exitCode, start.exitCode);
    EXPECT_EQ(outcome.out, start.out);
    EXPECT_EQ(outcome.err, start.err);
    EXPECT_FALSE(Exists(destination));
  }
}

}  // namespace
}  // namespace e2e
