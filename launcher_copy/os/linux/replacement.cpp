// ReplaceWithCopy: an unnamed file in the destination's folder (O_TMPFILE), given a name only when
// it is whole and on the disk; a named temporary where the filesystem has no unnamed files.
#include "replacement.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "copy_contents.h"
#include "executable_identity.h"
#include "handle.h"

namespace morvane_os {

namespace {

// A temporary's name is ".<name>.XXXXXX": the destination's name is cut to fit NAME_MAX.
constexpr int kNameRoom = NAME_MAX - 8;
constexpr int kNameAttempts = 16;

// The destination's folder, as a path that open() takes: "." for a bare name.
bool FolderOf(const char *destination, char (&folder)[PATH_MAX]) {
  const char *slash = strrchr(destination, '/');
  if (slash == nullptr) {
    folder[0] = '.';
    folder[1] = '\0';
    return true;
  }
  const size_t length = slash == destination ? 1 : static_cast<size_t>(slash - destination);
  if (length >= sizeof(folder)) {
    return false;
  }
  memcpy(folder, destination, length);
  folder[length] = '\0';
  return true;
}

// "<folder>/.<name>.XXXXXX" beside the destination: a rename never crosses filesystems.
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

// Fills the template's six X with letters and digits, new ones each time.
void FillRandomSuffix(char (&name)[PATH_MAX]) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (sys.getrandom(bytes, sizeof(bytes), GRND_NONBLOCK) != sizeof(bytes)) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned long mix =
        static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(gettid()) << 16);
    for (size_t i = 0; i < sizeof(bytes); ++i) {
      bytes[i] = static_cast<unsigned char>(mix >> (5 * i));
    }
  }
  char *suffix = name + strlen(name) - sizeof(bytes);
  for (size_t i = 0; i < sizeof(bytes); ++i) {
    suffix[i] = kLetters[bytes[i] % (sizeof(kLetters) - 1)];
  }
}

// The process's umask, read without changing it (umask() would, for every thread at once);
// owner-only where the kernel does not say it.
mode_t CurrentUmask() {
  UniqueFd status(sys.open("/proc/self/status", O_RDONLY | O_CLOEXEC, 0));
  char text[4096];
  const ssize_t n = status.valid() ? ReadRetrying(status.get(), text, sizeof(text) - 1) : -1;
  if (n > 0) {
    text[n] = '\0';
    const char *field = strstr(text, "\nUmask:");
    if (field != nullptr) {
      return static_cast<mode_t>(strtoul(field + 7, nullptr, 8)) & 0777;
    }
  }
  return 077;
}

// A symbolic link is replaced, never written through; but one whose target exists and is not a
// regular file (/dev/stdout, a FIFO, a folder) is refused as that target would be, and stays.
int CheckLinkTarget(const char *destination) {
  struct stat target;
  if (sys.stat(destination, &target) != 0 || S_ISREG(target.st_mode)) {
    return 0;
  }
  return S_ISDIR(target.st_mode) ? EISDIR : EINVAL;
}

// 0 when destination may take a copy of source. Never replaced: an existing destination that is
// not a regular file or a symbolic link (a device, a FIFO, a socket, a folder), the source itself
// (cp refuses it as the same file), and a file the caller may not write (cp refuses it too, and
// so does Windows a read-only file; root may write any).
int CheckDestination(const char *destination, const struct stat &source, bool *exists) {
  struct stat existing;
  if (sys.lstat(destination, &existing) != 0) {
    *exists = false;
    return errno == ENOENT ? 0 : errno;
  }
  *exists = true;
  if (SameFile(existing, IdentityOf(source))) {
    return EINVAL;
  }
  if (S_ISLNK(existing.st_mode)) {
    return CheckLinkTarget(destination);
  }
  if (S_ISDIR(existing.st_mode)) {
    return EISDIR;
  }
  if (!S_ISREG(existing.st_mode)) {
    return EINVAL;
  }
  if (sys.faccessat(AT_FDCWD, destination, W_OK, AT_EACCESS) != 0 && errno == EACCES) {
    return EACCES;
  }
  return 0;
}

// Writes the whole copy into to (over its old bytes: overwrite) and flushes it to the disk; 0 or
// the errno of the failed call.
int WriteAndFlush(int from, const struct stat &source, int to, bool overwrite) {
  if (const int code = CopyContents(from, to, source.st_size, overwrite)) {
    return code;
  }
  return sys.fsync(to) == 0 ? 0 : errno;
}

// The rename or link that gave the destination its new file is on the disk once its folder is.
// The copy is already in place: a failure here cannot be undone, and is not the copy's.
void SyncFolder(const char *folder) {
  UniqueFd dir(sys.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.valid()) {
    sys.fsync(dir.get());
  }
}

// Gives the finished unnamed file its destination's name; 0 or the errno of the failed call.
int LinkUnnamed(int fd, const struct stat &source, const char *destination, bool *exists) {
  char self[32];
  snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
  if (!*exists) {
    // Nothing to replace: the name is given in one step, and never takes another file's place.
    if (sys.linkat(AT_FDCWD, self, AT_FDCWD, destination, AT_SYMLINK_FOLLOW) == 0) {
      return 0;
    }
    if (errno != EEXIST) {
      return errno;
    }
    // Made by someone else meanwhile: replaced as any existing destination is, if it may be.
    if (const int code = CheckDestination(destination, source, exists)) {
      return code;
    }
  }
  // A name beside the destination, renamed over it at once: the only moment a kill leaves a file.
  char temporary[PATH_MAX];
  if (!TemporaryTemplate(destination, temporary)) {
    return ENAMETOOLONG;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    FillRandomSuffix(temporary);
    if (sys.linkat(AT_FDCWD, self, AT_FDCWD, temporary, AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) {
        continue;
      }
      return errno;
    }
    if (sys.rename(temporary, destination) != 0) {
      const int code = errno;
      sys.unlink(temporary);
      return code;
    }
    return 0;
  }
  return EEXIST;
}

// Where the name refuses a new file: the existing file rewritten, keeping its mode and owner, as
// cp does. The room for the copy is taken first, so that a full disk refuses it (ENOSPC) with the
// old bytes intact; a failure after that leaves it cut short. A symbolic link, which would be
// written through, the source itself, which would be destroyed, and a file the caller may not
// write are refused with the name's refusal.
int WriteInPlace(int from, const struct stat &source, const char *destination, int refusal) {
  UniqueFd to(sys.open(destination, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
  struct stat existing;
  if (!to.valid() || sys.fstat(to.get(), &existing) != 0 || !S_ISREG(existing.st_mode) ||
      SameFile(existing, IdentityOf(source))) {
    return refusal;
  }
  if (const int code = ReserveContents(from, to.get(), source.st_size)) {
    sys.ftruncate(to.get(), existing.st_size);  // what a refused reservation may have added
    return code;
  }
  if (const int code = WriteAndFlush(from, source, to.get(), true)) {
    // No old bytes beyond the new ones; the old file's own size where nothing was written.
    const off_t reached = sys.lseek(to.get(), 0, SEEK_CUR);
    sys.ftruncate(to.get(), reached > 0 ? reached : existing.st_size);
    return code;
  }
  return to.Close() == 0 ? 0 : errno;
}

// What a refused replacement leads to: the destination written in place where it may be. Refused
// for its name are a new file in a folder the caller may not write (EACCES), a rename over
// another user's file in a sticky folder such as /tmp (EPERM), and one over a file mounted there,
// as containers mount /etc/hosts (EBUSY).
int WhenRefused(int from, const struct stat &source, const char *destination, bool exists,
                int code) {
  const bool refusedForTheName = code == EACCES || code == EPERM || code == EBUSY;
  return refusedForTheName && exists ? WriteInPlace(from, source, destination, code) : code;
}

// The copy through a named temporary, for filesystems without unnamed files: created with O_EXCL
// and mode 0600, so nobody else can open it half-written; it takes its final mode when whole.
int CopyThroughNamedTemporary(int from, const struct stat &source, const char *destination,
                              bool exists) {
  char temporary[PATH_MAX];
  if (!TemporaryTemplate(destination, temporary)) {
    return ENAMETOOLONG;
  }
  UniqueFd to(sys.mkostemp(temporary, O_CLOEXEC));
  if (!to.valid()) {
    return WhenRefused(from, source, destination, exists, errno);
  }
  int code = WriteAndFlush(from, source, to.get(), false);
  if (code == 0 && sys.fchmod(to.get(), source.st_mode & 0777 & ~CurrentUmask()) != 0) {
    code = errno;
  }
  // Some filesystems (NFS) report a failed write only here.
  if (code == 0 && to.Close() != 0) {
    code = errno;
  }
  const bool whole = code == 0;
  if (whole && sys.rename(temporary, destination) != 0) {
    code = errno;
  }
  if (code != 0) {
    sys.unlink(temporary);
  }
  // Only the rename's refusal is the name's.
  return whole && code != 0 ? WhenRefused(from, source, destination, exists, code) : code;
}

}  // namespace

int ReplaceWithCopy(int from, const struct stat &source, const char *destination) {
  bool exists = false;
  if (const int code = CheckDestination(destination, source, &exists)) {
    return code;
  }
  char folder[PATH_MAX];
  if (!FolderOf(destination, folder)) {
    return ENAMETOOLONG;
  }
  // Unnamed until whole: a caller killed at any moment before leaves nothing behind. Its mode is
  // the source's permission bits as a new file gets them (less the umask).
  UniqueFd to(sys.open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, source.st_mode & 0777));
  int code = 0;
  if (to.valid()) {
    code = WriteAndFlush(from, source, to.get(), false);
    if (code == 0) {
      code = LinkUnnamed(to.get(), source, destination, &exists);
      if (code != 0) {
        code = WhenRefused(from, source, destination, exists, code);
      }
    }
  } else if (errno == EOPNOTSUPP || errno == EISDIR) {
    // The filesystem (or the kernel) has no unnamed files.
    code = CopyThroughNamedTemporary(from, source, destination, exists);
  } else {
    return WhenRefused(from, source, destination, exists, errno);
  }
  if (code == 0) {
    SyncFolder(folder);
  }
  return code;
}

}  // namespace morvane_os
