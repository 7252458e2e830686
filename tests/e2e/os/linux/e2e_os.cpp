// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The end-to-end tests' platform on Linux: fork and exec, files under $TMPDIR.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "posix_test_support.h"
#include "e2e_os.h"

namespace e2e {

const char kLineEnd[] = "\n";
const char kSeparator[] = "/";
const char kLibraryWithoutExport[] = "libc.so.6";

namespace {

constexpr int kWaitMilliseconds = 60000;

// Waits for pid to end, up to kWaitMilliseconds; its exit code, or -1 when it had to be ended.
int WaitOrKill(pid_t pid, pid_t group) {
  const timespec tick = {0, 5 * 1000 * 1000};
  for (int waited = 0;; waited += 5) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (ended < 0 && errno != EINTR) {
      return -1;
    }
    if (waited >= kWaitMilliseconds) {
      kill(group, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    nanosleep(&tick, nullptr);
  }
}

std::vector<char *> ArgvOf(const std::vector<std::string> &argv) {
  std::vector<char *> pointers;
  for (const std::string &arg : argv) {
    pointers.push_back(const_cast<char *>(arg.c_str()));
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::string BuiltPath(const char *path) {
  return path;
}

std::string MakeTemporaryFolder() {
  const char *base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/morvane-e2e-XXXXXX";
  return mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

bool CopyWithPermissions(const std::string &from, const std::string &to) {
  std::error_code error;
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                    error);
}

bool MakeFolder(const std::string &path) {
  return mkdir(path.c_str(), 0700) == 0;
}

bool Exists(const std::string &path) {
  return access(path.c_str(), F_OK) == 0;
}

Outcome RunProgram(const std::vector<std::string> &argv, const std::string &scratchFolder,
                   const RunOptions &options) {
  Outcome outcome;
  const std::string outPath = scratchFolder + "/stdout";
  const std::string errPath = scratchFolder + "/stderr";
  const bool captured = options.output == Output::kCaptured;
  // A pipe whose read end is closed before the program starts: it never has a reader.
  int ends[2] = {-1, -1};
  if (!captured && (pipe(ends) != 0 || close(ends[0]) != 0)) {
    outcome.failure = "pipe failed";
    return outcome;
  }
  std::vector<char *> args = ArgvOf(argv);
  const pid_t pid = fork();
  if (pid == 0) {
    // A group of its own, so that ending it ends whatever it started too.
    setpgid(0, 0);
    // The signals a failed write raises, at their defaults, whatever this process inherited.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    const int in = open("/dev/null", O_RDONLY);
    const int out = captured ? open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : ends[1];
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        (!options.folder.empty() && chdir(options.folder.c_str()) != 0)) {
      _exit(126);
    }
    for (const int fd : {in, out, err}) {
      if (fd > 2) {
        close(fd);
      }
    }
    execv(args[0], args.data());
    _exit(127);
  }
  if (!captured) {
    close(ends[1]);
  }
  if (pid < 0) {
    outcome.failure = "fork failed";
    return outcome;
  }
  setpgid(pid, pid);
  outcome.exitCode = WaitOrKill(pid, -pid);
  // Anything of its group still running was left behind: none may outlive the test.
  if (kill(-pid, SIGKILL) == 0) {
    outcome.failure = "processes were left running";
  }
  if (outcome.exitCode < 0) {
    outcome.failure = argv[0] + " did not end";
  }
  if ((captured && !ReadBytes(outPath, &outcome.out)) || !ReadBytes(errPath, &outcome.err)) {
    outcome.failure = "outputs not captured";
  }
  return outcome;
}

std::string RunningSetups() {
  std::string list;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) {
    return list;
  }
  while (const dirent *entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    std::string name;
    if (pid.find_first_not_of("0123456789") != std::string::npos ||
        !std::getline(std::ifstream("/proc/" + pid + "/comm"), name) || name != "Setup.exe") {
      continue;
    }
    char path[4096];
    const ssize_t length = readlink(("/proc/" + pid + "/exe").c_str(), path, sizeof(path) - 1);
    path[length > 0 ? length : 0] = '\0';
    list += pid + " " + path + "\n";
  }
  closedir(proc);
  return list;
}

struct RunningSetup::State {
  pid_t pid;
  int input;
};

bool RunningSetup::Start(const std::string &path, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  int input = -1;
  const pid_t pid = StartProgram(argv, &input);
  if (pid < 0) {
    failure_ = "execv failed for " + path + ": " + strerror(errno);
    return false;
  }
  state_ = new State{pid, input};
  return true;
}

void RunningSetup::Stop() {
  if (state_ == nullptr) {
    return;
  }
  close(state_->input);
  WaitOrKill(state_->pid, state_->pid);
  delete state_;
  state_ = nullptr;
}

}  // namespace e2e
