/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// The platform's process, module, path and file services, renamed to the scripted stand-ins of
// fake_os.cpp. The export and the project's own additions to those services are compiled a
// second time over this header: with Windows' own types, constants and error numbers in the
// Windows builds, with the Linux layer's on Linux.
#pragma once
// Reaching the platform's header behind this one is an extension of the compilers we use.
#pragma GCC system_header

#include_next <launcher_os.h>

#ifndef _WIN32
// The codes the stand-ins give, under Windows' names, in the Linux layer's numbering.
#define ERROR_FILE_NOT_FOUND ENOENT
#define ERROR_INVALID_HANDLE EBADF
#define ERROR_NO_MORE_FILES ENOENT
#define ERROR_FILE_EXISTS EEXIST
#endif

HANDLE FakeCreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
BOOL FakeProcess32First(HANDLE hSnapshot, PROCESSENTRY32 *lppe);
BOOL FakeProcess32Next(HANDLE hSnapshot, PROCESSENTRY32 *lppe);
HANDLE FakeOpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
BOOL FakeEnumProcessModules(HANDLE hProcess, HMODULE *lphModule, DWORD cb, DWORD *lpcbNeeded);
DWORD FakeGetModuleFileNameExA(HANDLE hProcess, HMODULE hModule, LPSTR lpFilename, DWORD nSize);
BOOL FakeQueryFullProcessImageNameA(HANDLE hProcess, DWORD dwFlags, LPSTR lpExeName,
                                    DWORD *lpdwSize);
BOOL FakeGetProcessTimes(HANDLE hProcess, FILETIME *lpCreationTime, FILETIME *lpExitTime,
                         FILETIME *lpKernelTime, FILETIME *lpUserTime);
// The long-form lookup of the scripted files, which the fake's long-form calls share.
DWORD FakeGetLongPathNameA(LPCSTR lpszShortPath, LPSTR lpszLongPath, DWORD cchBuffer);
BOOL FakeCopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
BOOL FakeCloseHandle(HANDLE hObject);
DWORD FakeGetLastError();

// The Windows headers may name some of these by macros of their own (psapi's K32 names).
#undef CreateToolhelp32Snapshot
#undef Process32First
#undef Process32Next
#undef OpenProcess
#undef EnumProcessModules
#undef GetModuleFileNameExA
#undef QueryFullProcessImageNameA
#undef GetProcessTimes
#undef GetLongPathNameA
#undef CopyFileA
#undef CloseHandle
#undef GetLastError
#define CreateToolhelp32Snapshot FakeCreateToolhelp32Snapshot
#define Process32First FakeProcess32First
#define Process32Next FakeProcess32Next
#define OpenProcess FakeOpenProcess
#define EnumProcessModules FakeEnumProcessModules
#define GetModuleFileNameExA FakeGetModuleFileNameExA
#define QueryFullProcessImageNameA FakeQueryFullProcessImageNameA
#define GetProcessTimes FakeGetProcessTimes
#define GetLongPathNameA FakeGetLongPathNameA
#define CopyFileA FakeCopyFileA
#define CloseHandle FakeCloseHandle
#define GetLastError FakeGetLastError

#ifdef _WIN32
// What the one-step copy (os/win/replace_by_copy.cpp) uses besides.
DWORD FakeGetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer,
                           LPSTR *lpFilePart);
HANDLE FakeCreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                       LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                       DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL FakeFlushFileBuffers(HANDLE hFile);
DWORD FakeGetFileAttributesA(LPCSTR lpFileName);
BOOL FakeSetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);
BOOL FakeDeleteFileA(LPCSTR lpFileName);
BOOL FakeMoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
void FakeSetLastError(DWORD dwErrCode);
DWORD FakeGetFileType(HANDLE hFile);
void FakeSleep(DWORD dwMilliseconds);
BOOL FakeIsWow64Process(HANDLE hProcess, PBOOL Wow64Process);
UINT FakeGetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
// The kernel's image name, which the image-name reader (os/win/image_name.cpp) asks for.
BOOL FakeQueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName,
                                    DWORD *lpdwSize);
// The UTF-16 calls the Windows build makes, over the narrow stand-ins above (fake_os.cpp says how
// names convert).
DWORD FakeGetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer);
BOOL FakeCopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
DWORD FakeGetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                           LPWSTR *lpFilePart);
HANDLE FakeCreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                       LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                       DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
DWORD FakeGetFileAttributesW(LPCWSTR lpFileName);
BOOL FakeSetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);
BOOL FakeDeleteFileW(LPCWSTR lpFileName);
BOOL FakeMoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
UINT FakeGetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
// Which file an open handle is (the same-file test, os/win/same_file.cpp).
DWORD FakeGetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                    DWORD dwFlags);
BOOL FakeGetFileInformationByHandleEx(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                      LPVOID lpFileInformation, DWORD dwBufferSize);
BOOL FakeGetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);
// The temporary as one handle (os/win/replace_by_handle.cpp): its mark for deletion, its
// attributes and times, its rename, and the bytes read and written through handles.
BOOL FakeSetFileInformationByHandle(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                    LPVOID lpFileInformation, DWORD dwBufferSize);
BOOL FakeReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                  LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL FakeWriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                   LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);

#undef GetFullPathNameA
#undef CreateFileA
#undef FlushFileBuffers
#undef GetFileAttributesA
#undef SetFileAttributesA
#undef DeleteFileA
#undef MoveFileExA
#undef SetLastError
#undef GetFileType
#undef Sleep
#undef IsWow64Process
#undef GetSystemDirectoryA
#define GetFullPathNameA FakeGetFullPathNameA
#define CreateFileA FakeCreateFileA
#define FlushFileBuffers FakeFlushFileBuffers
#define GetFileAttributesA FakeGetFileAttributesA
#define SetFileAttributesA FakeSetFileAttributesA
#define DeleteFileA FakeDeleteFileA
#define MoveFileExA FakeMoveFileExA
#define SetLastError FakeSetLastError
#define GetFileType FakeGetFileType
#define Sleep FakeSleep
#define IsWow64Process FakeIsWow64Process
#define GetSystemDirectoryA FakeGetSystemDirectoryA
#undef QueryFullProcessImageNameW
#define QueryFullProcessImageNameW FakeQueryFullProcessImageNameW
#undef GetLongPathNameW
#undef CopyFileW
#undef GetFullPathNameW
#undef CreateFileW
#undef GetFileAttributesW
#undef SetFileAttributesW
#undef DeleteFileW
#undef MoveFileExW
#undef GetSystemDirectoryW
#define GetLongPathNameW FakeGetLongPathNameW
#define CopyFileW FakeCopyFileW
#define GetFullPathNameW FakeGetFullPathNameW
#define CreateFileW FakeCreateFileW
#define GetFileAttributesW FakeGetFileAttributesW
#define SetFileAttributesW FakeSetFileAttributesW
#define DeleteFileW FakeDeleteFileW
#define MoveFileExW FakeMoveFileExW
#define GetSystemDirectoryW FakeGetSystemDirectoryW
DWORD FakeGetCurrentProcessId();
#undef GetCurrentProcessId
#define GetCurrentProcessId FakeGetCurrentProcessId
#undef GetFinalPathNameByHandleW
#undef GetFileInformationByHandleEx
#undef GetFileInformationByHandle
#define GetFinalPathNameByHandleW FakeGetFinalPathNameByHandleW
#define GetFileInformationByHandleEx FakeGetFileInformationByHandleEx
#define GetFileInformationByHandle FakeGetFileInformationByHandle
#undef SetFileInformationByHandle
#undef ReadFile
#undef WriteFile
#define SetFileInformationByHandle FakeSetFileInformationByHandle
#define ReadFile FakeReadFile
#define WriteFile FakeWriteFile
#endif
