// What the layer's tests share: temporary folders, files, child processes, and the check that
// every test ends with the descriptors it began with.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher_os.h"

constexpr DWORD kProcessAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

int CountOpenDescriptors();

// Fails a test that ends with more or fewer descriptors open than it began with.
class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  int descriptors_ = -1;
};

// A folder made with mkdtemp under base, removed with all it holds when this goes.
class TempDir {
 public:
  explicit TempDir(const char *base = nullptr);
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  // The canonical path: the layer's paths come back resolved.
  const std::string &path() const {
    return path_;
  }
  std::string operator/(const std::string &name) const {
    return path_ + "/" + name;
  }
  // The names in the folder (or in its subfolder), sorted.
  std::vector<std::string> List(const std::string &subfolder = "") const;

 private:
  std::string path_;
};

// Writes a file and gives it exactly mode, set-user-id and the like included.
void WriteFile(const std::string &path, const std::string &content, mode_t mode = 0644);
std::string ReadFile(const std::string &path);
// n bytes that differ from place to place, so a misplaced block shows.
std::string Pattern(size_t n);

// Copies the helper program (child.c) to path, runnable by anyone.
void CopyHelper(const std::string &path);

// A process to run as, with no supplementary groups.
struct UserIds {
  uid_t uid;
  gid_t gid;
};
UserIds Nobody();
bool BecomeUser(UserIds ids);

// A child process, killed and reaped when this goes.
class Child {
 public:
  // Forks; the child runs body, which ends in exec or _exit, with descriptor 3 open to say it
  // runs. Returns once it has said so (started()) or has died without saying it.
  explicit Child(const std::function<void()> &body);
  // A child that execs program, under the program's own name.
  static std::function<void()> Exec(const std::string &program);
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

// Runs body in a forked child and returns its exit status, or -1 if it did not exit.
int RunInChild(const std::function<int()> &body);
