/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* hostile_setup MODE TRIGGER READY [PATH]: a Setup.exe that lies about itself in its own memory or
   takes its own file away, as any unprivileged program may. Once the file TRIGGER exists (so that
   whoever started it has seen it running first), it does what MODE says, creates READY, and then
   runs until its standard input reaches end of file, like the plain stand-in.
     spoof PATH    its main module's path in its loader list becomes PATH
     cycle         its loader lists become cycles that never come back to their heads
     rename PATH   its own file is renamed to PATH
   The lists are put back before it ends: its own exit walks them. */
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <winternl.h>

enum { kTickMilliseconds = 5, kTicks = 2000, kFailed = 2 };

static WCHAR spoofed[MAX_PATH];

/* The lists that the loader and the process-status calls walk: in load order (the entry's and
   the list data's first documented-as-reserved links) and in memory order. */
static LIST_ENTRY *LoadOrderHead(PEB_LDR_DATA *ldr) {
  return (LIST_ENTRY *)&ldr->Reserved2[1];
}

struct Cycle {
  LIST_ENTRY *second;
  LIST_ENTRY *next;
};

/* The list's second entry leads back to its first: a walk from the head never returns. */
static struct Cycle MakeCycle(LIST_ENTRY *head) {
  struct Cycle cycle = {head->Flink->Flink, head->Flink->Flink->Flink};
  cycle.second->Flink = head->Flink;
  return cycle;
}

static void Undo(struct Cycle cycle) {
  cycle.second->Flink = cycle.next;
}

typedef LONG(WINAPI *QueryProcess)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

/* This process's own PEB, as ntdll documents it. */
static PEB *OwnPeb(void) {
  const QueryProcess query = (QueryProcess)(void (*)(void))GetProcAddress(
      GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess");
  PROCESS_BASIC_INFORMATION basic;
  ULONG returned = 0;
  if (query == NULL ||
      query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof(basic), &returned) < 0) {
    return NULL;
  }
  return basic.PebBaseAddress;
}

static int AwaitFile(const char *path) {
  for (int tick = 0; tick < kTicks; ++tick) {
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
      return 1;
    }
    Sleep(kTickMilliseconds);
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 4 || (strcmp(argv[1], "cycle") != 0 && argc < 5)) {
    fprintf(stderr, "usage: hostile_setup spoof|cycle|rename TRIGGER READY [PATH]\n");
    return kFailed;
  }
  if (!AwaitFile(argv[2])) {
    return kFailed;
  }
  PEB *peb = OwnPeb();
  if (peb == NULL) {
    return kFailed;
  }
  PEB_LDR_DATA *ldr = peb->Ldr;
  LDR_DATA_TABLE_ENTRY *main = CONTAINING_RECORD(ldr->InMemoryOrderModuleList.Flink,
                                                 LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
  int cycled = 0;
  struct Cycle inMemory = {NULL, NULL}, inLoad = {NULL, NULL};
  if (strcmp(argv[1], "spoof") == 0) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, argv[4], -1, spoofed, MAX_PATH);
    if (length <= 1) {
      return kFailed;
    }
    main->FullDllName.Buffer = spoofed;
    main->FullDllName.Length = (USHORT)((size_t)(length - 1) * sizeof(WCHAR));
    main->FullDllName.MaximumLength = (USHORT)((size_t)length * sizeof(WCHAR));
  } else if (strcmp(argv[1], "cycle") == 0) {
    inMemory = MakeCycle(&ldr->InMemoryOrderModuleList);
    inLoad = MakeCycle(LoadOrderHead(ldr));
    cycled = 1;
  } else if (strcmp(argv[1], "rename") == 0) {
    WCHAR self[MAX_PATH];
    WCHAR renamed[MAX_PATH];
    if (GetModuleFileNameW(NULL, self, MAX_PATH) == 0 ||
        MultiByteToWideChar(CP_UTF8, 0, argv[4], -1, renamed, MAX_PATH) == 0 ||
        !MoveFileW(self, renamed)) {
      return kFailed;
    }
  } else {
    return kFailed;
  }
  const HANDLE ready = CreateFileA(argv[3], GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
  if (ready == INVALID_HANDLE_VALUE) {
    return kFailed;
  }
  CloseHandle(ready);
  char buffer[256];
  while (fread(buffer, 1, sizeof(buffer), stdin) > 0) {
  }
  if (cycled) {
    Undo(inLoad);
    Undo(inMemory);
  }
  return 0;
}
