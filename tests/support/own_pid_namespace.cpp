// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
#include "own_pid_namespace.h"

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Set in the program started inside: "" there, or why it runs outside.
constexpr char kVariable[] = "MORVANE_TEST_PID_NAMESPACE";

void RunHere(const std::string &why) {
  setenv(kVariable, why.c_str(), 1);
}

}  // namespace

void EnterOwnPidNamespace(char **argv) {
  if (getenv(kVariable) != nullptr) {
    return;
  }
  if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
    RunHere(std::string("unshare: ") + strerror(errno));
    return;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    RunHere(std::string("fork: ") + strerror(errno));
    return;
  }
  if (pid == 0) {
    // The namespace's first process: killed with the program that started it, and all the
    // namespace's processes with it.
    prctl(PR_SET_PDEATHSIG, static_cast<unsigned long>(SIGKILL), 0UL, 0UL, 0UL);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      fprintf(stderr, "own PID namespace: mounting /proc failed: %s\n", strerror(errno));
      _exit(125);
    }
    setenv(kVariable, "", 1);
    execv("/proc/self/exe", argv);
    fprintf(stderr, "own PID namespace: execv failed: %s\n", strerror(errno));
    _exit(125);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    fprintf(stderr, "own PID namespace: the tests ended by signal %d\n", WTERMSIG(status));
    _exit(128 + WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

std::string WhyNotInOwnPidNamespace() {
  const char *why = getenv(kVariable);
  return why == nullptr ? "not started through EnterOwnPidNamespace" : why;
}
