/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* An MSVC user's program without a C runtime (none is installed where the tests run), linked
   against the shipped morvane.lib: freestanding BUILD_LOCATION DESTINATION calls the narrow export,
   then the wide one, and exits 0 when both copied the launcher, 1 when not, 2 for wrong usage. The
   two arguments are taken from the command line unquoted or in plain double quotes. Entry point:
   Start. */
#include <morvane.h>

#define KERNEL32_API __declspec(dllimport)
KERNEL32_API wchar_t *__stdcall GetCommandLineW(void);
KERNEL32_API int __stdcall WideCharToMultiByte(unsigned codePage, unsigned long flags,
                                               const wchar_t *wide, int wideSize, char *narrow,
                                               int narrowSize, const char *defaultChar,
                                               int *usedDefaultChar);

enum { kPathSize = 32768, kAnsiCodePage = 0 };

/* Static: a large stack array would need the runtime's stack probe. */
static wchar_t arguments[2][kPathSize];
static char narrow[2][4 * kPathSize];

/* Copies the next argument of LINE to OUT (at most kPathSize - 1 characters); returns where the
   argument after it starts, or 0 when there is none. */
static const wchar_t *NextArgument(const wchar_t *line, wchar_t *out) {
  int quoted = 0;
  int length = 0;
  while (*line == L' ' || *line == L'\t') {
    ++line;
  }
  if (*line == 0) {
    return 0;
  }
  for (; *line != 0 && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
    if (*line == L'"') {
      quoted = !quoted;
    } else if (length < kPathSize - 1) {
      out[length++] = *line;
    } else {
      return 0;
    }
  }
  out[length] = 0;
  return line;
}

unsigned long __stdcall Start(void) {
  static wchar_t program[kPathSize];
  const wchar_t *line = NextArgument(GetCommandLineW(), program);
  int i;
  for (i = 0; i < 2; ++i) {
    line = line == 0 ? 0 : NextArgument(line, arguments[i]);
    if (line == 0 || WideCharToMultiByte(kAnsiCodePage, 0, arguments[i], -1, narrow[i],
                                         (int)sizeof(narrow[i]), 0, 0) == 0) {
      return 2;
    }
  }
  if (NextArgument(line, program) != 0) {
    return 2;
  }
  /* The exports rewrite the build location in place: these buffers are the program's own. */
  if (MorvaneToBuildLocation(narrow[0], narrow[1]) != 1 ||
      MorvaneToBuildLocationW(arguments[0], arguments[1]) != 1) {
    return 1;
  }
  return 0;
}
