// Loading the library on Windows: LoadLibraryA, beside GetModuleFileNameA(NULL).
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "library_loader.h"

namespace {

// FARPROC names a function of no arguments; the cast goes through the type that matches all.
MorvaneToBuildLocationFn AsExport(FARPROC function) {
  return reinterpret_cast<MorvaneToBuildLocationFn>(reinterpret_cast<void (*)()>(function));
}

}  // namespace

bool DefaultLibraryPath(char *path, size_t size) {
  const DWORD length = GetModuleFileNameA(nullptr, path, static_cast<DWORD>(size));
  // A path that fills the buffer may have been cut short.
  if (length == 0 || length >= size - 1) {
    return false;
  }
  char *name = path;
  for (char *p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') {
      name = p + 1;
    }
  }
  const size_t folderLength = static_cast<size_t>(name - path);
  const int written = snprintf(name, size - folderLength, "%s", MORVANE_LIBRARY_NAME);
  return written >= 0 && static_cast<size_t>(written) < size - folderLength;
}

bool LoadMorvane(const char *path, MorvaneLibrary *library, char *reason, size_t reasonSize) {
  // A library that cannot be loaded is reported on stderr, never in a message box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const HMODULE handle = LoadLibraryA(path);
  if (handle == nullptr) {
    snprintf(reason, reasonSize, "cannot load %s (error %lu)", path, GetLastError());
    return false;
  }
  const FARPROC named = GetProcAddress(handle, "MorvaneToBuildLocation");
  if (named == nullptr) {
    snprintf(reason, reasonSize, "%s has no MorvaneToBuildLocation", path);
    FreeLibrary(handle);
    return false;
  }
  // Hosts that import by ordinal call whatever sits at 1: it must be this export.
  if (GetProcAddress(handle, MAKEINTRESOURCEA(1)) != named) {
    snprintf(reason, reasonSize, "%s does not export MorvaneToBuildLocation at ordinal 1", path);
    FreeLibrary(handle);
    return false;
  }
  library->handle = handle;
  library->toBuildLocation = AsExport(named);
  return true;
}

void UnloadMorvane(MorvaneLibrary *library) {
  FreeLibrary(static_cast<HMODULE>(library->handle));
  library->handle = nullptr;
  library->toBuildLocation = nullptr;
}
