/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* A stand-in for a build location's Setup.exe: runs until its standard input reaches end of file
   (or fails), so whoever holds the other end of that pipe decides when it ends. */
#include <stdio.h>

int main(void) {
  char buffer[256];
  while (fread(buffer, 1, sizeof(buffer), stdin) > 0) {
  }
  return 0;
}
