/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// What the layer's tests share besides the common helpers: child processes of the helper program,
// and the check that every test ends with the descriptors it began with.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher_os.h"
#include "posix_test_support.h"

constexpr DWORD kProcessAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

// Fails a test that ends with more or fewer descriptors open than it began with.
class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  int descriptors_ = -1;
};

// Copies the helper program (child.c) to path, runnable by anyone.
void CopyHelper(const std::string &path);

// A child process, killed and reaped when this goes.
class Child {
 public:
  // Runs program (StartProgram), with an input that does not end while this lives; started once
  // it runs the program. inChild runs in the child first.
  explicit Child(const std::string &program, const std::function<bool()> &inChild = nullptr);
  // Forks; the child runs body, which ends in _exit or waits, with descriptor 3 open to say it
  // runs. Returns once it has said so (started()) or has died without saying it.
  explicit Child(const std::function<void()> &body);
  // A child that renames itself with PR_SET_NAME and waits, with no exec.
  static std::function<void()> Named(const char *name);
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  pid_t pid() const {
    return pid_;
  }
  bool started() const {
    return started_;
  }
  // Kills and reaps it now.
  void Reap();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool started_ = false;
};
