// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// GlobalMemoryStatusEx on Linux: MemTotal of /proc/meminfo, what free and psutil report, and what
// a container's own meminfo (LXCFS mounts one over the host's) says of its memory; sysinfo, the
// kernel's figure for the whole machine, where that line cannot be read.
#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "memory_os.h"

namespace {

// MemTotal is the file's first line; the buffer holds more than its first lines.
constexpr size_t kMeminfoRead = 4096;
constexpr char kField[] = "MemTotal:";

// Reads from the file's start until the buffer is full or the file ends; the count read.
size_t ReadStart(int fd, char *buffer, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    const ssize_t n = read(fd, buffer + filled, size - filled);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    filled += static_cast<size_t>(n);
  }
  return filled;
}

// "MemTotal: <digits> kB" at a line's start, in bytes; false for any other form or an overflow.
bool ParseMemTotal(const char *text, DWORDLONG *bytes) {
  const char *line = text;
  while (strncmp(line, kField, sizeof(kField) - 1) != 0) {
    line = strchr(line, '\n');
    if (line == nullptr) {
      return false;
    }
    ++line;
  }
  const char *p = line + sizeof(kField) - 1;
  while (*p == ' ' || *p == '\t') {
    ++p;
  }
  if (*p < '0' || *p > '9') {
    return false;
  }
  DWORDLONG kibibytes = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const unsigned digit = static_cast<unsigned>(*p - '0');
    if (kibibytes > (UINT64_MAX / 1024 - digit) / 10) {
      return false;
    }
    kibibytes = kibibytes * 10 + digit;
  }
  if (strncmp(p, " kB\n", 4) != 0 && strcmp(p, " kB") != 0) {
    return false;
  }
  *bytes = kibibytes * 1024;
  return true;
}

bool ReadMemTotal(DWORDLONG *bytes) {
  const int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char text[kMeminfoRead + 1];
  const size_t length = ReadStart(fd, text, kMeminfoRead);
  close(fd);
  text[length] = '\0';
  return ParseMemTotal(text, bytes);
}

}  // namespace

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX *lpBuffer) {
  if (lpBuffer == nullptr || lpBuffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    return 0;
  }
  if (ReadMemTotal(&lpBuffer->ullTotalPhys)) {
    return 1;
  }
  struct sysinfo info;
  if (sysinfo(&info) != 0) {
    return 0;
  }
  lpBuffer->ullTotalPhys = static_cast<DWORDLONG>(info.totalram) * info.mem_unit;
  return 1;
}
