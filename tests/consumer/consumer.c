/* A program of the library's users, built against an installed tree outside this project's build:
   consumer BUILD_LOCATION DESTINATION calls the linked export and exits 0 when the launcher was
   copied, 1 when not. */
#include <stdio.h>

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
  /* The export rewrites the build location in place: argv's strings are the program's to change. */
  return MorvaneToBuildLocation(argv[1], argv[2]) == 1 ? 0 : 1;
}
