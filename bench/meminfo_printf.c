/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* The reference for totalphys: the least a C program does to write the same line, MemTotal of
   /proc/meminfo read with stdio (what free reports) and one printf. The benchmark builds it with
   the system's C compiler and measures both. */
#include <stdio.h>

int main(void) {
  unsigned long long kibibytes = 0;
  char line[256];
  FILE *meminfo = fopen("/proc/meminfo", "r");
  if (meminfo != NULL) {
    while (fgets(line, sizeof(line), meminfo) != NULL) {
      if (sscanf(line, "MemTotal: %llu kB", &kibibytes) == 1) {
        break;
      }
    }
    fclose(meminfo);
  }
  printf("%15llu", kibibytes * 1024);
  return 0;
}
