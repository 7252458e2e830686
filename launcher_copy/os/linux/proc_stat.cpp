// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// Parses /proc/<id>/stat: "<id> (<name>) <state> <parent id> ... <start time> ...".
#include "proc_stat.h"

#include <fcntl.h>
#include <stdint.h>
#include <string.h>

#include "handle.h"

namespace morvane_os {

namespace {

// Enough for the 52 numeric fields at their widest and a long kernel-thread name.
constexpr size_t kStatSize = 2048;
// The start time is field 22; the parent id, field 4, is the last one parsed before it.
constexpr int kFieldsBetweenParentAndStart = 17;

// Parses a decimal number at *p, moving *p past it; false when there is none or it overflows.
bool ParseDecimal(const char **p, const char *end, ULONGLONG *value) {
  const char *start = *p;
  ULONGLONG result = 0;
  for (; *p < end && **p >= '0' && **p <= '9'; ++*p) {
    const unsigned digit = static_cast<unsigned>(**p - '0');
    if (result > (UINT64_MAX - digit) / 10) {
      return false;
    }
    result = result * 10 + digit;
  }
  *value = result;
  return *p != start;
}

bool ParseId(const char **p, const char *end, DWORD *id) {
  ULONGLONG value = 0;
  if (!ParseDecimal(p, end, &value) || value > UINT32_MAX) {
    return false;
  }
  *id = static_cast<DWORD>(value);
  return true;
}

// Moves *p past " <field>", where a field is any run of non-blanks (some are negative).
bool SkipField(const char **p, const char *end) {
  if (*p == end || **p != ' ') {
    return false;
  }
  const char *start = ++*p;
  while (*p < end && **p != ' ') {
    ++*p;
  }
  return *p != start;
}

}  // namespace

bool ParseProcStat(const char *text, size_t length, ProcStat *stat) {
  const char *end = text + length;
  // The name may hold blanks and parentheses, but nothing after it holds a ')'.
  const char *open = static_cast<const char *>(memchr(text, '(', length));
  const char *close = static_cast<const char *>(memrchr(text, ')', length));
  if (open == nullptr || close == nullptr || close < open || open == text || open[-1] != ' ') {
    return false;
  }
  const char *p = text;
  if (!ParseId(&p, open, &stat->id) || p != open - 1) {
    return false;
  }
  size_t nameLength = static_cast<size_t>(close - (open + 1));
  if (nameLength > sizeof(stat->name) - 1) {
    nameLength = sizeof(stat->name) - 1;  // a workqueue thread's name carries extra text
  }
  memcpy(stat->name, open + 1, nameLength);
  stat->name[nameLength] = '\0';

  // " <state> <parent id>": the state is one letter.
  p = close + 1;
  if (end - p < 3 || p[0] != ' ' || p[2] != ' ') {
    return false;
  }
  stat->state = p[1];
  p += 3;
  if (!ParseId(&p, end, &stat->parentId)) {
    return false;
  }
  for (int i = 0; i < kFieldsBetweenParentAndStart; ++i) {
    if (!SkipField(&p, end)) {
      return false;
    }
  }
  return p < end && *p++ == ' ' && ParseDecimal(&p, end, &stat->startTime);
}

int ReadProcStat(int dirFd, const char *path, ProcStat *stat) {
  UniqueFd fd(sys.openat(dirFd, path, O_RDONLY | O_CLOEXEC, 0));
  if (!fd.valid()) {
    return errno;
  }
  char text[kStatSize];
  const ssize_t length = ReadRetrying(fd.get(), text, sizeof(text));
  if (length < 0) {
    return errno;
  }
  return ParseProcStat(text, static_cast<size_t>(length), stat) ? 0 : EBADMSG;
}

}  // namespace morvane_os
