/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* thread_stress BUILD_LOCATION DESTINATION_FOLDER THREADS CALLS: calls the export from THREADS
   threads at once, CALLS times each, each thread copying to its own file in DESTINATION_FOLDER.
   Exits 0 when every call returned 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "morvane.h"

enum { kMaxThreads = 64, kPathSize = 1024 };

typedef struct {
  const char *buildLocation;
  char destination[kPathSize];
  int calls;
  int copied;
} Work;

static DWORD WINAPI Run(LPVOID parameter) {
  Work *work = (Work *)parameter;
  for (int i = 0; i < work->calls; ++i) {
    char location[kPathSize];
    snprintf(location, sizeof(location), "%s", work->buildLocation);
    work->copied += MorvaneToBuildLocation(location, work->destination);
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: thread_stress BUILD_LOCATION DESTINATION_FOLDER THREADS CALLS\n");
    return 2;
  }
  const int threads = atoi(argv[3]);
  const int calls = atoi(argv[4]);
  if (threads < 1 || threads > kMaxThreads) {
    return 2;
  }
  static Work work[kMaxThreads];
  HANDLE running[kMaxThreads];
  for (int t = 0; t < threads; ++t) {
    work[t].buildLocation = argv[1];
    snprintf(work[t].destination, kPathSize, "%s\\copy-%d.exe", argv[2], t);
    work[t].calls = calls;
    running[t] = CreateThread(NULL, 0, Run, &work[t], 0, NULL);
    if (running[t] == NULL) {
      return 3;
    }
  }
  WaitForMultipleObjects((DWORD)threads, running, TRUE, INFINITE);
  int copied = 0;
  for (int t = 0; t < threads; ++t) {
    CloseHandle(running[t]);
    copied += work[t].copied;
  }
  fflush(stdout);
  fprintf(stderr, "thread_stress: %d of %d calls copied\n", copied, threads * calls);
  return copied == threads * calls ? 0 : 1;
}
