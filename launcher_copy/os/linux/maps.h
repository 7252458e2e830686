// Reads /proc/<id>/maps one line at a time through a fixed buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace morvane_os {

// A mapping, as far as the module calls need it.
struct MapsLine {
  uintptr_t start;
  bool executable;
  uint64_t device;   // major and minor, as maps prints them
  uint64_t inode;    // 0 for a mapping of no file
  const char *path;  // as maps prints it, or "": valid until the next line is read
  size_t pathLength;
};

// Lines are read in chunks, so a long map needs no allocation. A line too long for the buffer
// (a path past PATH_MAX, which maps prints only when it escapes newlines in it) is skipped, as is
// a malformed one.
class MapsReader {
 public:
  static constexpr size_t kBufferSize = 8192;

  explicit MapsReader(int fd) : fd_(fd) {}
  // False at the end of the map or when a read fails; error() tells which.
  bool Next(MapsLine *line);
  int error() const {
    return error_;
  }

 private:
  int fd_;
  int error_ = 0;
  bool atEnd_ = false;
  bool skipping_ = false;  // dropping the rest of a line too long for the buffer
  size_t begin_ = 0;
  size_t end_ = 0;
  char buffer_[kBufferSize];
};

}  // namespace morvane_os
