// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The end-to-end tests' fixture.
#include "e2e_fixture.h"

namespace e2e {

const std::string kHost = BuiltPath(MORVANE_E2E_HOST);
const std::string kLibrary = BuiltPath(MORVANE_E2E_LIBRARY);
const std::string kLauncher = BuiltPath(MORVANE_E2E_LAUNCHER);
const std::string kSetupStandIn = BuiltPath(MORVANE_E2E_SETUP);

std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string &line : lines) {
    text += line;
    text += kLineEnd;
  }
  return text;
}

std::string AsIs(const std::string &folder) {
  return folder;
}

void E2e::SetUp() {
  folder_ = MakeTemporaryFolder();
  ASSERT_FALSE(folder_.empty()) << "no temporary folder";
}

void E2e::TearDown() {
  if (!folder_.empty()) {
    EXPECT_TRUE(RemoveTree(folder_)) << folder_;
  }
}

std::string E2e::MakeBuildLocation(const std::string &parent, const std::string &name) {
  const std::string location = parent + kSeparator + name;
  if (!MakeFolder(location) ||
      !CopyWithPermissions(kSetupStandIn, location + kSeparator + "Setup.exe")) {
    return std::string();
  }
  return location;
}

Outcome E2e::Launch(const std::string &launcher, const std::string &setup,
                    const std::vector<std::string> &hostArgs, const RunOptions &options) {
  std::vector<std::string> argv = {launcher, setup, kHost};
  argv.insert(argv.end(), hostArgs.begin(), hostArgs.end());
  return RunProgram(argv, folder_, options);
}

Outcome E2e::RunHost(const std::vector<std::string> &hostArgs, const std::string &host,
                     const RunOptions &options) {
  std::vector<std::string> argv = {host};
  argv.insert(argv.end(), hostArgs.begin(), hostArgs.end());
  return RunProgram(argv, folder_, options);
}

void E2e::ExpectCopied(const CopyCase &copyCase, size_t index) {
  SCOPED_TRACE(copyCase.name);
  // Each case in a folder of its own: a fresh build location and destination.
  const std::string caseFolder = Path("case" + std::to_string(index));
  ASSERT_TRUE(MakeFolder(caseFolder));
  const std::string location = MakeBuildLocation(caseFolder, copyCase.folder);
  ASSERT_FALSE(location.empty());
  const std::string spelled = copyCase.spell(location);
  ASSERT_FALSE(spelled.empty()) << "no such spelling of " << location;
  const std::string destination = caseFolder + kSeparator + "launcher copy.exe";
  std::string launcherBytes;
  ASSERT_TRUE(ReadBytes(*copyCase.launcher, &launcherBytes)) << *copyCase.launcher;
  if (copyCase.existingDestination) {
    // Longer than the launcher: a copy that only overwrote it would leave its tail behind.
    ASSERT_TRUE(WriteBytes(destination, std::string(launcherBytes.size() + 4096, 'x')));
  }
  std::vector<std::string> hostArgs;
  if (copyCase.explicitLibrary) {
    hostArgs = {"--library", kLibrary};
  }
  hostArgs.push_back(spelled);
  hostArgs.push_back(destination);

  const Outcome outcome = Launch(*copyCase.launcher, location + kSeparator + "Setup.exe", hostArgs);
  ExpectCopyMade(outcome, destination, launcherBytes);
}

void E2e::ExpectCopyMade(const Outcome &outcome, const std::string &destination,
                         const std::string &launcherBytes) {
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, Lines({kEntry, kReplace, kReplace, kReplace}))
      << "Setup.exe processes now:\n"
      << RunningSetups();
  EXPECT_EQ(outcome.err, "");
  std::string copied;
  ASSERT_TRUE(ReadBytes(destination, &copied)) << "no copy at " << destination;
  EXPECT_TRUE(copied == launcherBytes)
      << "the copy (" << copied.size() << " bytes) is not the launcher (" << launcherBytes.size()
      << " bytes)";
}

void E2e::ExpectRefused(const std::vector<std::string> &hostArgs, const std::string &host) {
  const Outcome outcome = RunHost(hostArgs, host);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.out, "");
  const std::string prefix = "morvane-run: ";
  EXPECT_EQ(outcome.err.compare(0, prefix.size(), prefix), 0) << outcome.err;
  // One line, with a reason: its only line end is the last thing in it.
  const std::string lineEnd = kLineEnd;
  ASSERT_GT(outcome.err.size(), prefix.size() + lineEnd.size()) << outcome.err;
  EXPECT_EQ(outcome.err.substr(outcome.err.size() - lineEnd.size()), lineEnd) << outcome.err;
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
}

}  // namespace e2e
