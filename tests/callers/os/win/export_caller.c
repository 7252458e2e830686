/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* export_caller A|W LIBRARY BUILD_LOCATION DESTINATION: a host without the UTF-8 code page, as an
   installer is. Its arguments arrive in UTF-16. With A it passes them to MorvaneToBuildLocation
   in the ANSI code page, as such a host's own strings are (best fit included); with W to
   MorvaneToBuildLocationW as they are. Writes "result=R error=E" to standard error, then the
   build location as the call left it: "after=" and its bytes in hex (A), or its UTF-16 units
   (W), then "stack=BYTES": how much of its thread's stack the call used at most (the call runs
   on a thread of its own, with 4 MiB of stack painted first). With MORVANE_STACK_RESERVE=BYTES
   the call may reach only that much of it, as on a thread with that reserve: past it, it faults.
   Exits 0, or 2 when the library or the arguments could not be used. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "morvane.h"

enum { kSize = 32768 };

static char narrowLocation[4 * kSize];
static char narrowDestination[4 * kSize];
static wchar_t wideLocation[kSize];

static int ToCodePage(const wchar_t *wide, char *narrow, int size) {
  return WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, size, NULL, NULL) > 0;
}

enum { kStackSize = 4 << 20, kPage = 4096, kMargin = 16 * 4096, kPaint = 0x5A };

struct Call {
  wchar_t **argv;
  FARPROC export;
  int result;
  DWORD error;
  size_t stackUsed;
  size_t reserve; /* MORVANE_STACK_RESERVE: the bytes of stack the call may reach; 0, all */
};

/* Paints the stack below this frame, makes the call, and finds the deepest byte it changed. The
   stack grows a page at a time through its guard page: painted downwards, page by page, down to
   a margin above the bottom of its reservation. */
static __attribute__((noinline)) void CallAndMeasure(struct Call *call) {
  volatile unsigned char here = 0;
  MEMORY_BASIC_INFORMATION region;
  VirtualQuery((const void *)&here, &region, sizeof(region));
  const uintptr_t bottom = (uintptr_t)region.AllocationBase + kMargin;
  /* Below this frame, with room for memset's own. */
  const uintptr_t top = ((uintptr_t)&here - kMargin) & ~(uintptr_t)(kPage - 1);
  for (uintptr_t page = top - kPage; page >= bottom; page -= kPage) {
    memset((void *)page, kPaint, kPage);
  }
  unsigned char *const low = (unsigned char *)bottom;
  /* A thread with a smaller reserve, as a host may make one: Wine gives every thread at least
     1 MiB whatever it asks, so the stack past the reserve is made unreachable instead, and a call
     that reaches it faults and ends this process. */
  DWORD protection = 0;
  size_t unreachable = 0;
  if (call->reserve > 0) {
    const uintptr_t limit = ((uintptr_t)&here - call->reserve) & ~(uintptr_t)(kPage - 1);
    unreachable = limit > bottom ? (size_t)(limit - bottom) : 0;
    if (unreachable > 0 && !VirtualProtect(low, unreachable, PAGE_NOACCESS, &protection)) {
      unreachable = 0;
    }
  }
  if (call->argv[1][0] == L'A') {
    call->result =
        ((MorvaneToBuildLocationFn)(void (*)(void))call->export)(narrowLocation, narrowDestination);
  } else {
    call->result =
        ((MorvaneToBuildLocationWFn)(void (*)(void))call->export)(wideLocation, call->argv[4]);
  }
  call->error = GetLastError();
  if (unreachable > 0) {
    VirtualProtect(low, unreachable, protection, &protection);
  }
  unsigned char *deepest = low;
  while ((uintptr_t)deepest < top && *deepest == kPaint) {
    ++deepest;
  }
  call->stackUsed = (size_t)((unsigned char *)&here - deepest);
}

static DWORD WINAPI RunCall(void *argument) {
  CallAndMeasure((struct Call *)argument);
  return 0;
}

int wmain(int argc, wchar_t **argv) {
  if (argc != 5 || (wcscmp(argv[1], L"A") != 0 && wcscmp(argv[1], L"W") != 0) ||
      wcslen(argv[3]) >= kSize) {
    fprintf(stderr, "usage: export_caller A|W LIBRARY BUILD_LOCATION DESTINATION\n");
    return 2;
  }
  const HMODULE library = LoadLibraryW(argv[2]);
  if (library == NULL) {
    fprintf(stderr, "export_caller: LoadLibraryW failed : %lu\n", GetLastError());
    return 2;
  }
  const int narrow = argv[1][0] == L'A';
  struct Call call = {
      argv, GetProcAddress(library, narrow ? "MorvaneToBuildLocation" : "MorvaneToBuildLocationW"),
      0,    0,
      0,    0};
  if (call.export == NULL ||
      (narrow && (!ToCodePage(argv[3], narrowLocation, sizeof(narrowLocation)) ||
                  !ToCodePage(argv[4], narrowDestination, sizeof(narrowDestination))))) {
    return 2;
  }
  const char *reserve = getenv("MORVANE_STACK_RESERVE");
  call.reserve = reserve != NULL ? (size_t)strtoul(reserve, NULL, 10) : 0;
  wcscpy(wideLocation, argv[3]);
  const HANDLE thread =
      CreateThread(NULL, kStackSize, RunCall, &call, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
  if (thread == NULL || WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0) {
    return 2;
  }
  CloseHandle(thread);
  fprintf(stderr, "result=%d error=%lu\nafter=", call.result, call.error);
  if (narrow) {
    for (const char *c = narrowLocation; *c != '\0'; ++c) {
      fprintf(stderr, "%02X", (unsigned)(unsigned char)*c);
    }
  } else {
    for (const wchar_t *c = wideLocation; *c != L'\0'; ++c) {
      fprintf(stderr, "%04X", (unsigned)*c);
    }
  }
  fprintf(stderr, "\nstack=%lu\n", (unsigned long)call.stackUsed);
  fflush(stdout);
  return 0;
}
