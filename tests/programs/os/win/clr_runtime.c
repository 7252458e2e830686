/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* Stands in for the .NET runtime (mscoree.dll) in the 64-bit process that an IL-only launcher
   runs as: the loader calls _CorExeMain for such an image, and this one does what the launcher
   does. Placed beside the IL-only launcher as mscoree.dll and loaded where the runtime is enabled
   as a native DLL; launcher.c is built in with its main renamed LauncherMain. */
#include <stdlib.h>
#include <windows.h>

int LauncherMain(int argc, char **argv);

__declspec(dllexport) void __stdcall _CorExeMain(void) {
  ExitProcess((UINT)LauncherMain(__argc, __argv));
}
