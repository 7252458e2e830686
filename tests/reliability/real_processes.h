/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// Real processes for the reliability tests: a launcher that has started a build location's
// Setup.exe, idle processes by the thousand, and a stream of short-lived Setup.exe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "posix_test_support.h"

namespace reliability {

// Copies an executable file, runnable by anyone.
void CopyExecutable(const std::string &from, const std::string &to);

// The build's launcher, started with BUILD/Setup.exe (a copy of the stand-in) and an idle
// command beside the launcher; stopped by closing its input, so that all three end.
class RunningLauncher {
 public:
  // STANDIN is the program copied as Setup.exe and as the idle command.
  RunningLauncher(const std::string &launcher, const std::string &buildLocation,
                  const std::string &standin = MORVANE_SETUP_STANDIN);
  ~RunningLauncher();
  RunningLauncher(const RunningLauncher &) = delete;
  RunningLauncher &operator=(const RunningLauncher &) = delete;
  pid_t pid() const {
    return pid_;
  }
  pid_t setup() const {
    return setup_;
  }

 private:
  pid_t pid_ = -1;
  pid_t setup_ = -1;
  int input_ = -1;
};

// Idle processes that wait on one pipe: closing it ends them all, and they are reaped by id.
class IdleProcesses {
 public:
  explicit IdleProcesses(int count);
  ~IdleProcesses();
  IdleProcesses(const IdleProcesses &) = delete;
  IdleProcesses &operator=(const IdleProcesses &) = delete;
  size_t size() const {
    return pids_.size();
  }

 private:
  std::vector<pid_t> pids_;
  int input_ = -1;
};

// The first child of PARENT named NAME, waited for; -1 after ten seconds.
pid_t WaitForChild(pid_t parent, const std::string &name);
std::string ProcessName(pid_t pid);
// Waits until no live process runs an executable of FOLDER; false after ten seconds.
bool WaitUntilNoneRunsFrom(const std::string &folder);
pid_t ParentOf(pid_t pid);

}  // namespace reliability
