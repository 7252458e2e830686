// morvane-run: calls the library's export as the installer does, loading the library at run time.
// Exits 0 when the launcher was copied, 1 when it was not, and 2 for wrong usage or a library that
// cannot be used. The library's own lines go to standard output; the reason for a 2 to stderr.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "library_loader.h"

namespace {

constexpr int kCopied = 0;
constexpr int kNotCopied = 1;
constexpr int kUnusable = 2;
constexpr size_t kPathSize = 4096;

const char kUsage[] =
    "usage: morvane-run [--library PATH] BUILD_LOCATION DESTINATION\n"
    "Finds the running Setup.exe of BUILD_LOCATION and copies the executable of the program that\n"
    "started it to DESTINATION, replacing an existing file.\n"
    "  --library PATH  the library to load (default: " MORVANE_LIBRARY_NAME
    " beside this program"
#ifdef MORVANE_INSTALLED_LIBRARY
    ",\n                  else " MORVANE_INSTALLED_LIBRARY
    " from its folder"
#endif
    ")\n"
    "  --help          this text\n"
    "Exit status: 0 copied, 1 not copied, 2 wrong usage or unusable library.\n";

int Unusable(const char *reason) {
  fprintf(stderr, "morvane-run: %s\n", reason);
  return kUnusable;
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
      fputs(kUsage, stdout);
      return 0;
    }
    if (strcmp(option, "--library") != 0) {
      char reason[256];
      snprintf(reason, sizeof(reason), "unknown option %.200s (see --help)", option);
      return Unusable(reason);
    }
    if (next == argc) {
      return Unusable("--library needs a PATH (see --help)");
    }
    libraryPath = argv[next++];
  }
  if (argc - next != 2) {
    return Unusable("expected BUILD_LOCATION and DESTINATION (see --help)");
  }

  char defaultPath[kPathSize];
  if (libraryPath == nullptr) {
    if (!DefaultLibraryPath(defaultPath, sizeof(defaultPath))) {
      return Unusable("cannot tell the folder of this program");
    }
    libraryPath = defaultPath;
  }
  MorvaneLibrary library;
  char reason[kPathSize + 256];
  if (!LoadMorvane(libraryPath, &library, reason, sizeof(reason))) {
    return Unusable(reason);
  }

  // The export rewrites the build location in place: it gets a copy, never our argument.
  const size_t size = strlen(argv[next]) + 1;
  char *buildLocation = static_cast<char *>(malloc(size));
  if (buildLocation == nullptr) {
    UnloadMorvane(&library);
    return Unusable("out of memory");
  }
  memcpy(buildLocation, argv[next], size);
  const int copied = library.toBuildLocation(buildLocation, argv[next + 1]);
  free(buildLocation);
  UnloadMorvane(&library);
  return copied == 1 ? kCopied : kNotCopied;
}
