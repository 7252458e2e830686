// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// CopyContents: the source's data, stretch by stretch between its holes, with copy_file_range
// where the kernel can copy between the two files and read and write where it cannot; holes stay
// holes. ReserveContents: the room for that data, taken before anything is written.
#include "copy_contents.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "handle.h"

namespace morvane_os {

namespace {

constexpr size_t kCopyChunk = size_t{1} << 30;  // bytes asked of one copy_file_range call
constexpr size_t kBufferSize = 256 * 1024;      // for read and write, where that is not supported

// How much of length (negative: the rest of the file) one call may take.
size_t Portion(off_t length, size_t most) {
  return length < 0 || static_cast<uint64_t>(length) > most ? most : static_cast<size_t>(length);
}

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

// Copies length bytes (negative: to the source's end) from both files' offsets by reading and
// writing; 0 or the errno of the failed call.
int CopyByReading(int from, int to, off_t length) {
  char *buffer = static_cast<char *>(malloc(kBufferSize));
  if (buffer == nullptr) {
    return ENOMEM;
  }
  int code = 0;
  while (length != 0) {
    const ssize_t n = ReadRetrying(from, buffer, Portion(length, kBufferSize));
    if (n <= 0) {
      code = n < 0 ? errno : 0;
      break;
    }
    code = WriteAll(to, buffer, static_cast<size_t>(n));
    if (code != 0) {
      break;
    }
    if (length > 0) {
      length -= n;
    }
  }
  free(buffer);
  return code;
}

// Copies length bytes (negative: to the source's end) from both files' offsets, in the kernel
// where it can; 0 or the errno of the failed call.
int CopyStretch(int from, int to, off_t length) {
  while (length != 0) {
    const ssize_t n =
        sys.copy_file_range(from, nullptr, to, nullptr, Portion(length, kCopyChunk), 0);
    if (n > 0) {
      if (length > 0) {
        length -= n;
      }
      continue;
    }
    if (n == 0) {
      // copy_file_range stops where the size says; procfs and sysfs files say 0 yet hold text.
      return CopyByReading(from, to, length);
    }
    if (errno == EINTR) {
      continue;
    }
    // Not between these files (another filesystem, an old kernel, a sandbox that refuses the
    // call with EPERM): the offsets have moved only past what was copied, so reading goes on
    // from there.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EPERM) {
      return CopyByReading(from, to, length);
    }
    return errno;
  }
  return 0;
}

// The next stretch of the source's data at or after offset, [*data, *end); false when only a hole
// is left. Where the filesystem cannot tell, the rest of the file is data.
bool NextData(int from, off_t offset, off_t size, off_t *data, off_t *end) {
  const off_t start = sys.lseek(from, offset, SEEK_DATA);
  if (start < 0) {
    if (errno == ENXIO) {
      return false;
    }
    *data = offset;
    *end = size;
    return true;
  }
  if (start >= size) {
    return false;
  }
  const off_t stop = sys.lseek(from, start, SEEK_HOLE);
  *data = start;
  *end = stop < 0 || stop > size ? size : stop;
  return true;
}

bool MoveBoth(int from, int to, off_t offset) {
  return sys.lseek(from, offset, SEEK_SET) >= 0 && sys.lseek(to, offset, SEEK_SET) >= 0;
}

}  // namespace

int CopyContents(int from, int to, off_t sourceSize, bool overwrite) {
  if (!MoveBoth(from, to, 0)) {
    return errno;
  }
  if (sourceSize == 0) {
    return CopyStretch(from, to, -1);
  }
  for (off_t offset = 0; offset < sourceSize;) {
    off_t data = sourceSize, end = sourceSize;
    NextData(from, offset, sourceSize, &data, &end);
    // A hole over old bytes is punched; a filesystem that cannot punch gets the hole's zeros.
    if (data > offset && overwrite &&
        sys.fallocate(to, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, data - offset) != 0) {
      data = offset;
    }
    if (data == end) {
      break;
    }
    if (!MoveBoth(from, to, data)) {
      return errno;
    }
    if (const int code = CopyStretch(from, to, end - data)) {
      return code;
    }
    offset = end;
  }
  // The size, a hole at the end included, and no tail of an old file written over.
  return sys.ftruncate(to, sourceSize) == 0 ? 0 : errno;
}

int ReserveContents(int from, int to, off_t sourceSize) {
  off_t data = 0, end = 0;
  for (off_t offset = 0; offset < sourceSize && NextData(from, offset, sourceSize, &data, &end);
       offset = end) {
    if (sys.fallocate(to, 0, data, end - data) != 0) {
      // A filesystem without fallocate reserves nothing, and the copy goes on unreserved.
      return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
    }
  }
  return 0;
}

}  // namespace morvane_os
