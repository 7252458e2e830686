// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// SignalGuard: blocks, takes away and unblocks one signal of the calling thread.
#include "signal_guard.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include "system_calls.h"

namespace morvane_os {

namespace {

sigset_t Only(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  return set;
}

bool IsPending(int signal) {
  sigset_t pending;
  return sys.sigpending(&pending) == 0 && sigismember(&pending, signal) == 1;
}

}  // namespace

SignalGuard::SignalGuard(int signal) : signal_(signal) {
  const sigset_t only = Only(signal);
  blocked_ = sys.pthread_sigmask(SIG_BLOCK, &only, &previousMask_) == 0;
  // Looked at once blocked: a signal pending now was raised before the guard, not by its writes.
  wasPending_ = blocked_ && IsPending(signal);
}

SignalGuard::~SignalGuard() {
  if (!blocked_) {
    return;
  }
  const int savedErrno = errno;
  const sigset_t only = Only(signal_);
  if (!wasPending_ && IsPending(signal_)) {
    const struct timespec now = {0, 0};
    while (sys.sigtimedwait(&only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  if (sigismember(&previousMask_, signal_) == 0) {
    sys.pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  }
  errno = savedErrno;
}

}  // namespace morvane_os
