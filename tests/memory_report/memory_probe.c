/* Prints the total physical memory as the Windows platform reports it, for comparison. */
#include <stdio.h>
#include <windows.h>

int main(void) {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) {
    return 1;
  }
  printf("%I64u\n", status.ullTotalPhys);
  return 0;
}
