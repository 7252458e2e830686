// GlobalMemoryStatusEx on Linux: the total that sysinfo reports (MemTotal of /proc/meminfo).
#include <sys/sysinfo.h>

#include "memory_os.h"

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX *lpBuffer) {
  struct sysinfo info;
  if (lpBuffer == nullptr || lpBuffer->dwLength != sizeof(MEMORYSTATUSEX) || sysinfo(&info) != 0) {
    return 0;
  }
  lpBuffer->ullTotalPhys = static_cast<DWORDLONG>(info.totalram) * info.mem_unit;
  return 1;
}
