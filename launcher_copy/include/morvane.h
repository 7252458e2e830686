/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* morvane: copies the executable of the program that started a build location's Setup.exe. */
#ifndef MORVANE_H
#define MORVANE_H

#include "morvane_version.h"

#if defined(_WIN32)
#include <stddef.h> /* wchar_t, for C */
#define MORVANE_CALL __cdecl
#if defined(MORVANE_BUILDING)
#define MORVANE_API __declspec(dllexport)
#else
#define MORVANE_API __declspec(dllimport)
#endif
#else
#include <errno.h>
#define MORVANE_CALL
#define MORVANE_API __attribute__((visibility("default")))
#endif

/* The thread's last error when MorvaneToBuildLocation returns (GetLastError() on Windows, errno
   on Linux):
   - after 1: 0;
   - after 0 with a failure line ("... failed : %d"): that line's code;
   - after 0 without a failure line, one of these two: */
#if defined(_WIN32)
#define MORVANE_ERROR_NO_SETUP 1168  /* ERROR_NOT_FOUND: no running Setup.exe of that folder */
#define MORVANE_ERROR_NO_MODULES 126 /* ERROR_MOD_NOT_FOUND: an empty module list */
#else
#define MORVANE_ERROR_NO_SETUP ESRCH     /* 3: no running Setup.exe of that folder */
#define MORVANE_ERROR_NO_MODULES ENODATA /* 61: an empty module list */
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Finds the running "Setup.exe" whose executable is BUILD_LOCATION's Setup.exe, and copies the
   executable of the process that started it to DESTINATION_PATH, replacing an existing file.
   Returns 1 when the copy was made, 0 otherwise, and sets the thread's last error as above.
   Progress and failures are written as lines to standard output, all of them written out before
   the call returns. Rewrites every backslash of BUILD_LOCATION to '/' once a candidate's module
   path has been read. */
MORVANE_API int MORVANE_CALL MorvaneToBuildLocation(char *buildLocation,
                                                    const char *destinationPath);

/* The export's type, for hosts that resolve it at run time. */
typedef int(MORVANE_CALL *MorvaneToBuildLocationFn)(char *buildLocation,
                                                    const char *destinationPath);

#if defined(_WIN32)
/* On Windows the two paths above are in the ANSI code page (that of GetACP()), converted once to
   UTF-16, and limited to 4096 bytes each. This is the same search over UTF-16 paths: any folder
   name, paths of up to 32,767 characters with or without the "\\?\" prefix, the same lines,
   results and last errors. It rewrites every backslash of BUILD_LOCATION to '/' at the same point.
   Exported by name at ordinal 2 (the narrow export is ordinal 1). Linux has no wide export: a
   file name there is bytes. */
MORVANE_API int MORVANE_CALL MorvaneToBuildLocationW(wchar_t *buildLocation,
                                                     const wchar_t *destinationPath);

typedef int(MORVANE_CALL *MorvaneToBuildLocationWFn)(wchar_t *buildLocation,
                                                     const wchar_t *destinationPath);
#endif

#ifdef __cplusplus
}
#endif

#endif
