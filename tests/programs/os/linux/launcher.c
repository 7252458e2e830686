/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* launcher SETUP COMMAND [ARGS...]: starts SETUP with a pipe as its standard input, runs COMMAND
   with this program's standard streams and waits for it, then closes the pipe so that SETUP ends,
   and exits with COMMAND's exit code (125 when it could not run). It stands for the program that
   starts an installer's Setup.exe: its own executable is what the library copies. */
#define _GNU_SOURCE /* pipe2 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "await_exec.h"

enum { kCannotRun = 125, kCannotExec = 127 };

static void Report(const char *call) {
  fprintf(stderr, "launcher: %s failed : %d\n", call, errno);
}

static int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      Report("waitpid");
      return kCannotRun;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* Ends SETUP on a failure path, where it may not have seen its input close. */
static void EndSetup(pid_t setup) {
  kill(setup, SIGKILL);
  Wait(setup);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: launcher SETUP COMMAND [ARGS...]\n");
    return kCannotRun;
  }
  int ends[2];
  int ready[2];
  /* Close-on-exec for both ends: only SETUP's standard input may outlive us, so that closing our
     write end is what ends SETUP's input. */
  if (pipe2(ends, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0) {
    Report("pipe");
    return kCannotRun;
  }
  fflush(NULL);
  const pid_t setup = fork();
  if (setup == 0) {
    char *setupArgv[] = {argv[1], NULL};
    /* SETUP's output goes where our diagnostics go, never into the command's output. */
    close(ready[0]);
    if (dup2(ends[0], STDIN_FILENO) >= 0 && fcntl(STDIN_FILENO, F_SETFD, 0) == 0 &&
        dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
      execv(argv[1], setupArgv);
    }
    TellExecFailed(ready[1]);
    _exit(kCannotExec);
  }
  close(ends[0]);
  close(ready[1]);
  if (setup < 0) {
    Report("fork");
    close(ready[0]);
    close(ends[1]);
    return kCannotRun;
  }
  const int execCode = AwaitExec(ready[0]);
  if (execCode != 0) {
    errno = execCode;
    Report("execv (setup)");
    close(ends[1]);
    Wait(setup);
    return kCannotRun;
  }

  const pid_t command = fork();
  if (command == 0) {
    execvp(argv[2], argv + 2);
    Report("execvp (command)");
    _exit(kCannotExec);
  }
  if (command < 0) {
    Report("fork");
    close(ends[1]);
    EndSetup(setup);
    return kCannotRun;
  }
  const int exitCode = Wait(command);
  close(ends[1]);
  Wait(setup);
  return exitCode;
}
