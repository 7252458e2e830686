/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* caller_probe LIBRARY BUILD_LOCATION DESTINATION OUTPUT: a host as installers are. It loads
   LIBRARY, calls MorvaneToBuildLocation once and, before anything else, reads the thread's last
   error; then, still before unloading the library or exiting, counts the lines already in OUTPUT,
   the file its standard output was sent to ("-": none). OUTPUT "broken-pipe" makes standard output
   a pipe whose reader has gone. On Linux it runs with SIGPIPE and SIGXFSZ at their defaults and
   also checks that the call left the signal mask, those dispositions and the pending signals as
   they were. Writes "result=R error=E lines=N signals=same|changed" to standard error; exits 0
   when it got that far, 2 when the library could not be used. */
#include <stdio.h>
#include <string.h>

#include "morvane.h"

#if defined(_WIN32)
#include <windows.h>
typedef long ErrorCode;
static MorvaneToBuildLocationFn Load(const char *library) {
  HMODULE module = LoadLibraryA(library);
  return module == NULL ? NULL
                        : (MorvaneToBuildLocationFn)(void (*)(void))GetProcAddress(
                              module, "MorvaneToBuildLocation");
}
static int MakeBrokenPipe(void) {
  return 0;
}
typedef int SignalState;
static void SaveSignals(SignalState *state) {
  *state = 0;
}
static int SameSignals(const SignalState *before) {
  return *before == 0;
}
#else
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <unistd.h>
typedef int ErrorCode;
static MorvaneToBuildLocationFn Load(const char *library) {
  void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  MorvaneToBuildLocationFn call = NULL;
  if (handle != NULL) {
    void *symbol = dlsym(handle, "MorvaneToBuildLocation");
    memcpy(&call, &symbol, sizeof(call));
  }
  return call;
}
static int MakeBrokenPipe(void) {
  int ends[2];
  if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) {
    return -1;
  }
  close(ends[0]);
  close(ends[1]);
  return 0;
}
typedef struct {
  sigset_t mask, pending;
  struct sigaction pipe, fileSize;
} SignalState;
static void SaveSignals(SignalState *state) {
  sigprocmask(SIG_BLOCK, NULL, &state->mask);
  sigpending(&state->pending);
  sigaction(SIGPIPE, NULL, &state->pipe);
  sigaction(SIGXFSZ, NULL, &state->fileSize);
}
static int SameSignals(const SignalState *before) {
  SignalState after;
  SaveSignals(&after);
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&before->mask, s) != sigismember(&after.mask, s) ||
        sigismember(&before->pending, s) != sigismember(&after.pending, s)) {
      return 0;
    }
  }
  return before->pipe.sa_handler == after.pipe.sa_handler &&
         before->fileSize.sa_handler == after.fileSize.sa_handler;
}
#endif

static int CountLines(const char *path) {
  FILE *file = fopen(path, "rb");
  if (file == NULL) {
    return -1;
  }
  int lines = 0;
  for (int c; (c = getc(file)) != EOF;) {
    lines += c == '\n';
  }
  fclose(file);
  return lines;
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: caller_probe LIBRARY BUILD_LOCATION DESTINATION OUTPUT\n");
    return 2;
  }
#if !defined(_WIN32)
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
#endif
  const char *output = argv[4];
  if (strcmp(output, "broken-pipe") == 0 && MakeBrokenPipe() != 0) {
    fprintf(stderr, "caller_probe: cannot make the broken pipe\n");
    return 2;
  }
  MorvaneToBuildLocationFn call = Load(argv[1]);
  if (call == NULL) {
    fprintf(stderr, "caller_probe: cannot use %s\n", argv[1]);
    return 2;
  }
  char location[4096];
  snprintf(location, sizeof(location), "%s", argv[2]);
  SignalState before;
  SaveSignals(&before);
#if defined(_WIN32)
  SetLastError(ERROR_INVALID_HANDLE); /* left over: the call must set its own */
  const int result = call(location, argv[3]);
  const ErrorCode error = (ErrorCode)GetLastError();
#else
  errno = EBADF;
  const int result = call(location, argv[3]);
  const ErrorCode error = errno;
#endif
  const int same = SameSignals(&before);
  const int lines =
      strcmp(output, "-") == 0 || strcmp(output, "broken-pipe") == 0 ? 0 : CountLines(output);
  fprintf(stderr, "result=%d error=%ld lines=%d signals=%s\n", result, (long)error, lines,
          same ? "same" : "changed");
  return 0;
}
