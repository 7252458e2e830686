// Parses maps lines: "<start>-<end> <perms> <offset> <major>:<minor> <inode>   <path>".
#include "maps.h"

#include <errno.h>
#include <string.h>

#include "handle.h"

namespace morvane_os {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// Parses a number at *p in the given base (16 or 10) and the one character that must follow it.
bool ParseNumber(const char **p, const char *end, unsigned base, char after, uint64_t *value) {
  const char *start = *p;
  uint64_t result = 0;
  for (; *p < end; ++*p) {
    const int digit = HexDigit(**p);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) {
      break;
    }
    if (result > (UINT64_MAX - static_cast<unsigned>(digit)) / base) {
      return false;
    }
    result = result * base + static_cast<unsigned>(digit);
  }
  if (*p == start || *p == end || **p != after) {
    return false;
  }
  ++*p;
  *value = result;
  return true;
}

bool ParseLine(const char *text, size_t length, MapsLine *line) {
  const char *p = text;
  const char *end = text + length;
  uint64_t start = 0, stop = 0, offset = 0, major = 0, minor = 0, inode = 0;
  if (!ParseNumber(&p, end, 16, '-', &start) || !ParseNumber(&p, end, 16, ' ', &stop) ||
      start > UINTPTR_MAX || end - p < 5 || p[4] != ' ') {
    return false;
  }
  line->executable = p[2] == 'x';
  p += 5;
  if (!ParseNumber(&p, end, 16, ' ', &offset) || !ParseNumber(&p, end, 16, ':', &major) ||
      !ParseNumber(&p, end, 16, ' ', &minor) || !ParseNumber(&p, end, 10, ' ', &inode)) {
    return false;
  }
  while (p < end && *p == ' ') {
    ++p;
  }
  line->start = static_cast<uintptr_t>(start);
  line->device = (major << 32) | minor;
  line->inode = inode;
  line->path = p;
  line->pathLength = static_cast<size_t>(end - p);
  return true;
}

}  // namespace

bool MapsReader::Next(MapsLine *line) {
  for (;;) {
    const char *text = buffer_ + begin_;
    auto *newline = static_cast<const char *>(memchr(text, '\n', end_ - begin_));
    if (newline == nullptr && atEnd_ && begin_ < end_) {
      newline = buffer_ + end_;  // a last line with no newline
    }
    if (newline != nullptr) {
      const size_t length = static_cast<size_t>(newline - text);
      begin_ += length + (begin_ + length < end_ ? 1 : 0);
      const bool skipped = skipping_;
      skipping_ = false;
      if (!skipped && ParseLine(text, length, line)) {
        return true;
      }
      continue;
    }
    if (atEnd_ || error_ != 0) {
      return false;
    }
    if (begin_ == 0 && end_ == kBufferSize) {
      skipping_ = true;  // no end of line in a full buffer: drop the line up to its end
      end_ = 0;
    } else {
      memmove(buffer_, buffer_ + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    const ssize_t n = ReadRetrying(fd_, buffer_ + end_, kBufferSize - end_);
    if (n < 0) {
      error_ = errno;
      return false;
    }
    atEnd_ = n == 0;
    end_ += static_cast<size_t>(n);
  }
}

}  // namespace morvane_os
