/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* launcher [--replace-self-with FILE] [--setup-arg ARG]... SETUP COMMAND [ARGS...]: starts SETUP
   (with each ARG) with a pipe as its standard input, runs COMMAND with this program's standard
   handles and waits for it, then closes the pipe so that SETUP ends, and exits with COMMAND's exit
   code (125 when it could not run). It stands for the program that starts an installer's
   Setup.exe: its own executable is what the library copies. With --replace-self-with it first
   does what a self-updater does: its running file is renamed to its name with ".old" added, and
   FILE is copied to its old name. A SETUP past MAX_PATH is started through ntdll, which Wine's
   CreateProcess cannot. Built both as a 32-bit and as a 64-bit program. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "await_running.h"
#include "command_line.h"
#include "start_long_path.h"
#include "start_process.h"

enum { kLineSize = 32768, kCannotRun = 125 };

static char setupLine[kLineSize];
static char commandLine[kLineSize];

static void Report(const char *call) {
  fprintf(stderr, "launcher: %s failed : %lu\n", call, GetLastError());
}

/* Ends SETUP on a failure path, where it may not have seen its input close. */
static void EndSetup(PROCESS_INFORMATION *setup) {
  TerminateProcess(setup->hProcess, kCannotRun);
  WaitForSingleObject(setup->hProcess, INFINITE);
  CloseHandle(setup->hProcess);
}

/* Renames the running file and puts a copy of replacement under its old name. */
static int ReplaceSelf(const char *replacement) {
  char self[MAX_PATH];
  char renamed[MAX_PATH + 4];
  const DWORD length = GetModuleFileNameA(NULL, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return 0;
  }
  snprintf(renamed, sizeof(renamed), "%s.old", self);
  return MoveFileA(self, renamed) && CopyFileA(replacement, self, TRUE);
}

int main(int argc, char **argv) {
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "--replace-self-with") == 0) {
    if (!ReplaceSelf(argv[2])) {
      Report("ReplaceSelf");
      return kCannotRun;
    }
    first = 3;
  }
  /* Each --setup-arg ARG goes to SETUP, as an installer's launcher passes /S. */
  int setupIndex = first;
  while (setupIndex + 1 < argc && strcmp(argv[setupIndex], "--setup-arg") == 0) {
    setupIndex += 2;
  }
  if (argc - setupIndex < 2) {
    fprintf(stderr,
            "usage: launcher [--replace-self-with FILE] [--setup-arg ARG]... SETUP COMMAND "
            "[ARGS...]\n");
    return kCannotRun;
  }
  size_t setupLength = 0;
  size_t commandLength = 0;
  int fits = AppendArgument(setupLine, kLineSize, &setupLength, argv[setupIndex]);
  for (int i = first + 1; i < setupIndex && fits; i += 2) {
    fits = AppendArgument(setupLine, kLineSize, &setupLength, argv[i]);
  }
  for (int i = setupIndex + 1; i < argc && fits; ++i) {
    fits = AppendArgument(commandLine, kLineSize, &commandLength, argv[i]);
  }
  if (!fits) {
    fprintf(stderr, "launcher: command line too long\n");
    return kCannotRun;
  }

  HANDLE input = NULL;
  HANDLE writeEnd = NULL;
  if (!CreatePipe(&input, &writeEnd, NULL, 0)) {
    Report("CreatePipe");
    return kCannotRun;
  }
  /* Only SETUP inherits the read end, and nothing inherits the write end: closing ours is then
     what ends SETUP's input. */
  if (!SetHandleInformation(input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    Report("SetHandleInformation");
    CloseHandle(input);
    CloseHandle(writeEnd);
    return kCannotRun;
  }
  STARTUPINFOA start;
  memset(&start, 0, sizeof(start));
  start.cb = sizeof(start);
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = input;
  start.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION setup;
  const BOOL setupStarted =
      strlen(argv[setupIndex]) >= MAX_PATH
          ? StartLongPath(argv[setupIndex], setupLine, &start, &setup)
          : StartProcess(argv[setupIndex], setupLine, 0, NULL, &start, &setup);
  if (!setupStarted) {
    Report("CreateProcess (setup)");
  }
  CloseHandle(input);
  if (!setupStarted) {
    CloseHandle(writeEnd);
    return kCannotRun;
  }
  CloseHandle(setup.hThread);
  /* The command looks for SETUP: it may start only once SETUP runs its own program. */
  if (!AwaitRunning(setup.hProcess)) {
    Report("AwaitRunning (setup)");
    CloseHandle(writeEnd);
    EndSetup(&setup);
    return kCannotRun;
  }

  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  PROCESS_INFORMATION command;
  if (!StartProcess(NULL, commandLine, 0, NULL, &start, &command)) {
    Report("CreateProcess (command)");
    CloseHandle(writeEnd);
    EndSetup(&setup);
    return kCannotRun;
  }
  CloseHandle(command.hThread);
  DWORD exitCode = kCannotRun;
  if (WaitForSingleObject(command.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(command.hProcess, &exitCode)) {
    Report("WaitForSingleObject (command)");
    exitCode = kCannotRun;
  }
  CloseHandle(command.hProcess);

  CloseHandle(writeEnd);
  WaitForSingleObject(setup.hProcess, INFINITE);
  CloseHandle(setup.hProcess);
  return (int)exitCode;
}
