/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* Starts a program whose path is past MAX_PATH, which Wine 8's CreateProcess cannot (error 2):
   ntdll's RtlCreateUserProcess can, and the caller is still the new process's parent. Inherits
   the caller's handles and takes its standard handles from start, as StartProcess does. */
#ifndef START_LONG_PATH_H
#define START_LONG_PATH_H

#include <windows.h>
#include <winternl.h>

typedef NTSTATUS(NTAPI *CreateParametersFn)(PRTL_USER_PROCESS_PARAMETERS *, PUNICODE_STRING,
                                            PUNICODE_STRING, PUNICODE_STRING, PUNICODE_STRING,
                                            PVOID, PUNICODE_STRING, PUNICODE_STRING,
                                            PUNICODE_STRING, PUNICODE_STRING);
typedef VOID(NTAPI *DestroyParametersFn)(PRTL_USER_PROCESS_PARAMETERS);
typedef BOOLEAN(NTAPI *DosToNtPathFn)(PCWSTR, PUNICODE_STRING, PWSTR *, PVOID);
typedef VOID(NTAPI *FreeStringFn)(PUNICODE_STRING);
/* What RtlCreateUserProcess writes: the handles and ids, then the image's section information,
   which this does not read (room for either bitness's). */
typedef struct {
  ULONG length;
  HANDLE process;
  HANDLE thread;
  HANDLE processId;
  HANDLE threadId;
  unsigned char image[128];
} CreatedProcess;
typedef NTSTATUS(NTAPI *CreateUserProcessFn)(PUNICODE_STRING, ULONG, PRTL_USER_PROCESS_PARAMETERS,
                                             PSECURITY_DESCRIPTOR, PSECURITY_DESCRIPTOR, HANDLE,
                                             BOOLEAN, HANDLE, HANDLE, CreatedProcess *);

enum { kLongLineSize = 32768 };

static BOOL StartLongPath(const char *application, const char *commandLine,
                          const STARTUPINFOA *start, PROCESS_INFORMATION *process) {
  /* UNICODE_STRING holds at most 32,767 characters. */
  static WCHAR image[kLongLineSize / 2];
  static WCHAR line[kLongLineSize / 2];
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const CreateParametersFn createParameters =
      (CreateParametersFn)(void (*)(void))GetProcAddress(ntdll, "RtlCreateProcessParameters");
  const DestroyParametersFn destroyParameters =
      (DestroyParametersFn)(void (*)(void))GetProcAddress(ntdll, "RtlDestroyProcessParameters");
  const DosToNtPathFn dosToNtPath =
      (DosToNtPathFn)(void (*)(void))GetProcAddress(ntdll, "RtlDosPathNameToNtPathName_U");
  const FreeStringFn freeString =
      (FreeStringFn)(void (*)(void))GetProcAddress(ntdll, "RtlFreeUnicodeString");
  const CreateUserProcessFn createUserProcess =
      (CreateUserProcessFn)(void (*)(void))GetProcAddress(ntdll, "RtlCreateUserProcess");
  if (createParameters == NULL || destroyParameters == NULL || dosToNtPath == NULL ||
      freeString == NULL || createUserProcess == NULL ||
      MultiByteToWideChar(CP_ACP, 0, application, -1, image, kLongLineSize / 2) == 0 ||
      MultiByteToWideChar(CP_ACP, 0, commandLine, -1, line, kLongLineSize / 2) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  UNICODE_STRING ntImage;
  if (!dosToNtPath(image, &ntImage, NULL, NULL)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  UNICODE_STRING imageName = {(USHORT)(wcslen(image) * sizeof(WCHAR)),
                              (USHORT)(wcslen(image) * sizeof(WCHAR)), image};
  UNICODE_STRING commandLineName = {(USHORT)(wcslen(line) * sizeof(WCHAR)),
                                    (USHORT)(wcslen(line) * sizeof(WCHAR)), line};
  PRTL_USER_PROCESS_PARAMETERS parameters = NULL;
  NTSTATUS status = createParameters(&parameters, &imageName, NULL, NULL, &commandLineName, NULL,
                                     NULL, NULL, NULL, NULL);
  CreatedProcess created;
  memset(&created, 0, sizeof(created));
  created.length = sizeof(created);
  if (status >= 0) {
    /* After the console handle and its flags: the standard input, output and error handles. */
    parameters->Reserved2[2] = start->hStdInput;
    parameters->Reserved2[3] = start->hStdOutput;
    parameters->Reserved2[4] = start->hStdError;
    status = createUserProcess(&ntImage, OBJ_CASE_INSENSITIVE, parameters, NULL, NULL, NULL, TRUE,
                               NULL, NULL, &created);
    destroyParameters(parameters);
  }
  freeString(&ntImage);
  if (status < 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  /* Created suspended. */
  ResumeThread(created.thread);
  process->hProcess = created.process;
  process->hThread = created.thread;
  process->dwProcessId = (DWORD)(ULONG_PTR)created.processId;
  process->dwThreadId = (DWORD)(ULONG_PTR)created.threadId;
  return TRUE;
}

#endif
