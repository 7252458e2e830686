// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: The morvane authors
#include "layer_test.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kReadyFd = 3;

}  // namespace

void LayerTest::SetUp() {
  descriptors_ = CountOpenDescriptors();
}

void LayerTest::TearDown() {
  EXPECT_EQ(CountOpenDescriptors(), descriptors_) << "descriptors open before and after";
}

void CopyHelper(const std::string &path) {
  WriteFile(path, ReadFile(LINUX_LAYER_CHILD), 0755);
}

Child::Child(const std::string &program, const std::function<bool()> &inChild) {
  pid_ = StartProgram({program}, &input_, inChild);
  started_ = pid_ > 0;
}

Child::Child(const std::function<void()> &body) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << strerror(errno);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    // Descriptor 3 must stay open across exec; dup2 onto itself would keep close-on-exec.
    if (ready[1] == kReadyFd) {
      fcntl(kReadyFd, F_SETFD, 0);
    } else {
      dup2(ready[1], kReadyFd);
      close(ready[1]);
    }
    body();
    _exit(127);
  }
  close(ready[1]);
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
  } else {
    char byte = 0;
    ssize_t n;
    do {
      n = read(ready[0], &byte, 1);
    } while (n < 0 && errno == EINTR);
    started_ = n == 1;
  }
  close(ready[0]);
}

std::function<void()> Child::Named(const char *name) {
  return [name] {
    prctl(PR_SET_NAME, name, 0UL, 0UL, 0UL);
    if (write(kReadyFd, "r", 1) == 1) {
      for (;;) {
        pause();
      }
    }
  };
}

Child::~Child() {
  Reap();
}

void Child::Reap() {
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}
