// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// totalphys: writes the machine's total physical memory in bytes, right-aligned in 15 columns.
#include <stdint.h>
#include <stdio.h>

#include "memory_os.h"
#include "output_os.h"

int main() {
  // The exit status is 0 whatever standard output is, also a pipe without a reader or a full file.
  SurviveFailedOutput();
  // Zeroed first: the query's result is not examined, so a failed query writes 0.
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  GlobalMemoryStatusEx(&status);
  printf("%*" TOTALPHYS_PRId64, 15, static_cast<int64_t>(status.ullTotalPhys));
  return 0;
}
