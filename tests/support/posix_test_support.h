/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
// What the Linux tests share: temporary folders, files, other users, children, and a count of
// the process's open descriptors.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

int CountOpenDescriptors();

// A folder made with mkdtemp under base, removed with all it holds when this goes (read-only
// folders in it included).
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

// Opens dir to other users (mode 0755); "" when they can reach it, else why not (a folder on the
// way that they may not search: TMPDIR under a private home), for the test to skip with.
std::string OpenToOtherUsers(const TempDir &dir);

// A process to run as, with no supplementary groups.
struct UserIds {
  uid_t uid;
  gid_t gid;
};
UserIds Nobody();
bool BecomeUser(UserIds ids);

// Starts argv[0] with argv in a child whose standard input is a new pipe, and returns its id once
// it runs that program (its execv has succeeded: until then it still runs this one, under this
// one's name), or -1 with errno set. *input is the pipe's other end: closing it ends a program
// that reads its input to the end. inChild runs in the child before the exec (to become another
// user); false gives up. The one way the Linux tests start a program.
pid_t StartProgram(const std::vector<std::string> &argv, int *input,
                   const std::function<bool()> &inChild = nullptr);

// The last process id given out in this PID namespace, and a way to choose it, so that the next
// process forked gets the next free id above it: false where the kernel does not let this process
// choose (it needs root or CAP_CHECKPOINT_RESTORE).
long LastProcessId();
bool SetLastProcessId(long id);

// The dynamic loader that started this program, as its interpreter header (PT_INTERP) names it:
// the copy looks at it to tell a launcher started through the loader by name.
std::string ProgramLoader();

// Runs body in a forked child and returns its exit status, or -1 if it did not exit.
int RunInChild(const std::function<int()> &body);

// Waits until the first thread of process pid has ended while another still runs; false after
// ten seconds.
bool WaitUntilFirstThreadEnds(pid_t pid);
