// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// morvane-run: calls the library's export as the installer does, loading the library at run time.
// Exits 0 when the launcher was copied, 1 when it was not, and 2 for wrong usage or a library that
// cannot be used. The library's own lines go to standard output; the reason for a 2 to stderr.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "absolute_path.h"
#include "library_loader.h"
#include "morvane_version.h"
#include "output_os.h"
#include "printable.h"

namespace {

constexpr int kCopied = 0;
constexpr int kNotCopied = 1;
constexpr int kUnusable = 2;
constexpr size_t kPathSize = 4096;
// Room for the reason's own words and two printable arguments.
constexpr size_t kReasonSize = 2 * sizeof(Printable) + 256;

const char kUsage[] =
    "usage: morvane-run [--library PATH] [--] BUILD_LOCATION DESTINATION\n"
    "       morvane-run --help | --version\n"
    "Finds the running Setup.exe of BUILD_LOCATION and copies the executable of the program that\n"
    "started it to DESTINATION, replacing an existing file.\n"
    "  --library PATH, --library=PATH\n"
    "                  the library to load (default: " MORVANE_LIBRARY_NAME
    " beside this program"
#ifdef MORVANE_INSTALLED_LIBRARY
    ",\n                  else " MORVANE_INSTALLED_LIBRARY
    " from its folder"
#endif
    ")\n"
    "  --help          this text\n"
    "  --version       the version of this program\n"
    "Exit status: 0 copied, 1 not copied, 2 wrong usage or unusable library.\n";

// The exit status alone tells the outcome: a write that fails, even to a pipe without a reader,
// must not end the program first.
int Unusable(const char *reason) {
  SurviveFailedOutput();
  fprintf(stderr, "morvane-run: %s\n", reason);
  return kUnusable;
}

// --help and --version: TEXT on standard output, 0 once it is all written out.
int Print(const char *text, const char *what) {
  SurviveFailedOutput();
  if (fputs(text, stdout) < 0 || fflush(stdout) != 0) {
    char reason[64];
    snprintf(reason, sizeof(reason), "cannot write the %s to standard output", what);
    return Unusable(reason);
  }
  return 0;
}

int CannotMakeAbsolute(const char *what, const char *path, int error) {
  Printable shown;
  char reason[kReasonSize];
  snprintf(reason, sizeof(reason), "cannot make the %s %s absolute (error %d)", what,
           MakePrintable(path, &shown), error);
  return Unusable(reason);
}

}  // namespace

int main(int argc, char **argv) {
  const char *libraryPath = nullptr;
  int next = 1;
  // Options come first; "--" ends them, for a build location that starts with "--".
  while (next < argc && strncmp(argv[next], "--", 2) == 0) {
    const char *option = argv[next++];
    if (strcmp(option, "--") == 0) {
      break;
    }
    if (strcmp(option, "--help") == 0) {
      return Print(kUsage, "usage");
    }
    if (strcmp(option, "--version") == 0) {
      return Print("morvane-run " MORVANE_VERSION_STRING "\n", "version");
    }
    constexpr char kLibraryIs[] = "--library=";
    if (strncmp(option, kLibraryIs, sizeof(kLibraryIs) - 1) == 0) {
      libraryPath = option + sizeof(kLibraryIs) - 1;
    } else if (strcmp(option, "--library") == 0) {
      if (next == argc) {
        return Unusable("--library needs a PATH (see --help)");
      }
      libraryPath = argv[next++];
    } else {
      Printable shown;
      char reason[kReasonSize];
      snprintf(reason, sizeof(reason), "unknown option %s (see --help)",
               MakePrintable(option, &shown));
      return Unusable(reason);
    }
    if (libraryPath[0] == '\0') {
      return Unusable("--library PATH is empty (see --help)");
    }
  }
  if (argc - next != 2) {
    return Unusable("expected BUILD_LOCATION and DESTINATION (see --help)");
  }

  char defaultPath[kPathSize];
  char *absoluteLibraryPath = nullptr;
  int error = 0;
  if (libraryPath == nullptr) {
    if (!DefaultLibraryPath(defaultPath, sizeof(defaultPath))) {
      return Unusable("cannot tell the folder of this program");
    }
    libraryPath = defaultPath;
  } else {
    // A relative path names a file from the current folder, never one of the loader's search.
    absoluteLibraryPath = AbsolutePath(libraryPath, &error);
    if (absoluteLibraryPath == nullptr) {
      return CannotMakeAbsolute("library path", libraryPath, error);
    }
    libraryPath = absoluteLibraryPath;
  }
  MorvaneLibrary library;
  char reason[kReasonSize];
  const bool loaded = LoadMorvane(libraryPath, &library, reason, sizeof(reason));
  free(absoluteLibraryPath);
  if (!loaded) {
    return Unusable(reason);
  }

  // The export rewrites the build location in place: it gets a copy, never our argument. The copy
  // is absolute, as the module paths it is compared with are.
  char *buildLocation = AbsolutePath(argv[next], &error);
  if (buildLocation == nullptr) {
    UnloadMorvane(&library);
    return CannotMakeAbsolute("build location", argv[next], error);
  }
  const int copied = library.toBuildLocation(buildLocation, argv[next + 1]);
  free(buildLocation);
  UnloadMorvane(&library);
  // The library's lines may still wait in standard output's buffer; whether they reach it or not,
  // the exit status says whether the copy was made.
  SurviveFailedOutput();
  fflush(stdout);
  return copied == 1 ? kCopied : kNotCopied;
}
