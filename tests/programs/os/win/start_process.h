/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* CreateProcessA with inherited handles, tried again where Wine gives up on a start:
   ERROR_INTERNAL_ERROR means the new process ended before it finished starting, so none of its
   program ran (seen once in several thousand starts, with other Wine programs starting at the
   same time). Any other failure is the caller's. Shared by the launcher and the test harness. */
#ifndef START_PROCESS_H
#define START_PROCESS_H

#include <windows.h>

enum { kStartAttempts = 5, kStartPauseMilliseconds = 50 };

static BOOL StartProcess(const char *application, char *commandLine, DWORD flags,
                         const char *folder, STARTUPINFOA *start, PROCESS_INFORMATION *process) {
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessA(application, commandLine, NULL, NULL, TRUE, flags, NULL, folder, start,
                       process)) {
      return TRUE;
    }
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) {
      return FALSE;
    }
    Sleep(kStartPauseMilliseconds);
  }
}

#endif
