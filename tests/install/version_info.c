/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* version_info FILE: writes what FILE's version resource says, one NAME=VALUE line each: the fixed
   file and product versions and file type, then each string of its first translation ("-" for a
   missing one). Exits 1 when FILE has no readable version resource, as GetFileVersionInfoA and
   VerQueryValueA, which installers use, see it. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static const char *const kStrings[] = {"CompanyName",  "FileDescription", "FileVersion",
                                       "InternalName", "LegalCopyright",  "OriginalFilename",
                                       "ProductName",  "ProductVersion"};

static void PrintVersion(const char *name, DWORD high, DWORD low) {
  printf("%s=%u.%u.%u.%u\n", name, (unsigned)HIWORD(high), (unsigned)LOWORD(high),
         (unsigned)HIWORD(low), (unsigned)LOWORD(low));
}

static int Fail(const char *file, const char *what) {
  fprintf(stderr, "version_info: %s: %s (error %lu)\n", file, what, GetLastError());
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: version_info FILE\n");
    return 2;
  }
  const char *file = argv[1];
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeA(file, &unused);
  if (size == 0) {
    return Fail(file, "no version resource");
  }
  void *data = malloc(size);
  if (data == NULL || !GetFileVersionInfoA(file, 0, size, data)) {
    free(data);
    return Fail(file, "version resource not read");
  }
  VS_FIXEDFILEINFO *fixed = NULL;
  UINT length = 0;
  if (!VerQueryValueA(data, "\\", (void **)&fixed, &length) || length < sizeof(*fixed) ||
      fixed->dwSignature != VS_FFI_SIGNATURE) {
    free(data);
    return Fail(file, "no fixed version information");
  }
  PrintVersion("fixed.file", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  PrintVersion("fixed.product", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  printf("fixed.type=%s\n", fixed->dwFileType == VFT_DLL   ? "dll"
                            : fixed->dwFileType == VFT_APP ? "app"
                                                           : "other");

  const WORD *translation = NULL;
  if (!VerQueryValueA(data, "\\VarFileInfo\\Translation", (void **)&translation, &length) ||
      length < 2 * sizeof(WORD)) {
    free(data);
    return Fail(file, "no translation");
  }
  for (size_t i = 0; i < sizeof(kStrings) / sizeof(kStrings[0]); ++i) {
    char query[128];
    snprintf(query, sizeof(query), "\\StringFileInfo\\%04x%04x\\%s", (unsigned)translation[0],
             (unsigned)translation[1], kStrings[i]);
    const char *value = NULL;
    if (!VerQueryValueA(data, query, (void **)&value, &length) || value == NULL) {
      value = "-";
    }
    printf("%s=%s\n", kStrings[i], value);
  }
  free(data);
  return 0;
}
