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
  // Forks; the child runs body, which ends in exec or _exit, with descriptor 3 open to say it
  // runs. Returns once it has said so (started()) or has died without saying it.
  explicit Child(const std::function<void()> &body);
  // A child that execs program, under the program's own name.
  static std::function<void()> Exec(const std::string &program);
  // A child that execs program, one that runs until its standard input ends, with an input
  // that never ends: it runs until killed. Started once it is about to exec.
  static std::function<void()> ExecWithEndlessInput(const std::string &program);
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
  bool started_ = false;
};
