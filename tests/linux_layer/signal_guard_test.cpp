// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
// SignalGuard: a write that raises SIGPIPE or SIGXFSZ fails with its errno instead, and the host's
// mask, dispositions and own pending signals are as they were. Each case runs in a child, so a
// signal that gets through ends the child, not the test.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "layer_test.h"
#include "signal_guard.h"

namespace {

class SignalGuardTest : public LayerTest {};

volatile sig_atomic_t handled = 0;
void Handler(int) {
  handled = 1;
}

enum Outcome {
  kFine = 0,
  kWriteDidNotFail,
  kMaskChanged,
  kDispositionChanged,
  kPendingChanged,
  kHandlerRan,
  kCannotPrepare
};

// Where a write raises signal: a pipe whose reader has gone, or a file past a size limit of 0.
int OpenTarget(int signal, const std::string &file) {
  if (signal == SIGPIPE) {
    int ends[2];
    if (pipe(ends) != 0) {
      return -1;
    }
    close(ends[0]);
    return ends[1];
  }
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const rlimit none = {0, RLIM_INFINITY};
  return fd >= 0 && setrlimit(RLIMIT_FSIZE, &none) == 0 ? fd : -1;
}

bool IsPending(int signal) {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, signal) == 1;
}

TEST_F(SignalGuardTest, AGuardedWriteFailsAndTheHostsSignalStateIsAsItWas) {
  struct Case {
    const char *what;
    void (*disposition)(int);
    bool hostBlocks, pendingBefore;
  };
  const Case cases[] = {
      {"default", SIG_DFL, false, false},
      {"ignored", SIG_IGN, false, false},
      {"a handler of the host's", Handler, false, false},
      {"blocked by the host", SIG_DFL, true, false},
      {"blocked by the host, one already pending", SIG_DFL, true, true},
      {"blocked with a handler, one already pending", Handler, true, true},
  };
  TempDir dir;
  for (const int signal : {SIGPIPE, SIGXFSZ}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(strsignal(signal)) + ": " + c.what);
      const int outcome = RunInChild([&] {
        ::signal(signal, c.disposition);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        if (c.hostBlocks) {
          sigprocmask(SIG_BLOCK, &only, nullptr);
        }
        if (c.pendingBefore) {
          raise(signal);
        }
        const int fd = OpenTarget(signal, dir / "file");
        if (fd < 0) {
          return static_cast<int>(kCannotPrepare);
        }
        sigset_t maskBefore;
        sigprocmask(SIG_BLOCK, nullptr, &maskBefore);
        const bool pendingBefore = IsPending(signal);
        ssize_t written;
        int code;
        {
          const morvane_os::SignalGuard guard(signal);
          written = write(fd, "x", 1);
          code = errno;
        }
        if (written >= 0 || code != (signal == SIGPIPE ? EPIPE : EFBIG)) {
          return static_cast<int>(kWriteDidNotFail);
        }
        sigset_t maskAfter;
        sigprocmask(SIG_BLOCK, nullptr, &maskAfter);
        for (int s = 1; s < NSIG; ++s) {
          if (sigismember(&maskBefore, s) != sigismember(&maskAfter, s)) {
            return static_cast<int>(kMaskChanged);
          }
        }
        struct sigaction now;
        sigaction(signal, nullptr, &now);
        if (now.sa_handler != c.disposition) {
          return static_cast<int>(kDispositionChanged);
        }
        if (IsPending(signal) != pendingBefore) {
          return static_cast<int>(kPendingChanged);
        }
        return static_cast<int>(handled ? kHandlerRan : kFine);
      });
      EXPECT_EQ(outcome, kFine) << "-1: the signal ended the child";
    }
  }
}

}  // namespace
