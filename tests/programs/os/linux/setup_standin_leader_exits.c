/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* A Setup.exe stand-in whose first thread ends at once: the process runs on in a second thread
   until its standard input reaches end of file (or fails), then ends. /proc then shows the first
   thread as a zombie while the process still runs. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

static void *ReadInputToItsEnd(void *unused) {
  (void)unused;
  char buffer[256];
  while (fread(buffer, 1, sizeof(buffer), stdin) > 0) {
  }
  exit(0);
}

int main(void) {
  pthread_t reader;
  if (pthread_create(&reader, NULL, ReadInputToItsEnd, NULL) != 0) {
    return 1;
  }
  pthread_exit(NULL);
}
