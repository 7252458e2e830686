// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// Loading the library on Windows: LoadLibraryA, beside GetModuleFileNameA(NULL).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "library_loader.h"
#include "printable.h"

namespace {

// FARPROC names a function of no arguments; the cast goes through the type that matches all.
MorvaneToBuildLocationFn AsExport(FARPROC function) {
  return reinterpret_cast<MorvaneToBuildLocationFn>(reinterpret_cast<void (*)()>(function));
}

// Whether the export lies in an executable section of the module that holds it (a forwarded one
// lies in another module): calling data would crash the host.
bool IsFunction(FARPROC function) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(function), &module)) {
    return false;
  }
  const BYTE *base = reinterpret_cast<const BYTE *>(module);
  const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
  const uintptr_t offset =
      reinterpret_cast<uintptr_t>(function) - reinterpret_cast<uintptr_t>(base);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    const DWORD size =
        section->Misc.VirtualSize != 0 ? section->Misc.VirtualSize : section->SizeOfRawData;
    if (offset >= section->VirtualAddress && offset - section->VirtualAddress < size) {
      return (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
    }
  }
  return false;
}

// Loads the very file path names. LoadLibraryA appends ".dll" to a file name without an
// extension, which would load another file (lib\morvane.dll for lib\morvane); a trailing '.' is
// the documented way to stop that, and names the same file.
HMODULE LoadNamedFile(const char *path) {
  const char *name = path;
  for (const char *p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') {
      name = p + 1;
    }
  }
  if (strchr(name, '.') != nullptr) {
    return LoadLibraryA(path);
  }
  const size_t length = strlen(path);
  char *dotted = static_cast<char *>(malloc(length + 2));
  if (dotted == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  memcpy(dotted, path, length);
  dotted[length] = '.';
  dotted[length + 1] = '\0';
  const HMODULE handle = LoadLibraryA(dotted);
  const DWORD code = GetLastError();
  free(dotted);
  SetLastError(code);
  return handle;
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
  Printable shownPath;
  // A folder or a device is never a library; a missing file is left to the loader to report.
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    snprintf(reason, reasonSize, "cannot load %s (not a regular file)",
             MakePrintable(path, &shownPath));
    return false;
  }
  const HMODULE handle = LoadNamedFile(path);
  if (handle == nullptr) {
    const DWORD error = GetLastError();
    snprintf(reason, reasonSize, "cannot load %s (error %lu)", MakePrintable(path, &shownPath),
             error);
    return false;
  }
  const FARPROC named = GetProcAddress(handle, "MorvaneToBuildLocation");
  if (named == nullptr) {
    snprintf(reason, reasonSize, "%s has no MorvaneToBuildLocation",
             MakePrintable(path, &shownPath));
    FreeLibrary(handle);
    return false;
  }
  // Hosts that import by ordinal call whatever sits at 1: it must be this export.
  if (GetProcAddress(handle, MAKEINTRESOURCEA(1)) != named) {
    snprintf(reason, reasonSize, "%s does not export MorvaneToBuildLocation at ordinal 1",
             MakePrintable(path, &shownPath));
    FreeLibrary(handle);
    return false;
  }
  if (!IsFunction(named)) {
    snprintf(reason, reasonSize, "%s: MorvaneToBuildLocation is not a function",
             MakePrintable(path, &shownPath));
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
