/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* A program of the library's users, built against an installed tree outside this project's build:
   consumer BUILD_LOCATION DESTINATION calls the linked export and exits 0 when the launcher was
   copied, 1 when not. On Windows it then calls the wide export too, which the import library
   links as well, copying to DESTINATION again. */
#include <stdio.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <morvane.h>

/* The installed header carries the version it was built with. */
#if !defined(MORVANE_VERSION) || MORVANE_VERSION < 10000 || !defined(MORVANE_VERSION_STRING)
#error "morvane.h does not give the library's version"
#endif

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: consumer BUILD_LOCATION DESTINATION\n");
    return 2;
  }
#if defined(_WIN32)
  static wchar_t location[32768];
  static wchar_t destination[32768];
  if (MultiByteToWideChar(CP_ACP, 0, argv[1], -1, location, 32768) == 0 ||
      MultiByteToWideChar(CP_ACP, 0, argv[2], -1, destination, 32768) == 0) {
    return 2;
  }
#endif
  /* The export rewrites the build location in place: argv's strings are the program's to change. */
  if (MorvaneToBuildLocation(argv[1], argv[2]) != 1) {
    return 1;
  }
#if defined(_WIN32)
  if (MorvaneToBuildLocationW(location, destination) != 1) {
    return 1;
  }
#endif
  return 0;
}
