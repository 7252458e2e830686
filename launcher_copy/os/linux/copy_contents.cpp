// CopyContents: copy_file_range where the kernel can copy between the two files, read and write
// where it cannot.
#include "copy_contents.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "handle.h"

namespace morvane_os {

namespace {

constexpr size_t kCopyChunk = size_t{1} << 30;  // bytes asked of one copy_file_range call
constexpr size_t kBufferSize = 256 * 1024;      // for read and write, where that is not supported

int WriteAll(int fd, const char *data, size_t length) {
  while (length > 0) {
    const ssize_t n = sys.write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

// Copies from both files' offsets to the end of the source; 0 or the errno of the failed call.
int CopyByReading(int from, int to) {
  char *buffer = static_cast<char *>(malloc(kBufferSize));
  if (buffer == nullptr) {
    return ENOMEM;
  }
  int code = 0;
  for (;;) {
    const ssize_t n = ReadRetrying(from, buffer, kBufferSize);
    if (n <= 0) {
      code = n < 0 ? errno : 0;
      break;
    }
    code = WriteAll(to, buffer, static_cast<size_t>(n));
    if (code != 0) {
      break;
    }
  }
  free(buffer);
  return code;
}

}  // namespace

int CopyContents(int from, int to, off_t sourceSize) {
  off_t copied = 0;
  for (;;) {
    const ssize_t n = sys.copy_file_range(from, nullptr, to, nullptr, kCopyChunk, 0);
    if (n > 0) {
      copied += n;
      continue;
    }
    if (n == 0) {
      // copy_file_range stops where the size says; procfs and sysfs files say 0 yet hold text.
      return copied < sourceSize || sourceSize == 0 ? CopyByReading(from, to) : 0;
    }
    if (errno == EINTR) {
      continue;
    }
    // Not between these files (another filesystem, an old kernel): the offsets have moved only
    // past what was copied, so reading goes on from there.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      return CopyByReading(from, to);
    }
    return errno;
  }
}

}  // namespace morvane_os
