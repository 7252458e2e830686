// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The stand-in memory query: the total comes from the environment.
#include <stdlib.h>

#include "memory_os.h"

BOOL FakeGlobalMemoryStatusEx(MEMORYSTATUSEX *lpBuffer) {
  const char *total = getenv("TOTALPHYS_FAKE_TOTAL");
  if (total == nullptr || lpBuffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    return 0;
  }
  lpBuffer->ullTotalPhys = strtoull(total, nullptr, 10);
  return 1;
}
