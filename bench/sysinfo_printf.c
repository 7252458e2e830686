/* The reference for totalphys: the least a C program does to write the same line, one sysinfo
   call and one printf. The benchmark builds it with the system's C compiler and measures both. */
#include <stdio.h>
#include <sys/sysinfo.h>

int main(void) {
  struct sysinfo info;
  unsigned long long total = 0;
  if (sysinfo(&info) == 0) {
    total = (unsigned long long)info.totalram * info.mem_unit;
  }
  printf("%15llu", total);
  return 0;
}
