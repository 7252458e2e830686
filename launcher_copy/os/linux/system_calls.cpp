// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// The system-call table as the product has it: every entry the libc call.
#include "system_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

namespace morvane_os {

namespace {

// open and openat take their mode as a variadic argument: a table entry needs a fixed signature.
int OpenFile(const char *path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

int OpenFileAt(int dirFd, const char *path, int flags, mode_t mode) {
  return ::openat(dirFd, path, flags, mode);
}

}  // namespace

constexpr SystemCalls kLibcCalls = {
    OpenFile,     OpenFileAt,  ::close,           ::read,       ::write,        ::getdents64,
    ::readlinkat, ::fstat,     ::fstatat,         ::lstat,      ::stat,         ::linkat,
    ::renameat,   ::unlinkat,  ::fsync,           ::fchmod,     ::ftruncate,    ::copy_file_range,
    ::getrandom,  ::realpath,  ::pthread_sigmask, ::sigpending, ::sigtimedwait, ::lseek,
    ::fallocate,  ::faccessat, ::statx,           ::fstatfs,
};

SystemCalls sys = kLibcCalls;

}  // namespace morvane_os
