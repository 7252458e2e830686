/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* stack_use LIBRARY BUILD_LOCATION DESTINATION: how much stack one call of the export takes. The
   call runs on a thread whose stack this program gives and fills with a pattern first; the deepest
   byte changed, measured from the thread's frame that makes the call, is the call's need. Writes
   the bytes to standard error (standard output has the library's lines); exits 0 when the
   launcher was copied. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kStackSize = 1 << 20, kPattern = 0xA5 };

typedef int (*Export)(char *, const char *);

static Export call;
static char location[4096];
static const char *destination;
static int result;
static unsigned char *frame;

static void *Run(void *unused) {
  volatile unsigned char here = 0;
  (void)unused;
  frame = (unsigned char *)&here;
  result = call(location, destination);
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 4 || strlen(argv[2]) >= sizeof(location)) {
    fprintf(stderr, "usage: stack_use LIBRARY BUILD_LOCATION DESTINATION\n");
    return 2;
  }
  void *library = dlopen(argv[1], RTLD_NOW);
  void *symbol = library == NULL ? NULL : dlsym(library, "MorvaneToBuildLocation");
  unsigned char *stack = aligned_alloc(4096, kStackSize);
  if (symbol == NULL || stack == NULL) {
    fprintf(stderr, "stack_use: cannot load %s\n", argv[1]);
    return 2;
  }
  memcpy(&call, &symbol, sizeof(call));
  strcpy(location, argv[2]);
  destination = argv[3];
  memset(stack, kPattern, kStackSize);
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0 ||
      pthread_attr_setstack(&attributes, stack, kStackSize) != 0 ||
      pthread_create(&thread, &attributes, Run, NULL) != 0 || pthread_join(thread, NULL) != 0) {
    fprintf(stderr, "stack_use: cannot run the call on a thread of its own\n");
    return 2;
  }
  size_t untouched = 0;
  while (untouched < kStackSize && stack[untouched] == kPattern) {
    ++untouched;
  }
  fflush(stdout);
  fprintf(stderr, "%ld\n", (long)(frame - (stack + untouched)));
  return result == 1 ? 0 : 1;
}
