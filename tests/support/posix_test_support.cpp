// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
#include "posix_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <limits.h>
#include <link.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "await_exec.h"

namespace {

// A read-only folder keeps its entries even from its owner: open it up before the removal.
int OpenUp(const char *path, const struct stat *info, int type, struct FTW *) {
  if (type == FTW_D) {
    chmod(path, (info->st_mode & 07777) | S_IRWXU);
  }
  return 0;
}

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

// The state letter of a stat file, or '?' where it cannot be read.
char StateOf(const std::string &statPath) {
  const std::string stat = ReadFile(statPath);
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

bool HasEnded(char state) {
  return state == 'Z' || state == 'X' || state == '?';
}

}  // namespace

int CountOpenDescriptors() {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    ADD_FAILURE() << "opendir /proc/self/fd: " << strerror(errno);
    return -1;
  }
  int count = 0;
  while (const dirent *entry = readdir(dir)) {
    count += entry->d_name[0] != '.';
  }
  closedir(dir);
  return count - 1;  // the directory's own
}

TempDir::TempDir(const char *base) {
  if (base == nullptr) {
    const char *tmpdir = getenv("TMPDIR");
    base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : P_tmpdir;
  }
  std::string name = std::string(base) + "/linux_layer.XXXXXX";
  char resolved[PATH_MAX];
  if (mkdtemp(name.data()) == nullptr || realpath(name.c_str(), resolved) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << name << ": " << strerror(errno);
    return;
  }
  path_ = resolved;
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    nftw(path_.c_str(), OpenUp, 16, FTW_PHYS);
    nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
}

std::vector<std::string> TempDir::List(const std::string &subfolder) const {
  std::vector<std::string> names;
  DIR *dir = opendir(subfolder.empty() ? path_.c_str() : (*this / subfolder).c_str());
  if (dir == nullptr) {
    ADD_FAILURE() << "opendir: " << strerror(errno);
    return names;
  }
  while (const dirent *entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string &path, const std::string &content, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
  const bool written =
      write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  const bool moded = fchmod(fd, mode) == 0;
  close(fd);
  ASSERT_TRUE(written && moded) << path << ": " << strerror(errno);
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string Pattern(size_t n) {
  std::string text(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    text[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  }
  return text;
}

std::string OpenToOtherUsers(const TempDir &dir) {
  if (chmod(dir.path().c_str(), 0755) != 0) {
    ADD_FAILURE() << "chmod " << dir.path() << ": " << strerror(errno);
    return "cannot open " + dir.path() + " to other users";
  }
  for (std::string folder = dir.path(); !folder.empty() && folder != "/";
       folder = folder.substr(0, folder.rfind('/'))) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
      return "another user cannot reach " + dir.path() + ": set TMPDIR to a folder they can";
    }
  }
  return "";
}

UserIds Nobody() {
  const passwd *entry = getpwnam("nobody");
  return entry != nullptr ? UserIds{entry->pw_uid, entry->pw_gid} : UserIds{65534, 65534};
}

bool BecomeUser(UserIds ids) {
  return setgroups(0, nullptr) == 0 && setresgid(ids.gid, ids.gid, ids.gid) == 0 &&
         setresuid(ids.uid, ids.uid, ids.uid) == 0;
}

std::string ProgramLoader() {
  std::string loader;
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *data) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_INTERP) {
            *static_cast<std::string *>(data) =
                reinterpret_cast<const char *>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
          }
        }
        return 1;
      },
      &loader);
  return loader;
}

int RunInChild(const std::function<int()> &body) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int code = body();
    // What the child inherited or opened is not the test's to leak: a memory checker that counts
    // descriptors at exit (valgrind 3.24 counts them as errors) then counts only the test's own.
    close_range(3, ~0U, 0);
    _exit(code);
  }
  int status = 0;
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    return -1;
  }
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitUntilFirstThreadEnds(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (StateOf(folder + "/stat") == 'Z') {
      DIR *task = opendir((folder + "/task").c_str());
      bool another = false;
      while (const dirent *entry = task != nullptr ? readdir(task) : nullptr) {
        another |= entry->d_name[0] != '.' && std::to_string(pid) != entry->d_name &&
                   !HasEnded(StateOf(folder + "/task/" + entry->d_name + "/stat"));
      }
      if (task != nullptr) {
        closedir(task);
      }
      if (another) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

pid_t StartProgram(const std::vector<std::string> &argv, int *input,
                   const std::function<bool()> &inChild) {
  int ends[2];
  int ready[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return -1;
  }
  if (pipe2(ready, O_CLOEXEC) != 0) {
    close(ends[0]);
    close(ends[1]);
    return -1;
  }
  std::vector<char *> args;
  for (const std::string &arg : argv) {
    args.push_back(const_cast<char *>(arg.c_str()));
  }
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Ends with the test, even one that crashes, where no PID namespace of its own does that;
    // set after inChild, as a change of user clears it.
    if (dup2(ends[0], STDIN_FILENO) == STDIN_FILENO && (!inChild || inChild()) &&
        prctl(PR_SET_PDEATHSIG, static_cast<unsigned long>(SIGKILL), 0UL, 0UL, 0UL) == 0 &&
        getppid() == parent) {
      execv(args[0], args.data());
    }
    TellExecFailed(ready[1]);
    _exit(127);
  }
  const int forkError = errno;
  close(ends[0]);
  close(ready[1]);
  if (pid < 0) {
    close(ready[0]);
    close(ends[1]);
    errno = forkError;
    return -1;
  }
  if (const int code = AwaitExec(ready[0])) {
    close(ends[1]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = code;
    return -1;
  }
  *input = ends[1];
  return pid;
}

long LastProcessId() {
  const std::string text = ReadFile("/proc/sys/kernel/ns_last_pid");
  return text.empty() ? -1 : std::stol(text);
}

bool SetLastProcessId(long id) {
  const int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const std::string text = std::to_string(id);
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}
