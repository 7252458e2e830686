// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// End to end, what morvane-run itself does: paths made absolute, libraries it must refuse, its one
// reason line, and its exit status whatever standard output is.
#include "e2e_fixture.h"
#include "morvane_version.h"

namespace e2e {
namespace {

const std::string kDataExport = BuiltPath(MORVANE_E2E_DATA_EXPORT);

std::string FileName(const std::string &path) {
  return path.substr(path.find_last_of("/\\") + 1);
}

TEST_F(E2e, HostRefusesWhatIsNoUsableLibrary) {
  const std::string folder = Path("folder");
  ASSERT_TRUE(MakeFolder(folder));
  const std::vector<std::vector<std::string>> cases = {
      {"--library", "", "build", "copy"},
      {"--library", folder, "build", "copy"},
      // Calling it would jump into data.
      {"--library", kDataExport, "build", "copy"},
      // The same, as one word.
      {"--library=", "build", "copy"},
      {"--library=" + folder, "build", "copy"},
      {"--library=" + kDataExport, "build", "copy"},
  };
  for (const std::vector<std::string> &hostArgs : cases) {
    SCOPED_TRACE(testing::PrintToString(hostArgs));
    ExpectRefused(hostArgs);
  }
}

// A relative library path names a file from the current folder: neither one of the loader's
// search (a bare name) nor the library beside the program. Here that file is the data export
// under the library's own name, which the host must refuse.
TEST_F(E2e, HostLoadsARelativeLibraryPathFromTheCurrentFolder) {
  const std::string name = FileName(kLibrary);
  ASSERT_TRUE(CopyWithPermissions(kDataExport, Path(name)));
  RunOptions inFolder;
  inFolder.folder = folder_;
  const std::string dotted = "." + std::string(kSeparator) + name;
  const std::vector<std::vector<std::string>> cases = {
      {"--library", name}, {"--library", dotted}, {"--library=" + name}, {"--library=" + dotted}};
  for (std::vector<std::string> hostArgs : cases) {
    SCOPED_TRACE(testing::PrintToString(hostArgs));
    hostArgs.insert(hostArgs.end(), {"build", "copy"});
    const Outcome outcome = RunHost(hostArgs, kHost, inFolder);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("MorvaneToBuildLocation is not a function"), std::string::npos)
        << outcome.err;
  }
}

// --library=PATH is --library PATH, for a library elsewhere than the default.
TEST_F(E2e, HostLoadsTheLibraryNamedInOneWord) {
  const std::string location = MakeBuildLocation(folder_, "build");
  ASSERT_FALSE(location.empty());
  const std::string library = Path("elsewhere") + kSeparator + FileName(kLibrary);
  ASSERT_TRUE(MakeFolder(Path("elsewhere")));
  ASSERT_TRUE(CopyWithPermissions(kLibrary, library));
  std::string launcher;
  ASSERT_TRUE(ReadBytes(kLauncher, &launcher));
  const Outcome outcome = Launch(kLauncher, location + kSeparator + "Setup.exe",
                                 {"--library=" + library, location, Path("copy.exe")});
  ExpectCopyMade(outcome, Path("copy.exe"), launcher);
}

// --version needs no library: a host alone in its folder still says it, and nothing else.
TEST_F(E2e, HostSaysItsVersionWithoutALibrary) {
  const std::string alone = Path("alone") + kSeparator + FileName(kHost);
  ASSERT_TRUE(MakeFolder(Path("alone")));
  ASSERT_TRUE(CopyWithPermissions(kHost, alone));
  for (const std::string &host : {kHost, alone}) {
    SCOPED_TRACE(host);
    const Outcome outcome = RunHost({"--version"}, host);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, std::string("morvane-run ") + MORVANE_VERSION_STRING + kLineEnd);
    EXPECT_EQ(outcome.err, "");
  }
  // Without a library the same host cannot copy: --version is what spared it the load.
  EXPECT_EQ(RunHost({"build", "copy"}, alone).exitCode, 2);
  const Outcome help = RunHost({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--library=PATH"), std::string::npos) << help.out;
}

TEST_F(E2e, HostMakesARelativeBuildLocationAbsolute) {
  const std::string location = MakeBuildLocation(folder_, "build");
  ASSERT_FALSE(location.empty());
  std::string launcher;
  ASSERT_TRUE(ReadBytes(kLauncher, &launcher));
  RunOptions inFolder;
  inFolder.folder = folder_;
  const std::string dot = "." + std::string(kSeparator);
  const struct {
    const char *name;
    std::string location;
  } cases[] = {
      {"plain", "build"},
      {"from the current folder, with a trailing separator", dot + "build" + kSeparator},
      {"through another folder", "folder" + std::string(kSeparator) + ".." + kSeparator + "build"},
  };
  ASSERT_TRUE(MakeFolder(Path("folder")));
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string destination = "copy" + std::to_string(i) + ".exe";
    const Outcome outcome = Launch(kLauncher, location + kSeparator + "Setup.exe",
                                   {cases[i].location, destination}, inFolder);
    ExpectCopyMade(outcome, Path(destination), launcher);
  }
}

// "--" ends the options: a build location whose name starts with "--" is a build location.
TEST_F(E2e, HostTakesWhatFollowsTwoDashesAsTheArguments) {
  const std::string location = MakeBuildLocation(folder_, "--library");
  ASSERT_FALSE(location.empty());
  std::string launcher;
  ASSERT_TRUE(ReadBytes(kLauncher, &launcher));
  RunOptions inFolder;
  inFolder.folder = folder_;
  const Outcome outcome = Launch(kLauncher, location + kSeparator + "Setup.exe",
                                 {"--", "--library", "copy.exe"}, inFolder);
  ExpectCopyMade(outcome, Path("copy.exe"), launcher);
  // Without it, the same words are an option that lacks its second argument.
  ExpectRefused({"--library", "copy.exe"});
}

TEST_F(E2e, HostReasonStaysOneLineAndShowsTheReason) {
  // Control characters in an echoed argument: the line stays one line.
  ExpectRefused({"--frobnicate\nsecond line\r\x1b[2J", "build", "copy"});
  ExpectRefused({"--library", Path("line\nbreak"), "build", "copy"});
  const Outcome escaped = RunHost({"--frobnicate\n\x1b\x7f", "build", "copy"});
  EXPECT_NE(escaped.err.find("--frobnicate\\n\\x1b\\x7f"), std::string::npos) << escaped.err;

  // A path far longer than a line: its middle is left out, and its end and the reason show.
  const std::string longPath = Path(std::string(5000, 'd')) + kSeparator + "end-of-the-path.lib";
  ExpectRefused({"--library", longPath, "build", "copy"});
  const Outcome shortened = RunHost({"--library", longPath, "build", "copy"});
  EXPECT_LT(shortened.err.size(), 1024u) << shortened.err;
  const size_t cut = shortened.err.find("...");
  const size_t end = shortened.err.find("end-of-the-path.lib");
  ASSERT_NE(cut, std::string::npos) << shortened.err;
  ASSERT_NE(end, std::string::npos) << shortened.err;
  EXPECT_LT(cut, end);
  // The reason after the path: more than the line end.
  EXPECT_GT(shortened.err.size(), end + strlen("end-of-the-path.lib") + strlen(kLineEnd) + 2)
      << shortened.err;
}

TEST_F(E2e, HostExitStatusSaysWhetherTheCopyWasMadeWhenStandardOutputFails) {
  const std::string location = MakeBuildLocation(folder_, "build");
  ASSERT_FALSE(location.empty());
  RunOptions brokenPipe;
  brokenPipe.output = Output::kPipeWithoutReader;
  const std::string destination = Path("copy.exe");

  Outcome outcome =
      Launch(kLauncher, location + kSeparator + "Setup.exe", {location, destination}, brokenPipe);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.err, "");
  std::string copied, launcher;
  ASSERT_TRUE(ReadBytes(destination, &copied));
  ASSERT_TRUE(ReadBytes(kLauncher, &launcher));
  EXPECT_TRUE(copied == launcher) << "the copy is not the launcher";

  // No Setup.exe of it runs now.
  outcome = RunHost({location, Path("other copy.exe")}, kHost, brokenPipe);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_FALSE(Exists(Path("other copy.exe")));

  // A usage that could not be written is a failure, said on standard error.
  outcome = RunHost({"--help"}, kHost, brokenPipe);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.err.find("morvane-run: "), 0u) << outcome.err;
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
}

}  // namespace
}  // namespace e2e
