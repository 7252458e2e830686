// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// ReplaceWithCopy: an unnamed file in the destination's folder (O_TMPFILE), given a name only when
// it is whole and on the disk; a named temporary where the filesystem has no unnamed files. Every
// name is given relative to the folder's descriptor, so that a destination near the path limit
// takes a temporary name beside it, and nothing depends on the caller's /proc/self.
#include "replacement.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/statfs.h>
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
// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

// The destination as the copy sees it: its path, its folder's descriptor and its name there.
struct Destination {
  const char *path;
  int folder;
  const char *name;
  bool exists;
  // A link that resolves through procfs (/dev/stdout): its target is written, never the link.
  bool throughProcfs;
};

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

const char *NameIn(const char *destination) {
  const char *slash = strrchr(destination, '/');
  return slash == nullptr ? destination : slash + 1;
}

// ".<name>.XXXXXX" in the destination's folder: a rename never crosses filesystems.
void TemporaryName(const char *name, char (&temporary)[NAME_MAX + 1]) {
  snprintf(temporary, sizeof(temporary), ".%.*s.XXXXXX", kNameRoom, name);
}

// Fills the name's last six X with letters and digits, new ones each time.
void FillRandomSuffix(char (&name)[NAME_MAX + 1]) {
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
// owner-only where the kernel does not say it (a /proc without this process's entry).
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

// Whether the link name in folder leads through procfs on its way (/dev/stdout ->
// /proc/self/fd/1, /dev/fd/1): procfs's links name open files, and the link is the system's, not
// one planted beside the destination. Each link's folder is looked at, up to the kernel's limit.
bool ResolvesThroughProcfs(int folder, const char *name) {
  UniqueFd hop(-1);
  int at = folder;
  char leaf[NAME_MAX + 1];
  char target[PATH_MAX];
  snprintf(leaf, sizeof(leaf), "%s", name);
  for (int link = 0; link <= kMostLinks; ++link) {
    struct statfs filesystem;
    if (sys.fstatfs(at, &filesystem) == 0 && filesystem.f_type == PROC_SUPER_MAGIC) {
      return true;
    }
    const ssize_t n = sys.readlinkat(at, leaf, target, sizeof(target));
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(target)) {
      return false;  // no link (EINVAL): the end of the way
    }
    target[n] = '\0';
    char *slash = strrchr(target, '/');
    if (slash != nullptr) {
      if (strlen(slash + 1) >= sizeof(leaf)) {
        return false;
      }
      snprintf(leaf, sizeof(leaf), "%s", slash + 1);
      // The link's folder: "/" itself for a target just below the root.
      slash[slash == target ? 1 : 0] = '\0';
      hop.Reset(sys.openat(at, target, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
      if (!hop.valid()) {
        return false;
      }
      at = hop.get();
    } else if (static_cast<size_t>(n) < sizeof(leaf)) {
      memcpy(leaf, target, static_cast<size_t>(n) + 1);
    } else {
      return false;
    }
  }
  return false;
}

// A symbolic link is replaced, never written through; but one whose target exists and is not a
// regular file (a FIFO, a folder) is refused as that target would be, and stays.
int CheckLinkTarget(const char *destination) {
  struct stat target;
  if (sys.stat(destination, &target) != 0 || S_ISREG(target.st_mode)) {
    return 0;
  }
  return S_ISDIR(target.st_mode) ? EISDIR : EINVAL;
}

// A file the caller may not write: refused as cp refuses it, and so does Windows a read-only
// file (root may write any); a file on a read-only mount, which no replacement changes.
int CheckWritable(const char *file) {
  if (sys.faccessat(AT_FDCWD, file, W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS)) {
    return errno;
  }
  return 0;
}

// A link through procfs is written through, never replaced: its target must be a regular file
// the caller may write, other than the source, as cp would find it.
int CheckProcfsTarget(const char *destination, const struct stat &source) {
  struct stat target;
  if (sys.stat(destination, &target) != 0) {
    return errno;
  }
  if (SameFile(target, IdentityOf(source))) {
    return EINVAL;
  }
  if (!S_ISREG(target.st_mode)) {
    return S_ISDIR(target.st_mode) ? EISDIR : EINVAL;
  }
  return CheckWritable(destination);
}

// 0 when the destination may take a copy of source. Never replaced: an existing destination that
// is not a regular file or a symbolic link (a device, a FIFO, a socket, a folder), the source
// itself (cp refuses it as the same file), and a file the caller may not write.
int CheckDestination(Destination *destination, const struct stat &source) {
  struct stat existing;
  destination->throughProcfs = false;
  if (sys.lstat(destination->path, &existing) != 0) {
    destination->exists = false;
    return errno == ENOENT ? 0 : errno;
  }
  destination->exists = true;
  if (SameFile(existing, IdentityOf(source))) {
    return EINVAL;
  }
  if (S_ISLNK(existing.st_mode)) {
    if (ResolvesThroughProcfs(destination->folder, destination->name)) {
      destination->throughProcfs = true;
      return CheckProcfsTarget(destination->path, source);
    }
    return CheckLinkTarget(destination->path);
  }
  if (S_ISDIR(existing.st_mode)) {
    return EISDIR;
  }
  if (!S_ISREG(existing.st_mode)) {
    return EINVAL;
  }
  return CheckWritable(destination->path);
}

// Writes the whole copy into to (over its old bytes: overwrite) and flushes it to the disk; 0 or
// the errno of the failed call.
int WriteAndFlush(int from, const struct stat &source, int to, bool overwrite) {
  if (const int code = CopyContents(from, to, source.st_size, overwrite)) {
    return code;
  }
  return sys.fsync(to) == 0 ? 0 : errno;
}

bool IsFull(int code) {
  return code == ENOSPC || code == EDQUOT;
}

// The rename or link that gave the destination its new file is on the disk once its folder is.
// The copy is already in place: a failure here cannot be undone, and is not the copy's.
void SyncFolder(int folder) {
  UniqueFd dir(sys.openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.valid()) {
    sys.fsync(dir.get());
  }
}

// Gives the unnamed file fd the name in folder: by the descriptor itself (AT_EMPTY_PATH) where
// the kernel permits it, else through /proc/self/fd. *unnamable: neither serves (an old kernel's
// unprivileged caller in a mount namespace whose /proc has no entry for it).
int NameUnnamed(int fd, int folder, const char *name, bool *unnamable) {
  if (sys.linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) {
    return 0;
  }
  if (errno != ENOENT) {
    return errno;
  }
  char self[32];
  snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
  if (sys.linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  *unnamable = errno == ENOENT;
  return errno;
}

// Gives the finished unnamed file its destination's name; 0 or the errno of the failed call.
int LinkUnnamed(int fd, const struct stat &source, Destination *destination, bool *unnamable) {
  if (!destination->exists) {
    // Nothing to replace: the name is given in one step, and never takes another file's place.
    const int code = NameUnnamed(fd, destination->folder, destination->name, unnamable);
    if (code != EEXIST) {
      return code;
    }
    // Made by someone else meanwhile: replaced as any existing destination is, if it may be.
    if (const int refused = CheckDestination(destination, source)) {
      return refused;
    }
    if (destination->throughProcfs) {
      return EEXIST;
    }
  }
  // A name beside the destination, renamed over it at once: the only moment a kill leaves a file.
  char temporary[NAME_MAX + 1];
  TemporaryName(destination->name, temporary);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    FillRandomSuffix(temporary);
    const int code = NameUnnamed(fd, destination->folder, temporary, unnamable);
    if (code == EEXIST) {
      continue;
    }
    if (code != 0) {
      return code;
    }
    if (sys.renameat(destination->folder, temporary, destination->folder, destination->name) != 0) {
      const int refused = errno;
      sys.unlinkat(destination->folder, temporary, 0);
      return refused;
    }
    return 0;
  }
  return EEXIST;
}

// Whether the destination is a mount of its own (a file bind-mounted into a container), whose
// folder's filesystem is not the one it is written to.
bool IsOwnMount(const Destination &destination) {
  struct statx file, folder;
  if (sys.statx(destination.folder, destination.name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_MNT_ID, &file) != 0) {
    return false;
  }
  if ((file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  // Older kernels: the mount ids, which also tell a bind mount within one filesystem; else the
  // devices.
  if (sys.statx(destination.folder, "", AT_EMPTY_PATH, STATX_MNT_ID, &folder) != 0) {
    return false;
  }
  if ((file.stx_mask & folder.stx_mask & STATX_MNT_ID) != 0) {
    return file.stx_mnt_id != folder.stx_mnt_id;
  }
  return file.stx_dev_major != folder.stx_dev_major || file.stx_dev_minor != folder.stx_dev_minor;
}

// Where the name refuses a new file: the existing file rewritten, keeping its mode and owner, as
// cp does. The room for the copy is taken first, so that a full disk refuses it (ENOSPC) with the
// old bytes intact; a failure after that leaves it cut short. A symbolic link, which would be
// written through, the source itself, which would be destroyed, and a file the caller may not
// write are refused with the name's refusal. refusal 0: a link through procfs, whose target is
// written, and which refuses as that target does.
int WriteInPlace(int from, const struct stat &source, const char *destination, int refusal) {
  const int follow = refusal == 0 ? 0 : O_NOFOLLOW;
  UniqueFd to(sys.open(destination, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | follow, 0));
  if (!to.valid()) {
    return refusal != 0 ? refusal : errno;
  }
  struct stat existing;
  if (sys.fstat(to.get(), &existing) != 0) {
    return refusal != 0 ? refusal : errno;
  }
  if (!S_ISREG(existing.st_mode) || SameFile(existing, IdentityOf(source))) {
    return refusal != 0 ? refusal : EINVAL;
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
// as containers mount /etc/hosts (EBUSY). Refused for its folder, where the destination is a
// mount of its own: a read-only folder (EROFS) or a full one (ENOSPC, EDQUOT).
int WhenRefused(int from, const struct stat &source, const Destination &destination, int code) {
  if (!destination.exists) {
    return code;
  }
  const bool forTheName = code == EACCES || code == EPERM || code == EBUSY;
  const bool forTheFolder = (code == EROFS || IsFull(code)) && IsOwnMount(destination);
  return forTheName || forTheFolder ? WriteInPlace(from, source, destination.path, code) : code;
}

// A new file of the folder's, made with O_EXCL and mode 0600 so nobody else can open it
// half-written; the name it took is left in temporary. -1 with errno set on failure.
int CreateTemporary(int folder, char (&temporary)[NAME_MAX + 1]) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    FillRandomSuffix(temporary);
    const int fd =
        sys.openat(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
}

// The copy through a named temporary, for filesystems without unnamed files (or where an unnamed
// file cannot be named): it takes its final mode when whole.
int CopyThroughNamedTemporary(int from, const struct stat &source, const Destination &destination,
                              mode_t mode) {
  char temporary[NAME_MAX + 1];
  TemporaryName(destination.name, temporary);
  UniqueFd to(CreateTemporary(destination.folder, temporary));
  if (!to.valid()) {
    return WhenRefused(from, source, destination, errno);
  }
  int code = WriteAndFlush(from, source, to.get(), false);
  if (code == 0 && sys.fchmod(to.get(), mode) != 0) {
    code = errno;
  }
  // Some filesystems (NFS) report a failed write only here.
  if (code == 0 && to.Close() != 0) {
    code = errno;
  }
  const bool whole = code == 0;
  if (whole &&
      sys.renameat(destination.folder, temporary, destination.folder, destination.name) != 0) {
    code = errno;
  }
  if (code != 0) {
    sys.unlinkat(destination.folder, temporary, 0);
  }
  // Only the rename's refusal is the name's, and a full folder the folder's.
  return code != 0 && (whole || IsFull(code)) ? WhenRefused(from, source, destination, code) : code;
}

// The copy through an unnamed file in the destination's folder, open as to.
int CopyThroughUnnamedFile(int from, const struct stat &source, Destination *destination, int to) {
  if (const int code = WriteAndFlush(from, source, to, false)) {
    return IsFull(code) ? WhenRefused(from, source, *destination, code) : code;
  }
  bool unnamable = false;
  const int code = LinkUnnamed(to, source, destination, &unnamable);
  if (unnamable) {
    // Written again under a name of its own, with the mode the kernel gave the unnamed file.
    struct stat made;
    const mode_t mode =
        sys.fstat(to, &made) == 0 ? made.st_mode & 0777 : source.st_mode & 0777 & ~CurrentUmask();
    return CopyThroughNamedTemporary(from, source, *destination, mode);
  }
  return code != 0 ? WhenRefused(from, source, *destination, code) : 0;
}

}  // namespace

int ReplaceWithCopy(int from, const struct stat &source, const char *path) {
  char folderPath[PATH_MAX];
  if (!FolderOf(path, folderPath)) {
    return ENAMETOOLONG;
  }
  UniqueFd folder(sys.open(folderPath, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (!folder.valid()) {
    return errno;
  }
  Destination destination = {path, folder.get(), NameIn(path), false, false};
  if (const int code = CheckDestination(&destination, source)) {
    return code;
  }
  if (destination.throughProcfs) {
    return WriteInPlace(from, source, path, 0);
  }
  // Unnamed until whole: a caller killed at any moment before leaves nothing behind. Its mode is
  // the source's permission bits as a new file gets them (less the umask).
  UniqueFd to(
      sys.openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, source.st_mode & 0777));
  int code = 0;
  if (to.valid()) {
    code = CopyThroughUnnamedFile(from, source, &destination, to.get());
  } else if (errno == EOPNOTSUPP || errno == EISDIR) {
    // The filesystem (or the kernel) has no unnamed files.
    code = CopyThroughNamedTemporary(from, source, destination,
                                     source.st_mode & 0777 & ~CurrentUmask());
  } else {
    return WhenRefused(from, source, destination, errno);
  }
  if (code == 0) {
    SyncFolder(folder.get());
  }
  return code;
}

}  // namespace morvane_os
