/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// The Windows layer itself, with the one-step copy's random numbers drawn from the test's script:
// a test can then take the temporary's names before the copy draws them, and see every draw. Each
// step of the copy is announced to the test (AtStep) before the system's call is made, so that a
// test can act at that instant: "fill" (the temporary's first write, by handle or by CopyFileW),
// "flush" (its flush, or the reopen for it by name) and "rename".
#pragma once
// Reaching the platform's header behind this one is an extension of the compilers we use.
#pragma GCC system_header

#include <stdlib.h>

#include_next <launcher_os.h>

errno_t ScriptedRandS(unsigned int *randomValue);
#undef rand_s
#define rand_s ScriptedRandS

void AtStep(const char *step);
inline BOOL StepCopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  AtStep("fill");
  return CopyFileW(from, to, failIfExists);
}
inline BOOL StepWriteFile(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                          LPOVERLAPPED overlapped) {
  AtStep("fill");
  return WriteFile(file, bytes, size, written, overlapped);
}
inline DWORD StepGetFileAttributesW(LPCWSTR path) {
  AtStep("flush");
  return GetFileAttributesW(path);
}
inline BOOL StepFlushFileBuffers(HANDLE file) {
  AtStep("flush");
  return FlushFileBuffers(file);
}
inline BOOL StepMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  AtStep("rename");
  return MoveFileExW(from, to, flags);
}
inline BOOL StepSetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS information,
                                           LPVOID record, DWORD size) {
  if (information == FileRenameInfo) {
    AtStep("rename");
  }
  return SetFileInformationByHandle(file, information, record, size);
}
#define CopyFileW StepCopyFileW
#define WriteFile StepWriteFile
#define GetFileAttributesW StepGetFileAttributesW
#define FlushFileBuffers StepFlushFileBuffers
#define MoveFileExW StepMoveFileExW
#define SetFileInformationByHandle StepSetFileInformationByHandle
