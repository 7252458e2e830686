/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* The handshake that tells when a child just forked runs its own program. Before fork, a
   close-on-exec pipe: the child calls TellExecFailed after a failed execv, the parent calls
   AwaitExec on the read end. Until execv has succeeded, the child still runs the parent's
   program under its name, and a snapshot would not see the program it starts. Shared by the
   launcher and the test harness. */
#ifndef AWAIT_EXEC_H
#define AWAIT_EXEC_H

#include <errno.h>
#include <unistd.h>

/* In the child, after execv returned: hands its errno to the parent. */
static void TellExecFailed(int ready) {
  const int code = errno;
  (void)!write(ready, &code, sizeof(code));
}

/* Waits for the child's execv and closes ready: 0 once it succeeded (the close-on-exec write end
   closed: end of file), or the errno it failed with. */
static int AwaitExec(int ready) {
  int code = 0;
  ssize_t n;
  do {
    n = read(ready, &code, sizeof(code));
  } while (n < 0 && errno == EINTR);
  close(ready);
  return n == 0 ? 0 : (n == (ssize_t)sizeof(code) ? code : EIO);
}

#endif
