/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// What the end-to-end tests need of the platform: folders, files and real processes. One
// implementation per platform, under os/.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// How the programs' text-mode lines end.
extern const char kLineEnd[];
// The separator that joins a folder and a name in the platform's own paths.
extern const char kSeparator[];
// A library that loads but has no MorvaneToBuildLocation.
extern const char kLibraryWithoutExport[];

// A program or library of this build, named by the path the build wrote, in the form the
// platform's calls take.
std::string BuiltPath(const char *path);

// A new empty folder of its own, under the platform's temporary folder; "" when it cannot be made.
std::string MakeTemporaryFolder();
bool RemoveTree(const std::string &path);

// Copies a file with its permissions (an executable stays executable).
bool CopyWithPermissions(const std::string &from, const std::string &to);
bool ReadBytes(const std::string &path, std::string *bytes);
bool WriteBytes(const std::string &path, const std::string &bytes);
bool MakeFolder(const std::string &path);
bool Exists(const std::string &path);

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
  // Empty when the program ran to its end; otherwise what went wrong.
  std::string failure;
};

// Where a program's standard output goes.
enum class Output {
  kCaptured,           // a file in the scratch folder, read back into Outcome::out
  kPipeWithoutReader,  // a pipe whose reader has gone: every write to it fails
};

struct RunOptions {
  Output output = Output::kCaptured;
  // The program's current folder; empty: this process's.
  std::string folder;
};

// Runs argv[0] with argv, standard input empty and both outputs captured through files in
// scratchFolder (standard output as options say), and waits for it to end. A program that does
// not end within a minute is ended, with whatever it started.
Outcome RunProgram(const std::vector<std::string> &argv, const std::string &scratchFolder,
                   const RunOptions &options = RunOptions());

// Every process named Setup.exe running now, one "pid path" per line: what a test that saw more
// candidates than it started reports, since the lookup sees the whole machine's.
std::string RunningSetups();

// A Setup.exe that runs with a pipe as its standard input, until Stop() closes the pipe.
class RunningSetup {
 public:
  RunningSetup() = default;
  RunningSetup(const RunningSetup &) = delete;
  RunningSetup &operator=(const RunningSetup &) = delete;
  ~RunningSetup() {
    Stop();
  }

  // False, with failure() telling why, when it could not be started.
  bool Start(const std::string &path, const std::vector<std::string> &args = {});
  // Closes its input and waits for it to end; ends it when it does not.
  void Stop();
  const std::string &failure() const {
    return failure_;
  }

 private:
  struct State;
  State *state_ = nullptr;
  std::string failure_;
};

}  // namespace e2e
