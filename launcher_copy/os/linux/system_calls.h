/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// Every system call this layer makes, through one table, as SQLite's VFS keeps its own: in the
// product each entry is the libc call itself; a test puts its own entry in place to make a call
// fail with the errno the kernel would give, or to log the calls made. The table is no part of the
// library's interface: it is hidden, and only the export is ever exported.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

namespace morvane_os {

// The calls, in the table's order; a test names a call by its kind.
enum class SystemCall {
  kOpen,
  kOpenat,
  kClose,
  kRead,
  kWrite,
  kGetdents64,
  kReadlinkat,
  kFstat,
  kFstatat,
  kLstat,
  kStat,
  kLinkat,
  kRenameat,
  kUnlinkat,
  kFsync,
  kFchmod,
  kFtruncate,
  kCopyFileRange,
  kGetrandom,
  kRealpath,
  kPthreadSigmask,
  kSigpending,
  kSigtimedwait,
  kLseek,
  kFallocate,
  kFaccessat,
  kStatx,
  kFstatfs,
  kCount
};

// Each entry has its libc call's parameters and results: -1 (nullptr for realpath) with errno
// set on failure, except pthread_sigmask, which returns the error number.
struct SystemCalls {
  int (*open)(const char *path, int flags, mode_t mode);
  int (*openat)(int dirFd, const char *path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void *buffer, size_t size);
  ssize_t (*write)(int fd, const void *data, size_t size);
  ssize_t (*getdents64)(int fd, void *buffer, size_t size);
  ssize_t (*readlinkat)(int dirFd, const char *path, char *buffer, size_t size);
  int (*fstat)(int fd, struct stat *st);
  int (*fstatat)(int dirFd, const char *path, struct stat *st, int flags);
  int (*lstat)(const char *path, struct stat *st);
  int (*stat)(const char *path, struct stat *st);
  int (*linkat)(int fromDir, const char *from, int toDir, const char *to, int flags);
  int (*renameat)(int fromDir, const char *from, int toDir, const char *to);
  int (*unlinkat)(int dirFd, const char *path, int flags);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*ftruncate)(int fd, off_t length);
  ssize_t (*copy_file_range)(int from, off_t *fromOffset, int to, off_t *toOffset, size_t size,
                             unsigned flags);
  ssize_t (*getrandom)(void *buffer, size_t size, unsigned flags);
  char *(*realpath)(const char *path, char *resolved);
  int (*pthread_sigmask)(int how, const sigset_t *set, sigset_t *previous);
  int (*sigpending)(sigset_t *set);
  int (*sigtimedwait)(const sigset_t *set, siginfo_t *info, const struct timespec *timeout);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
  int (*faccessat)(int dirFd, const char *path, int mode, int flags);
  int (*statx)(int dirFd, const char *path, int flags, unsigned mask, struct statx *st);
  int (*fstatfs)(int fd, struct statfs *st);
};

// The table the layer calls through; its libc entries are restored by assigning kLibcCalls.
extern SystemCalls sys;
extern const SystemCalls kLibcCalls;

}  // namespace morvane_os
