/* morvane: copies the executable of the program that started a build location's Setup.exe. */
#ifndef MORVANE_H
#define MORVANE_H

#include "morvane_version.h"

#if defined(_WIN32)
#define MORVANE_CALL __cdecl
#if defined(MORVANE_BUILDING)
#define MORVANE_API __declspec(dllexport)
#else
#define MORVANE_API __declspec(dllimport)
#endif
#else
#define MORVANE_CALL
#define MORVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Finds the running "Setup.exe" whose executable is BUILD_LOCATION's Setup.exe, and copies the
   executable of the process that started it to DESTINATION_PATH, replacing an existing file.
   Returns 1 when the copy was made, 0 otherwise; progress and failures are written as lines to
   standard output. Rewrites every backslash of BUILD_LOCATION to '/' once a candidate's module path
   has been read. */
MORVANE_API int MORVANE_CALL MorvaneToBuildLocation(char *buildLocation,
                                                    const char *destinationPath);

/* The export's type, for hosts that resolve it at run time. */
typedef int(MORVANE_CALL *MorvaneToBuildLocationFn)(char *buildLocation,
                                                    const char *destinationPath);

#ifdef __cplusplus
}
#endif

#endif
