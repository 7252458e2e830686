/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* Waits until a process just created runs its own program. CreateProcess returns before the new
   process has mapped its executable: a snapshot taken then lists it, but its module list is still
   empty and a caller would pass it over. Shared by the launcher and the test harness. */
#ifndef AWAIT_RUNNING_H
#define AWAIT_RUNNING_H

#include <windows.h>
#include <psapi.h>

enum { kAwaitTickMilliseconds = 5, kAwaitTicks = 2000 };

/* 1 once the process's main module can be read, as the library reads it (a process of the other
   architecture through its image path); 0 when it ended first or after ten seconds. */
static int AwaitRunning(HANDLE process) {
  for (int tick = 0; tick < kAwaitTicks; ++tick) {
    HMODULE module = NULL;
    DWORD needed = 0;
    char path[MAX_PATH];
    DWORD size = MAX_PATH;
    if (EnumProcessModules(process, &module, sizeof(module), &needed)) {
      if (needed > 0 && GetModuleFileNameExA(process, module, path, MAX_PATH) > 0) {
        return 1;
      }
    } else if (QueryFullProcessImageNameA(process, 0, path, &size)) {
      return 1;
    }
    if (WaitForSingleObject(process, kAwaitTickMilliseconds) != WAIT_TIMEOUT) {
      return 0;
    }
  }
  return 0;
}

#endif
