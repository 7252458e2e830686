/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// Keeps a signal that the layer's own writes may raise (SIGPIPE for a reader that has gone,
// SIGXFSZ for a file-size limit) from reaching the host: the write fails with its errno instead.
#pragma once

#include <signal.h>

namespace morvane_os {

// Blocks one signal in the calling thread for its lifetime. At its end it takes away that signal
// if it became pending meanwhile, and unblocks it if the thread had not blocked it itself. One
// already pending when the guard began stays pending for the host; dispositions are not touched.
class SignalGuard {
 public:
  explicit SignalGuard(int signal);
  ~SignalGuard();
  SignalGuard(const SignalGuard &) = delete;
  SignalGuard &operator=(const SignalGuard &) = delete;

 private:
  int signal_;
  sigset_t previousMask_;
  bool blocked_;
  bool wasPending_;
};

}  // namespace morvane_os
