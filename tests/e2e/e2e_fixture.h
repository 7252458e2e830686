/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// The end-to-end tests' fixture: a temporary folder of the test's own, in which the build's
// launcher starts a Setup.exe and morvane-run copies the launcher.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "e2e_os.h"
#include "export_lines.h"

namespace e2e {

using export_lines::kEntry;
using export_lines::kReplace;

// The programs of this build, as the platform's calls name them.
extern const std::string kHost;
extern const std::string kLibrary;
extern const std::string kLauncher;
extern const std::string kSetupStandIn;

// Lines as the programs write them.
std::string Lines(std::initializer_list<std::string> lines);

// How an argument names a build location's folder.
using Spelling = std::string (*)(const std::string &folder);
std::string AsIs(const std::string &folder);

struct CopyCase {
  const char *name;
  const char *folder;  // the build location's own folder name
  Spelling spell;
  const std::string *launcher;
  bool explicitLibrary;  // --library names the built library, rather than found beside the host
  bool existingDestination;
};

class E2e : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string &name) const {
    return folder_ + kSeparator + name;
  }
  // A new folder, under parent, holding the Setup.exe stand-in as Setup.exe; "" on failure.
  std::string MakeBuildLocation(const std::string &parent, const std::string &name);
  // launcher starts setup, then runs morvane-run with hostArgs.
  Outcome Launch(const std::string &launcher, const std::string &setup,
                 const std::vector<std::string> &hostArgs,
                 const RunOptions &options = RunOptions());
  Outcome RunHost(const std::vector<std::string> &hostArgs, const std::string &host = kHost,
                  const RunOptions &options = RunOptions());

  // The case's launcher starts its build location's Setup.exe, and morvane-run copies it.
  void ExpectCopied(const CopyCase &copyCase, size_t index);
  // The host ran to its end with exit 0, the four lines of a copy and nothing on stderr, and
  // destination holds launcherBytes.
  void ExpectCopyMade(const Outcome &outcome, const std::string &destination,
                      const std::string &launcherBytes);
  // The host refuses these arguments: exit 2, one line on stderr, nothing else.
  void ExpectRefused(const std::vector<std::string> &hostArgs, const std::string &host = kHost);

  std::string folder_;
};

}  // namespace e2e
