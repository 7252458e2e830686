// CopyFileA: the copy is written to a temporary beside the destination and renamed over it, so a
// reader sees the old file or the whole new one, and a failed copy leaves the old one untouched.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "handle.h"

using namespace morvane_os;

namespace {

constexpr size_t kCopyChunk = size_t{1} << 30;  // bytes asked of one copy_file_range call
constexpr size_t kBufferSize = 256 * 1024;      // for read and write, where that is not supported
// The temporary's name is ".<name>.XXXXXX": the destination's name is cut to fit NAME_MAX.
constexpr int kNameRoom = NAME_MAX - 8;

int WriteAll(int fd, const char *data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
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

int CopyContents(int from, int to, off_t sourceSize) {
  off_t copied = 0;
  for (;;) {
    const ssize_t n = copy_file_range(from, nullptr, to, nullptr, kCopyChunk, 0);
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

// "<folder>/.<name>.XXXXXX" beside the destination: the rename never crosses filesystems.
bool TemporaryTemplate(const char *destination, char (&name)[PATH_MAX]) {
  const char *slash = strrchr(destination, '/');
  const size_t folderLength = slash == nullptr ? 0 : static_cast<size_t>(slash - destination) + 1;
  if (folderLength >= sizeof(name)) {
    return false;
  }
  const int length =
      snprintf(name, sizeof(name), "%.*s.%.*s.XXXXXX", static_cast<int>(folderLength), destination,
               kNameRoom, destination + folderLength);
  return length > 0 && static_cast<size_t>(length) < sizeof(name);
}

// Puts the finished temporary in the destination's place; 0 or the errno of the failed call.
int Publish(const char *temporary, const char *destination, bool failIfExists) {
  if (!failIfExists) {
    return rename(temporary, destination) == 0 ? 0 : errno;
  }
  if (renameat2(AT_FDCWD, temporary, AT_FDCWD, destination, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return errno;
  }
  // A filesystem without RENAME_NOREPLACE: link() never replaces a name either.
  if (link(temporary, destination) != 0) {
    return errno;
  }
  // The copy is in place; a temporary name left over is litter, not a failure of the copy.
  unlink(temporary);
  return 0;
}

// Writes the whole copy into the open temporary; 0 or the errno of the failed call.
int FillTemporary(int from, const struct stat &source, UniqueFd *to) {
  if (const int code = CopyContents(from, to->get(), source.st_size)) {
    return code;
  }
  // The permission bits only: set-user-id, set-group-id and sticky never travel with a copy.
  if (fchmod(to->get(), source.st_mode & 0777) != 0) {
    return errno;
  }
  // Some filesystems (NFS) report a failed write only here.
  return to->Close() == 0 ? 0 : errno;
}

}  // namespace

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  const SignalGuard fileSizeLimit(SIGXFSZ);  // past the limit a write fails with EFBIG instead
  if (lpExistingFileName == nullptr || lpNewFileName == nullptr) {
    return Fail(EINVAL);
  }
  // O_NONBLOCK: a FIFO named as the source is refused below instead of waiting for a writer.
  UniqueFd from(open(lpExistingFileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!from.valid()) {
    return Fail(errno);
  }
  struct stat source;
  if (fstat(from.get(), &source) != 0) {
    return Fail(errno);
  }
  if (!S_ISREG(source.st_mode)) {
    return Fail(S_ISDIR(source.st_mode) ? EISDIR : EINVAL);
  }
  struct stat existing;
  if (bFailIfExists && lstat(lpNewFileName, &existing) == 0) {
    return Fail(EEXIST);  // checked again, atomically, when the copy is put in place
  }
  char temporary[PATH_MAX];
  if (!TemporaryTemplate(lpNewFileName, temporary)) {
    return Fail(ENAMETOOLONG);
  }
  // Created with O_EXCL and mode 0600: nobody else can have it open or read it half-written.
  UniqueFd to(mkostemp(temporary, O_CLOEXEC));
  if (!to.valid()) {
    return Fail(errno);
  }
  int code = FillTemporary(from.get(), source, &to);
  if (code == 0) {
    code = Publish(temporary, lpNewFileName, bFailIfExists != FALSE);
  }
  if (code != 0) {
    unlink(temporary);
    return Fail(code);
  }
  return TRUE;
}
