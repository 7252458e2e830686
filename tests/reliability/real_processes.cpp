// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
#include "real_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace reliability {
namespace fs = std::filesystem;

void CopyExecutable(const std::string &from, const std::string &to) {
  WriteFile(to, ReadFile(from), 0755);
}

namespace {

std::string StatOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  return stat;
}

}  // namespace

std::string ProcessName(pid_t pid) {
  const std::string stat = StatOf(pid);
  const size_t open = stat.find('('), close = stat.rfind(')');
  return open == std::string::npos || close == std::string::npos
             ? ""
             : stat.substr(open + 1, close - open - 1);
}

pid_t ParentOf(pid_t pid) {
  const std::string stat = StatOf(pid);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) {
    return -1;
  }
  std::istringstream fields(stat.substr(close + 2));
  std::string state;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

pid_t WaitForChild(pid_t parent, const std::string &name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto &entry : fs::directory_iterator("/proc")) {
      const std::string id = entry.path().filename().string();
      if (id.find_first_not_of("0123456789") != std::string::npos) {
        continue;
      }
      const pid_t pid = std::stoi(id);
      if (ParentOf(pid) == parent && ProcessName(pid) == name) {
        return pid;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

bool WaitUntilNoneRunsFrom(const std::string &folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    bool running = false;
    for (const auto &entry : fs::directory_iterator("/proc")) {
      std::error_code gone;
      const fs::path exe = fs::read_symlink(entry.path() / "exe", gone);
      running |= !gone && exe.parent_path() == folder;
    }
    if (!running) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

RunningLauncher::RunningLauncher(const std::string &launcher, const std::string &buildLocation,
                                 const std::string &standin) {
  const std::string setup = buildLocation + "/Setup.exe";
  CopyExecutable(standin, setup);
  // The idle command reads the launcher's input, so closing it ends the command, then Setup.exe.
  // It is a copy beside the launcher, which another user may run wherever the build is.
  const std::string idle = launcher.substr(0, launcher.rfind('/') + 1) + "idle-command";
  CopyExecutable(standin, idle);
  pid_ = StartProgram({launcher, setup, idle}, &input_);
  if (pid_ < 0) {
    throw std::runtime_error("the launcher did not start: " + std::string(strerror(errno)));
  }
  setup_ = WaitForChild(pid_, "Setup.exe");
}

RunningLauncher::~RunningLauncher() {
  close(input_);
  waitpid(pid_, nullptr, 0);
  // A launcher killed before its Setup.exe leaves it to us: it has lost its input and ends.
  if (setup_ > 0) {
    waitpid(setup_, nullptr, 0);
  }
}

IdleProcesses::IdleProcesses(int count) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  input_ = ends[1];
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Nothing of the test's but the pipe's read end: no other pipe's end is kept alive.
      dup2(ends[0], STDIN_FILENO);
      close_range(STDERR_FILENO + 1, ~0u, 0);
      char byte;
      while (read(STDIN_FILENO, &byte, 1) < 0) {
      }
      _exit(0);
    }
    if (pid < 0) {
      break;
    }
    pids_.push_back(pid);
  }
  close(ends[0]);
}

IdleProcesses::~IdleProcesses() {
  close(input_);
  for (const pid_t pid : pids_) {
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace reliability
